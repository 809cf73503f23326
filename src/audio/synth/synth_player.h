// The player of PLAY tunes: the foreground tune on the caller's thread, background tunes on
// threads of their own that a stop ends and a pause holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/mml.h"
#include "audio/synth/note_sink.h"

namespace zv::audio {

class SynthPlayer {
 public:
  explicit SynthPlayer(std::shared_ptr<NoteSink> sink);
  ~SynthPlayer();
  SynthPlayer(const SynthPlayer&) = delete;
  SynthPlayer& operator=(const SynthPlayer&) = delete;

  // Plays the whole tune on the calling thread, each event for exactly its duration, on
  // channel 0, and returns when it is over. Every tune starts from the default parser state.
  void play_mml(std::string_view text);
  // Starts the tune on a thread of its own, on channel (number of background tunes so far)
  // modulo 16, and returns at once.
  void play_mml_background(std::string_view text);
  // True while a background tune is listed as playing.
  bool is_playing() const;
  // Ends every background tune, waits for their threads and silences the sink.
  void stop();
  // Holds background tunes (their sounding notes are released) until cleared.
  void set_paused(bool paused);
  bool paused() const;

  // The parser state the foreground tune left behind.
  const MmlState& mml_state() const { return mml_state_; }

  // One background tune as the list keeps it.
  struct Playback {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
    uint32_t id = 0;
  };
  // What the player shares with its background threads.
  struct Shared {
    std::mutex lock;
    std::vector<Playback> playbacks;
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> pause_flag{false};
  };

 private:
  std::shared_ptr<NoteSink> sink_;
  std::shared_ptr<Shared> shared_;
  MmlState mml_state_;
  std::atomic<uint32_t> next_playback_{0};
};

}  // namespace zv::audio
