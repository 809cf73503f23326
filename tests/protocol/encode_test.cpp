// The exact bytes of the messages the player sends: graphics events, audio replies and purchase
// requests, and the conversion of engine events into their arms.
#include <gtest/gtest.h>

#include <limits>

#include "bytes.h"
#include "protocol/audio_messages.h"
#include "protocol/gfx_events.h"
#include "protocol/iap_messages.h"

namespace zv::protocol {
namespace {

using gfx::GfxEvent;
using test::hex;

// Takes the event by value and moves it through the conversion, so a case's own event stays whole.
// The text that comes back is upper-case byte pairs with single spaces, and the expected strings
// below must be written the same way.
std::string event_bytes(GfxEvent e) { return hex(encode_gfx_event(gfx_event_to_proto(std::move(e)))); }

TEST(GfxEventEncoding, ExactBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    GfxEvent event;
    std::string bytes;
  };
  // Each string opens with the key, field * 8 + 2, as a varint, then the body's length. Field 27
  // gives 218, which is over 127 and so takes two bytes, DA 01; fields up to 15 fit in one. A
  // negative int32 is widened to 64 bits first, so the -1 of the mouse case takes ten bytes, and
  // with its own key the body is 11, or 0B. In the error case the plain empty string vanishes,
  // while the optional one that is present but empty is written as 22 00.
  const std::vector<Case> cases = {
      {"ack on field 27", GfxEvent::Ack{}, "DA 01 00"},
      {"window closed", GfxEvent::WindowClosed{}, "12 00"},
      {"error on field 25", GfxEvent::Error{"", std::nullopt, std::nullopt, std::string()}, "CA 01 02 22 00"},
      {"pixels on field 26", GfxEvent::PixelsReady{1, 0, 0, {9}}, "D2 01 05 08 01 22 01 09"},
      {"mouse at -1, 0", GfxEvent::MouseMove{-1, 0}, "3A 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"ready, width 0 present", GfxEvent::Ready{0u, std::nullopt, std::nullopt, std::nullopt}, "0A 02 08 00"},
      {"ready, nothing present", GfxEvent::Ready{}, "0A 00"},
      {"resized, width 0 left out", GfxEvent::WindowResized{0, 2}, "1A 02 10 02"},
      {"axis -0.0 left out", GfxEvent::GamepadAxis{1, 2, -0.0f}, "8A 01 04 08 01 10 02"},
      {"axis 0.5", GfxEvent::GamepadAxis{0, 0, 0.5f}, "8A 01 05 1D 00 00 00 3F"},
      {"axis NaN written", GfxEvent::GamepadAxis{0, 0, nan}, "8A 01 05 1D 00 00 C0 7F"},
      {"key down", GfxEvent::KeyDown{"a", 4, 0}, "2A 05 0A 01 61 10 04"},
      {"key up", GfxEvent::KeyUp{"a", 4, 0}, "32 05 0A 01 61 10 04"},
      {"mouse button widened", GfxEvent::MouseDown{255, 1, 2}, "42 07 08 FF 01 10 01 18 02"},
      {"transition layer widened", GfxEvent::TransitionFinished{200}, "72 03 08 C8 01"},
      {"empty manifest", GfxEvent::CacheManifest{}, "A2 01 00"},
      {"manifest entry, empty key and default value", GfxEvent::CacheManifest{{{"", assets::CacheEntry{}}}},
       "A2 01 02 0A 00"},
      {"manifest entry", GfxEvent::CacheManifest{{{"h", assets::CacheEntry{"a.png", "image", 3, 0}}}},
       "A2 01 17 0A 15 0A 01 68 12 10 0A 05 61 2E 70 6E 67 12 05 69 6D 61 67 65 18 03"},
      {"mutation coords", GfxEvent::MutationUpdate{"v", {{1, -1}}},
       "9A 01 12 0A 01 76 12 0D 08 01 10 FF FF FF FF FF FF FF FF FF 01"},
      {"resource loaded, sizes present", GfxEvent::ResourceLoaded{"", 0u, 7u}, "B2 01 04 10 00 18 07"},
      {"line input cancelled", GfxEvent::LineInputCancelled{}, "C2 01 00"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(event_bytes(c.event), c.bytes) << c.what;
}

TEST(GfxEventEncoding, EveryVariantGoesToItsField) {
  for (size_t v = 0; v < 27; ++v) {
    GfxEvent e;
    // Build the variant at index v with default fields.
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((I == v ? (e.v.emplace<I>(), 0) : 0), ...);
    }(std::make_index_sequence<27>{});
    // A message's alternative index is also its field number, because alternative 0 is the empty
    // one. That is why index() can be compared with the field directly.
    const uint32_t field = gfx_event_field(v);
    EXPECT_EQ(gfx_event_to_proto(std::move(e)).event.index(), field) << "variant " << v;
  }
  // The last three variants break the pattern of index plus one, which would give 25, 26 and 27.
  // The loop above would accept any mapping that the conversion and gfx_event_field share, so the
  // numbers themselves are pinned here.
  EXPECT_EQ(gfx_event_field(24), 26u);
  EXPECT_EQ(gfx_event_field(25), 27u);
  EXPECT_EQ(gfx_event_field(26), 25u);
}

TEST(GfxEventEncoding, FieldsMoveUnchanged) {
  std::map<std::string, assets::CacheEntry> manifest{{"k", {"n", "font", 9, 1700000000}}};
  auto p = gfx_event_to_proto(GfxEvent::Ready{640u, 480u, true, manifest});
  // std::get throws if the event landed on another alternative, so this line also checks that
  // Ready goes to field 1.
  const auto& r = std::get<1>(p.event);
  EXPECT_EQ(r.width, 640u);
  EXPECT_EQ(r.is_mobile, true);
  EXPECT_EQ(r.cache_manifest, manifest);
  auto back = decode_gfx_event(encode_gfx_event(p));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<1>(back.value().event).cache_manifest, manifest);
  auto err = gfx_event_to_proto(GfxEvent::Error{"m", "f", std::nullopt, "h"});
  // An optional that was absent must stay absent, not turn into an empty string, since the two
  // have different bytes on the wire.
  const auto& ge = std::get<25>(err.event);
  EXPECT_EQ(ge.friendly_message, std::string("f"));
  EXPECT_FALSE(ge.operation);
}

std::string audio_bytes(AudioEventProto e) { return hex(encode_audio_event(e)); }

template <size_t I, typename... A>
AudioEventProto audio_event(A&&... a) {
  AudioEventProto p;
  // Brace initialisation refuses narrowing, and a forwarded literal no longer counts as a
  // constant, so callers pass unsigned values as 0u rather than 0.
  p.event.emplace<I>(std::variant_alternative_t<I, decltype(p.event)>{std::forward<A>(a)...});
  return p;
}

TEST(AudioEventEncoding, ExactBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(audio_bytes(audio_event<1>()), "0A 00");
  EXPECT_EQ(audio_bytes(audio_event<5>()), "2A 00");
  EXPECT_EQ(audio_bytes(audio_event<8>(true)), "42 02 08 01");
  EXPECT_EQ(audio_bytes(audio_event<8>(false)), "42 00");
  EXPECT_EQ(audio_bytes(audio_event<2>(std::string("abc"))), "12 05 0A 03 61 62 63");
  EXPECT_EQ(audio_bytes(audio_event<10>(0u)), "52 00");
  // 300 is split into groups of seven bits, lowest first: 44 with the continuation bit set is AC,
  // then 2 is 02.
  EXPECT_EQ(audio_bytes(audio_event<10>(300u)), "52 03 08 AC 02");
  EXPECT_EQ(audio_bytes(audio_event<11>(std::string(), 0xFFFFFFFFu)), "5A 06 10 FF FF FF FF 0F");
  EXPECT_EQ(audio_bytes(audio_event<12>(std::string(), 0.0f)), "62 00");
  // Negative zero compares equal to zero and is left out like it, while NaN equals nothing and is
  // written. A test on the bits instead of the value would have written this one.
  EXPECT_EQ(audio_bytes(audio_event<12>(std::string(), -0.0f)), "62 00");
  EXPECT_EQ(audio_bytes(audio_event<12>(std::string(), nan)), "62 05 15 00 00 C0 7F");
  EXPECT_EQ(audio_bytes(audio_event<12>(std::string(), 1.0f)), "62 05 15 00 00 80 3F");
  EXPECT_EQ(audio_bytes(audio_event<13>(std::string("h"))), "6A 03 0A 01 68");
  // The appending encode_audio_event grows the buffer once.
  std::vector<uint8_t> buf{0xEE};
  encode_audio_event(audio_event<5>(), buf);
  EXPECT_EQ(hex(buf), "EE 2A 00");
}

TEST(PurchaseRequestEncoding, ExactBytes) {
  // The type of the argument picks the arm, so each request struct must be a distinct alternative
  // of the variant.
  auto req = [](auto arm) {
    IapRequestProto r;
    r.request = std::move(arm);
    return hex(encode_iap_request(r));
  };
  EXPECT_EQ(req(PurchaseRequest{}), "0A 00");
  EXPECT_EQ(req(PurchaseRequest{"gem"}), "0A 05 0A 03 67 65 6D");
  EXPECT_EQ(req(RestoreRequest{}), "12 00");
  EXPECT_EQ(req(LogoutRequest{}), "22 00");
  // The login fields are optional, so an empty name that is present is written as 12 00. The
  // purchase request's empty string above is a plain field and leaves no bytes.
  EXPECT_EQ(req(LoginRequest{std::nullopt, std::string(), std::nullopt}), "1A 02 12 00");
  EXPECT_EQ(req(LoginRequest{std::string("c"), std::nullopt, std::nullopt}), "1A 03 0A 01 63");
  EXPECT_EQ(req(LoginRequest{std::nullopt, std::string("u"), std::string("p")}), "1A 06 12 01 75 1A 01 70");
  EXPECT_EQ(req(LoginRequest{}), "1A 00");
}

}  // namespace
}  // namespace zv::protocol
