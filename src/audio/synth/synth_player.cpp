#include "audio/synth/synth_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zv::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kPoll = milliseconds(10);
constexpr auto kPausePoll = milliseconds(50);

struct BackgroundTune {
  std::shared_ptr<NoteSink> sink;
  std::string text;  // read on the tune's own thread
  uint8_t channel = 0;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<SynthPlayer::Shared> shared;
  uint32_t id = 0;

  bool ending() const { return done->load() || shared->stop_flag.load(); }

  // Waits out a pause; false when the tune is to end.
  bool wait_while_paused() {
    while (shared->pause_flag.load()) {
      if (ending()) return false;
      std::this_thread::sleep_for(kPausePoll);
    }
    return !ending();
  }

  // Sleeps one poll, or less when `until` comes sooner, so an event starts on time.
  static void nap(Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left > Clock::duration::zero()) std::this_thread::sleep_for(std::min<Clock::duration>(left, kPoll));
  }

  enum class Held { Done, Paused, Ending };

  // Holds sounding notes until `until`. A pause releases the notes and skips the rest of their slot.
  template <typename NotesOff>
  Held hold(Clock::time_point until, NotesOff notes_off) {
    for (;;) {
      if (Clock::now() >= until) {
        notes_off();
        return Held::Done;
      }
      if (ending()) {
        notes_off();
        return Held::Ending;
      }
      if (shared->pause_flag.load()) {
        notes_off();
        const bool go_on = wait_while_paused();
        if (go_on) notes_off();
        return go_on ? Held::Paused : Held::Ending;
      }
      nap(until);
    }
  }

  // Lets time pass until `until`; time spent paused counts (Paused: a pause came meanwhile).
  Held rest(Clock::time_point until) {
    Held held = Held::Done;
    for (;;) {
      if (Clock::now() >= until) return held;
      if (ending()) return Held::Ending;
      while (shared->pause_flag.load()) {
        if (ending()) return Held::Ending;
        held = Held::Paused;
        std::this_thread::sleep_for(kPausePoll);
      }
      nap(until);
    }
  }

  void run() {
    MmlState state;
    const std::vector<MmlEvent> events = parse_mml(state, text);
    text = std::string();
    // Each event starts where the slots before it end, counted from the tune's start (or from the
    // end of a pause), so the polling's lateness never adds up over a tune.
    Clock::time_point next = Clock::now();
    for (const MmlEvent& ev : events) {
      if (ending()) break;
      if (shared->pause_flag.load()) {
        if (!wait_while_paused()) break;
        next = Clock::now();
      }
      Held held = Held::Done;
      uint32_t slot = 0;
      if (const auto* n = std::get_if<MmlNote>(&ev)) {
        sink->note_on(channel, n->note, n->volume, n->instrument);
        held = hold(next + milliseconds(n->sounding_ms), [&] { sink->note_off(channel, n->note); });
        slot = n->duration_ms;
      } else if (const auto* c = std::get_if<MmlChord>(&ev)) {
        for (const ChordNote& cn : c->notes) sink->note_on(channel, cn.note, cn.volume, cn.instrument);
        held = hold(next + milliseconds(c->sounding_ms), [&] {
          for (const ChordNote& cn : c->notes) sink->note_off(channel, cn.note);
        });
        slot = c->duration_ms;
      } else if (const auto* r = std::get_if<MmlRest>(&ev)) {
        slot = r->duration_ms;
      } else {
        continue;
      }
      if (held == Held::Ending) break;
      if (held == Held::Paused) {
        next = Clock::now();
        continue;
      }
      next += milliseconds(slot);
      held = rest(next);
      if (held == Held::Ending) break;
      // A pause longer than the rest: the tune goes on from its end.
      if (held == Held::Paused) next = std::max(next, Clock::now());
    }
    // End steps: mark done and unlist. The entry's thread object is this very thread, so it is
    // detached before the entry goes.
    done->store(true);
    {
      std::lock_guard<std::mutex> g(shared->lock);
      auto& list = shared->playbacks;
      for (auto it = list.begin(); it != list.end();) {
        if (it->id == id) {
          if (it->thread.joinable()) it->thread.detach();
          it = list.erase(it);
        } else {
          ++it;
        }
      }
    }
    sink.reset();
  }
};

}  // namespace

namespace {

// The note-off timer thread: pending note-offs ordered by deadline. It is started on first use
// and never ends or is destroyed, so the process exits without waiting for a pending note-off.
class NoteOffTimers {
 public:
  void add(std::shared_ptr<NoteSink> sink, uint8_t channel, uint8_t note, uint64_t delay_ms) {
    const auto max_ms = std::chrono::duration_cast<milliseconds>(Clock::duration::max() / 2).count();
    const auto ms = milliseconds(std::min<uint64_t>(delay_ms, static_cast<uint64_t>(max_ms)));
    std::lock_guard lock(lock_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    pending_.emplace(Clock::now() + ms, Entry{std::move(sink), channel, note});
    wake_.notify_one();
  }

 private:
  struct Entry {
    std::shared_ptr<NoteSink> sink;
    uint8_t channel, note;
  };
  void run() {
    std::unique_lock lock(lock_);
    for (;;) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (Clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      Entry e = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      e.sink->note_off(e.channel, e.note);
      e.sink.reset();
      lock.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Entry> pending_;
  bool started_ = false;
};

}  // namespace

void start_note_off_timer(std::shared_ptr<NoteSink> sink, uint8_t channel, uint8_t note, uint64_t delay_ms) {
  static NoteOffTimers* timers = new NoteOffTimers;
  timers->add(std::move(sink), channel, note, delay_ms);
}

ToneNote sound_tone(double frequency, double duration_ticks) {
  ToneNote t;
  const double ms = duration_ticks * 1000.0 / 18.2;
  if (std::isnan(ms) || ms <= 0.0) t.delay_ms = 0;
  else if (ms >= 18446744073709551615.0) t.delay_ms = UINT64_MAX;
  else t.delay_ms = static_cast<uint64_t>(ms);
  if (frequency > 0.0) {
    const double n = std::round(12.0 * std::log2(frequency / 440.0) + 69.0);
    t.note = static_cast<uint8_t>(std::clamp(n, 0.0, 127.0));
  }
  return t;
}

SynthPlayer::SynthPlayer(std::shared_ptr<NoteSink> sink, NoteOffTimer timer)
    : sink_(std::move(sink)), timer_(std::move(timer)), shared_(std::make_shared<Shared>()) {}

void SynthPlayer::play_sound(double frequency, double duration_ticks) {
  const ToneNote t = sound_tone(frequency, duration_ticks);
  sink_->note_on(0, t.note, 0.8, 0);
  timer_(sink_, 0, t.note, t.delay_ms);
}

void SynthPlayer::beep() {
  sink_->note_on(0, 79, 0.6, 0);
  timer_(sink_, 0, 79, 200);
}

SynthPlayer::~SynthPlayer() {
  stop();
  {
    std::lock_guard g(fg_.lock);
    fg_.closing = true;
  }
  fg_.wake.notify_all();
  if (fg_.thread.joinable()) fg_.thread.join();
}

template <typename Cut>
void SynthPlayer::play_foreground(std::string_view text, Cut cut) {
  mml_state_ = MmlState{};
  const std::vector<MmlEvent> events = parse_mml(mml_state_, text);
  // `cut(at)` waits until `at` milliseconds after the tune's start; each event starts where the
  // slots before it end, and its notes are released after their sounding part.
  uint64_t at = 0;
  for (const MmlEvent& ev : events) {
    if (cut(at)) return;
    if (const auto* n = std::get_if<MmlNote>(&ev)) {
      sink_->note_on(0, n->note, n->volume, n->instrument);
      cut(at + n->sounding_ms);
      sink_->note_off(0, n->note);
      at += n->duration_ms;
    } else if (const auto* c = std::get_if<MmlChord>(&ev)) {
      for (const ChordNote& cn : c->notes) sink_->note_on(0, cn.note, cn.volume, cn.instrument);
      cut(at + c->sounding_ms);
      for (const ChordNote& cn : c->notes) sink_->note_off(0, cn.note);
      at += c->duration_ms;
    } else if (const auto* r = std::get_if<MmlRest>(&ev)) {
      at += r->duration_ms;
    }
  }
  cut(at);
}

void SynthPlayer::play_mml(std::string_view text) {
  const auto start = Clock::now();
  play_foreground(text, [start](uint64_t at) {
    std::this_thread::sleep_until(start + milliseconds(at));
    return false;
  });
}

uint64_t SynthPlayer::queue_mml(std::string text) {
  std::lock_guard g(fg_.lock);
  const uint64_t ticket = fg_.next_ticket++;
  fg_.queue.push_back({ticket, fg_.generation, std::move(text)});
  if (!fg_.thread.joinable()) {
    try {
      fg_.thread = std::thread([this] { foreground_loop(); });
    } catch (const std::system_error&) {
      fg_.queue.pop_back();  // no thread, no tune: it counts as played
      fg_.finished.push_back(ticket);
      return ticket;
    }
  }
  fg_.wake.notify_all();
  return ticket;
}

std::vector<uint64_t> SynthPlayer::take_finished_tunes() {
  std::lock_guard g(fg_.lock);
  return std::exchange(fg_.finished, {});
}

void SynthPlayer::foreground_loop() {
  std::unique_lock lock(fg_.lock);
  for (;;) {
    fg_.wake.wait(lock, [&] { return fg_.closing || !fg_.queue.empty(); });
    if (fg_.closing) return;
    Foreground::Tune tune = std::move(fg_.queue.front());
    fg_.queue.pop_front();
    if (tune.generation == fg_.generation) {
      lock.unlock();
      // Waits out each event's time; true once a stop (or the player's end) has come since the
      // tune was queued.
      const auto start = Clock::now();
      play_foreground(tune.text, [&](uint64_t at) {
        std::unique_lock wait(fg_.lock);
        auto cut = [&] { return fg_.closing || fg_.generation != tune.generation; };
        fg_.wake.wait_until(wait, start + milliseconds(at), cut);
        return cut();
      });
      lock.lock();
    }
    fg_.finished.push_back(tune.ticket);
  }
}

void SynthPlayer::play_mml_background(std::string_view text) {
  shared_->stop_flag.store(false);
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    auto& list = shared_->playbacks;
    for (auto it = list.begin(); it != list.end();) {
      if (it->done->load()) {
        // Its thread is left to end by itself.
        if (it->thread.joinable()) it->thread.detach();
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  const uint32_t id = next_playback_.fetch_add(1);
  BackgroundTune tune{sink_, std::string(text), static_cast<uint8_t>(id % 16), done, shared_, id};

  // The list stays locked from the thread's start until its entry is in, so a tune that ends at
  // once still finds its entry to remove.
  std::lock_guard<std::mutex> g(shared_->lock);
  std::thread thread;
  try {
    thread = std::thread([t = std::move(tune)]() mutable { t.run(); });
  } catch (const std::system_error&) {
    return;  // no thread, no tune
  }
  shared_->playbacks.push_back(Playback{std::move(done), std::move(thread), id});
}

bool SynthPlayer::is_playing() const {
  std::lock_guard<std::mutex> g(shared_->lock);
  return !shared_->playbacks.empty();
}

void SynthPlayer::stop() {
  {
    std::lock_guard g(fg_.lock);
    ++fg_.generation;
  }
  fg_.wake.notify_all();
  shared_->stop_flag.store(true);
  std::vector<Playback> taken;
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    for (Playback& p : shared_->playbacks) p.done->store(true);
    taken.swap(shared_->playbacks);
  }
  for (Playback& p : taken)
    if (p.thread.joinable()) p.thread.join();
  sink_->reset();
}

void SynthPlayer::set_paused(bool paused) { shared_->pause_flag.store(paused); }

}  // namespace zv::audio
