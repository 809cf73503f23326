// The music manager: loading banks, song queries, offline rendering and the playing state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/music_manager.h"

namespace zv::audio {
namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A bank of one song per (key, notes) pair, each a single track on channel 1, instrument 0.
std::string bank_of(std::initializer_list<std::pair<std::string, std::string>> songs, bool loop = false) {
  std::string out = R"({"songs":{)";
  bool first = true;
  for (const auto& [key, notes] : songs) {
    if (!first) out += ",";
    first = false;
    out += "\"" + key + R"(":{"name":"x","loop":)" + (loop ? "true" : "false") +
           R"(,"patterns":{"p":{"tracks":[[1,0,100,0,")" + notes + R"("]]}},"arrangement":[{"pattern":"p"}]})";
  }
  return out + "}}";
}

class MusicManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<SynthQueue> queue = std::make_shared<SynthQueue>();
  std::shared_ptr<SharedInstrumentBank> instruments = std::make_shared<SharedInstrumentBank>();
  BankMusicManager music{SynthHandle(queue), instruments};
};

TEST_F(MusicManagerTest, RenderOfOneNoteIsAWavImage) {
  ASSERT_TRUE(music.load_bank(bank_of({{"Theme", "C"}})).ok());
  auto wav = music.render_song("theme");
  ASSERT_TRUE(wav.ok()) << wav.error();
  // One note of 437 ms: (437 + 500) / 1000 x 44100 = 41321.7 frames.
  ASSERT_EQ(wav->size(), 165328u);
  const std::vector<uint8_t>& b = *wav;
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(le32(b, 4), 41321u * 4 + 36);
  EXPECT_EQ(std::memcmp(&b[8], "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le16(b, 20), 1);
  EXPECT_EQ(le16(b, 22), 2);
  EXPECT_EQ(le32(b, 24), 44100u);
  EXPECT_EQ(le32(b, 28), 176400u);
  EXPECT_EQ(le16(b, 32), 4);
  EXPECT_EQ(le16(b, 34), 16);
  EXPECT_EQ(std::memcmp(&b[36], "data", 4), 0);
  EXPECT_EQ(le32(b, 40), 41321u * 4);
  // The note sounds, and the half second after it dies away.
  int peak_during = 0, peak_tail = 0;
  for (size_t f = 0; f < 41321; ++f) {
    const int v = std::abs(int16_t(le16(b, 44 + f * 4)));
    (f < 19000 ? peak_during : peak_tail) = std::max(f < 19000 ? peak_during : peak_tail, v);
  }
  EXPECT_GT(peak_during, 1000);
  EXPECT_LT(peak_tail, peak_during);
  EXPECT_EQ(le16(b, 44 + 41320 * 4), 0);
}

TEST_F(MusicManagerTest, LengthsInTicks) {
  ASSERT_EQ(mml_text_duration_ms("T120 I0 V14 ML R R"), 1000u);
  ASSERT_EQ(mml_text_duration_ms("T120 I0 V14 ML R R T175 L11 R"), 1124u);
  ASSERT_TRUE(music.load_bank(bank_of({{"a", "ML R R"}, {"b", "ML R R T175 L11 R"}, {"c", "C R1"}})).ok());
  EXPECT_EQ(music.song_length("a"), 8u);
  EXPECT_EQ(music.song_length("B"), 8u);
  EXPECT_EQ(music.song_length("nope"), 0u);
  EXPECT_FALSE(music.song_exists("nope"));
  // The length counts the rest after the last note; the render stops half a second after the note.
  EXPECT_EQ(music.song_length("c"), (437u + 1750u) / 125u);
  auto wav = music.render_song("c");
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->size(), 44u + 41321u * 4u);
}

TEST_F(MusicManagerTest, RenderFailures) {
  const std::string bank = R"({"songs":{
    "rests":{"name":"r","patterns":{"p":{"tracks":[[1,0,100,0,"R R"]]}},"arrangement":[{"pattern":"p"}]},
    "nothing":{"name":"n","patterns":{"p":{"tracks":[[1,0,100,0,"C"]]}},"arrangement":[{"pattern":"q"}]},
    "long":{"name":"l","patterns":{"p":{"tracks":[[1,0,100,0,"T32 L1 C C C C C C C C C C C C C C C C"]]}},
            "arrangement":[{"pattern":"p","repeat":6}]}}})";
  ASSERT_TRUE(music.load_bank(bank).ok());
  EXPECT_EQ(music.render_song("Rests").error(), "Song has no notes");
  EXPECT_EQ(music.song_length("rests"), 874u / 125u);
  EXPECT_EQ(music.render_song("nothing").error(), "Song has no notes");
  EXPECT_EQ(music.song_length("nothing"), 0u);
  EXPECT_EQ(music.render_song("Long").error(), "Song 'Long' is too long to render");
  EXPECT_EQ(music.render_song("Gone").error(), "Song 'Gone' not found");
}

TEST_F(MusicManagerTest, BanksAddAndReplaceAndFailWhole) {
  ASSERT_TRUE(music.load_bank(bank_of({{"Theme", "C"}, {"straße", "C"}})).ok());
  for (const char* name : {"Theme", "theme", "THEME", "STRASSE", "Straße"}) EXPECT_TRUE(music.song_exists(name)) << name;
  EXPECT_FALSE(music.song_loops("theme"));
  // Keys equal after upper-casing: the first in byte order stays.
  ASSERT_TRUE(music.load_bank(bank_of({{"b", "C"}, {"B", "C C"}})).ok());
  EXPECT_EQ(music.song("b")->tracks.at(0).mml, "T120 I0 V14 C C");
  ASSERT_TRUE(music.load_bank(bank_of({{"THEME", "C C"}}, true)).ok());
  EXPECT_TRUE(music.song_loops("theme"));
  EXPECT_TRUE(music.song_exists("strasse"));

  auto bad = music.load_bank(R"({"songs":{"other":{"name":"o"}}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to parse music bank: missing field `patterns` at line 1 column ", 0), 0u)
      << bad.error();
  EXPECT_FALSE(music.song_exists("other"));
  EXPECT_TRUE(music.song_loops("theme"));

  std::string big = R"({"songs":{"Big":{"name":"b","patterns":{"p":{"tracks":[[1,0,100,0,"C"],[1,0,100,0,"D"]]}},
    "arrangement":[{"pattern":"p","repeat":32768},{"pattern":"p"}]}}})";
  EXPECT_EQ(music.load_bank(big).error(), "Failed to parse music bank: song 'Big' expands to too many tracks");
}

TEST_F(MusicManagerTest, RendersWithTheInstrumentsHeldAtRenderTime) {
  const std::string bank = R"({"songs":{"s":{"name":"s","patterns":{"p":{"tracks":[[1,5,100,0,"C"]]}},
    "arrangement":[{"pattern":"p"}]}}})";
  ASSERT_TRUE(music.load_bank(bank).ok());
  auto silent_instrument = InstrumentDefinition::make_default();
  silent_instrument.layers.clear();
  instruments->insert(5, silent_instrument);
  auto silent = music.render_song("s");
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent->size(), 165328u);
  EXPECT_TRUE(std::all_of(silent->begin() + 44, silent->end(), [](uint8_t b) { return b == 0; }));
  instruments->insert(5, InstrumentDefinition::make_default());
  auto heard = music.render_song("s");
  ASSERT_TRUE(heard.ok());
  EXPECT_FALSE(std::all_of(heard->begin() + 44, heard->end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(MusicManagerTest, PlayingStateAndPosition) {
  ASSERT_TRUE(music.load_bank(bank_of({{"loop", "ML R R"}}, true)).ok());  // 1000 ms
  EXPECT_FALSE(music.playing());
  music.started("LOOP");
  music.advance(16.0);  // the update that follows the start measured time from before it
  EXPECT_TRUE(music.playing());
  EXPECT_EQ(music.position_ms(), 0u);
  music.advance(600.0);
  EXPECT_EQ(music.position_ms(), 600u);
  music.set_paused(true);
  music.advance(300.0);
  EXPECT_EQ(music.position_ms(), 600u);
  music.set_paused(false);
  music.advance(500.5);
  EXPECT_EQ(music.position_ms(), 100u);  // wrapped at the song's length
  music.stop();
  EXPECT_FALSE(music.playing());
  EXPECT_EQ(music.position_ms(), 0u);
  std::lock_guard lock(queue->lock);
  ASSERT_FALSE(queue->pending.empty());
  EXPECT_EQ(queue->pending.back().kind, SynthMessage::Kind::Reset);
}

}  // namespace
}  // namespace zv::audio
