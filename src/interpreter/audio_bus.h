// AudioBus: the interpreter side of the audio engine. Every audio statement becomes commands on the
// audio channel; the bus starts the engine side on first use (Init, then the game's instruments.tvi),
// turns sound files into data texts, uploads them by content hash first, waits where a statement must
// (loading, a foreground PLAY, the music queries) and returns failures as texts. One bus per program
// run, shared by every context of the run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_cache.h"
#include "audio/channel.h"
#include "builtins/filesystem.h"
#include "util/load_budget.h"
#include "util/result.h"

namespace zv::interpreter {

// A local game's sound file: its bytes, with their room among the bytes waiting for a decoder.
struct SoundFileData {
  std::shared_ptr<util::HeldBytes> file;
  audio::AudioFormat format = audio::AudioFormat::Wav;
};

class AudioBus {
 public:
  AudioBus(std::shared_ptr<core::AudioChannel> channel, builtins::FileSystemRef files);
  AudioBus(const AudioBus&) = delete;
  AudioBus& operator=(const AudioBus&) = delete;

  bool is_initialized() const;
  // Sends Init once, then instruments.tvi when the game has one (a failure there is only logged).
  Status ensure_initialized();
  // The file's bytes with the format of its extension (wav, mp3, ogg, flac in any case), read once
  // there is room for them among the bytes waiting for a decoder; the read gives up when `stop`
  // turns true meanwhile.
  Result<SoundFileData> read_sound_file(const std::string& path, const std::function<bool()>& stop = nullptr);
  // Uploads a sound given as Base64 (bare or a data text): content the engine confirmed before goes
  // as its hash alone first.
  Status load_audio_data(const std::string& name, std::string data, audio::AudioFormat format);
  // The same for a local sound file, handed over as its bytes; the wait for the engine gives up
  // with "The program has ended" when `stop` turns true.
  Status load_sound_file(const std::string& name, SoundFileData file, const std::function<bool()>& stop = nullptr);
  Status load_instrument_bank(const std::string& path);
  Status play_wav(const std::string& name, bool looping, float volume, float pan_x, float pan_y);
  Status play_mp3(const std::string& name, bool looping, float volume, std::vector<float> cue_times);
  Status stop_wav(std::optional<std::string> name);
  Status stop_mp3(std::optional<std::string> name);
  Status fade_mp3(const std::string& name, const std::string& direction, float duration_secs);
  Status unload_sound(const std::string& name);
  // Waits until the tune has played.
  Status play_mml(const std::string& mml);
  Status play_mml_background(const std::string& mml);
  Status play_music(const std::string& song);
  Status fade_music(const std::string& song, const std::string& direction, float duration_secs);
  // Stops every sound and tune; sends nothing when the engine side was never started.
  void stop_all();
  // A runtime error has ended the run: stops every sound and tune (as stop_all) and closes the bus,
  // so nothing any context of the run sends afterwards goes out. Commands are then dropped (the send
  // succeeds) and requests fail. Later calls do nothing.
  void close_after_error();
  bool is_closed() const;

  // The initialisation step, then a fire-and-forget command.
  Status send(audio::AudioCommand command);
  // The initialisation step, then a request that waits for the engine's reply.
  Result<audio::AudioEvent> request(audio::AudioCommand command);
  // The same, giving up with "The program has ended" once `stop` turns true.
  Result<audio::AudioEvent> request_until(audio::AudioCommand command, const std::function<bool()>& stop);

 private:
  Status send_raw(audio::AudioCommand command);
  // The upload by content hash that both kinds of sound data share.
  Status upload(const std::string& name, const std::optional<std::string>& hash,
                const std::function<audio::AudioCommand::LoadAudioData(bool with_data)>& build,
                const std::function<bool()>& stop);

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

// The sound format and MIME type of a path's extension; none when it is not a sound extension.
// `extension` receives the lower-cased extension ("" when the path has none).
std::optional<std::pair<audio::AudioFormat, const char*>> sound_format_of(const std::string& path,
                                                                         std::string& extension);

}  // namespace zv::interpreter
