// A message decodes into at most four times its own size (or the few megabytes any message may
// use): hostile shapes of a few megabytes, whose entries are two bytes on the wire and a whole
// record in memory, fail before they are allocated; real content of the same size decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "bytes.h"
#include "protocol/gfx_messages.h"
#include "support/peak_memory.h"

namespace zv::protocol {
namespace {

using test::B;

// `count` empty entries of field `number`.
B empty_entries(uint32_t number, size_t count) {
  B b;
  b.b.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) b.key(number, 2).varint(0);
  return b;
}

TEST(DecodeBudget, HostileShapesFailAsTooLargeAndRealContentDecodes) {
  B tiles;
  tiles.u(1, 1).key(7, 2).varint(10'000'000);
  tiles.b.resize(tiles.b.size() + 10'000'000, 0x05);  // one-byte tiles: four bytes each in memory
  B psets;
  for (int i = 0; i < 100'000; ++i) psets.msg(1, B{}.msg(17, B{}.u(1, i % 640).u(2, i % 480).u(3, 14)));

  struct Row {
    const char* name;
    B payload;
    bool decodes;
  } rows[] = {
      {"empty polygon vertices", B{}.msg(20, empty_entries(1, 1'500'000)), false},
      {"empty commands in a batch", B{}.msg(60, empty_entries(1, 1'500'000)), false},
      {"empty names of a sprite sheet", B{}.msg(25, empty_entries(2, 1'500'000)), false},
      {"ten million one-byte tiles", B{}.msg(76, tiles), true},
      {"a batch of 100,000 points", B{}.msg(60, psets), true},
  };
  for (const Row& r : rows) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<decltype(decode_gfx_command(r.payload))> result;
    const auto grew = zv::testing::peak_growth_kib([&] { result.emplace(decode_gfx_command(r.payload)); });
    auto& decoded = *result;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << r.name;  // generous: a hang, not a speed goal
    ASSERT_EQ(decoded.ok(), r.decodes) << r.name << ": " << (decoded.ok() ? "" : decoded.error().to_string());
    if (r.decodes) continue;
    // Refused before its records were built: the memory rose by no more than the budget allows.
    if (grew) {
      EXPECT_LT(*grew * 1024, decode_budget(r.payload.b.size()) + (size_t{8} << 20)) << r.name;
    }
    EXPECT_EQ(decoded.error().kind, DecodeError::Kind::TooLarge) << r.name;
    EXPECT_EQ(decoded.error().description,
              "the message decodes to more than 4 times its size (the least allowed: 32 MiB)")
        << r.name;
  }
}

TEST(DecodeBudget, ScalesWithTheMessageAboveTheFloor) {
  EXPECT_EQ(decode_budget(0), kDecodeSizeFloor);
  EXPECT_EQ(decode_budget(kDecodeSizeFloor / 4), kDecodeSizeFloor);
  EXPECT_EQ(decode_budget(kDecodeSizeFloor), 4 * kDecodeSizeFloor);
  EXPECT_EQ(decode_budget(SIZE_MAX / 2), SIZE_MAX);  // no wrap-around
}

}  // namespace
}  // namespace zv::protocol
