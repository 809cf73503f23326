// The binary envelope of the remote and purchase protocols: a 10-byte header (flags, kind,
// request id and payload length, both 32-bit fields little-endian) and one payload. One binary
// WebSocket message carries exactly one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zv::net {

inline constexpr uint8_t kFrameResponse = 0x01;     // answers the request with the same id
inline constexpr uint8_t kFrameExpectsReply = 0x02; // the sender waits for a response
inline constexpr uint8_t kFrameEvent = 0x04;        // unsolicited event

inline constexpr uint8_t kKindGfx = 1;
inline constexpr uint8_t kKindAudio = 2;
inline constexpr uint8_t kKindPurchase = 6;

inline constexpr size_t kFrameHeaderSize = 10;

struct RemoteFrame {
  uint8_t flags = 0;
  uint8_t kind = 0;
  uint32_t request_id = 0;
  std::vector<uint8_t> payload;

  // The frame at the start of one message, or nothing when the message is shorter than the
  // header, its kind is outside 1 to 6 or it holds less payload than the header declares. Bytes
  // after the declared payload are ignored. Allocates only after the length has been checked.
  static std::optional<RemoteFrame> parse(const uint8_t* data, size_t size);

  // Header and payload in one buffer of the exact size. The payload must fit in 32 bits.
  std::vector<uint8_t> encode() const;

  friend bool operator==(const RemoteFrame&, const RemoteFrame&) = default;
};

}  // namespace zv::net
