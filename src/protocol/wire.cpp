/*
 * Reads the byte layer of a protobuf-style encoding and checks text for well-formed UTF-8. A
 * caller reads a key first, then either the value its wire type calls for or hands number and wire
 * type to the skipper, which recurses through groups. The readers share one Reader and advance it
 * past what they consumed. Trouble is stored in the DecodeContext and answered with false, so a
 * caller can pass that false straight up.
 */
#include "protocol/wire.h"

namespace zv::protocol {

const char* wire_type_name(uint32_t wire_type) {
  switch (wire_type) {
    case 0: return "varint";
    case 1: return "64-bit";
    case 2: return "length-delimited";
    case 3: return "start-group";
    case 4: return "end-group";
    case 5: return "32-bit";
    default: return "invalid";
  }
}

std::string DecodeError::to_string() const {
  std::string s = description;
  for (size_t i = 0; i < path.size(); ++i) {
    s += i == 0 ? ": " : " <- ";
    s += path[i].message;
    if (!path[i].field.empty()) {
      s += '.';
      s += path[i].field;
    }
  }
  return s;
}

// Takes over from read_varint when no byte is left or the first one has its high bit set. Each
// byte adds seven bits, lowest group first: AC 02 gives 0x2C | 2 << 7 = 300. On failure `out`
// stays untouched, but `r` may already have moved.
bool read_varint_slow(Reader& r, uint64_t& out, DecodeContext& ctx) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (r.p == r.end) return ctx.fail(DecodeError::Kind::Truncated, "buffer underflow in a varint");
    const uint8_t b = *r.p++;
    if (i == 9) {
      // The tenth byte carries the 64th bit only.
      if (b > 1) return ctx.fail(DecodeError::Kind::InvalidVarint, "invalid varint");
      out = v | uint64_t(b) << 63;
      return true;
    }
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      out = v;
      return true;
    }
  }
  return ctx.fail(DecodeError::Kind::InvalidVarint, "invalid varint");  // not reached
}

// The low three bits are the wire type and the rest the number: key 0x12 = 18 gives type 18 & 7 =
// 2 and number 18 >> 3 = 2. The outputs count only when this returns true, as wire_type is written
// before the last checks.
bool read_key(Reader& r, uint32_t& number, uint32_t& wire_type, DecodeContext& ctx) {
  uint64_t key = 0;
  if (!read_varint(r, key, ctx)) return false;
  if (key > 0xFFFFFFFFull) return ctx.fail(DecodeError::Kind::InvalidKey, "invalid key value: " + std::to_string(key));
  wire_type = static_cast<uint32_t>(key & 7);
  if (wire_type > 5)
    return ctx.fail(DecodeError::Kind::InvalidWireType, "invalid wire type value: " + std::to_string(wire_type));
  number = static_cast<uint32_t>(key >> 3);
  if (number == 0) return ctx.fail(DecodeError::Kind::InvalidFieldNumber, "invalid field number: 0");
  return true;
}

bool read_len(Reader& r, Reader& body, DecodeContext& ctx) {
  uint64_t len = 0;
  if (!read_varint(r, len, ctx)) return false;
  // Compared as a count before a pointer is formed, because r.p + len with a huge length could
  // wrap around and look in range.
  if (len > r.left())
    return ctx.fail(DecodeError::Kind::Truncated,
                    "length " + std::to_string(len) + " runs past the " + std::to_string(r.left()) + " bytes left");
  body.p = r.p;
  body.end = r.p + len;
  r.p = body.end;
  return true;
}

bool wrong_wire_type(uint32_t expected, uint32_t actual, DecodeContext& ctx) {
  return ctx.fail(DecodeError::Kind::WrongWireType, std::string("invalid wire type: expected ") +
                                                        wire_type_name(expected) + ", got " +
                                                        wire_type_name(actual));
}

// Expects the key to be read already. Only groups spend `depth`: with 1 left, a group of plain
// values passes and a group inside it fails.
bool skip_field(Reader& r, uint32_t number, uint32_t wire_type, int depth, DecodeContext& ctx) {
  switch (wire_type) {
    case 0: {
      uint64_t v;
      return read_varint(r, v, ctx);
    }
    case 1:
      if (r.left() < 8) return ctx.fail(DecodeError::Kind::Truncated, "buffer underflow in a 64-bit value");
      r.p += 8;
      return true;
    case 2: {
      Reader body;
      return read_len(r, body, ctx);
    }
    case 5:
      if (r.left() < 4) return ctx.fail(DecodeError::Kind::Truncated, "buffer underflow in a 32-bit value");
      r.p += 4;
      return true;
    case 3: {
      if (depth <= 0) return ctx.fail(DecodeError::Kind::NestingLimit, "recursion limit reached");
      for (;;) {
        if (r.empty()) return ctx.fail(DecodeError::Kind::Truncated, "buffer underflow in a group");
        uint32_t n, wt;
        if (!read_key(r, n, wt, ctx)) return false;
        // The end tag is consumed here, before the recursion, so an end tag reaching the default
        // branch below has no open group.
        if (wt == 4) {
          if (n != number) return ctx.fail(DecodeError::Kind::UnexpectedEndGroup, "unexpected end group tag");
          return true;
        }
        if (!skip_field(r, n, wt, depth - 1, ctx)) return false;
      }
    }
    default:
      return ctx.fail(DecodeError::Kind::UnexpectedEndGroup, "unexpected end group tag");
  }
}

bool valid_utf8(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    // Plain ASCII eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // One set high bit among the eight bytes shows non-ASCII text in either byte order; the code
      // below then steps one character and this loop is tried again.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;       // overlong
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;       // overlong
      else if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // Has to come before p[1] is read, since a sequence may be cut off by the end of the input.
    if (static_cast<size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

}  // namespace zv::protocol
