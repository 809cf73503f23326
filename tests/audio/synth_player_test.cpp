#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/synth/synth_player.h"

namespace zv::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Record {
  enum Kind { On, Off, Reset } kind;
  uint8_t channel = 0;
  uint8_t note = 0;
  double velocity = 0.0;
  uint32_t instrument = 0;
  double at_ms = 0.0;  // since the sink was made
};

class RecordingSink : public NoteSink {
 public:
  void note_on(uint8_t channel, uint8_t note, double velocity, uint32_t instrument) override {
    add({Record::On, channel, note, velocity, instrument});
  }
  void note_off(uint8_t channel, uint8_t note) override { add({Record::Off, channel, note}); }
  void reset() override { add({Record::Reset}); }

  std::vector<Record> records() const {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
  }
  double now_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

 private:
  void add(Record r) {
    r.at_ms = now_ms();
    std::lock_guard<std::mutex> g(lock_);
    records_.push_back(r);
  }
  Clock::time_point start_ = Clock::now();
  mutable std::mutex lock_;
  std::vector<Record> records_;
};

std::vector<Record> of_kind(const std::vector<Record>& all, Record::Kind k) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.kind == k) out.push_back(r);
  return out;
}

// Polls `cond` for up to `limit` ms; the time it took, or -1.
template <typename F>
double wait_for(F cond, double limit_ms, const RecordingSink& clock) {
  const double start = clock.now_ms();
  while (clock.now_ms() - start < limit_ms) {
    if (cond()) return clock.now_ms() - start;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return -1;
}

TEST(SynthPlayer, ForegroundCPlaysNote60ForItsDuration) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  player.play_mml("C");
  const auto recs = sink->records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, Record::On);
  EXPECT_EQ(recs[0].channel, 0);
  EXPECT_EQ(recs[0].note, 60);
  EXPECT_EQ(recs[0].instrument, 1u);
  EXPECT_EQ(recs[0].velocity, 10.0 / 15);
  EXPECT_EQ(recs[1].kind, Record::Off);
  EXPECT_EQ(recs[1].note, 60);
  // The note's end is timed from the tune's start, taken a moment before the note-on is recorded: the
  // two records may be a fraction of a millisecond closer than the 437 ms it sounds.
  const double held = recs[1].at_ms - recs[0].at_ms;
  EXPECT_GE(held, 436.0);
  EXPECT_LT(held, 437.0 + 300.0);  // slack for a busy machine
}

// A tune keeps its tempo, in the foreground and the background alike: each note starts a whole slot
// (its length at the tempo) after the one before, counted from the tune's start so no lateness adds
// up, and is held only for its articulated part.
TEST(SynthPlayer, NotesStartOnTheBeatAndSoundTheirArticulatedPart) {
  const struct {
    const char* text;
    double slot_ms, sounding_ms;
  } cases[] = {
      {"T240 L32 CDEFGABC", 31.25, 27},     // normal: 7/8 of the slot
      {"T240 L32 MS CDEFGABC", 31.25, 23},  // staccato: 3/4
      {"T180 L32 ML CDEFGABC", 41.67, 41},  // legato: the whole slot
  };
  for (const auto& c : cases) {
    for (bool background : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (background ? " in the background" : " in the foreground"));
      auto sink = std::make_shared<RecordingSink>();
      SynthPlayer player(sink);
      const double start = sink->now_ms();
      if (background) {
        player.play_mml_background(c.text);
        ASSERT_GE(wait_for([&] { return !player.is_playing(); }, 3000, *sink), 0.0);
      } else {
        player.play_mml(c.text);
      }
      const double took = sink->now_ms() - start;
      const auto recs = sink->records();
      const auto on = of_kind(recs, Record::On);
      const auto off = of_kind(recs, Record::Off);
      ASSERT_EQ(on.size(), 8u);
      ASSERT_EQ(off.size(), 8u);
      // Against the schedule from the first note: never early; late by at most one slow wake (the
      // slack is for a busy machine), never by lateness summed over the notes before.
      for (size_t i = 0; i < on.size(); ++i) {
        const double starts = i * c.slot_ms, ends = starts + c.sounding_ms;
        EXPECT_GE(on[i].at_ms - on[0].at_ms, starts - 3.0) << "note " << i;
        EXPECT_LT(on[i].at_ms - on[0].at_ms, starts + 150.0) << "note " << i;
        EXPECT_GE(off[i].at_ms - on[0].at_ms, ends - 3.0) << "note " << i;
        EXPECT_LT(off[i].at_ms - on[0].at_ms, ends + 150.0) << "note " << i;
        if (i + 1 < on.size()) {
          EXPECT_LE(off[i].at_ms, on[i + 1].at_ms) << "note " << i;
        }
      }
      EXPECT_GE(took, 8 * c.slot_ms - 1.5);  // the last note's slot is played out too
    }
  }
}

TEST(SynthPlayer, EachForegroundTuneStartsFromTheDefaults) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  player.play_mml("O2 T255 I9");
  EXPECT_EQ(player.mml_state().octave, 2);
  player.play_mml("T255 L64 C");
  const auto on = of_kind(sink->records(), Record::On);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].note, 60);
  EXPECT_EQ(on[0].instrument, 1u);
}

TEST(SynthPlayer, ForegroundChordAndRest) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  player.play_mml("T255 L32 [CE] R C");
  const auto recs = sink->records();
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[0].note, 60);
  EXPECT_EQ(recs[1].note, 64);
  EXPECT_EQ(recs[2].kind, Record::Off);
  EXPECT_EQ(recs[3].kind, Record::Off);
  // chord and rest of a 29.4 ms slot each: the last note starts about 59 ms after the first.
  EXPECT_GE(recs[4].at_ms - recs[0].at_ms, 58.0);
}

TEST(SynthPlayer, TwoBackgroundTunesPlayTogetherOnChannelsZeroAndOne) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  EXPECT_FALSE(player.is_playing());
  player.play_mml_background("T240 L16 CDE");   // 3 × 62.5 ms
  player.play_mml_background("T240 L8 G");       // 125 ms
  EXPECT_TRUE(player.is_playing());
  const double took = wait_for([&] { return !player.is_playing(); }, 2000, *sink);
  ASSERT_GE(took, 0.0);
  EXPECT_GE(took, 185.0);  // not before the longer tune's end
  const auto on = of_kind(sink->records(), Record::On);
  ASSERT_EQ(on.size(), 4u);
  int ch0 = 0, ch1 = 0;
  for (const Record& r : on) (r.channel == 0 ? ch0 : ch1) += 1;
  EXPECT_EQ(ch0, 3);
  EXPECT_EQ(ch1, 1);
  const auto g = std::find_if(on.begin(), on.end(), [](const Record& r) { return r.note == 67; });
  ASSERT_NE(g, on.end());
  EXPECT_EQ(g->channel, 1);
  EXPECT_LT(g->at_ms - on[0].at_ms, 100.0);  // both start at once, long before C ends
  // Every note was released on its own channel.
  const auto off = of_kind(sink->records(), Record::Off);
  EXPECT_EQ(off.size(), 4u);
}

TEST(SynthPlayer, PauseReleasesTheNoteAndResumeGoesOn) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  player.play_mml_background("T60 L1 C D");  // 3500 ms notes
  ASSERT_GE(wait_for([&] { return !sink->records().empty(); }, 500, *sink), 0.0);
  std::this_thread::sleep_for(milliseconds(50));
  const double paused_at = sink->now_ms();
  player.set_paused(true);
  ASSERT_GE(wait_for([&] { return of_kind(sink->records(), Record::Off).size() == 1; }, 500, *sink), 0.0);
  EXPECT_LT(of_kind(sink->records(), Record::Off)[0].at_ms - paused_at, 100.0);  // about 10 ms; the note would last 3500
  std::this_thread::sleep_for(milliseconds(120));
  EXPECT_EQ(of_kind(sink->records(), Record::On).size(), 1u);  // held while paused
  const double resumed_at = sink->now_ms();
  player.set_paused(false);
  ASSERT_GE(wait_for([&] { return of_kind(sink->records(), Record::On).size() == 2; }, 500, *sink), 0.0);
  const auto recs = sink->records();
  const auto on = of_kind(recs, Record::On);
  EXPECT_EQ(on[1].note, 62);  // the rest of C is skipped
  EXPECT_LT(on[1].at_ms - resumed_at, 150.0);  // about 50 ms
  // C was released once when the pause was seen and once after it.
  EXPECT_EQ(of_kind(recs, Record::Off).size(), 2u);
  player.stop();
}

TEST(SynthPlayer, StopEndsEveryTuneAndEmptiesTheList) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  player.play_mml_background("T60 L1 C C C");
  player.play_mml_background("T60 L1 R R R");
  std::this_thread::sleep_for(milliseconds(30));
  ASSERT_TRUE(player.is_playing());
  const double before = sink->now_ms();
  player.stop();
  const double took = sink->now_ms() - before;
  EXPECT_LT(took, 150.0);  // about 10 ms; the tunes would last 10 s
  EXPECT_FALSE(player.is_playing());
  const auto recs = sink->records();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().kind, Record::Reset);
  EXPECT_EQ(of_kind(recs, Record::Off).size(), 1u);  // the sounding C was let go

  // A paused tune ends too, within the pause poll.
  player.play_mml_background("T60 L1 C");
  ASSERT_GE(wait_for([&] { return of_kind(sink->records(), Record::On).size() == 2; }, 500, *sink), 0.0);
  player.set_paused(true);
  std::this_thread::sleep_for(milliseconds(30));
  const double t0 = sink->now_ms();
  player.stop();
  EXPECT_LT(sink->now_ms() - t0, 200.0);  // about 60 ms: the 50 ms pause poll
  EXPECT_FALSE(player.is_playing());
  player.set_paused(false);

  // A tune started after a stop plays normally.
  player.play_mml_background("T255 L64 E");
  ASSERT_GE(wait_for([&] { return !player.is_playing(); }, 1000, *sink), 0.0);
  const auto on = of_kind(sink->records(), Record::On);
  EXPECT_EQ(on.back().note, 64);
}

TEST(SynthPlayer, TuneWithoutNotesEndsAtOnceAndUnlistsItself) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  player.play_mml_background("T200 I5 V3");
  EXPECT_GE(wait_for([&] { return !player.is_playing(); }, 200, *sink), 0.0);
  EXPECT_TRUE(sink->records().empty());
}

TEST(SynthPlayer, SeventeenthTuneIsOnChannelZeroAgain) {
  auto sink = std::make_shared<RecordingSink>();
  SynthPlayer player(sink);
  for (int i = 0; i < 17; ++i) player.play_mml_background("T255 L64 C");
  ASSERT_GE(wait_for([&] { return !player.is_playing(); }, 2000, *sink), 0.0);
  const auto on = of_kind(sink->records(), Record::On);
  ASSERT_EQ(on.size(), 17u);
  std::vector<int> per_channel(16);
  for (const Record& r : on) per_channel[r.channel]++;
  EXPECT_EQ(per_channel[0], 2);
  for (int c = 1; c < 16; ++c) EXPECT_EQ(per_channel[c], 1) << c;
}

TEST(SynthPlayer, DroppingThePlayerStopsItsTunes) {
  auto sink = std::make_shared<RecordingSink>();
  {
    SynthPlayer player(sink);
    player.play_mml_background("T60 L1 C C");
    std::this_thread::sleep_for(milliseconds(20));
  }
  const auto recs = sink->records();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().kind, Record::Reset);
}

}  // namespace
}  // namespace zv::audio
