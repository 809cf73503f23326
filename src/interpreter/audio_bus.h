// AudioBus: the interpreter side of the audio channel. Every audio statement goes to the engine through
// it, as commands sent and requests that wait for the engine's reply; it keeps only what carrying them
// needs: whether the engine side has been started (on first use: Init, then the game's
// instruments.tvi), the content hashes the engine has confirmed (an upload's hash-first offer) and
// whether a runtime error has closed it. Each statement's request sits beside its handler in
// `audio_statements.cpp`; a refusal reads as `refused` in replies.h says, for both buses. One bus per
// program run, shared by every context of the run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "assets/asset_cache.h"
#include "audio/channel.h"
#include "builtins/filesystem.h"
#include "util/result.h"

namespace zv::interpreter {

class AudioBus {
 public:
  AudioBus(std::shared_ptr<core::AudioChannel> channel, builtins::FileSystemRef files);
  AudioBus(const AudioBus&) = delete;
  AudioBus& operator=(const AudioBus&) = delete;

  bool is_initialized() const;
  // Sends Init once, then instruments.tvi when the game has one (a failure there is only logged).
  Status ensure_initialized();

  // The initialisation step, then a fire-and-forget command.
  Status send(audio::AudioCommand command);
  // The initialisation step, then a request that waits for the engine's reply.
  Result<audio::AudioEvent> request(audio::AudioCommand command);
  // The same, giving up with "The program has ended" once `stop` turns true.
  Result<audio::AudioEvent> request_until(audio::AudioCommand command, const std::function<bool()>& stop);

  // The content hashes of sounds the engine has confirmed holding (an upload offers the hash alone
  // first for these).
  assets::AssetCache& asset_cache() { return hashes_; }

  // Stops every sound and tune; sends nothing when the engine side was never started.
  void stop_all();
  // A runtime error has ended the run: stops every sound and tune (as stop_all) and closes the bus,
  // so nothing any context of the run sends afterwards goes out. Commands are then dropped (the send
  // succeeds) and requests fail. Later calls do nothing.
  void close_after_error();

 private:
  Status send_raw(audio::AudioCommand command);
  // The game's instrument definitions (a file of the game folder) handed to the engine.
  Status load_instrument_bank(const std::string& path);

  std::shared_ptr<core::AudioChannel> channel_;
  builtins::FileSystemRef files_;
  assets::AssetCache hashes_;
  mutable std::mutex init_mu_;
  bool initialized_ = false;
  // Held shared while a command or request goes onto the channel, exclusively while the bus closes:
  // a send either goes out before the closing stop or not at all.
  mutable std::shared_mutex send_mu_;
  bool closed_ = false;  // under send_mu_
};

}  // namespace zv::interpreter
