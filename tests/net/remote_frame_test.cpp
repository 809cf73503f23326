/*
 * Checks a binary frame format in both directions: a ten-byte header (flags, kind, then a 32-bit
 * request id and a 32-bit payload length, both little-endian) followed by the payload. The parse
 * table gets its input from two small byte builders instead of encode(), so a mistake shared by
 * writer and reader cannot hide. The encode test compares against literal bytes first, then feeds
 * one result back through parse().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/remote_frame.h"

namespace zv::net {
namespace {

using Bytes = std::vector<uint8_t>;

// Shifting by 8 * i puts the lowest byte first whatever the host's byte order: an id of 258
// becomes 02 01 00 00. The length is written as given, not measured, so a case can declare 5 bytes
// and append only 4.
Bytes header(uint8_t flags, uint8_t kind, uint32_t id, uint32_t length) {
  Bytes b{flags, kind};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
  return b;
}

Bytes plus(Bytes a, const Bytes& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

struct FrameParseCase {
  const char* name;
  Bytes message;
  // nullopt means parse() has to refuse the message.
  std::optional<RemoteFrame> expected;
};

TEST(RemoteFrameParse, Table) {
  const FrameParseCase cases[] = {
      {"nine bytes", Bytes(9, 0x01), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
      {"header only, empty payload", header(0, 1, 0, 0), RemoteFrame{0, 1, 0, {}}},
      {"kind 0", header(0, 0, 0, 0), std::nullopt},
      {"kind 7", header(0, 7, 0, 0), std::nullopt},
      {"kind 3", header(0, 3, 0, 0), RemoteFrame{0, 3, 0, {}}},
      {"kind 4", header(0, 4, 0, 0), RemoteFrame{0, 4, 0, {}}},
      {"kind 5", header(0, 5, 0, 0), RemoteFrame{0, 5, 0, {}}},
      {"kind 6", header(0, 6, 5, 0), RemoteFrame{0, 6, 5, {}}},
      {"5 declared, 4 present", plus(header(0, 1, 0, 5), {1, 2, 3, 4}), std::nullopt},
      {"5 declared, 6 present: the extra byte is ignored", plus(header(0, 2, 9, 5), {1, 2, 3, 4, 5, 6}),
       RemoteFrame{0, 2, 9, {1, 2, 3, 4, 5}}},
      {"flags 0xFF kept", header(0xFF, 1, 0, 0), RemoteFrame{0xFF, 1, 0, {}}},
      {"request id little-endian", header(0x02, 1, 0x04030201, 0), RemoteFrame{0x02, 1, 0x04030201, {}}},
      // A length near the 32-bit maximum must neither wrap nor allocate.
      {"length 0xFFFFFFFF", plus(header(0, 1, 0, 0xFFFFFFFF), Bytes(16, 0)), std::nullopt},
      {"length 0xFFFFFFF6 (wraps in 32 bits)", plus(header(0, 1, 0, 0xFFFFFFF6), Bytes(16, 0)), std::nullopt},
      {"second frame after the first is lost", plus(plus(header(0, 1, 1, 1), {7}), header(0, 2, 2, 0)),
       RemoteFrame{0, 1, 1, {7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals covers refusals and accepted frames alike. The empty case passes size 0
    // with a pointer that may be null.
    EXPECT_EQ(RemoteFrame::parse(c.message.data(), c.message.size()), c.expected);
  }
}

TEST(RemoteFrameEncode, HeaderBytesAndRoundTrip) {
  // 258 and 300 each need two bytes, so a swapped byte order would show: 258 goes out as 02 01,
  // 300 as 2C 01.
  RemoteFrame f{0x01, 2, 258, Bytes(300, 0xAB)};
  const Bytes out = f.encode();
  // Has to stop the test on a mismatch, because the next line reads ten bytes from begin().
  ASSERT_EQ(out.size(), 310u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), (Bytes{0x01, 0x02, 0x02, 0x01, 0, 0, 0x2C, 0x01, 0, 0}));
  EXPECT_EQ(RemoteFrame::parse(out.data(), out.size()), f);

  const RemoteFrame empty{0x04, 1, 0, {}};
  EXPECT_EQ(empty.encode(), (Bytes{0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The writer writes whatever the frame holds, even a kind the reader refuses.
  const RemoteFrame odd{0xFF, 9, 0xFFFFFFFF, {1}};
  EXPECT_EQ(odd.encode(), (Bytes{0xFF, 9, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace zv::net
