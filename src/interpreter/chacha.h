// ChaCha with 12 rounds as a random generator: a 256-bit key, a 64-bit block counter from 0, a zero
// stream id, and its output taken as 32-bit words in stream order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace zv::interpreter {

// Buffers one block of 16 words and hands it out a word at a time; a draw past the end mixes the
// key and counter into the next block. Seeding restarts the sequence, so equal keys give equal
// output.
class ChaCha12 {
 public:
  ChaCha12() { key_.fill(0); }
  void seed(const std::array<std::uint32_t, 8>& key) {
    key_ = key;
    counter_ = 0;
    // Marks the buffer as used up, so the next draw builds a block under the new key instead of
    // handing out the old key's leftovers.
    index_ = 16;
  }
  // The key from 32 bytes, each group of four little-endian.
  void seed_bytes(const std::uint8_t bytes[32]) {
    std::array<std::uint32_t, 8> k{};
    for (int i = 0; i < 8; ++i)
      k[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
             std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
    seed(k);
  }
  std::uint32_t next_u32() {
    if (index_ >= 16) refill();
    return block_[index_++];
  }
  std::uint64_t next_u64() {
    // Separate statements fix the draw order: words 1 then 2 give 0x200000001.
    std::uint64_t lo = next_u32();
    std::uint64_t hi = next_u32();
    return (hi << 32) | lo;
  }

 private:
  // `n` must stay within 1 to 31, since 0 would shift by the full 32 bits, which is undefined.
  static std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
  static void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d ^= a;
    d = rotl(d, 16);
    c += d;
    b ^= c;
    b = rotl(b, 12);
    a += b;
    d ^= a;
    d = rotl(d, 8);
    c += d;
    b ^= c;
    b = rotl(b, 7);
  }
  void refill() {
    std::uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) in[4 + i] = key_[i];
    in[12] = static_cast<std::uint32_t>(counter_);
    in[13] = static_cast<std::uint32_t>(counter_ >> 32);
    in[14] = 0;
    in[15] = 0;
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    // Each pass is two rounds, columns then diagonals, so 6 passes make 12.
    for (int r = 0; r < 6; ++r) {
      quarter(x[0], x[4], x[8], x[12]);
      quarter(x[1], x[5], x[9], x[13]);
      quarter(x[2], x[6], x[10], x[14]);
      quarter(x[3], x[7], x[11], x[15]);
      quarter(x[0], x[5], x[10], x[15]);
      quarter(x[1], x[6], x[11], x[12]);
      quarter(x[2], x[7], x[8], x[13]);
      quarter(x[3], x[4], x[9], x[14]);
    }
    // Without adding the input back, the rounds could be run backwards from the output to the key.
    for (int i = 0; i < 16; ++i) block_[i] = x[i] + in[i];
    ++counter_;
    index_ = 0;
  }
  std::array<std::uint32_t, 8> key_;
  std::uint64_t counter_ = 0;
  std::uint32_t block_[16] = {};
  int index_ = 16;
};

}  // namespace zv::interpreter
