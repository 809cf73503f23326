#include "audio/synth/synth_player.h"

#include <chrono>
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
  std::vector<MmlEvent> events;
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

  // Holds sounding notes for `ms`; false when the tune is to end. A pause releases the notes and
  // skips the rest of their time.
  template <typename NotesOff>
  bool hold(uint32_t ms, NotesOff notes_off) {
    const auto start = Clock::now();
    for (;;) {
      if (Clock::now() - start >= milliseconds(ms)) {
        notes_off();
        return true;
      }
      if (ending()) {
        notes_off();
        return false;
      }
      if (shared->pause_flag.load()) {
        notes_off();
        const bool go_on = wait_while_paused();
        if (go_on) notes_off();
        return go_on;
      }
      std::this_thread::sleep_for(kPoll);
    }
  }

  // Lets `ms` pass; time spent paused counts.
  bool rest(uint32_t ms) {
    const auto start = Clock::now();
    for (;;) {
      if (Clock::now() - start >= milliseconds(ms)) return true;
      if (ending()) return false;
      while (shared->pause_flag.load()) {
        if (ending()) return false;
        std::this_thread::sleep_for(kPausePoll);
      }
      std::this_thread::sleep_for(kPoll);
    }
  }

  void run() {
    for (const MmlEvent& ev : events) {
      if (ending()) break;
      if (!wait_while_paused()) break;
      bool go_on = true;
      if (const auto* n = std::get_if<MmlNote>(&ev)) {
        sink->note_on(channel, n->note, n->volume, n->instrument);
        go_on = hold(n->duration_ms, [&] { sink->note_off(channel, n->note); });
      } else if (const auto* c = std::get_if<MmlChord>(&ev)) {
        for (const ChordNote& cn : c->notes) sink->note_on(channel, cn.note, cn.volume, cn.instrument);
        go_on = hold(c->duration_ms, [&] {
          for (const ChordNote& cn : c->notes) sink->note_off(channel, cn.note);
        });
      } else if (const auto* r = std::get_if<MmlRest>(&ev)) {
        go_on = rest(r->duration_ms);
      }
      if (!go_on) break;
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
    events.clear();
    sink.reset();
  }
};

}  // namespace

SynthPlayer::SynthPlayer(std::shared_ptr<NoteSink> sink)
    : sink_(std::move(sink)), shared_(std::make_shared<Shared>()) {}

SynthPlayer::~SynthPlayer() { stop(); }

void SynthPlayer::play_mml(std::string_view text) {
  mml_state_ = MmlState{};
  const std::vector<MmlEvent> events = parse_mml(mml_state_, text);
  for (const MmlEvent& ev : events) {
    if (const auto* n = std::get_if<MmlNote>(&ev)) {
      sink_->note_on(0, n->note, n->volume, n->instrument);
      std::this_thread::sleep_for(milliseconds(n->duration_ms));
      sink_->note_off(0, n->note);
    } else if (const auto* c = std::get_if<MmlChord>(&ev)) {
      for (const ChordNote& cn : c->notes) sink_->note_on(0, cn.note, cn.volume, cn.instrument);
      std::this_thread::sleep_for(milliseconds(c->duration_ms));
      for (const ChordNote& cn : c->notes) sink_->note_off(0, cn.note);
    } else if (const auto* r = std::get_if<MmlRest>(&ev)) {
      std::this_thread::sleep_for(milliseconds(r->duration_ms));
    }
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
  MmlState state;
  BackgroundTune tune{sink_, parse_mml(state, text), static_cast<uint8_t>(id % 16), done, shared_, id};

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
bool SynthPlayer::paused() const { return shared_->pause_flag.load(); }

}  // namespace zv::audio
