#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "audio/mml.h"

namespace zv::audio {
namespace {

std::vector<MmlEvent> parse(std::string_view text, MmlState* st = nullptr) {
  MmlState local;
  return parse_mml(st ? *st : local, text);
}

MmlNote note(uint8_t n, uint32_t ms, uint32_t inst = 1, double vol = 10.0 / 15) { return MmlNote{vol, ms, inst, n}; }

// Notes and rests of one text, as (note or -1 for a rest, duration) pairs.
std::vector<std::pair<int, uint32_t>> timeline(std::string_view text) {
  std::vector<std::pair<int, uint32_t>> out;
  for (const MmlEvent& e : parse(text)) {
    if (const auto* n = std::get_if<MmlNote>(&e)) out.emplace_back(n->note, n->duration_ms);
    if (const auto* r = std::get_if<MmlRest>(&e)) out.emplace_back(-1, r->duration_ms);
  }
  return out;
}

TEST(Mml, NotesAndRestsTable) {
  using T = std::vector<std::pair<int, uint32_t>>;
  struct Case {
    const char* text;
    T want;
  };
  const Case cases[] = {
      {"C", {{60, 437}}},
      {"c", {{60, 437}}},
      {"T120 L8 C.", {{60, 328}}},
      {"MS C", {{60, 375}}},
      {"ml C", {{60, 500}}},
      {"MS P4", {{-1, 375}}},
      {"R2.", {{-1, 1312}}},
      {"C..", {{60, 656}}},  // one dot counts, the second is skipped
      {"L4. C", {{60, 437}}},  // a default length is never dotted
      {"L0 C L65 D L64 E", {{60, 437}, {62, 437}, {64, 27}}},
      {"N0", {{-1, 437}}},
      {"N", {{-1, 437}}},
      {"N85 C", {{60, 437}}},
      {"N1 N84", {{12, 437}, {95, 437}}},
      {"N60.", {{71, 656}}},
      {"O0 C-", {{11, 437}}},
      {"O0 C-------------", {{0, 437}}},
      {"O6 B##", {{97, 437}}},
      {"O9 C", {{84, 437}}},
      {"O C", {{12, 437}}},
      {"O0 < C O6 > C", {{12, 437}, {84, 437}}},
      {"O4 > C < < D", {{72, 437}, {50, 437}}},
      {"C+ D# E-+", {{61, 437}, {63, 437}, {64, 437}}},
      {"MC", {{60, 437}}},  // only the M is taken
      {"C0", {{60, 437}}},
      {"C1", {{60, 1750}}},
      {"T32 L1 ML C.", {{60, 11250}}},  // the longest note there is
      // A length of 256 or more is taken whole: 2000 / 256 × 0.875.
      {"C256", {{60, 6}}},
      {"C512", {{60, 3}}},
      {"C4294967295", {{60, 0}}},
      // Digit runs beyond 32 bits saturate instead of wrapping round to small numbers.
      {"C4294967300", {{60, 0}}},
      {"C99999999999999999999999", {{60, 0}}},
      {"O4294967296 C", {{84, 437}}},
      {"H J K Q S U W X Y Z | , ; C", {{60, 437}}},
      {"", {}},
      {"   \n ", {}},
      {"é C ü", {{60, 437}}},
  };
  for (const Case& c : cases) EXPECT_EQ(timeline(c.text), c.want) << c.text;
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
      {"I5 V3 C", {MmlInstrument{5}, MmlVolume{3.0 / 15}, note(60, 437, 5, 3.0 / 15)}},
      {"T60 C", {MmlTempo{60}, note(60, 875)}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(Mml, Chords) {
  using V = std::vector<MmlEvent>;
  const double v10 = 10.0 / 15;
  auto chord = [&](std::vector<uint8_t> notes, uint32_t ms) {
    MmlChord c;
    for (uint8_t n : notes) c.notes.push_back(ChordNote{v10, 1, n});
    c.duration_ms = ms;
    return c;
  };
  struct Case {
    const char* text;
    V want;
  };
  const Case cases[] = {
      {"[CEG]", {chord({60, 64, 67}, 437)}},
      {"[C4 E8]", {chord({60, 64}, 437)}},
      {"[C8 E8]", {chord({60, 64}, 218)}},
      {"[]", {}},
      {"[C", {}},
      {"]C", {note(60, 437)}},
      {"[C P4 N0 E]", {chord({60, 64}, 437)}},
      {"[C [E G]", {chord({64, 67}, 437)}},
      {"[C4294967295 E4294967295]", {chord({60, 64}, 437)}},  // longest 0: a default-length note
      {"[N1 N84]", {chord({12, 95}, 437)}},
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
  EXPECT_EQ(std::get<MmlNote>(ev[0]), note(36, 250, 7, 3.0 / 15));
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
