// Reading instrument definitions and music banks, and expanding songs into timed track texts.
#include <gtest/gtest.h>

#include <string>

#include "audio/definitions.h"

namespace zv::audio {
namespace {

// The fields left out here are optional. The text is 82 characters long, so whatever a row adds
// begins at column 83.
constexpr const char* kMinimal = R"({"name":"a","layers":[],"envelope":{"attack":0,"decay":0,"sustain":1,"release":0}})";

// Puts one layer into an otherwise minimal definition, so that a refusal is due to the layer. The
// envelope is in its array form: attack, decay, sustain, release.
std::string with_layer(const std::string& layer) {
  return R"({"name":"a","layers":[)" + layer + R"(],"envelope":[0,0,1,0]})";
}

// Every row: a text, whether it is read, and a part of the message when it is not.
struct ReadCase {
  std::string text;
  bool ok;
  // An empty part matches any message, since find("") gives 0; such a row checks just that the
  // text is refused.
  std::string message = {};
};

// A definition is read from an object or from an array in field order. In an object, unknown
// fields are skipped, repeated ones refused and names matched by case. The array form needs all
// eleven elements, with null for an absent option.
TEST(InstrumentReader, ReadingRules) {
  // Columns count from 1 and point at the last character read: the repeated `name` ends with the
  // quote at column 18, and 1e400, too large for a double, ends at column 59. The nesting limit
  // holds inside skipped fields too, so 130 brackets under the unknown "deep" are refused. A byte
  // order mark is not skipped but refused at column 1.
  const ReadCase cases[] = {
      {kMinimal, true},
      {std::string(kMinimal) + "\n  \t\r\n", true},
      {std::string(kMinimal) + "{}", false, "expected end of input at line 1 column 83"},
      {"", false, ""},
      {"   ", false, ""},
      {"\xEF\xBB\xBF" + std::string(kMinimal), false, "expected value at line 1 column 1"},
      {R"({"Name":"a","layers":[],"envelope":[0,0,1,0]})", false, "missing field `name`"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"junk":[{"x":[[[{"y":null}]]]},1.5,"s"]})", true},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"deep":)" + std::string(130, '[') + std::string(130, ']') + "}",
       false, "recursion limit exceeded"},
      {R"({"name":"a","name":"a","layers":[],"envelope":[0,0,1,0]})", false, "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"volume":1,"volume":1})", false, "duplicate field `volume`"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"volume":"1"})", false, "invalid type: string \"1\", expected f64"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"volume":true})", false, "expected f64"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"volume":1e400})", false, "number out of range at line 1 column 59"},
      {R"({"name":"a","layers":{},"envelope":[0,0,1,0]})", false, "invalid type: map, expected a sequence"},
      {R"({"name":null,"layers":[],"envelope":[0,0,1,0]})", false, "invalid type: null, expected a string"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1]})", false,
       "invalid length 3, expected struct ADSREnvelope with 4 elements"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0,0]})", false, "trailing characters"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"filter":null,"percussion":null})", true},
      {R"(["a",[],[0,0,1,0],null,null,null,null,null,null,null,null])", true},
      {R"(["a",[],[0,0,1,0],null,null,null,null,null,null,null])", false,
       "invalid length 10, expected struct InstrumentDefinition with 11 elements"},
      {R"(["a",[],[0,0,1,0],null,null,null,null,null,null,null,null,null])", false, "trailing characters"},
      {with_layer(R"({"wave":"sine","volume":1})"), false, "missing field `detune`"},
      {with_layer(R"({})"), false, "missing field `wave`"},
      {with_layer(R"({"wave":"Sine","volume":1,"detune":0,"octave":0})"), false,
       "unknown variant `Sine`, expected one of `sine`, `square`, `triangle`, `sawtooth`, `pulse`, `noise` or `custom`"},
      {with_layer(R"({"wave":"SINE","volume":1,"detune":0,"octave":0})"), false, "unknown variant `SINE`"},
      {with_layer(R"({"wave":{"sine":null},"volume":1,"detune":0,"octave":0})"), true},
      {with_layer(R"({"wave":{"sine":1},"volume":1,"detune":0,"octave":0})"), false, "expected unit variant"},
      {with_layer(R"({"wave":{"sine":null,"square":null},"volume":1,"detune":0,"octave":0})"), false, ""},
      {with_layer(R"({"wave":"sine","Volume":1,"detune":0,"octave":0})"), false, "missing field `volume`"},
      {with_layer(R"({"wave":"sine","volume":"1","detune":0,"octave":0})"), false, "expected f64"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"vibrato":{"type":"vibrato","rate":5,"depth":3}})", true},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"vibrato":{"type":"vibrato","rate":5}})", false,
       "missing field `depth`"},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"filter":{"type":"lowpass","cutoff":1,"resonance":1,"envelope":{"attack":1,"decay":1,"sustain":1,"release":1}}})",
       true},
      {R"({"name":"a","layers":[],"envelope":[0,0,1,0],"filter":{"type":"Lowpass","cutoff":1,"resonance":1}})", false,
       "unknown variant `Lowpass`"},
  };
  for (const ReadCase& c : cases) {
    auto r = parse_instrument_definition(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text << "\n" << (r.ok() ? "" : r.error());
    // The message is compared when a refusal was expected; a text refused by mistake has already
    // failed the check above, which prints its error.
    if (!r.ok() && !c.ok) {
      EXPECT_NE(r.error().find(c.message), std::string::npos) << c.text << "\n" << r.error();
    }
    // Rows with an empty message part still need a position in their error.
    if (!r.ok()) {
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

TEST(InstrumentReader, RecordsHoldExactlyWhatWasWritten) {
  auto minimal = parse_instrument_definition(kMinimal);
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(minimal->name, "a");
  EXPECT_TRUE(minimal->layers.empty());
  // The || joins the four options, so a single one that is present fails the line.
  EXPECT_FALSE(minimal->filter || minimal->vibrato || minimal->tremolo || minimal->pitch_envelope);
  EXPECT_FALSE(minimal->volume || minimal->pan || minimal->fixed_frequency);
  EXPECT_FALSE(minimal->percussion);

  // Reading limits nothing: a negative attack, a duty cycle of 2 and a pan of 5 stay.
  auto full = parse_instrument_definition(R"({
    "name": "lead", "pan": 5, "volume": 1, "percussion": true, "fixedFrequency": 1e3,
    "envelope": {"attack": -1, "decay": 0.5, "sustain": 0.25, "release": 2},
    "layers": [["pulse", 0.5, -7, 1, 2, null, null],
               {"wave": "custom", "volume": 1, "detune": 0, "octave": -0.5, "harmonics": [1, 0.5],
                "pitchEnvelope": {"start": 2, "end": 1, "time": 0.1, "absolute": true}}],
    "tremolo": ["tremolo", 4, 0.5, 0.25],
    "filter": {"type": "notch", "cutoff": 800, "resonance": 2, "envelope": [0.1, 0.2, 0.5, 0.3, 4]}})");
  // Stops the test on an error, because the lines below read through the result.
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full->pan, 5.0);
  EXPECT_EQ(full->volume, 1.0);
  EXPECT_TRUE(full->percussion);
  EXPECT_EQ(full->fixed_frequency, 1000.0);
  EXPECT_EQ(full->envelope.attack, -1.0);
  ASSERT_EQ(full->layers.size(), 2u);
  // In the first layer's array 0.5 is the volume, -7 the detune, 1 the octave and 2 the duty
  // cycle; null leaves the harmonics absent. The second layer is an object, so both forms may
  // stand in one list.
  EXPECT_EQ(full->layers[0].wave, Waveform::Pulse);
  EXPECT_EQ(full->layers[0].detune, -7.0);
  EXPECT_EQ(full->layers[0].duty_cycle, 2.0);
  EXPECT_FALSE(full->layers[0].harmonics);
  EXPECT_EQ(full->layers[1].wave, Waveform::Custom);
  // 1 and 0.5 are exact in binary, so the doubles can be compared with ==.
  EXPECT_EQ(*full->layers[1].harmonics, (std::vector<double>{1, 0.5}));
  EXPECT_EQ(full->layers[1].pitch_envelope->absolute, true);
  EXPECT_EQ(full->tremolo->type, LFOType::Tremolo);
  // The array form gives type, rate, depth and delay in that order, so 0.25 is the delay.
  EXPECT_EQ(full->tremolo->delay, 0.25);
  EXPECT_EQ(full->filter->type, FilterType::Notch);
  // The filter's envelope has a fifth element, the peak, after the four that the instrument's
  // envelope takes.
  EXPECT_EQ(full->filter->envelope->peak, 4.0);
}

// Wraps one track in a small bank around it: song "s", pattern "p" and one arrangement step, so
// that a refusal is due to the track.
std::string bank_with_track(const std::string& track) {
  return R"({"songs":{"s":{"name":"s","patterns":{"p":{"tracks":[)" + track +
         R"(]}},"arrangement":[{"pattern":"p"}]}}})";
}

// Null stands for an absent track name or pattern length, but tempo and a track's repeat refuse
// it: they take their defaults when left out. An array may drop optional elements at its end: a
// track needs five of its seven, since the notes come fifth.
TEST(MusicBankReader, ReadingRules) {
  // The length in an error is the place of the first required element that is missing, not the
  // array's own length: a song written ["s"] has defaults for tempo, loop and time signature at
  // places 1 to 3, so the patterns at place 4 give "invalid length 4". Integers are strict: a
  // channel of 255 is read, while 256, -1, 1.0 and "1" are refused.
  const ReadCase cases[] = {
      {"{}", false, "missing field `songs` at line 1 column 2"},
      {R"({"songs":{}})", true},
      {R"([{}])", true},
      {R"([])", false, "invalid length 0, expected struct MusicBank with 1 element"},
      {R"({"songs":{"s":{"patterns":{},"arrangement":[]}}})", false, "missing field `name`"},
      {R"({"songs":{"s":{"name":"s","arrangement":[]}}})", false, "missing field `patterns`"},
      {R"({"songs":{"s":{"name":"s","patterns":{}}}})", false, "missing field `arrangement`"},
      {R"({"songs":{"s":["s"]}})", false, "invalid length 4, expected struct SongDefinition with 6 elements"},
      {R"({"songs":{"s":["s",120,false,[4,4],{},[]]}})", true},
      {R"({"songs":{"s":{"name":"s","tempo":-1,"patterns":{},"arrangement":[]}}})", false,
       "invalid value: integer `-1`, expected u32"},
      {R"({"songs":{"s":{"name":"s","tempo":null,"patterns":{},"arrangement":[]}}})", false, "invalid type: null"},
      {R"({"songs":{"s":{"name":"s","tempo":1.0,"patterns":{},"arrangement":[]}}})", false, "floating point"},
      {R"({"songs":{"s":{"name":"s","timeSignature":[3],"patterns":{},"arrangement":[]}}})", false, "invalid length 1"},
      {bank_with_track(R"({"channel":1,"instrument":0,"volume":100,"notes":"C"})"), true},
      {bank_with_track(R"({"channel":255,"instrument":0,"volume":100,"notes":"C"})"), true},
      {bank_with_track(R"({"channel":256,"instrument":0,"volume":100,"notes":"C"})"), false,
       "invalid value: integer `256`, expected u8"},
      {bank_with_track(R"({"channel":-1,"instrument":0,"volume":100,"notes":"C"})"), false, "expected u8"},
      {bank_with_track(R"({"channel":1.0,"instrument":0,"volume":100,"notes":"C"})"), false, "expected u8"},
      {bank_with_track(R"({"channel":"1","instrument":0,"volume":100,"notes":"C"})"), false, "expected u8"},
      {bank_with_track(R"({"channel":1,"instrument":0,"volume":100,"notes":"C","repeat":null})"), false,
       "invalid type: null, expected a boolean"},
      {bank_with_track(R"({"channel":1,"instrument":0,"volume":100,"notes":"C","name":null})"), true},
      {bank_with_track(R"([1,0,100,0.5,"C","lead",true])"), true},
      {bank_with_track(R"([1,0,100,0.5,"C"])"), true},
      {bank_with_track(R"([1,0,100,0.5])"), false, "invalid length 4, expected struct TrackDefinition with 7 elements"},
      {bank_with_track(R"([1,0,100,0.5,"C","lead",true,1])"), false, "trailing characters"},
      {R"({"songs":{"s":{"name":"s","patterns":{"p":{"length":-1,"tracks":[]}},"arrangement":[]}}})", false,
       "expected u32"},
      {R"({"songs":{"s":{"name":"s","patterns":{"p":[null,[]]},"arrangement":[]}}})", true},
      {R"({"songs":{"s":{"name":"s","patterns":{"p":[null]},"arrangement":[]}}})", false,
       "invalid length 1, expected struct PatternDefinition with 2 elements"},
      {R"({"songs":{"s":{"name":"s","patterns":{},"arrangement":[["p"]]}}})", true},
      {R"({"songs":{"s":{"name":"s","patterns":{},"arrangement":[[]]}}})", false,
       "invalid length 0, expected struct ArrangementStep with 3 elements"},
      {R"({"songs":{"s":{"name":"s","patterns":{},"arrangement":[],"arrangement":[]}}})", false,
       "duplicate field `arrangement`"},
  };
  for (const ReadCase& c : cases) {
    auto r = parse_music_bank(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text << "\n" << (r.ok() ? "" : r.error());
    // As for instruments, the message is compared just for refusals that were expected.
    if (!r.ok() && !c.ok) {
      EXPECT_NE(r.error().find(c.message), std::string::npos) << c.text << "\n" << r.error();
    }
  }
}

// A repeated key in a map is no error, unlike a repeated field of a record: the later value
// replaces the earlier one whole, for songs as for patterns.
TEST(MusicBankReader, DefaultsAndRepeatedKeys) {
  auto bank = parse_music_bank(R"({"songs":{
    "a":{"name":"first","patterns":{},"arrangement":[]},
    "a":{"name":"second","patterns":{"p":{"tracks":[[0,3,127,0,"C"]]},"p":{"length":null,"tracks":[]}},
         "arrangement":[{"pattern":"p"}]}}})");
  ASSERT_TRUE(bank.ok()) << bank.error();
  // Both songs are written under "a", so one is left.
  ASSERT_EQ(bank->songs.size(), 1u);
  const SongDefinition& s = bank->songs.at("a");
  EXPECT_EQ(s.name, "second");
  // The song gives no tempo, loop or time signature; these are the defaults.
  EXPECT_EQ(s.tempo, 120u);
  EXPECT_FALSE(s.loop);
  EXPECT_EQ(s.time_signature, (std::array<uint32_t, 2>{4, 4}));
  // The first "p" held a track and the second holds none: nothing of the first is merged in.
  EXPECT_TRUE(s.patterns.at("p").tracks.empty());
  EXPECT_FALSE(s.patterns.at("p").length);
  // A step that names just its pattern plays it once, with nothing beside it.
  EXPECT_EQ(s.arrangement.at(0).repeat, 1u);
  EXPECT_TRUE(s.arrangement.at(0).with.empty());

  auto track = parse_music_bank(bank_with_track(R"([1,0,100,0.5,"C"])"));
  ASSERT_TRUE(track.ok());
  // This track's array ends after its notes, the fifth element, so name and repeat are left at
  // their defaults.
  const TrackDefinition& t = track->songs.at("s").patterns.at("p").tracks.at(0);
  EXPECT_EQ(t.pan, 0.5f);
  EXPECT_FALSE(t.name);
  EXPECT_FALSE(t.repeat);
}

// Builds a track for the compile tests; the fields not passed, such as pan, keep their defaults.
TrackDefinition track(uint8_t channel, uint32_t instrument, uint8_t volume, std::string notes) {
  TrackDefinition t;
  t.channel = channel;
  t.instrument = instrument;
  t.volume = volume;
  t.notes = std::move(notes);
  return t;
}

TEST(SongCompile, TrackTexts) {
  // The volume is brought from 0..127 down to V0..V18 and cut, not rounded: on that scale 100 is
  // 14.2 and gives V14, and 6 is 0.85 and gives V0. A tempo of 300 is written as it stands, and
  // empty notes still leave the space before them.
  EXPECT_EQ(track_text(140, track(1, 3, 100, "C D E")), "T140 I3 V14 C D E");
  EXPECT_EQ(track_text(300, track(1, 0, 127, "C")), "T300 I0 V18 C");
  EXPECT_EQ(track_text(120, track(1, 0, 6, "")), "T120 I0 V0 ");
}

TEST(SongCompile, ArrangementPlacesRepetitionsAfterTheLongestText) {
  SongDefinition song;
  song.name = "s";
  // A quarter note's slot at 120 is 500 ms; a half note's 1000 ms.
  song.patterns["a"].tracks = {track(0, 1, 70, "C"), track(2, 1, 70, "C2")};
  song.patterns["b"].tracks = {track(5, 1, 70, "R")};
  // The first step gives three tracks a repetition, two of "a" and then one of "b", so six in all.
  // The second names no pattern but plays "b" three times, which makes nine. A repeat of 0 gives
  // none, and unknown names are passed over without an error.
  song.arrangement = {{"a", 2, {"b", "missing"}}, {"missing", 3, {"b"}}, {"b", 0, {}}};
  auto c = compile_song("s", song);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c->tracks.size(), 9u);
  // Track 1 is the half note, the longest text of the first step, so it sets the length of each of
  // that step's repetitions.
  const uint32_t half = mml_text_duration_ms(c->tracks[1].mml);
  const uint32_t quarter = mml_text_duration_ms("C");
  EXPECT_EQ(c->tracks[0].channel, 0);  // channel 0 and 1 both carry 0
  EXPECT_EQ(c->tracks[1].channel, 1);
  // Definitions count channels from 1 and compiled tracks from 0: 2 becomes 1 and 5 becomes 4. The
  // pattern's own tracks come before those of `with`.
  EXPECT_EQ(c->tracks[2].channel, 4);
  EXPECT_EQ(c->tracks[0].start_ms, 0u);
  EXPECT_EQ(c->tracks[2].start_ms, 0u);
  EXPECT_EQ(c->tracks[3].start_ms, half);
  EXPECT_EQ(c->tracks[6].start_ms, 2 * half);  // the step that names no pattern still plays its `with`
  // With 500 ms and 1000 ms slots, the second step's repetitions start at 2000, 2500 and 3000 ms,
  // and the song ends at 3500 ms.
  EXPECT_EQ(c->tracks[8].start_ms, 2 * half + 2 * quarter);
  EXPECT_EQ(c->length_ms, 2 * half + 3 * quarter);
}

TEST(SongCompile, SizesAreCheckedFirst) {
  SongDefinition song;
  song.patterns["p"].tracks = {track(1, 1, 70, "C"), track(1, 1, 70, "D")};
  // operator[] adds the pattern, without tracks.
  song.patterns["empty"];
  // Four billion repetitions of a pattern without tracks add nothing, so they must not be walked
  // one by one. 32,768 repetitions of two tracks make 65,536, the most that is allowed.
  song.arrangement = {{"empty", 4000000000u, {}}, {"p", 32768, {}}};
  auto ok = compile_song("s", song);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->tracks.size(), 65536u);
  // One more repetition would make 65,538 tracks.
  song.arrangement.push_back({"p", 1, {}});
  auto big = compile_song("Big", song);
  ASSERT_FALSE(big.ok());
  // The message uses the name passed to compile_song, not song.name.
  EXPECT_EQ(big.error(), "song 'Big' expands to too many tracks");
  // This asks for 8,000,000,000 tracks, more than 32 bits can count; the refusal has to come from
  // the sizes, before the tracks are built.
  song.arrangement = {{"p", 4000000000u, {}}};
  EXPECT_FALSE(compile_song("s", song).ok());
}

TEST(SongCompile, LengthSaturates) {
  SongDefinition song;
  song.patterns["p"].tracks = {track(1, 1, 70, "T32 L1 C C C C C C C C C C C C C C C C")};  // over 100 s
  // 60,000 repetitions of over 100 s pass 6,000,000,000 ms, more than the 4,294,967,295 that 32
  // bits hold. The length and the late starts must stay at that limit and not wrap round to small
  // numbers.
  song.arrangement = {{"p", 60000, {}}};
  auto c = compile_song("s", song);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->length_ms, 4294967295u);
  EXPECT_EQ(c->tracks.back().start_ms, 4294967295u);
}

}  // namespace
}  // namespace zv::audio
