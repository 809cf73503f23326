// The music manager: loading banks, song queries, offline rendering and the playing state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/music_manager.h"
#include "support/bounded.h"
#include "support/fuzz_mutator.h"

namespace zv::audio {
namespace {

// Builds the value from single bytes, so the result does not depend on the host's byte order: 44
// AC 00 00 gives 0x44 + 0xAC × 256 = 44100. Each byte is widened before its shift, as a top byte
// shifted by 24 could overflow a signed int. The caller must make sure that at + 3 is inside the
// vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A bank of one song per (key, notes) pair, each a single track on channel 1, instrument 0.
std::string bank_of(std::initializer_list<std::pair<std::string, std::string>> songs, bool loop = false) {
  // The notes and keys are pasted in without escaping, so a quote or backslash in them would break
  // the JSON. No tempo is written, which leaves the songs at 120.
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

// GoogleTest builds a new fixture for each test, so no songs, instruments or queued messages carry
// over. The queue and the instruments are kept beside the manager so that a test can change an
// instrument or read what was sent after the manager was built.
class MusicManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<SynthQueue> queue = std::make_shared<SynthQueue>();
  std::shared_ptr<SharedInstrumentBank> instruments = std::make_shared<SharedInstrumentBank>();
  // Must stay declared after the other two: members are initialised in declaration order, and this
  // one is built from both.
  BankMusicManager music{SynthHandle(queue), instruments};
};

TEST_F(MusicManagerTest, RenderOfOneNoteIsAWavImage) {
  // Loaded as "Theme" and rendered as "theme": lookups ignore case.
  ASSERT_TRUE(music.load_bank(bank_of({{"Theme", "C"}})).ok());
  auto wav = music.render_song("theme");
  ASSERT_TRUE(wav.ok()) << wav.error();
  // One note of 437 ms: (437 + 500) / 1000 x 44100 = 41321.7 frames.
  ASSERT_EQ(wav->size(), 165328u);
  const std::vector<uint8_t>& b = *wav;
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own 8 leading bytes: 44 header bytes less 8 is 36, plus 4 bytes
  // for each of the 41321 frames.
  EXPECT_EQ(le32(b, 4), 41321u * 4 + 36);
  EXPECT_EQ(std::memcmp(&b[8], "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le16(b, 20), 1);
  EXPECT_EQ(le16(b, 22), 2);
  EXPECT_EQ(le32(b, 24), 44100u);
  // Bytes per second: 44100 frames × 2 channels × 2 bytes = 176400.
  EXPECT_EQ(le32(b, 28), 176400u);
  EXPECT_EQ(le16(b, 32), 4);
  EXPECT_EQ(le16(b, 34), 16);
  EXPECT_EQ(std::memcmp(&b[36], "data", 4), 0);
  EXPECT_EQ(le32(b, 40), 41321u * 4);
  // The note sounds, and the half second after it dies away.
  int peak_during = 0, peak_tail = 0;
  // Reads the first channel of each frame. The cast to int16_t brings back the sign before abs.
  // Frame 19000 is at about 431 ms, just before the note's sounding part ends at 437 ms (frame
  // 19271), so the release falls wholly into the tail.
  for (size_t f = 0; f < 41321; ++f) {
    const int v = std::abs(int16_t(le16(b, 44 + f * 4)));
    (f < 19000 ? peak_during : peak_tail) = std::max(f < 19000 ? peak_during : peak_tail, v);
  }
  EXPECT_GT(peak_during, 1000);
  EXPECT_LT(peak_tail, peak_during);
  // The very last frame is silent, so the half second is long enough for this instrument to fade
  // out.
  EXPECT_EQ(le16(b, 44 + 41320 * 4), 0);
}

TEST_F(MusicManagerTest, LengthsInTicks) {
  // The T120 I0 V14 prefix is what a compiled track from bank_of starts with, so these texts match
  // the songs "a" and "b" below.
  ASSERT_EQ(mml_text_duration_ms("T120 I0 V14 ML R R"), 1000u);
  ASSERT_EQ(mml_text_duration_ms("T120 I0 V14 ML R R T175 L11 R"), 1125u);  // 1124.675 to the millisecond
  ASSERT_TRUE(music.load_bank(bank_of({{"a", "ML R R"}, {"b", "ML R R T175 L11 R"}, {"c", "C R1"}})).ok());
  // A tick is 125 ms and a part of a tick is dropped: 1000 ms gives 8. For "b" the rounding to
  // 1125 ms matters, as 1124 would give only 8 ticks instead of 9.
  EXPECT_EQ(music.song_length("a"), 8u);
  EXPECT_EQ(music.song_length("B"), 9u);  // 1125 ms
  EXPECT_EQ(music.song_length("nope"), 0u);
  EXPECT_FALSE(music.song_exists("nope"));
  // The length counts the slots at the tempo, the rest after the last note too; the render stops half
  // a second after the note's sounding part (437 ms of its 500).
  EXPECT_EQ(music.song_length("c"), (500u + 2000u) / 125u);
  auto wav = music.render_song("c");
  ASSERT_TRUE(wav.ok());
  // The same size as a song of one C alone, (437 + 500) ms, although the slots add up to 2500 ms.
  EXPECT_EQ(wav->size(), 44u + 41321u * 4u);
}

// A song keeps its bank's tempo whatever the articulation: eight quarter notes last eight beats (4 s at
// 120), and the render ends half a second after the last note's sounding part.
TEST_F(MusicManagerTest, SongsKeepTheirTempo) {
  // Lengths in ticks are rounded down: 5333 / 125 = 42.7 gives 42, and 2400 / 125 = 19.2 gives 19.
  // In the last row a half note at 200 lasts 600 ms, so the fourth starts at 1800 and, played
  // staccato, sounds for 600 × 0.75 = 450.
  const struct {
    int tempo;
    const char* notes;
    uint32_t length_ticks;     // 8 beats in ticks of 125 ms
    uint32_t last_ends_ms;     // the eighth note's start (7 beats) and its sounding part
  } cases[] = {
      {120, "CDEFGABC", 32, 3500 + 437},
      {120, "MS CDEFGABC", 32, 3500 + 375},
      {120, "ML CDEFGABC", 32, 3500 + 500},
      {90, "CDEFGABC", 42, 4667 + 583},      // 8 × 666.7 ms = 5333 ms
      {150, "L8 CCDDEEFFGGAABBCC", 25, 3000 + 175},  // 3200 ms; the last eighth starts at 3000
      {200, "MS C2 D2 E2 F2", 19, 1800 + 450},        // 2400 ms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tempo) + " " + c.notes);
    const std::string bank = R"({"songs":{"s":{"name":"s","tempo":)" + std::to_string(c.tempo) +
                             R"(,"patterns":{"p":{"tracks":[[1,0,100,0,")" + c.notes +
                             R"("]]}},"arrangement":[{"pattern":"p"}]}}})";
    // Each round loads a song under the same key, which replaces the one from the round before.
    ASSERT_TRUE(music.load_bank(bank).ok());
    EXPECT_EQ(music.song_length("s"), c.length_ticks);
    auto wav = music.render_song("s");
    ASSERT_TRUE(wav.ok()) << wav.error();
    // The cast drops the fraction of a frame: 3937 + 500 ms is 195671.7 frames, so 195671 are
    // expected.
    const auto frames = static_cast<size_t>((c.last_ends_ms + 500) / 1000.0 * 44100.0);
    EXPECT_EQ(wav->size(), 44u + frames * 4u);
  }
}

TEST_F(MusicManagerTest, RenderFailures) {
  // All three songs load and fail only when rendered. "nothing" arranges a pattern "q" that it
  // does not define, which leaves it empty. "long" plays 16 whole notes of 7.5 s six times, 720 s
  // against the limit of 600.
  const std::string bank = R"({"songs":{
    "rests":{"name":"r","patterns":{"p":{"tracks":[[1,0,100,0,"R R"]]}},"arrangement":[{"pattern":"p"}]},
    "nothing":{"name":"n","patterns":{"p":{"tracks":[[1,0,100,0,"C"]]}},"arrangement":[{"pattern":"q"}]},
    "long":{"name":"l","patterns":{"p":{"tracks":[[1,0,100,0,"T32 L1 C C C C C C C C C C C C C C C C"]]}},
            "arrangement":[{"pattern":"p","repeat":6}]}}})";
  ASSERT_TRUE(music.load_bank(bank).ok());
  EXPECT_EQ(music.render_song("Rests").error(), "Song has no notes");
  // Rests count towards the length even though a song made only of them cannot be rendered.
  EXPECT_EQ(music.song_length("rests"), 1000u / 125u);
  EXPECT_EQ(music.render_song("nothing").error(), "Song has no notes");
  EXPECT_EQ(music.song_length("nothing"), 0u);
  // The message repeats the name as the caller spelled it, not the bank's key "long".
  EXPECT_EQ(music.render_song("Long").error(), "Song 'Long' is too long to render (more than 10 minutes)");
  EXPECT_EQ(music.render_song("Gone").error(), "Song 'Gone' not found");
}

TEST_F(MusicManagerTest, BanksAddAndReplaceAndFailWhole) {
  ASSERT_TRUE(music.load_bank(bank_of({{"Theme", "C"}, {"straße", "C"}})).ok());
  // Keys are compared after upper-casing, and ß becomes SS there, so "STRASSE" finds "straße".
  for (const char* name : {"Theme", "theme", "THEME", "STRASSE", "Straße"}) EXPECT_TRUE(music.song_exists(name)) << name;
  EXPECT_FALSE(music.song_loops("theme"));
  // Keys equal after upper-casing: the first in byte order stays.
  ASSERT_TRUE(music.load_bank(bank_of({{"b", "C"}, {"B", "C C"}})).ok());
  // "B" comes before "b" in byte order, so its two notes are kept although "b" was written first.
  EXPECT_EQ(music.song("b")->tracks.at(0).mml, "T120 I0 V14 C C");
  // Replaces only the theme, now looping; the songs of earlier banks stay.
  ASSERT_TRUE(music.load_bank(bank_of({{"THEME", "C C"}}, true)).ok());
  EXPECT_TRUE(music.song_loops("theme"));
  EXPECT_TRUE(music.song_exists("strasse"));

  auto bad = music.load_bank(R"({"songs":{"other":{"name":"o"}}})");
  ASSERT_FALSE(bad.ok());
  // Only the start of the message is compared, which leaves the column number open.
  EXPECT_EQ(bad.error().rfind("Failed to parse music bank: missing field `patterns` at line 1 column ", 0), 0u)
      << bad.error();
  // A bank that fails to load changes nothing: its song is absent and the earlier theme still
  // loops.
  EXPECT_FALSE(music.song_exists("other"));
  EXPECT_TRUE(music.song_loops("theme"));

  // Few bytes that expand to 2 × 32768 + 2 = 65538 tracks.
  std::string big = R"({"songs":{"Big":{"name":"b","patterns":{"p":{"tracks":[[1,0,100,0,"C"],[1,0,100,0,"D"]]}},
    "arrangement":[{"pattern":"p","repeat":32768},{"pattern":"p"}]}}})";
  EXPECT_EQ(music.load_bank(big).error(), "Failed to parse music bank: song 'Big' expands to too many tracks");
}

// One song `key` of one pattern of `tracks` equal tracks of `notes`, its one step repeated `repeat`
// times.
std::string song_json(const std::string& key, const std::string& notes, int tracks, uint64_t repeat) {
  // Returns a bare "key":{...} member without outer braces, so that callers can join several with
  // commas inside one "songs" object.
  std::string list;
  for (int t = 0; t < tracks; ++t) list += std::string(t ? "," : "") + "[1,0,100,0,\"" + notes + "\"]";
  return "\"" + key + R"(":{"name":"s","patterns":{"p":{"tracks":[)" + list +
         R"(]}},"arrangement":[{"pattern":"p","repeat":)" + std::to_string(repeat) + "}]}";
}

TEST_F(MusicManagerTest, HostileBanksAreRefusedInBoundedTimeAndMemory) {
  std::string many_songs;
  // Each song expands to 4000 × 300 = 1.2 million notes of text, so the fourteenth passes 16 MiB
  // (16,777,216). In byte order s10 to s19 come before s2, which makes s3 the fourteenth and the
  // one named in the error.
  for (int i = 0; i < 20; ++i) many_songs += (i ? "," : "") + song_json("s" + std::to_string(i), std::string(4000, 'C'), 1, 300);
  // 100 chords of 64 notes, repeated 400 times, are 2,560,000 notes. The fast tempo and short
  // length keep the song near 588 s, so the note limit refuses it and not the ten minutes.
  const std::string chords = [] {
    std::string c = "T255 L64 ";
    for (int i = 0; i < 100; ++i) c += "[" + std::string(64, 'C') + "]";
    return c;
  }();
  // The two long shapes use whole notes of 7.5 s at tempo 32. "Long" lasts 8 × 7.5 × 12 = 720 s.
  // "Wide" lasts only 360 s plus the tail, but its 64 tracks × 361 s = 23104 track-seconds are
  // over 19200.
  const struct Shape {
    const char* what;
    std::string bank;
    const char* song;   // rendered when the bank loads
    std::string error;  // of the load, or else of the rendering
  } shapes[] = {
      {"a step repeated 65,536 times", "{\"songs\":{" + song_json("S", std::string(4000, 'C'), 1, 65536) + "}}", "",
       "Failed to parse music bank: song 'S' expands to more than 16 MiB of track text in its bank"},
      {"songs that together expand past the bank's limit", "{\"songs\":{" + many_songs + "}}", "",
       "Failed to parse music bank: song 's3' expands to more than 16 MiB of track text in its bank"},
      {"a song of long legato notes", "{\"songs\":{" + song_json("Long", "T32 ML L1 C C C C C C C C", 1, 12) + "}}",
       "Long", "Song 'Long' is too long to render (more than 10 minutes)"},
      {"64 tracks for six minutes", "{\"songs\":{" + song_json("Wide", "T32 ML L1 C C C C C C", 64, 8) + "}}", "Wide",
       "Song 'Wide' is too large to render (64 tracks for 361 seconds; at most 19200 track-seconds)"},
      {"chords of 64 notes", "{\"songs\":{" + song_json("Dense", chords, 1, 400) + "}}", "Dense",
       "Song 'Dense' has too many notes to render (more than 1048576)"},
  };
  for (const Shape& s : shapes) {
    EXPECT_LT(s.bank.size(), 128u * 1024) << s.what;
    // Builds its own manager for each call, so the bounded run and the second one start from the
    // same state. It returns the first failure, from the load or from the rendering.
    auto attempt = [&]() -> Status {
      BankMusicManager m{SynthHandle(std::make_shared<SynthQueue>()), instruments};
      if (Status loaded = m.load_bank(s.bank); !loaded.ok()) return loaded;
      auto wav = m.render_song(s.song);
      if (!wav.ok()) return err(wav.error());
      return {};
    };
    // The bounded run reports whether it finished, its time and its peak memory, but not the error
    // text, which is why the attempt is made again below.
    const auto run = ::zv::testing::run_bounded([&] { return !attempt().ok(); }, 256, 20);
    EXPECT_TRUE(run.finished) << s.what << ": " << run.why;
    Status got = attempt();
    ASSERT_FALSE(got.ok()) << s.what;
    EXPECT_EQ(got.error(), s.error) << s.what;
    RecordProperty(s.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }
  // At the limits a song still renders: 32 tracks for five minutes.
  ASSERT_TRUE(music.load_bank("{\"songs\":{" + song_json("Full", "T32 ML L1 C C C", 32, 13) + "}}").ok());
  const CompiledSong* full = music.song("Full");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->width, 32u);
  // 32 tracks × 293 s = 9376 track-seconds, under the limit. Only the limits are evaluated, so the
  // test does not spend time on mixing.
  EXPECT_TRUE(check_render_limits("Full", *full).ok());
}

TEST_F(MusicManagerTest, MutatedBanksLoadOrFailCleanly) {
  // The third seed writes its records as arrays, with fields told apart by position, so that
  // mutations reach that form of the format as well.
  const std::vector<std::string> seeds = {
      bank_of({{"Theme", "T140 L8 CDEFG [CEG] R4 O5 C"}, {"b", "ML C2 D2"}}, true),
      "{\"songs\":{" + song_json("S", "T200 L16 C D E F", 3, 4) + "}}",
      R"({"songs":{"x":["n",120,false,[4,4],{"p":[null,[[1,2,3,0.5,"C",null,true]]]},[["p",2,["p"]]]]}})",
  };
  uint64_t loaded = 0, rendered = 0;
  const std::vector<std::string> pieces = {"\"repeat\":", "65536", "\"with\":[\"p\"]", "[", "]", "{", "}", ",",
                                           "\"", "\"tracks\":", "null", "T32 ML L1"};
  ::zv::testing::fuzz_each(seeds, pieces, 8192, [&](const std::string& input, std::uint64_t) {
    BankMusicManager m{SynthHandle(std::make_shared<SynthQueue>()), instruments};
    // Either outcome is accepted. What the test demands is that no input crashes the loader or the
    // renderer.
    if (m.load_bank(input).ok()) {
      ++loaded;
      // Songs within the limits render (the short ones here, to keep the run short); the others are
      // refused before rendering.
      for (const char* name : {"Theme", "S", "x"}) {
        // A mutation may have renamed or removed the song, so a null here is normal.
        const CompiledSong* song = m.song(name);
        if (!song) continue;
        if (song->notes_end_ms > 10000) {
          (void)check_render_limits(name, *song);
          continue;
        }
        if (m.render_song(name).ok()) ++rendered;
      }
    }
  });
  // The counts are recorded, not asserted. They show whether enough mutated banks still load for
  // the test to mean something.
  RecordProperty("loaded", static_cast<int>(loaded));
  RecordProperty("rendered", static_cast<int>(rendered));
}

TEST_F(MusicManagerTest, RendersWithTheInstrumentsHeldAtRenderTime) {
  const std::string bank = R"({"songs":{"s":{"name":"s","patterns":{"p":{"tracks":[[1,5,100,0,"C"]]}},
    "arrangement":[{"pattern":"p"}]}}})";
  ASSERT_TRUE(music.load_bank(bank).ok());
  auto silent_instrument = InstrumentDefinition::make_default();
  silent_instrument.layers.clear();
  // Inserted after the bank was loaded, so the render has to look instrument 5 up when it runs.
  // Without layers the instrument is silent, yet the size stays that of one note because it
  // depends on the notes alone.
  instruments->insert(5, silent_instrument);
  auto silent = music.render_song("s");
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent->size(), 165328u);
  EXPECT_TRUE(std::all_of(silent->begin() + 44, silent->end(), [](uint8_t b) { return b == 0; }));
  // Inserting again under the same number is enough to be heard; the bank is not reloaded.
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
  // 600 + 500.5 = 1100.5 ms, less the song's 1000 ms, is 100.5, read back as 100.
  music.advance(500.5);
  EXPECT_EQ(music.position_ms(), 100u);  // wrapped at the song's length
  music.stop();
  EXPECT_FALSE(music.playing());
  EXPECT_EQ(music.position_ms(), 0u);
  // The pending messages are shared state guarded by this lock, so it is held while they are read.
  std::lock_guard lock(queue->lock);
  ASSERT_FALSE(queue->pending.empty());
  EXPECT_EQ(queue->pending.back().kind, SynthMessage::Kind::Reset);
}

}  // namespace
}  // namespace zv::audio
