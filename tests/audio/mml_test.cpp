#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "audio/mml.h"

namespace zv::audio {
namespace {

std::vector<MmlEvent> parse(std::string_view text, MmlState* st = nullptr) {
  MmlState local;
  return parse_mml(st ? *st : local, text);
}

MmlNote note(uint8_t n, uint32_t slot, uint32_t sounding, uint32_t inst = 1, double vol = 10.0 / 15) {
  return MmlNote{vol, slot, inst, n, sounding};
}

// Notes and rests of one text, as (note or -1 for a rest, slot, sounding part; 0 for a rest).
using Step = std::tuple<int, uint32_t, uint32_t>;
std::vector<Step> timeline(std::string_view text) {
  std::vector<Step> out;
  for (const MmlEvent& e : parse(text)) {
    if (const auto* n = std::get_if<MmlNote>(&e)) out.emplace_back(n->note, n->duration_ms, n->sounding_ms);
    if (const auto* r = std::get_if<MmlRest>(&e)) out.emplace_back(-1, r->duration_ms, 0);
  }
  return out;
}

// A note's slot is its length at the tempo; the articulation shortens only the part that sounds, and
// a rest, which does not sound, is never shortened.
TEST(Mml, NotesAndRestsTable) {
  using T = std::vector<Step>;
  struct Case {
    const char* text;
    T want;
  };
  const Case cases[] = {
      {"C", {{60, 500, 437}}},
      {"c", {{60, 500, 437}}},
      {"T120 L8 C.", {{60, 375, 328}}},
      {"MS C", {{60, 500, 375}}},
      {"ml C", {{60, 500, 500}}},
      {"MS P4", {{-1, 500, 0}}},
      {"R2.", {{-1, 1500, 0}}},
      {"C..", {{60, 750, 656}}},  // one dot counts, the second is skipped
      {"L4. C", {{60, 500, 437}}},  // a default length is never dotted
      // 2000 / 64 = 31.25 ms: the slots are whole milliseconds that add up to the exact clock.
      {"L0 C L65 D L64 E E E E", {{60, 500, 437}, {62, 500, 437}, {64, 31, 27}, {64, 32, 27}, {64, 31, 27}, {64, 31, 27}}},
      {"N0", {{-1, 500, 0}}},
      {"N", {{-1, 500, 0}}},
      {"N85 C", {{60, 500, 437}}},
      {"N1 N84", {{12, 500, 437}, {95, 500, 437}}},
      {"N60.", {{71, 750, 656}}},
      {"O0 C-", {{11, 500, 437}}},
      {"O0 C-------------", {{0, 500, 437}}},
      {"O6 B##", {{97, 500, 437}}},
      {"O9 C", {{84, 500, 437}}},
      {"O C", {{12, 500, 437}}},
      {"O0 < C O6 > C", {{12, 500, 437}, {84, 500, 437}}},
      {"O4 > C < < D", {{72, 500, 437}, {50, 500, 437}}},
      {"C+ D# E-+", {{61, 500, 437}, {63, 500, 437}, {64, 500, 437}}},
      {"MC", {{60, 500, 437}}},  // only the M is taken
      {"C0", {{60, 500, 437}}},
      {"C1", {{60, 2000, 1750}}},
      {"T32 L1 ML C.", {{60, 11250, 11250}}},  // the longest note there is
      // A length of 256 or more is taken whole: 2000 / 256 = 7.8 ms, × 0.875 sounding.
      {"C256", {{60, 8, 6}}},
      {"C512", {{60, 4, 3}}},
      {"C4294967295", {{60, 0, 0}}},
      // Digit runs beyond 32 bits saturate instead of wrapping round to small numbers.
      {"C4294967300", {{60, 0, 0}}},
      {"C99999999999999999999999", {{60, 0, 0}}},
      {"O4294967296 C", {{84, 500, 437}}},
      {"H J K Q S U W X Y Z | , ; C", {{60, 500, 437}}},
      {"", {}},
      {"   \n ", {}},
      {"é C ü", {{60, 500, 437}}},
  };
  for (const Case& c : cases) EXPECT_EQ(timeline(c.text), c.want) << c.text;
}

// A tempo is the tempo: eight quarter notes last eight beats at it, within 1 %, whatever the
// articulation, the note lengths that make up the beats, and the tempo (odd tempos included, whose
// beats are no whole number of milliseconds).
TEST(Mml, EightBeatsLastEightBeatsAtEveryTempoAndArticulation) {
  for (uint32_t tempo : {32u, 60u, 90u, 120u, 137u, 150u, 180u, 233u, 255u}) {
    for (const char* articulation : {"", "MN", "ML", "MS"}) {
      for (const char* beats : {"CDEFGABC", "L8 CCDDEEFFGGAABBCC", "L16 CCCCDDDDEEEEFFFFGGGGAAAABBBBCCCC",
                                "C8.C16 D8.D16 E8.E16 F8.F16 G8.G16 A8.A16 B8.B16 C8.C16", "[CE]D R4 F G R A [CEG]",
                                "C2 D2 E2 F2"}) {
        const std::string text = "T" + std::to_string(tempo) + " " + articulation + " " + beats;
        uint64_t total = 0;
        for (const auto& [n, slot, sounding] : timeline(text)) {
          total += slot;
          EXPECT_LE(sounding, slot) << text;
        }
        for (const MmlEvent& e : parse(text))
          if (const auto* c = std::get_if<MmlChord>(&e)) total += c->duration_ms;
        const double want = 8 * 60000.0 / tempo;
        EXPECT_NEAR(static_cast<double>(total), want, want * 0.01) << text;
        EXPECT_NEAR(static_cast<double>(total), want, 1.0) << text;  // in fact to the millisecond
      }
    }
  }
  // The case a rhythm game met: 8 quarter notes at 120 are 4.0 s.
  uint64_t total = 0;
  for (const auto& [n, slot, sounding] : timeline("T120 CCCCCCCC")) total += slot;
  EXPECT_EQ(total, 4000u);
}

TEST(Mml, CommandsEmitTheirEvents) {
  using V = std::vector<MmlEvent>;
  struct Case {
    const char* text;
    V want;
  };
  const Case cases[] = {
      {"T31 T256", {}},
      {"T32 T255", {MmlTempo{32}, MmlTempo{255}}},
      {"T9999999999", {}},
      {"V20", {MmlVolume{1.0}}},
      {"V", {MmlVolume{0.0}}},
      {"I99", {MmlInstrument{66}}},
      {"I", {MmlInstrument{0}}},
      {"I5 V3 C", {MmlInstrument{5}, MmlVolume{3.0 / 15}, note(60, 500, 437, 5, 3.0 / 15)}},
      {"T60 C", {MmlTempo{60}, note(60, 1000, 875)}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(Mml, Chords) {
  using V = std::vector<MmlEvent>;
  const double v10 = 10.0 / 15;
  auto chord = [&](std::vector<uint8_t> notes, uint32_t slot, uint32_t sounding) {
    MmlChord c;
    for (uint8_t n : notes) c.notes.push_back(ChordNote{v10, 1, n});
    c.duration_ms = slot;
    c.sounding_ms = sounding;
    return c;
  };
  struct Case {
    const char* text;
    V want;
  };
  const Case cases[] = {
      {"[CEG]", {chord({60, 64, 67}, 500, 437)}},
      {"[C4 E8]", {chord({60, 64}, 500, 437)}},
      {"[C8 E8]", {chord({60, 64}, 250, 218)}},
      {"[C4 MS E4]", {chord({60, 64}, 500, 437)}},  // the longest sounding member
      {"[]", {}},
      {"[C", {}},
      {"]C", {note(60, 500, 437)}},
      {"[C P4 N0 E]", {chord({60, 64}, 500, 437)}},
      {"[C [E G]", {chord({64, 67}, 500, 437)}},
      {"[C4294967295 E4294967295]", {chord({60, 64}, 500, 437)}},  // longest 0: a default-length note
      {"[N1 N84]", {chord({12, 95}, 500, 437)}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;

  // [C V5 E]: the volume event stands before the chord; C keeps the old volume.
  const auto ev = parse("[C V5 E]");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<MmlVolume>(ev[0]).level, 5.0 / 15);
  const auto& c = std::get<MmlChord>(ev[1]);
  EXPECT_EQ(c.notes[0].volume, v10);
  EXPECT_EQ(c.notes[1].volume, 5.0 / 15);
}

TEST(Mml, StateIsTheCallersAndCarriesOver) {
  MmlState st;
  EXPECT_TRUE(parse("   ", &st).empty());
  EXPECT_EQ(st, MmlState{});
  parse("O2 T90 L8 V3 I7 MS", &st);
  EXPECT_EQ(st.octave, 2);
  EXPECT_EQ(st.tempo, 90u);
  EXPECT_EQ(st.default_length, 8);
  EXPECT_EQ(st.volume, 3);
  EXPECT_EQ(st.instrument, 7u);
  EXPECT_EQ(st.articulation, Articulation::Staccato);
  const auto ev = parse("C", &st);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<MmlNote>(ev[0]), note(36, 333, 250, 7, 3.0 / 15));
}

TEST(Mml, NoNoteOutlastsTheLongestWholeNote) {
  // Every length from 1 up, with every tempo, dot and articulation, stays within 11250 ms.
  for (uint32_t len : {1u, 2u, 3u, 64u, 255u, 256u, 257u, 1000u, 65536u, 4294967295u})
    for (uint32_t tempo : {32u, 120u, 255u})
      for (bool dot : {false, true})
        for (Articulation a : {Articulation::Normal, Articulation::Legato, Articulation::Staccato})
          EXPECT_LE(mml_duration_ms(tempo, len, dot, a), 11250u);
  EXPECT_EQ(mml_duration_ms(32, 1, true, Articulation::Legato), 11250u);
}

}  // namespace
}  // namespace zv::audio
