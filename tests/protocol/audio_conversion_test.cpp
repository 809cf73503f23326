// Decoded audio commands into engine commands (every arm, the format, pan and channel rules, presence
// and the one failure) and engine events into reply messages (every variant, through the wire).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bytes.h"
#include "protocol/audio_conversion.h"

namespace zv::protocol {
namespace {

using audio::AudioCommand;
using audio::AudioEvent;
using audio::AudioFormat;
using test::B;
using A = audio::AudioCommand;
using E = audio::AudioEvent;

// The fields of a plain record as a tuple of references, so that records without their own
// comparison can be compared field by field.
// Only ever named in unevaluated requirements; defined so that no compiler sees a declared-only
// function of internal linkage.
struct AnyField {
  // The target type U is deduced from the field being initialised, so one AnyField can stand in
  // for a string, a float, an optional or a vector alike.
  template <typename U>
  operator U() const {
    // Ending in abort leaves the body without a return value, so the conversion compiles for field
    // types that have no default constructor.
    std::abort();
  }
};
// True when T{...} compiles with arguments of the given types. An aggregate also accepts fewer
// initialisers than it has fields, so a hit for two arguments alone does not mean that T has two
// fields.
template <typename T, typename... F>
concept BraceInit = requires { T{std::declval<F>()...}; };
// Probes from five initialisers down to one, and the first list that T accepts gives the count.
// The order matters: a record with three fields also accepts two or one, so counting upwards would
// stop too early. FadeMp3 refuses five and four and accepts three, which gives 3.
template <typename T>
constexpr int field_count() {
  using F = AnyField;
  if constexpr (BraceInit<T, F, F, F, F, F>) return 5;
  else if constexpr (BraceInit<T, F, F, F, F>) return 4;
  else if constexpr (BraceInit<T, F, F, F>) return 3;
  else if constexpr (BraceInit<T, F, F>) return 2;
  else if constexpr (BraceInit<T, F>) return 1;
  else return 0;
}
// Structured bindings need their number of names in the source, hence one branch for each count.
// The tuple holds references into t, so the record must outlive it. A record without fields gives
// an empty tuple, and two empty tuples compare equal.
template <typename T>
auto fields(const T& t) {
  constexpr int n = field_count<T>();
  // A record that takes six initialisers would also take five and be counted as 5. The build stops
  // here instead; a larger record needs a longer probe in field_count and one more binding branch
  // below.
  static_assert(n < 5 || !BraceInit<T, AnyField, AnyField, AnyField, AnyField, AnyField, AnyField>);
  if constexpr (n == 0) return std::tuple<>();
  else if constexpr (n == 1) { const auto& [a] = t; return std::tie(a); }
  else if constexpr (n == 2) { const auto& [a, b] = t; return std::tie(a, b); }
  else if constexpr (n == 3) { const auto& [a, b, c] = t; return std::tie(a, b, c); }
  else if constexpr (n == 4) { const auto& [a, b, c, d] = t; return std::tie(a, b, c, d); }
  else { const auto& [a, b, c, d, e] = t; return std::tie(a, b, c, d, e); }
}
// Checks the probe at compile time against records of five, three, two, one and no fields, from
// both the command and the event side.
static_assert(field_count<A::PlayWav>() == 5 && field_count<A::LoadAudioData>() == 5 &&
              field_count<A::FadeMp3>() == 3 && field_count<A::StopWav>() == 1 && field_count<A::Beep>() == 0 &&
              field_count<E::MusicLength>() == 2);

// Field-wise equality of two records of possibly different types: equal when they have as many
// fields, of the same types, with equal values.
template <typename X, typename Y>
bool equal_value(const X& x, const Y& y) {
  // The comparison must sit in a discarded branch, because x == y need not compile for two
  // unrelated types such as a string and a float.
  if constexpr (std::is_same_v<X, Y>) return x == y;
  else return false;
}
// Compares a wire message with an engine record although their types differ, which same() cannot
// do because it needs one variant type on both sides. Only the position, type and value of the
// fields count, not their names.
template <typename X, typename Y>
bool same_fields(const X& x, const Y& y) {
  auto a = fields(x);
  auto b = fields(y);
  constexpr size_t n = std::tuple_size_v<decltype(a)>;
  // The counts are settled first and at compile time: std::get<I>(b) with an index past the end of
  // the shorter tuple would not compile.
  if constexpr (n != std::tuple_size_v<decltype(b)>) return false;
  else
    return [&]<size_t... I>(std::index_sequence<I...>) {
      // The fold stops at the first unequal pair. For records without fields the pack is empty and
      // the fold yields true, so two empty records are the same.
      return (equal_value(std::get<I>(a), std::get<I>(b)) && ...);
    }(std::make_index_sequence<n>{});
}
template <typename V>
bool same(const V& x, const V& y) {
  // Equal indexes are what make the std::get below valid; on a different alternative it would
  // throw. Two commands with equal fields but different types, such as StopWav and StopMp3,
  // already differ here.
  if (x.index() != y.index()) return false;
  return std::visit([&](const auto& a) { return fields(a) == fields(std::get<std::decay_t<decltype(a)>>(y)); }, x);
}

// Runs both stages, bytes to message and message to command. A payload that does not decode is
// recorded as a test failure and also returned as an error with its own text, so it cannot pass
// for the converter's "missing command" error.
Result<AudioCommand> convert_audio(const B& b) {
  auto d = decode_audio_command(b);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().to_string());
  if (!d.ok()) return err("decode failed");
  return try_from_proto(std::move(d).value());
}
// For payloads that must convert. The ASSERT macros return void and cannot be used in a function
// with a result, so a failure is recorded with EXPECT and a default command is handed back.
AudioCommand command(const B& b) {
  auto c = convert_audio(b);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return c.ok() ? std::move(c).value() : AudioCommand{};
}

// Each row pairs an envelope holding one arm with the command it must become. The rows stand in
// the order of the wire numbers, so row i holds arm i + 1, and same() checks the alternative as
// well as its fields.
TEST(AudioConversion, EveryArmBecomesItsVariant) {
  struct Case {
    B wire;
    AudioCommand want;
  };
  const std::vector<float> cues{0.5f, 1.5f};
  // The body of a packed run has no keys, just the floats one after another in little-endian
  // order: 0.5 is 0x3F000000 and so is written 00 00 00 3F. Wrapping it with msg(4, ...) adds the
  // key and the length.
  B packed;
  packed.raw({0, 0, 0, 0x3F, 0, 0, 0xC0, 0x3F});  // 0.5, 1.5
  const Case cases[] = {
      {B{}.msg(1, B{}.bytes(1, "a.wav").bytes(2, "a")), A::LoadWav{"a.wav", "a"}},
      {B{}.msg(2, B{}.bytes(1, "b.mp3").bytes(2, "b")), A::LoadMp3{"b.mp3", "b"}},
      {B{}.msg(3, B{}.bytes(1, "c").bytes(2, "QUJD").u(3, 2).bytes(4, "h")),
       A::LoadAudioData{"c", std::string("QUJD"), AudioFormat::Ogg, std::string("h")}},
      {B{}.msg(4, B{}.bytes(1, "d")), A::UnloadSound{"d"}},
      {B{}.msg(5, B{}.bytes(1, "e").u(2, 1).f32(3, 0.5f).f32(4, -1.0f).f32(5, 0.75f)),
       A::PlayWav{"e", true, 0.5f, -1.0f, 0.75f}},
      {B{}.msg(6, B{}.bytes(1, "f").u(2, 1).f32(3, 0.25f).msg(4, packed)), A::PlayMp3{"f", true, 0.25f, cues}},
      {B{}.msg(7, B{}.bytes(1, "g")), A::StopWav{std::string("g")}},
      {B{}.msg(8, B{}.bytes(1, "h")), A::StopMp3{std::string("h")}},
      {B{}.msg(9, B{}), A::StopAll{}},
      {B{}.msg(10, B{}.f32(1, 0.125f)), A::SetMasterVolume{0.125f}},
      {B{}.msg(11, B{}.bytes(1, "i").f32(2, -2.0f)), A::SetSoundVolume{"i", -2.0f}},
      {B{}.msg(12, B{}.bytes(1, "j")), A::QueryPlaying{"j"}},
      {B{}.msg(13, B{}.bytes(1, "C#4").f32(2, 0.5f).u(3, 0xFFFFFFFFu).u(4, 250).u(5, 9)),
       A::PlayNote{"C#4", 0.5f, 0xFFFFFFFFu, 250, 9}},
      {B{}.msg(14, B{}.bytes(1, "60").u(2, 3)), A::StopNote{"60", 3}},
      {B{}.msg(15, B{}.u(1, 4)), A::AllNotesOff{4}},
      {B{}.msg(16, B{}), A::ResetSynth{}},
      {B{}.msg(17, B{}.f32(1, 0.5f)), A::SetSynthVolume{0.5f}},
      {B{}.msg(18, B{}.u(1, 7).bytes(2, "{}")), A::LoadInstrument{7, "{}"}},
      {B{}.msg(19, B{}.bytes(1, "[1]")), A::LoadInstrumentBank{"[1]"}},
      {B{}.msg(20, B{}.bytes(1, "CDE")), A::PlayMml{"CDE"}},
      {B{}.msg(21, B{}.bytes(1, "EDC")), A::PlayMmlBackground{"EDC"}},
      {B{}.msg(22, B{}), A::StopPlay{}},
      {B{}.msg(23, B{}), A::QueryMmlPlaying{}},
      {B{}.msg(24, B{}.f64(1, 440.5).f64(2, 18.2)), A::PlaySound{440.5, 18.2}},
      {B{}.msg(25, B{}), A::Beep{}},
      {B{}.msg(26, B{}.bytes(1, "{\"s\":1}")), A::LoadMusicBank{"{\"s\":1}"}},
      {B{}.msg(27, B{}.bytes(1, "theme")), A::PlayMusic{"theme"}},
      {B{}.msg(28, B{}), A::StopMusic{}},
      {B{}.msg(29, B{}), A::PauseMusic{}},
      {B{}.msg(30, B{}), A::ResumeMusic{}},
      {B{}.msg(31, B{}), A::QueryMusicPlaying{}},
      {B{}.msg(32, B{}), A::QueryMusicPosition{}},
      {B{}.msg(33, B{}.bytes(1, "boss")), A::QueryMusicLength{"boss"}},
      {B{}.msg(34, B{}), A::Init{}},
      {B{}.msg(35, B{}), A::Shutdown{}},
      {B{}.msg(36, B{}), A::PauseAll{}},
      {B{}.msg(37, B{}), A::ResumeAll{}},
      {B{}.msg(38, B{}.bytes(1, "k").bytes(2, "in").f32(3, 2.5f)), A::FadeMp3{"k", "in", 2.5f}},
      {B{}.msg(39, B{}.bytes(1, "l").bytes(2, "out").f32(3, 0.5f)), A::FadeMusic{"l", "out", 0.5f}},
  };
  // Ties the table to arms 1 to 39. A dropped row would also shift the arm numbers in the messages
  // below.
  ASSERT_EQ(std::size(cases), 39u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The streamed text is evaluated only when the check fails, so the extra conversions that
    // fetch the tag cost nothing in a passing run.
    EXPECT_TRUE(same(command(cases[i].wire).v, cases[i].want.v))
        << "arm " << i + 1 << ": tag " << command(cases[i].wire).tag() << ", want tag " << cases[i].want.tag()
        << " with the same fields";
  }
  // Arms whose messages were left empty convert to the wire defaults, not the engine's.
  EXPECT_TRUE(same(command(B{}.msg(10, B{})).v, AudioCommand{A::SetMasterVolume{0.0f}}.v));
  EXPECT_TRUE(same(command(B{}.msg(13, B{})).v, AudioCommand{A::PlayNote{"", 0.0f, 0, 0, 0}}.v));
}

TEST(AudioConversion, Normalisations) {
  // The declared format, read unsigned: 0 to 3 as sent, anything else Wav.
  struct Format {
    // Empty means that the field is left out of the message, which is not the same payload as a
    // sent 0 although both end as Wav.
    std::optional<int32_t> wire;
    AudioFormat want;
  };
  // 4 is the first value past the known range. Read unsigned, -1 is 0xFFFFFFFF and the minimum is
  // 0x80000000, so both lie above 3 and fall back to Wav; a signed "at most 3" test would let them
  // through.
  for (Format f : {Format{std::nullopt, AudioFormat::Wav}, Format{0, AudioFormat::Wav}, Format{1, AudioFormat::Mp3},
                   Format{2, AudioFormat::Ogg}, Format{3, AudioFormat::Flac}, Format{4, AudioFormat::Wav},
                   Format{7, AudioFormat::Wav}, Format{-1, AudioFormat::Wav},
                   Format{std::numeric_limits<int32_t>::min(), AudioFormat::Wav}}) {
    B body = B{}.bytes(1, "s");
    if (f.wire) body.i32(3, *f.wire);
    // The -99 only labels the row without a field in the failure output; no row sends that value.
    EXPECT_EQ(command(B{}.msg(3, body)).get<A::LoadAudioData>()->format, f.want) << f.wire.value_or(-99);
  }
  // Only the low 32 bits of the varint count: 2^32 + 1 is Mp3.
  EXPECT_EQ(command(B{}.msg(3, B{}.u(3, (uint64_t{1} << 32) + 1))).get<A::LoadAudioData>()->format, AudioFormat::Mp3);

  // An absent pan is centred; a present one, 0.0 included, passes its value.
  struct Pan {
    B body;
    float x, y;
  };
  // The two axes are filled in separately: with only field 5 sent as 0.25, pan_x is 0.0 and pan_y
  // is 0.25.
  for (const Pan& p : {Pan{B{}, 0.0f, 0.0f}, Pan{B{}.f32(5, 0.25f), 0.0f, 0.25f}, Pan{B{}.f32(4, 0.0f), 0.0f, 0.0f},
                       Pan{B{}.f32(4, -1.0f), -1.0f, 0.0f}}) {
    // The dereference copies the record. get() points into the temporary command, which is gone at
    // the end of this statement, so keeping the pointer would leave it dangling.
    auto w = *command(B{}.msg(5, p.body)).get<A::PlayWav>();
    EXPECT_EQ(w.pan_x, p.x);
    EXPECT_EQ(w.pan_y, p.y);
  }

  // A synthesizer channel keeps its low 8 bits, for all three note commands.
  for (auto [wire, want] : {std::pair<uint64_t, uint8_t>{300, 44}, {255, 255}, {256, 0}, {0xFFFFFFFFu, 255},
                            {(uint64_t{1} << 32) + 5, 5}}) {
    // The channel has a different field number in each message: 5, 2 and 1. With 300 on the wire
    // each one must give 300 - 256 = 44, and 2^32 + 5 must give 5.
    EXPECT_EQ(command(B{}.msg(13, B{}.u(5, wire))).get<A::PlayNote>()->channel, want) << wire;
    EXPECT_EQ(command(B{}.msg(14, B{}.u(2, wire))).get<A::StopNote>()->channel, want) << wire;
    EXPECT_EQ(command(B{}.msg(15, B{}.u(1, wire))).get<A::AllNotesOff>()->channel, want) << wire;
  }
}

// An optional field has two states that look alike, left out and sent empty. These checks keep
// them apart on the way into the engine command.
TEST(AudioConversion, PresenceIsKept) {
  auto none = *command(B{}.msg(3, B{}.bytes(1, "n"))).get<A::LoadAudioData>();
  EXPECT_FALSE(none.data);
  EXPECT_FALSE(none.hash);
  auto empty = *command(B{}.msg(3, B{}.bytes(2, "").bytes(4, ""))).get<A::LoadAudioData>();
  // Comparing an optional with a string is true only when it holds a value, so this checks at once
  // that the data is present and that it is empty.
  EXPECT_EQ(empty.data, std::string());
  EXPECT_EQ(empty.hash, std::string());
  auto hash_only = *command(B{}.msg(3, B{}.bytes(4, "abc"))).get<A::LoadAudioData>();
  EXPECT_FALSE(hash_only.data);
  EXPECT_EQ(hash_only.hash, std::string("abc"));

  // StopWav/StopMp3 without a name stop every sound; an empty name is a different command.
  EXPECT_FALSE(command(B{}.msg(7, B{})).get<A::StopWav>()->name);
  // Holds only for a present, empty name. If the converter turned empty text into an absent one, a
  // request for one sound would become a request to stop them all.
  EXPECT_EQ(command(B{}.msg(7, B{}.bytes(1, ""))).get<A::StopWav>()->name, std::string());
  EXPECT_FALSE(command(B{}.msg(8, B{})).get<A::StopMp3>()->name);
  EXPECT_EQ(command(B{}.msg(8, B{}.bytes(1, ""))).get<A::StopMp3>()->name, std::string());

  // A repeated field has no presence on the wire: a list that was not sent is simply an empty one.
  EXPECT_TRUE(command(B{}.msg(6, B{}.bytes(1, "m"))).get<A::PlayMp3>()->events_on.empty());
}

// A copied text or list would live in a new buffer, so comparing the buffer address before and
// after the conversion shows whether the contents were moved.
TEST(AudioConversion, TextsAndListsMoveIntoTheCommand) {
  // The text has to be long. Short strings are usually stored inside the string object itself, and
  // then the address changes even on a move.
  const std::string big(4096, 'Q');
  auto d = decode_audio_command(B{}.msg(3, B{}.bytes(2, big)));
  ASSERT_TRUE(d.ok());
  AudioCommandProto msg = std::move(d).value();
  // Must be taken before msg is moved from. Afterwards only the address is compared, and nothing
  // is read through this pointer.
  const char* text = std::get<LoadAudioDataCmd>(msg.command).data->data();
  auto c = try_from_proto(std::move(msg));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().get<A::LoadAudioData>()->data->data(), text);

  AudioCommandProto mp3;
  // This message is filled in directly instead of decoded, which works because the wire variant
  // holds the engine's own PlayMp3 record.
  mp3.command = audio::AudioCommand::PlayMp3{"m", false, 1.0f, std::vector<float>(100, 1.0f)};
  const float* list = std::get<audio::AudioCommand::PlayMp3>(mp3.command).events_on.data();
  auto c2 = try_from_proto(std::move(mp3));
  ASSERT_TRUE(c2.ok());
  EXPECT_EQ(c2.value().get<A::PlayMp3>()->events_on.data(), list);
}

TEST(AudioConversion, MissingCommandIsTheOnlyFailure) {
  // An empty payload is a valid message and decodes without error, so the failure comes from the
  // conversion and carries its text.
  auto empty = convert_audio(B{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "AudioCommandProto missing command");
  // Only unknown fields: still no command.
  auto unknown = convert_audio(B{}.u(40, 1).msg(41, B{}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "AudioCommandProto missing command");
  // Nothing else is judged here: empty texts, odd directions, negative volumes and unknown notes pass.
  EXPECT_TRUE(convert_audio(B{}.msg(38, B{}.bytes(2, "IN").f32(3, -1.0f))).ok());
  EXPECT_TRUE(convert_audio(B{}.msg(13, B{}.bytes(1, "not a note").f32(2, -5.0f))).ok());
}

// Each engine event becomes its arm (CacheMiss on field 13), goes through the wire and comes back
// with the same fields.
TEST(AudioEventConversion, EveryVariantRoundTrips) {
  // Here arm is the field number in the reply message. It is not the position in the table:
  // CacheMiss stands fourth but goes out as 13.
  struct Case {
    AudioEvent event;
    size_t arm;
  };
  const Case cases[] = {
      {E::Ready{}, 1},
      {E::SoundLoaded{"a"}, 2},
      {E::SoundLoadError{"b", "no such file"}, 3},
      {E::CacheMiss{"h1"}, 13},
      {E::PlaybackComplete{"c"}, 4},
      {E::MmlComplete{}, 5},
      {E::Error{"Audio not available"}, 6},
      {E::PlayingState{"d\"q", true}, 7},
      {E::MmlPlayingState{true}, 8},
      {E::MusicPlayingState{true}, 9},
      {E::MusicPosition{0xFFFFFFFFu}, 10},
      {E::MusicLength{"song", 300}, 11},
      {E::Mp3Cue{"e", -2.5f}, 12},
  };
  // The count comes from the engine's variant, so an event type added there fails this test until
  // it gets a row.
  ASSERT_EQ(std::size(cases), std::variant_size_v<AudioEvent::Variant>);
  for (const Case& c : cases) {
    // The encoder is given its argument as an rvalue, so it works on a copy and c.event stays
    // whole for the field comparison below.
    AudioEvent copy = c.event;
    auto bytes = encode_audio_event(std::move(copy));
    auto back = decode_audio_event(bytes);
    ASSERT_TRUE(back.ok()) << c.arm;
    // The decoded variant holds its empty state at index 0, so the index of an arm equals its
    // field number.
    ASSERT_EQ(back.value().event.index(), c.arm) << "tag " << c.event.tag();
    std::visit(
        [&](const auto& arm) {
          using T = std::decay_t<decltype(arm)>;
          // std::visit instantiates the lambda for the empty alternative too. At run time the
          // index check above has already ruled it out, since the arms start at 1.
          if constexpr (!std::is_same_v<T, std::monostate>) {
            // The nested visit is compiled for each pair of arm and event, matching or not. That
            // is why same_fields and equal_value must compile, and return false, for records that
            // have nothing in common.
            std::visit([&](const auto& ev) { EXPECT_TRUE(same_fields(arm, ev)) << "arm " << c.arm; }, c.event.v);
          }
        },
        back.value().event);
  }
}

// A round trip cannot notice a mistake that encoder and decoder share, so these bytes are fixed by
// hand. An arm starts with the key number << 3 | 2 and its length: Ready is 1 << 3 | 2 = 0A, then
// 00 for an empty body.
TEST(AudioEventConversion, ExactBytesAndDefaultsLeftOut) {
  auto bytes = [](AudioEvent e) { return test::hex(encode_audio_event(std::move(e))); };
  EXPECT_EQ(bytes(E::Ready{}), "0A 00");
  EXPECT_EQ(bytes(E::MmlComplete{}), "2A 00");
  // 6A is 13 << 3 | 2 and 03 the body length; inside, 0A is field 1 as text, 01 its length and 68
  // the letter h.
  EXPECT_EQ(bytes(E::CacheMiss{"h"}), "6A 03 0A 01 68");
  EXPECT_EQ(bytes(E::PlaybackComplete{"h"}), "22 03 0A 01 68");
  EXPECT_EQ(bytes(E::MmlPlayingState{false}), "42 00");
  EXPECT_EQ(bytes(E::PlayingState{"", false}), "3A 00");
  // 08 is field 1 as a varint. 300 splits into its low seven bits, 0x2C with the continuation bit
  // set to make AC, and 300 >> 7 = 2.
  EXPECT_EQ(bytes(E::MusicPosition{300}), "52 03 08 AC 02");
  // Negative zero compares equal to zero, so it counts as the default, is left out, and loses its
  // sign on the wire.
  EXPECT_EQ(bytes(E::Mp3Cue{"", -0.0f}), "62 00");
  // NaN is not equal to zero and is therefore written: 15 is 2 << 3 | 5, followed by 0x7FC00000 in
  // little-endian order.
  EXPECT_EQ(bytes(E::Mp3Cue{"", std::numeric_limits<float>::quiet_NaN()}), "62 05 15 00 00 C0 7F");
  // The empty first text is left out while the second keeps its own number, 2 << 3 | 2 = 12.
  EXPECT_EQ(bytes(E::SoundLoadError{"", "x"}), "1A 03 12 01 78");
}

}  // namespace
}  // namespace zv::protocol
