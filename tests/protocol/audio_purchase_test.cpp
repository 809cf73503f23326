// Decoding audio commands and purchase-server events on the shared wire rules.
#include <gtest/gtest.h>

#include "bytes.h"
#include "protocol/audio_messages.h"
#include "protocol/iap_messages.h"

namespace zv::protocol {
namespace {

using test::B;

// Decodes a payload that must be valid. On an error the failure is recorded and a message without
// a command is returned, so the caller still has something to inspect.
AudioCommandProto audio(const B& b) {
  auto r = decode_audio_command(b);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : AudioCommandProto{};
}

TEST(AudioDecode, ArmsMergeAndReplace) {
  EXPECT_EQ(audio(B{}).command.index(), 0u);
  // The unknown field 40 comes first and is skipped without disturbing the arm after it.
  EXPECT_TRUE(std::holds_alternative<audio::AudioCommand::Beep>(audio(B{}.u(40, 1).msg(25, B{})).command));
  // Two occurrences of arm 5 merge field by field: the first brings name and volume, the second
  // only looping, and all three are there at the end.
  auto w = audio(B{}.msg(5, B{}.bytes(1, "a").f32(3, 0.5f)).msg(5, B{}.u(2, 1)));
  const auto& play = std::get<PlayWavCmd>(w.command);
  EXPECT_EQ(play.name, "a");
  EXPECT_EQ(play.volume, 0.5f);
  EXPECT_TRUE(play.looping);
  EXPECT_FALSE(play.pan_x);
  // A different arm does not merge. The later StopAll replaces the PlayWav before it.
  EXPECT_TRUE(std::holds_alternative<audio::AudioCommand::StopAll>(audio(B{}.msg(5, B{}.bytes(1, "a")).msg(9, B{})).command));
  EXPECT_FALSE(std::get<audio::AudioCommand::StopWav>(audio(B{}.msg(7, B{})).command).name);
  EXPECT_EQ(std::get<audio::AudioCommand::StopWav>(audio(B{}.msg(7, B{}.bytes(1, ""))).command).name, std::string());
  B packed;
  packed.raw({0, 0, 0x80, 0x3F, 0, 0, 0, 0x40});  // 1.0, 2.0
  // The same list arrives once as a packed run and once as a single float. Both forms append, in
  // wire order, giving 1, 2, 3.
  auto mp3 = audio(B{}.msg(6, B{}.msg(4, packed).f32(4, 3.0f)));
  EXPECT_EQ(std::get<audio::AudioCommand::PlayMp3>(mp3.command).events_on, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  // The decoder keeps the format number exactly as sent, 7 or -1; mapping it to a known format is
  // left to the conversion.
  EXPECT_EQ(std::get<LoadAudioDataCmd>(audio(B{}.msg(3, B{}.u(3, 7))).command).format, 7);
  EXPECT_EQ(std::get<LoadAudioDataCmd>(audio(B{}.msg(3, B{}.i32(3, -1))).command).format, -1);
  EXPECT_EQ(std::get<audio::AudioCommand::PlayNote>(audio(B{}.msg(13, B{}.u(5, 300))).command).channel, 300 & 0xFF);  // a channel is 8 bits
  EXPECT_EQ(std::get<audio::AudioCommand::PlaySound>(audio(B{}.msg(24, B{}.f64(1, 440.0))).command).frequency, 440.0);
  // The index of the alternative equals the field number for all 39 arms, and index 0 means that
  // no command was sent.
  for (uint32_t n = 1; n <= 39; ++n) EXPECT_EQ(audio(B{}.msg(n, B{})).command.index(), n);
}

TEST(AudioDecode, Errors) {
  // Field 3 of arm 5 is a float, but u() sends it as a varint.
  auto r = decode_audio_command(B{}.msg(5, B{}.u(3, 1)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, DecodeError::Kind::WrongWireType);
  // The path runs from the innermost field outwards, so the envelope comes last.
  ASSERT_EQ(r.error().path.size(), 2u);
  EXPECT_EQ(r.error().path[0], (DecodeError::Step{"PlayWavCmd", "volume"}));
  EXPECT_EQ(r.error().path[1], (DecodeError::Step{"AudioCommandProto", "command"}));
  // The byte FF cannot occur anywhere in UTF-8.
  auto bad = decode_audio_command(B{}.msg(20, B{}.bytes(1, "\xFF")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, DecodeError::Kind::InvalidUtf8);
  // Wire type 5 promises four bytes, and the body ends after two.
  auto cut = decode_audio_command(B{}.msg(10, B{}.key(1, 5).raw({0, 0})));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, DecodeError::Kind::Truncated);
  // A packed float run whose length is not a multiple of four.
  auto odd = decode_audio_command(B{}.msg(6, B{}.msg(4, B{0, 0, 0x80})));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().path[0], (DecodeError::Step{"PlayMp3Cmd", "events_on"}));
}

TEST(PurchaseDecode, ArmsAndPaths) {
  // The third entry is an empty message and still counts as a product. Only the second one sets
  // field 5, the purchased flag.
  auto p = decode_iap_event(B{}.msg(1, B{}.msg(1, B{}.bytes(1, "a")).msg(1, B{}.bytes(1, "b").u(5, 1)).msg(1, B{})));
  ASSERT_TRUE(p.ok());
  const auto& products = std::get<ProductsEvent>(p.value().event).products;
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[1].id, "b");
  EXPECT_TRUE(products[1].purchased);
  auto empty = decode_iap_event(B{}.msg(1, B{}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::get<ProductsEvent>(empty.value().event).products.empty());
  // A text field that occurs twice keeps its last value.
  auto login = decode_iap_event(B{}.msg(6, B{}.bytes(1, "x").bytes(1, "gem")));
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(std::get<LoginRequiredEvent>(login.value().event).product_id, "gem");
  // These three bytes have the shape of a UTF-8 sequence but are an overlong form of U+0000, so a
  // check of the bit patterns alone would accept them.
  auto bad = decode_iap_event(B{}.msg(6, B{}.bytes(1, "\xE0\x80\x80")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().path,
            (std::vector<DecodeError::Step>{{"LoginRequiredEvent", "product_id"}, {"IapEventProto", "event"}}));
  // A number where the product's name belongs: the path then has three steps, product, list and
  // envelope.
  auto badp = decode_iap_event(B{}.msg(1, B{}.msg(1, B{}.u(2, 1))));
  ASSERT_FALSE(badp.ok());
  EXPECT_EQ(badp.error().path, (std::vector<DecodeError::Step>{
                                   {"IapProductProto", "name"}, {"ProductsEvent", "products"}, {"IapEventProto", "event"}}));
  // The username is sent empty and stays present, while the error message was never sent. The
  // unknown field 9 after the arm changes nothing.
  auto done = decode_iap_event(B{}.msg(7, B{}.u(1, 1).bytes(2, "")).u(9, 1));
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(std::get<LoginCompleteEvent>(done.value().event).username, std::string());
  EXPECT_FALSE(std::get<LoginCompleteEvent>(done.value().event).error_message);
}

}  // namespace
}  // namespace zv::protocol
