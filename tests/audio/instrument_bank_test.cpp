/*
 * These tests pin what the synthesizer's instrument table holds and how a bank looks instruments
 * up by number. The built-in set is read in two ways: through a bank, where an unknown number
 * gives null, and straight from build_default_instruments(), whose map is walked number by number.
 * Values are compared exactly, doubles included, so an edited row fails here until its expectation
 * is edited too. The later tests cover how inserted instruments overlay the built-in ones and what
 * a blank definition starts with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "audio/synth/instrument_bank.h"
#include "audio/synth/voice.h"

namespace zv::audio {
namespace {

// The record's fields in the order of the definition format (and of its array form): this only
// compiles while the declaration order matches.
TEST(InstrumentDefinition, FieldsInFormatOrder) {
  const InstrumentDefinition d{.name = "x",
                               .layers = {InstrumentLayer{.wave = Waveform::Noise,
                                                          .volume = 0.5,
                                                          .detune = 3,
                                                          .octave = 1,
                                                          .duty_cycle = 0.2,
                                                          .harmonics = std::vector<double>{1.0},
                                                          .pitch_envelope = std::nullopt}},
                               .envelope = {.attack = 1, .decay = 2, .sustain = 0.5, .release = 3},
                               .filter = FilterDefinition{.type = FilterType::Notch,
                                                          .cutoff = 100,
                                                          .resonance = 2,
                                                          .envelope = FilterEnvelope{.attack = 1,
                                                                                     .decay = 1,
                                                                                     .sustain = 1,
                                                                                     .release = 1,
                                                                                     .peak = 2}},
                               .vibrato = LFODefinition{.type = LFOType::Vibrato, .rate = 1, .depth = 2, .delay = 3},
                               .tremolo = std::nullopt,
                               .pitch_envelope = PitchEnvelope{.start = 1, .end = 2, .time = 3, .absolute = true},
                               .volume = 1.0,
                               .pan = 0.0,
                               .percussion = true,
                               .fixed_frequency = 100.0};
  EXPECT_EQ(d.layers[0].wave, Waveform::Noise);
  // The last enumerator's number is pinned because a new or moved enumerator would still compile
  // while it shifted the values after it.
  EXPECT_EQ(static_cast<int>(Waveform::Custom), 6);
  EXPECT_EQ(static_cast<int>(FilterType::Notch), 3);
  EXPECT_EQ(static_cast<int>(LFOType::Filter), 3);
}

TEST(InstrumentBank, BuiltInNamesAndNumbers) {
  const InstrumentBank bank = InstrumentBank::new_default();
  EXPECT_EQ(bank.name(), "Default");
  struct Case {
    uint32_t number;
    const char* name;
  };
  // A sample spread over the whole range, first and last number included, so that a row added or
  // dropped in the middle shows up as a shifted name further on.
  const Case cases[] = {{0, "Basic Beep"}, {1, "Square 50%"},  {10, "Piano"},          {14, "Strings"},
                        {30, "Kick Drum"}, {36, "Tivra Cymbal"}, {41, "Explosion"},    {51, "MM2 Lead"},
                        {59, "CV2 Gothic Lead"}, {66, "CV2 Staccato"}};
  for (const Case& c : cases) {
    // ASSERT rather than EXPECT: the next line dereferences the pointer, so a missing instrument
    // has to end the test here.
    ASSERT_NE(bank.get(c.number), nullptr) << c.number;
    EXPECT_EQ(bank.get(c.number)->name, c.name);
  }
  // 67 is the first number after the last built-in one, 66, and 0xFFFFFFFF is the largest a
  // uint32_t can hold. Both give null rather than a fallback instrument.
  EXPECT_EQ(bank.get(67), nullptr);
  EXPECT_EQ(bank.get(0xFFFFFFFFu), nullptr);

  const auto all = build_default_instruments();
  EXPECT_EQ(all.size(), kBuiltinInstrumentCount);
  // Duplicate names collapse in the set, so its size matches the count at the end only if no two
  // instruments share a name.
  std::set<std::string> names;
  for (uint32_t n = 0; n < kBuiltinInstrumentCount; ++n) {
    // With the size check above, finding each n below the count proves that the keys run from 0
    // without gaps or extras. It also keeps at(n) from throwing.
    ASSERT_EQ(all.count(n), 1u) << n;
    const InstrumentDefinition& d = all.at(n);
    names.insert(d.name);
    EXPECT_EQ(d.volume, 1.0) << n;
    EXPECT_EQ(d.pan, 0.0) << n;
    EXPECT_FALSE(d.layers.empty()) << n;
    for (const InstrumentLayer& l : d.layers) EXPECT_FALSE(l.harmonics.has_value()) << n;
    if (d.vibrato) {
      EXPECT_EQ(d.vibrato->type, LFOType::Vibrato) << n;
    }
    if (d.tremolo) {
      EXPECT_EQ(d.tremolo->type, LFOType::Tremolo) << n;
    }
    // Percussion from 30 to 41, 43 to 45, 48, 49, 54, 56 and 58.
    const bool perc = (n >= 30 && n <= 41) || (n >= 43 && n <= 45) || n == 48 || n == 49 || n == 54 || n == 56 ||
                      n == 58;
    EXPECT_EQ(d.percussion, perc) << n;
  }
  EXPECT_EQ(names.size(), kBuiltinInstrumentCount);
}

TEST(InstrumentBank, RowsReadAsWritten) {
  const auto all = build_default_instruments();
  const InstrumentDefinition& strings = all.at(14);
  // The size is asserted first because layers[2] is indexed without a bounds check.
  ASSERT_EQ(strings.layers.size(), 4u);
  EXPECT_EQ(strings.layers[2].octave, 1);
  EXPECT_EQ(strings.layers[2].detune, -3);
  EXPECT_EQ(strings.vibrato->rate, 5.5);
  EXPECT_EQ(strings.vibrato->delay, 0.3);

  const InstrumentDefinition& explosion = all.at(41);
  EXPECT_EQ(explosion.filter->envelope->peak, 1.5);
  EXPECT_EQ(explosion.filter->envelope->sustain, 0.2);
  EXPECT_EQ(explosion.fixed_frequency, 200.0);
  EXPECT_EQ(explosion.pitch_envelope->absolute, true);

  const InstrumentDefinition& snare = all.at(31);
  ASSERT_TRUE(snare.layers[0].pitch_envelope.has_value());
  EXPECT_EQ(snare.layers[0].pitch_envelope->start, 220);
  EXPECT_EQ(snare.filter->type, FilterType::Highpass);

  EXPECT_EQ(all.at(42).pitch_envelope->absolute, false);
  EXPECT_EQ(all.at(47).tremolo->depth, 0.4);
  EXPECT_EQ(all.at(1).layers[0].wave, Waveform::Square);
  EXPECT_EQ(all.at(1).layers[0].duty_cycle, 0.5);

  // "Laser Zap" has an attack of 0, which a voice raises to 0.0001 s.
  EXPECT_EQ(all.at(40).envelope.attack, 0.0);
  // The table's 0.0 was checked just before, so the raised attack can only come from start(), and
  // the definition itself keeps its 0.
  Voice v;
  v.start(all.at(40));
  EXPECT_EQ(v.amp_envelope.attack, 0.0001);
}

TEST(InstrumentBank, GameInstrumentsHideBuiltInsAndAreCopied) {
  InstrumentBank bank = InstrumentBank::new_default();
  InstrumentDefinition mine = InstrumentDefinition::make_default();
  mine.name = "Mine";
  // 5 is also a built-in number, so the inserted instrument has to win over the built-in one.
  bank.insert(5, mine);
  EXPECT_EQ(bank.get(5)->name, "Mine");
  // Editing the caller's object must not reach the bank, which still answers "Mine". Only the
  // second insert under the same number brings in the new name.
  mine.name = "Changed";
  EXPECT_EQ(bank.get(5)->name, "Mine");
  bank.insert(5, mine);
  EXPECT_EQ(bank.get(5)->name, "Changed");
  // Numbers far beyond the built-in range are accepted too, and number 6 shows that inserting at 5
  // left its neighbour alone.
  bank.insert(1000, mine);
  EXPECT_EQ(bank.get(1000)->name, "Changed");
  EXPECT_EQ(bank.get(6)->name, "Square Vibrato");
}

TEST(InstrumentBank, DefaultInstrument) {
  const InstrumentDefinition d = InstrumentDefinition::make_default();
  EXPECT_EQ(d.name, "Unnamed");
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0].wave, Waveform::Square);
  EXPECT_EQ(d.layers[0].volume, 1.0);
  EXPECT_EQ(d.envelope.attack, 0.01);
  EXPECT_EQ(d.envelope.decay, 0.1);
  EXPECT_EQ(d.envelope.sustain, 0.7);
  EXPECT_EQ(d.envelope.release, 0.2);
  EXPECT_EQ(d.volume, 1.0);
  EXPECT_EQ(d.pan, 0.0);
  EXPECT_FALSE(d.filter || d.vibrato || d.tremolo || d.pitch_envelope || d.fixed_frequency);
  EXPECT_FALSE(d.percussion);
}

}  // namespace
}  // namespace zv::audio
