// The live synthesizer's render side on zeroed buffers, and the events' debug rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/commands.h"
#include "audio/synth/synth_player.h"
#include "audio/synthesizer.h"

namespace zv::audio {
namespace {

using Kind = SynthMessage::Kind;

// The handle and the state share one queue: sends through the handle change no voice until
// state.drain() applies them, so a test chooses exactly which messages take effect together. The
// queue is declared first because members are initialised in declaration order and both others
// take it.
struct RenderSide : ::testing::Test {
  std::shared_ptr<SynthQueue> queue = [] {
    auto q = std::make_shared<SynthQueue>();
    q->bank = std::make_shared<SharedInstrumentBank>();
    return q;
  }();
  SynthHandle handle{queue};
  SynthState state{queue};
  // On a fresh pool voice i ends up holding note 40 + i, which is how the tests below can name a
  // voice by its note. The drain also applies whatever was sent before this call.
  void held(size_t count) {
    for (size_t i = 0; i < count; ++i) handle.note_on(0, static_cast<uint8_t>(40 + i), 0.5, 0);
    state.drain();
  }
};

TEST_F(RenderSide, StealingTakesReleasedThenVoiceZero) {
  held(32);
  // Notes 45 and 50 sit in voices 5 and 10 (40 + 5 and 40 + 10), so with all 32 voices taken these
  // are the only two released ones.
  handle.note_off(0, 45);
  handle.note_off(0, 50);
  handle.note_on(0, 90, 0.5, 0);
  state.drain();
  EXPECT_EQ(state.voices[5].note, 90);  // the lowest released voice
  EXPECT_EQ(state.voices[10].state, VoiceState::Released);
  // Note 91 uses up voice 10, the last released one. Then 92 steals voice 0 and 93 steals it
  // again, so 92 leaves no trace in the pool.
  handle.note_on(0, 91, 0.5, 0);
  handle.note_on(0, 92, 0.5, 0);
  handle.note_on(0, 93, 0.5, 0);
  state.drain();
  EXPECT_EQ(state.voices[10].note, 91);
  EXPECT_EQ(state.voices[0].note, 93);  // all held: voice 0, twice
  EXPECT_EQ(state.voices[0].state, VoiceState::Held);
}

TEST_F(RenderSide, NoteOffReleasesLowestFirstAndAllNotesOffIgnoresChannel) {
  // The three notes land in voices 0, 1 and 2. One note-off for the doubled note releases voice 0
  // only, and voice 1 goes on sounding.
  handle.note_on(2, 60, 0.5, 0);
  handle.note_on(2, 60, 0.5, 0);
  handle.note_on(0, 61, 0.5, 0);
  handle.note_off(2, 60);
  state.drain();
  EXPECT_EQ(state.voices[0].state, VoiceState::Released);
  EXPECT_EQ(state.voices[1].state, VoiceState::Held);
  handle.note_off(3, 61);  // no such note: nothing changes
  // No voice plays on channel 5, yet voices 1 and 2, started on channels 2 and 0, are both
  // released.
  handle.all_notes_off(5);
  state.drain();
  EXPECT_EQ(state.voices[1].state, VoiceState::Released);
  EXPECT_EQ(state.voices[2].state, VoiceState::Released);
}

TEST_F(RenderSide, UnknownInstrumentAndOnOffBeforeOneBufferAreSilent) {
  // An id the bank does not know must not use up a voice: the next note still lands in voice 0 and
  // voice 1 stays idle.
  handle.note_on(0, 60, 1.0, 9999);
  handle.note_on(0, 61, 1.0, 0);
  // On and off are applied in the same drain, so the voice is already released before a single
  // sample could be rendered.
  handle.note_off(0, 61);
  state.drain();
  EXPECT_EQ(state.voices[0].note, 61);
  EXPECT_EQ(state.voices[0].state, VoiceState::Released);
  EXPECT_EQ(state.voices[1].state, VoiceState::Idle);
}

TEST_F(RenderSide, VolumeClampsAndZeroAddsSilence) {
  handle.set_volume(1.5);
  state.drain();
  EXPECT_EQ(state.volume, 1.0);
  handle.set_volume(-0.2);
  // The drain inside held() applies the volume message first and then the four notes.
  held(4);
  EXPECT_EQ(state.volume, 0.0);
  std::vector<int16_t> buf(2048, 0);
  mix_voices(state.voices, state.volume, buf.data(), buf.size());
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int16_t s) { return s == 0; }));
  handle.set_volume(0.8);
  state.drain();
  // The mix adds to the buffer, which is still all zeros here, and the four notes are still held.
  // Any non-zero value therefore comes from the volume change alone.
  mix_voices(state.voices, state.volume, buf.data(), buf.size());
  EXPECT_TRUE(std::any_of(buf.begin(), buf.end(), [](int16_t s) { return s != 0; }));
}

TEST(SynthMix, SoftClipAndAddClamp) {
  // At 0.4 the clip leaves the value alone: 0.4 * 32767 = 13106.8, cut to 13106. At 1.0 it already
  // bends, giving about 0.816 of full scale.
  EXPECT_EQ(add_and_clamp(0, soft_clip(1.0)), 26739);
  EXPECT_EQ(add_and_clamp(0, soft_clip(0.4)), 13106);
  EXPECT_EQ(add_and_clamp(0, soft_clip(-1.0)), -26739);
  // 30000 + 26739 = 56739 does not fit in 16 bits, so the sum must stop at the limit instead of
  // wrapping to a negative value.
  EXPECT_EQ(add_and_clamp(30000, soft_clip(1.0)), 32767);
  EXPECT_EQ(add_and_clamp(-30000, soft_clip(-1.0)), -32768);
  // A NaN sample adds nothing and leaves what was in the buffer.
  EXPECT_EQ(add_and_clamp(5, std::nan("")), 5);
  // The curve approaches 1 without reaching it at 3.0. For a huge input rounding may give exactly
  // 1.0, hence the looser check below.
  EXPECT_LT(soft_clip(3.0), 1.0);
  EXPECT_LE(soft_clip(1e9), 1.0);
}

TEST(SynthMix, OddLastValueIsLeft) {
  VoicePool voices(32);
  voices.note_on(0, 69, 1.0, InstrumentDefinition::make_default());
  // Seven values hold three left and right pairs; the seventh has no partner and must not be
  // written.
  std::vector<int16_t> buf(7, 0);
  mix_voices(voices, 1.0, buf.data(), buf.size());
  EXPECT_EQ(buf[6], 0);
}

TEST(SynthShutdown, SendsAfterShutdownAreDropped) {
  auto q = std::make_shared<SynthQueue>();
  q->bank = std::make_shared<SharedInstrumentBank>();
  // A closed queue drops the message at the send, so pending does not grow when nobody will drain
  // it.
  q->open = false;
  SynthHandle(q).note_on(0, 60, 1.0, 0);
  EXPECT_TRUE(q->pending.empty());
}

// A sink that records what a player sends, with the timer's delays.
struct Recorder : NoteSink {
  std::vector<std::string> log;
  void note_on(uint8_t ch, uint8_t note, double vel, uint32_t inst) override {
    // std::to_string turns the uint8_t arguments into numbers, where a stream would print
    // characters. The velocity is cut to three characters, so 0.8 reads "0.8" and not "0.800000".
    log.push_back("on " + std::to_string(ch) + " " + std::to_string(note) + " " + std::to_string(vel).substr(0, 3) +
                  " " + std::to_string(inst));
  }
  void note_off(uint8_t ch, uint8_t note) override {
    log.push_back("off " + std::to_string(ch) + " " + std::to_string(note));
  }
  void reset() override { log.push_back("reset"); }
};

TEST(TimedPlayers, SoundAndBeep) {
  auto rec = std::make_shared<Recorder>();
  std::vector<uint64_t> delays;
  SynthPlayer player(rec, [&](std::shared_ptr<NoteSink> sink, uint8_t ch, uint8_t note, uint64_t ms) {
    delays.push_back(ms);
    sink->note_off(ch, note);
  });
  // Ticks run at 18.2 a second, so 18.2 ticks are 1000 ms and one tick is 1000 / 18.2 = 54.9, cut
  // to 54. 20000 Hz would be about note 135 and is held at 127.
  player.play_sound(440.0, 18.2);
  player.beep();
  player.play_sound(20000.0, 1.0);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"on 0 69 0.8 0", "off 0 69", "on 0 79 0.6 0", "off 0 79",
                                                "on 0 127 0.8 0", "off 0 127"}));
  EXPECT_EQ(delays, (std::vector<uint64_t>{1000, 200, 54}));
  struct Case {
    double freq, ticks;
    uint8_t note;
    uint64_t ms;
  };
  // 1000 Hz lies at 83.2 on the note scale and rounds to 83. Zero or negative frequencies give
  // note 0, and negative or NaN ticks give no delay, so neither reaches an integer conversion out
  // of range.
  for (Case c : {Case{1000, 0, 83, 0}, Case{0, -3, 0, 0}, Case{-5, std::nan(""), 0, 0}}) {
    const ToneNote t = sound_tone(c.freq, c.ticks);
    EXPECT_EQ(t.note, c.note) << c.freq;
    EXPECT_EQ(t.delay_ms, c.ms) << c.freq;
  }
}

TEST(TimedPlayers, RealTimerSendsItsNoteOff) {
  auto rec = std::make_shared<Recorder>();
  start_note_off_timer(rec, 1, 64, 20);
  for (int i = 0; i < 200 && rec->log.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rec->log, std::vector<std::string>{"off 1 64"});
}

TEST(AudioEventText, DebugRendering) {
  using E = AudioEvent;
  struct Row {
    E event;
    const char* text;
  };
  // Strings are quoted with their escapes written out. The float cue time must print as 0.1, not
  // as the longer digits that 0.1f has once widened to double.
  const Row rows[] = {
      {E::Ready{}, "Ready"},
      {E::MmlComplete{}, "MmlComplete"},
      {E::MmlPlayingState{true}, "MmlPlayingState { playing: true }"},
      {E::PlayingState{"a\"b\\c\n\t\r", false}, "PlayingState { name: \"a\\\"b\\\\c\\n\\t\\r\", playing: false }"},
      {E::SoundLoadError{"x", "bad"}, "SoundLoadError { name: \"x\", message: \"bad\" }"},
      {E::MusicLength{"s", 42}, "MusicLength { song_name: \"s\", length_ticks: 42 }"},
      {E::Mp3Cue{"c", 0.1f}, "Mp3Cue { name: \"c\", timestamp: 0.1 }"},
      {E::MusicPosition{7}, "MusicPosition { position_ticks: 7 }"},
  };
  for (const Row& r : rows) EXPECT_EQ(debug_text(r.event), r.text);
  // These pin the numeric tags of two kinds, so a renumbering that reaches them fails here.
  EXPECT_EQ(AudioCommand(AudioCommand::Shutdown{}).tag(), 38u);
  EXPECT_EQ(AudioEvent(AudioEvent::Mp3Cue{}).tag(), 12u);
}

}  // namespace
}  // namespace zv::audio
