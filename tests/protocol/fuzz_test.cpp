// Hostile bytes: prefixes and mutations of valid payloads, lengths past the end, malformed
// keys and varints, deep nesting and fixed-seed random input. Every input gives a message or a
// decode error; nothing crashes, reads out of bounds or allocates for a length it cannot back.
#include <gtest/gtest.h>

#include <random>

#include "bytes.h"
#include "protocol/audio_messages.h"
#include "protocol/gfx_conversion.h"
#include "protocol/gfx_events.h"
#include "protocol/iap_messages.h"

namespace zv::protocol {
namespace {

using test::B;
using Kind = DecodeError::Kind;

// Decodes with every envelope; a decoded graphics command is also converted. A message that
// decodes must encode and decode to an equal message again.
template <typename M>
void check_one(std::span<const uint8_t> bytes) {
  auto r = decode_message<M>(bytes);
  if (!r.ok()) {
    EXPECT_FALSE(r.error().description.empty());
    return;
  }
  auto again = decode_message<M>(encode_message(r.value()));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(messages_equal(r.value(), again.value()));
  if constexpr (std::is_same_v<M, GfxCommandProto>) (void)try_from_proto(std::move(r).value());
}

void check_all(std::span<const uint8_t> bytes) {
  check_one<GfxCommandProto>(bytes);
  check_one<AudioCommandProto>(bytes);
  check_one<GfxEventProto>(bytes);
  check_one<AudioEventProto>(bytes);
  check_one<IapEventProto>(bytes);
  check_one<IapRequestProto>(bytes);
}

std::vector<std::vector<uint8_t>> valid_payloads() {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t seed = 0; seed < 77 * 3; seed += 5) out.push_back(encode_message(sample_message<GfxCommandProto>(seed)));
  for (uint32_t seed = 0; seed < 39; seed += 3) out.push_back(encode_message(sample_message<AudioCommandProto>(seed)));
  for (uint32_t seed = 0; seed < 27; seed += 2) out.push_back(encode_message(sample_message<GfxEventProto>(seed)));
  for (uint32_t seed = 0; seed < 8; ++seed) out.push_back(encode_message(sample_message<IapEventProto>(seed)));
  return out;
}

TEST(Fuzz, EveryPrefixOfValidPayloads) {
  size_t n = 0;
  for (const auto& p : valid_payloads()) {
    for (size_t len = 0; len <= p.size(); ++len, ++n) check_all(std::span(p.data(), len));
  }
  EXPECT_GT(n, 1000u);
}

TEST(Fuzz, CutPayloadsFailAsTruncated) {
  // An arm whose body is cut short: the declared length runs past the end.
  for (const auto& p : valid_payloads()) {
    if (p.size() < 3) continue;
    std::vector<uint8_t> cut(p.begin(), p.end() - 1);
    auto r = decode_gfx_command(cut);
    if (r.ok()) continue;  // a cut between top-level fields is a valid shorter payload
    EXPECT_NE(r.error().kind, Kind::NestingLimit);
  }
  const uint64_t huge[] = {6, 1000, 1ull << 31, 1ull << 40, ~0ull >> 1, ~0ull};
  for (uint64_t len : huge) {
    B b;
    b.key(1, 2).varint(len).raw({0x08, 0x01});
    auto r = decode_gfx_command(b);
    ASSERT_FALSE(r.ok()) << len;
    EXPECT_EQ(r.error().kind, Kind::Truncated);
    B s;  // a string length past the end, inside an arm
    s.msg(3, B{}.key(1, 2).varint(len));
    auto q = decode_gfx_command(s);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().kind, Kind::Truncated);
  }
}

TEST(Fuzz, MalformedInputTable) {
  B deep_groups;
  for (int i = 0; i < 10000; ++i) deep_groups.key(57, 3);
  B deep_batches = B{}.msg(17, B{});
  for (int i = 0; i < 50; ++i) deep_batches = B{}.msg(60, B{}.msg(1, deep_batches));
  B deep_values;  // far deeper than the budget, built without recursion limits of its own
  for (int i = 0; i < 300; ++i) deep_values = B{}.msg(60, B{}.msg(1, deep_values));
  struct Case {
    const char* what;
    B bytes;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"eleven-byte varint key", B{0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, Kind::InvalidVarint},
      {"eleven-byte varint value", B{}.key(57, 0).raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       Kind::InvalidVarint},
      {"varint cut short", B{}.key(57, 0).raw({0x80}), Kind::Truncated},
      {"key cut short", B{0x80}, Kind::Truncated},
      {"wire type 6", B{}.key(1, 6), Kind::InvalidWireType},
      {"wire type 7", B{}.key(200, 7), Kind::InvalidWireType},
      {"field 0", B{}.key(0, 2).varint(0), Kind::InvalidFieldNumber},
      {"key above 32 bits", B{}.varint(0x7'0000'0002ull), Kind::InvalidKey},
      {"wrong wire type for an arm", B{}.key(17, 5).raw({0, 0, 0, 0}), Kind::WrongWireType},
      {"arm as start group", B{}.key(17, 3).key(17, 4), Kind::WrongWireType},
      {"bad UTF-8: lone continuation", B{}.msg(3, B{}.bytes(1, "\x80")), Kind::InvalidUtf8},
      {"bad UTF-8: surrogate", B{}.msg(3, B{}.bytes(1, "\xED\xA0\x80")), Kind::InvalidUtf8},
      {"bad UTF-8: past U+10FFFF", B{}.msg(3, B{}.bytes(1, "\xF4\x90\x80\x80")), Kind::InvalidUtf8},
      {"bad UTF-8: cut sequence", B{}.msg(3, B{}.bytes(1, "ab\xE2\x82")), Kind::InvalidUtf8},
      {"unmatched end group", B{}.key(57, 3).key(58, 4), Kind::UnexpectedEndGroup},
      {"group never closed", B{}.key(57, 3).u(1, 1), Kind::Truncated},
      {"10000 nested groups", deep_groups, Kind::NestingLimit},
      {"50 nested batches", deep_batches, Kind::NestingLimit},
      {"300 nested batches", deep_values, Kind::NestingLimit},
      {"fixed32 cut short", B{}.msg(80, B{}.key(1, 5).raw({1})), Kind::Truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_gfx_command(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().to_string();
    check_all(c.bytes);
  }
  // Valid UTF-8 of every length passes.
  EXPECT_TRUE(decode_gfx_command(B{}.msg(3, B{}.bytes(1, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 plain ascii run"))).ok());
}

TEST(Fuzz, FixedSeedRandomBytes) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> len(0, 48);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> b(static_cast<size_t>(len(rng)));
    for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
    check_all(b);
  }
  // Mutations of valid payloads reach deeper into the messages.
  const auto valid = valid_payloads();
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> b = valid[static_cast<size_t>(i) % valid.size()];
    if (b.empty()) continue;
    const int flips = 1 + i % 3;
    for (int f = 0; f < flips; ++f) b[static_cast<size_t>(rng()) % b.size()] = static_cast<uint8_t>(byte(rng));
    check_all(b);
  }
}

}  // namespace
}  // namespace zv::protocol
