// The player of PLAY tunes: foreground tunes one after another on a thread of the player's own (the
// engine's thread never waits for a note), background tunes on threads of their own that a stop
// ends and a pause holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/mml.h"
#include "audio/synth/note_sink.h"

namespace zv::audio {

// Releases a note after a delay: sends note_off for the channel and note through the sink once
// `delay_ms` milliseconds have passed. Nothing waits for it or cancels it.
using NoteOffTimer = std::function<void(std::shared_ptr<NoteSink> sink, uint8_t channel, uint8_t note, uint64_t delay_ms)>;

// The timer the player and the audio engine use: one process-wide thread with a deadline queue.
// It holds nothing but the sinks of its pending note-offs and never delays the process's exit.
void start_note_off_timer(std::shared_ptr<NoteSink> sink, uint8_t channel, uint8_t note, uint64_t delay_ms);

// The note and length of a SOUND tone: the nearest equal-tempered note (clamped to 0..127; 0 for
// a frequency that is not above 0) and ticks of 1/18.2 s in whole milliseconds.
struct ToneNote {
  uint8_t note = 0;
  uint64_t delay_ms = 0;
};
ToneNote sound_tone(double frequency, double duration_ticks);

class SynthPlayer {
 public:
  explicit SynthPlayer(std::shared_ptr<NoteSink> sink, NoteOffTimer timer = start_note_off_timer);
  ~SynthPlayer();
  SynthPlayer(const SynthPlayer&) = delete;
  SynthPlayer& operator=(const SynthPlayer&) = delete;

  // Plays the whole tune on the calling thread, each event for exactly its duration, on
  // channel 0, and returns when it is over. Every tune starts from the default parser state.
  void play_mml(std::string_view text);
  // The foreground PLAY: queues the tune for the player's foreground thread, which plays the
  // queued tunes one after another as play_mml does, and returns at once with the tune's ticket.
  uint64_t queue_mml(std::string text);
  // The tickets of queued tunes that have ended (played out, or cut short by stop) since the last
  // call, in order.
  std::vector<uint64_t> take_finished_tunes();
  // Starts the tune on a thread of its own, on channel (number of background tunes so far)
  // modulo 16, and returns at once.
  void play_mml_background(std::string_view text);
  // The SOUND tone: note on channel 0 at velocity 0.8 with instrument 0, released after its length.
  void play_sound(double frequency, double duration_ticks);
  // The BEEP tone: note 79 at velocity 0.6 with instrument 0 for 200 ms.
  void beep();
  // True while a background tune is listed as playing.
  bool is_playing() const;
  // Ends every background tune and the foreground tunes (the one playing and those queued), waits
  // for the background threads and silences the sink.
  void stop();
  // Holds background tunes (their sounding notes are released) until cleared.
  void set_paused(bool paused);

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
  // The foreground queue and its thread. A stop moves on the generation: tunes queued before it
  // end at once.
  struct Foreground {
    std::mutex lock;
    std::condition_variable wake;
    struct Tune {
      uint64_t ticket;
      uint64_t generation;
      std::string text;
    };
    std::deque<Tune> queue;
    std::vector<uint64_t> finished;
    uint64_t next_ticket = 1;
    uint64_t generation = 0;
    bool closing = false;
    std::thread thread;
  };
  void foreground_loop();
  // Plays one tune as play_mml does; `cut(at)` waits until `at` milliseconds after the tune's start
  // and answers whether to end now.
  template <typename Cut>
  void play_foreground(std::string_view text, Cut cut);

  std::shared_ptr<NoteSink> sink_;
  NoteOffTimer timer_;
  std::shared_ptr<Shared> shared_;
  MmlState mml_state_;
  std::atomic<uint32_t> next_playback_{0};
  Foreground fg_;
};

}  // namespace zv::audio
