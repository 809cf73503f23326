// Bundle reading throughput: opening (key derivation and manifest) and reading packed files,
// raw and zstd-compressed, in 1 MiB chunks.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "player/vurorizar.h"
#include "util/base64.h"
#include "util/crypto.h"

namespace {
using zv::player::BundleKey;
using zv::player::VurorIzar;

// Writes the low n bytes of v over bytes that already exist, lowest first, so b must reach at
// least at + n. The value 0x0102 with n = 2 becomes 02 01.
void put_le(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The generator starts from a fixed x and wraps at 32 bits, so each call gives the same bytes for
// a given n and runs stay comparable.
std::string sample(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    // Every third byte is the top byte of x, which can take any value; the two after it are
    // letters from 'a' to 'p', chosen by the top four bits.
    s[i] = static_cast<char>(i % 3 ? 'a' + (x >> 28) : x >> 24);  // compresses, but not to nothing
  }
  return s;
}

// A bundle of `files` files of `size` bytes each, laid out header, file data, metadata.
std::vector<uint8_t> make_bundle(size_t files, size_t size, bool zstd, const BundleKey& input) {
  // The header is zeroed at its full 96 bytes first, because the place and length of the metadata
  // are known only once the file data is written.
  std::vector<uint8_t> b(96, 0);
  std::copy_n("TVRACART", 8, b.begin());
  put_le(b, 8, 1, 2);
  for (size_t i = 0; i < 32; ++i) b[0x20 + i] = static_cast<uint8_t>(i * 3);
  // The key depends on the 32 bytes at 0x20, so they have to be in place before this call.
  BundleKey key = zv::player::derive_bundle_key(input, std::span<const uint8_t>(b.data() + 0x20, 32));
  const std::string content = sample(size);
  const size_t chunk = 1 << 20;
  nlohmann::json list = nlohmann::json::array();
  for (size_t f = 0; f < files; ++f) {
    std::vector<uint8_t> nonce(12, 0);
    // The file's number, from 1 up, fills the first 8 bytes, so no two files share a nonce prefix
    // under the one key.
    put_le(nonce, 0, f + 1, 8);
    uint64_t offset = b.size();
    uint32_t count = 0;
    for (size_t pos = 0; pos < content.size(); pos += chunk, ++count) {
      std::string plain = content.substr(pos, chunk);
      if (zstd) {
        std::string out(ZSTD_compressBound(plain.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
        plain = out;
      }
      // The last four bytes are the chunk's index: GCM must not see a nonce twice under the same
      // key. The second chunk of f0 gets 1 in its low eight bytes and 1 in its last four.
      std::vector<uint8_t> n(nonce.begin(), nonce.begin() + 8);
      for (int k = 0; k < 4; ++k) n.push_back(static_cast<uint8_t>(count >> (8 * k)));
      auto sealed = zv::crypto::aes256gcm_seal(key, n, zv::crypto::as_bytes(plain)).value();
      // Each sealed chunk follows its own 4-byte length, since compressed chunks differ in size.
      size_t at = b.size();
      b.resize(at + 4);
      put_le(b, at, sealed.size(), 4);
      b.insert(b.end(), sealed.begin(), sealed.end());
    }
    // The checksum covers the whole uncompressed content, not the chunks as stored.
    auto digest = zv::crypto::sha256(content);
    list.push_back({{"virtualPath", "f" + std::to_string(f)},
                    {"originalSize", content.size()},
                    {"compressedSize", 0},
                    {"compressionType", zstd ? "zstd" : "none"},
                    {"dataOffset", offset},
                    {"chunkCount", count},
                    {"nonce", zv::base64::encode(nonce)},
                    {"checksum", zv::base64::encode(digest.data(), digest.size())}});
  }
  std::string text = nlohmann::json{{"gameId", "bench"}, {"files", list}}.dump();
  std::vector<uint8_t> mnonce(12, 0xEE);
  auto sealed = zv::crypto::aes256gcm_seal(key, mnonce, zv::crypto::as_bytes(text)).value();
  // Both fields are set before the metadata is appended: b.size() is still where its nonce will
  // start, and the length counts those 12 nonce bytes too.
  put_le(b, 0x10, b.size(), 8);
  put_le(b, 0x18, 12 + sealed.size(), 8);
  b.insert(b.end(), mnonce.begin(), mnonce.end());
  b.insert(b.end(), sealed.begin(), sealed.end());
  return b;
}

void read_file(benchmark::State& state, bool zstd) {
  // The argument is in MiB: 16 becomes 16,777,216 bytes, which make_bundle cuts into 16 chunks.
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  BundleKey input = zv::player::bundle_input_key().value();
  auto bundle = VurorIzar::from_bytes(make_bundle(1, size, zstd, input), input).value();
  for (auto _ : state) {
    auto content = bundle.read_file("f0");
    if (!content) state.SkipWithError(content.error().display().c_str());
    benchmark::DoNotOptimize(content);
  }
  // Counts uncompressed bytes, so the raw and zstd rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ReadRaw(benchmark::State& state) { read_file(state, false); }
void BM_ReadZstd(benchmark::State& state) { read_file(state, true); }
BENCHMARK(BM_ReadRaw)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadZstd)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Opening a bundle whose manifest lists many small files.
void BM_OpenManifest(benchmark::State& state) {
  BundleKey input = zv::player::bundle_input_key().value();
  // At 64 bytes a file has a single chunk, which keeps the file data small beside the manifest
  // entries.
  std::vector<uint8_t> bytes = make_bundle(static_cast<size_t>(state.range(0)), 64, false, input);
  for (auto _ : state) {
    auto bundle = VurorIzar::from_bytes(bytes, input);
    if (!bundle) state.SkipWithError(bundle.error().display().c_str());
    benchmark::DoNotOptimize(bundle);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_OpenManifest)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
