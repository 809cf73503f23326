/*
 * Converts frames between bytes and RemoteFrame; parse and encode mirror each other through two
 * helpers that move integers byte by byte, so neither the host's byte order nor the alignment of
 * the buffer matters.
 */
#include "net/remote_frame.h"

#include <cstring>

namespace zv::net {

namespace {

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<RemoteFrame> RemoteFrame::parse(const uint8_t* data, size_t size) {
  if (size < kFrameHeaderSize) return std::nullopt;
  const uint8_t kind = data[1];
  if (kind == 0 || kind > 6) return std::nullopt;
  const uint64_t length = read_le32(data + 6);
  // Summed in 64 bits: a declared length of 0xFFFFFFFF gives 4294967305, where a 32-bit sum would
  // wrap to 9 and pass the check.
  if (uint64_t(size) < uint64_t(kFrameHeaderSize) + length) return std::nullopt;
  RemoteFrame frame;
  frame.flags = data[0];
  frame.kind = kind;
  frame.request_id = read_le32(data + 2);
  frame.payload.assign(data + kFrameHeaderSize, data + kFrameHeaderSize + length);
  return frame;
}

std::vector<uint8_t> RemoteFrame::encode() const {
  std::vector<uint8_t> out(kFrameHeaderSize + payload.size());
  out[0] = flags;
  out[1] = kind;
  write_le32(out.data() + 2, request_id);
  write_le32(out.data() + 6, static_cast<uint32_t>(payload.size()));
  // The data pointer of an empty vector may be null, which memcpy must not get even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(out.data() + kFrameHeaderSize, payload.data(), payload.size());
  return out;
}

}  // namespace zv::net
