// Hand-built payloads for the protocol tests: keys, varints and length-delimited runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::protocol::test {

// Collects payload bytes in a buffer. The writers append to it and return the object, so a message
// reads as one chain and nests through msg(). Field numbers and wire types are not checked, which
// lets the tests build broken payloads as well.
struct B {
  std::vector<uint8_t> b;

  B() = default;
  B(std::initializer_list<uint8_t> raw) : b(raw) {}

  B& raw(std::initializer_list<uint8_t> r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
  // Seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  B& varint(uint64_t v) {
    while (v >= 0x80) {
      b.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  B& key(uint32_t n, uint32_t wt) { return varint(uint64_t(n) << 3 | wt); }
  B& u(uint32_t n, uint64_t v) { return key(n, 0).varint(v); }
  // Sign-extended to 64 bits first, so a negative number takes ten bytes.
  B& i32(uint32_t n, int32_t v) { return key(n, 0).varint(static_cast<uint64_t>(static_cast<int64_t>(v))); }
  B& f32(uint32_t n, float f) {
    key(n, 5);
    uint32_t x;
    std::memcpy(&x, &f, 4);
    // Shifting gives little-endian order on any host.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  B& f64(uint32_t n, double f) {
    key(n, 1);
    uint64_t x;
    std::memcpy(&x, &f, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  B& bytes(uint32_t n, std::string_view s) {
    key(n, 2).varint(s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  B& msg(uint32_t n, const B& body) {
    key(n, 2).varint(body.b.size());
    b.insert(b.end(), body.b.begin(), body.b.end());
    return *this;
  }
  // The span views b without owning it, so it must not outlive this object.
  operator std::span<const uint8_t>() const { return b; }
};

inline std::string hex(std::span<const uint8_t> v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ' ';
    s += d[v[i] >> 4];
    s += d[v[i] & 15];
  }
  return s;
}

}  // namespace zv::protocol::test
