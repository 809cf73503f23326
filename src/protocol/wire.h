// The byte level of the remote protocol: varints, keys, fixed-width values, length-delimited
// runs and the skipping of unknown fields. Every read is checked against the bytes left, so
// hostile input can only produce a decode error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zv::protocol {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

const char* wire_type_name(uint32_t wire_type);

// Why a decode failed, and the (message, field) pairs it passed on its way out, innermost first.
struct DecodeError {
  enum class Kind : uint8_t {
    Truncated,          // a varint, fixed-width value or length-delimited run cut short
    InvalidVarint,      // more than 64 bits
    InvalidKey,         // a key above 2^32 - 1
    InvalidWireType,    // wire type 6 or 7
    InvalidFieldNumber, // field number 0
    WrongWireType,      // a known field with a wire type that does not fit its type
    InvalidUtf8,
    NestingLimit,
    UnexpectedEndGroup,
    TooLarge,           // the decoded message would outgrow its memory budget
  };
  struct Step {
    std::string_view message;
    std::string_view field;
    friend bool operator==(const Step&, const Step&) = default;
  };
  Kind kind = Kind::Truncated;
  std::string description;
  std::vector<Step> path;

  // "description: Msg.field <- Outer.field" for logs and test messages.
  std::string to_string() const;
};

// A message decodes into at most this many times its own size in memory, or into this many
// bytes where that is more (a small message of many tiny entries still decodes whole); beyond,
// the decode fails. A message of empty repeated entries would otherwise turn every two bytes on
// the wire into a whole record.
inline constexpr size_t kDecodeSizeMultiple = 4;
inline constexpr size_t kDecodeSizeFloor = size_t{32} << 20;

inline size_t decode_budget(size_t message_bytes) {
  const size_t scaled = message_bytes > SIZE_MAX / kDecodeSizeMultiple ? SIZE_MAX : message_bytes * kDecodeSizeMultiple;
  return scaled > kDecodeSizeFloor ? scaled : kDecodeSizeFloor;
}

// Holds the first error of one decode and what is left of its memory budget.
struct DecodeContext {
  DecodeError error;
  size_t budget = SIZE_MAX;
  bool fail(DecodeError::Kind kind, std::string description) {
    error.kind = kind;
    error.description = std::move(description);
    return false;
  }
  // Takes `bytes` of the budget before they are allocated.
  bool charge(size_t bytes) {
    if (bytes <= budget) {
      budget -= bytes;
      return true;
    }
    return fail(DecodeError::Kind::TooLarge, "the message decodes to more than " +
                                                 std::to_string(kDecodeSizeMultiple) +
                                                 " times its size (the least allowed: " +
                                                 std::to_string(kDecodeSizeFloor >> 20) + " MiB)");
  }
};

// A bounded view of the bytes still to read.
struct Reader {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;

  size_t left() const { return static_cast<size_t>(end - p); }
  bool empty() const { return p == end; }
};

bool read_varint_slow(Reader& r, uint64_t& out, DecodeContext& ctx);

inline bool read_varint(Reader& r, uint64_t& out, DecodeContext& ctx) {
  if (r.p != r.end && *r.p < 0x80) {
    out = *r.p++;
    return true;
  }
  return read_varint_slow(r, out, ctx);
}

// A key: field number and wire type. Keys above 2^32 - 1, wire types 6 and 7 and field number 0
// are errors.
bool read_key(Reader& r, uint32_t& number, uint32_t& wire_type, DecodeContext& ctx);

// The length prefix of a length-delimited field, checked against the bytes left; on success
// `body` covers the run and `r` has moved past it.
bool read_len(Reader& r, Reader& body, DecodeContext& ctx);

inline bool read_fixed32(Reader& r, uint32_t& out, DecodeContext& ctx) {
  if (r.left() < 4) return ctx.fail(DecodeError::Kind::Truncated, "buffer underflow in a 32-bit value");
  uint32_t v = uint32_t(r.p[0]) | uint32_t(r.p[1]) << 8 | uint32_t(r.p[2]) << 16 | uint32_t(r.p[3]) << 24;
  r.p += 4;
  out = v;
  return true;
}

inline bool read_fixed64(Reader& r, uint64_t& out, DecodeContext& ctx) {
  if (r.left() < 8) return ctx.fail(DecodeError::Kind::Truncated, "buffer underflow in a 64-bit value");
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | r.p[i];
  r.p += 8;
  out = v;
  return true;
}

// Skips one field of an unknown number according to its wire type (groups included, within the
// nesting budget).
bool skip_field(Reader& r, uint32_t number, uint32_t wire_type, int depth, DecodeContext& ctx);

bool wrong_wire_type(uint32_t expected, uint32_t actual, DecodeContext& ctx);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool valid_utf8(const uint8_t* p, size_t n);

// Writing into a buffer that was sized exactly beforehand.
struct Writer {
  uint8_t* p = nullptr;
};

inline size_t varint_size(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline void write_varint(Writer& w, uint64_t v) {
  while (v >= 0x80) {
    *w.p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *w.p++ = static_cast<uint8_t>(v);
}

inline size_t key_size(uint32_t number) { return varint_size(uint64_t(number) << 3); }
inline void write_key(Writer& w, uint32_t number, WireType wt) {
  write_varint(w, uint64_t(number) << 3 | static_cast<uint32_t>(wt));
}

inline void write_fixed32(Writer& w, uint32_t v) {
  for (int i = 0; i < 4; ++i) *w.p++ = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_fixed64(Writer& w, uint64_t v) {
  for (int i = 0; i < 8; ++i) *w.p++ = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_bytes(Writer& w, const void* data, size_t n) {
  if (n) std::memcpy(w.p, data, n);
  w.p += n;
}

}  // namespace zv::protocol
