/*
 * Turns bytes into Base64 text and back, three bytes to four symbols at a time through a 24-bit
 * word. The strict decoder checks symbols, padding and leftover bits as it goes and returns at the
 * first failure, so no partly decoded bytes reach a caller. The optional-returning form runs the
 * same decoder and drops its error text.
 */
#include "util/base64.h"

#include <string>

namespace zv::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode(const uint8_t* data, size_t size) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives 8 bits, so the second symbol carries two of them and four zero bits: "M"
  // (0x4D) becomes "TQ==".
  if (size - i == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// The -1 also covers '=', so the decoder has to handle padding before it calls this.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string bad_symbol(unsigned char c, size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(offset) +
         ".";
}
}  // namespace

Result<std::vector<uint8_t>> decode_strict(std::string_view text) {
  const size_t n = text.size();
  // Empty text passes this check, skips the loop and decodes to no bytes.
  if (n % 4 != 0) {
    return err("Invalid input length " + std::to_string(n) + ": must be a multiple of 4 with padding.");
  }
  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3);
  for (size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') {
        // Padding only at the end of the last quantum, at most two characters.
        if (!last || k < 2) return err(bad_symbol(c, i + k));
        // A zero keeps the word below well defined; the pad count later decides which bytes are
        // dropped.
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return err(bad_symbol(c, i + k));  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return err(bad_symbol(c, i + k));
    }
    const uint32_t word = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                          (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    // With two pads only the top two bits of the second symbol are data. "TR==" (R is 17, low bits
    // 0001) is refused, since it would otherwise decode to the same byte as "TQ==".
    if (pad == 2 && (v[1] & 0x0F) != 0) {
      return err("Invalid last symbol " + std::to_string(static_cast<unsigned>(text[i + 1])) + ", offset " +
                 std::to_string(i + 1) + ".");
    }
    if (pad == 1 && (v[2] & 0x03) != 0) {
      return err("Invalid last symbol " + std::to_string(static_cast<unsigned>(text[i + 2])) + ", offset " +
                 std::to_string(i + 2) + ".");
    }
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  auto r = decode_strict(text);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

}  // namespace zv::base64
