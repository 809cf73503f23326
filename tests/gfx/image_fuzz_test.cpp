// Mutation fuzzing of the image decoder over small files of the seven formats: every mutated file
// decodes to a picture no larger than its header said, or gives the decode error; nothing crashes
// or reads out of bounds (CI runs this under the sanitizers too).
//
// ZV_FUZZ_INPUTS sets the number of files (a short run by default) and ZV_FUZZ_SEED the seed;
// ZV_FUZZ_DUMP names a file each input is written to before it is decoded, so that a crash leaves
// the input that caused it behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "gfx/image_decoder.h"
#include "support/fuzz_mutator.h"
#include "support/image_files.h"
#include "support/sanitizers.h"

namespace zv::gfx {
namespace {

using zv::testing::env_number;
using zv::testing::ImageBytes;

#if ZV_ASAN
constexpr std::uint64_t kDefaultInputs = 4000;
#else
constexpr std::uint64_t kDefaultInputs = 20000;
#endif
// Files whose header claims more pixels than this are only probed: decoding them takes memory and
// time without reaching code the small ones do not.
constexpr std::uint64_t kDecodedPixels = 1u << 22;

class ByteMutator {
 public:
  ByteMutator(const std::vector<ImageBytes>& seeds, std::uint64_t seed) : seeds_(seeds), rng_(seed) {}

  ImageBytes next() {
    ImageBytes b = seeds_[pick(seeds_.size())];
    const std::size_t rounds = 1 + pick(4);
    for (std::size_t i = 0; i < rounds; ++i) mutate(b);
    if (b.size() > 65536) b.resize(65536);
    return b;
  }

 private:
  void mutate(ImageBytes& b) {
    static const std::uint32_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                            0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const std::size_t at = pick(b.size() + 1);
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1: {  // a field of 1, 2 or 4 bytes, either byte order, set to a boundary value
        const std::size_t width = std::size_t{1} << pick(3);
        const std::uint32_t v = kValues[pick(std::size(kValues))];
        const bool big = pick(2) == 0;
        for (std::size_t k = 0; k < width && at + k < b.size(); ++k) {
          const std::size_t shift = 8 * (big ? width - 1 - k : k);
          b[at + k] = static_cast<std::uint8_t>(shift < 32 ? v >> shift : 0);
        }
        break;
      }
      case 2:  // delete a range
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + pick(64))));
        break;
      case 3: {  // copy a range elsewhere
        if (b.empty()) break;
        const std::size_t from = pick(b.size());
        const ImageBytes part(b.begin() + static_cast<std::ptrdiff_t>(from),
                              b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + 1 + pick(128))));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), part.begin(), part.end());
        break;
      }
      case 4:  // random bytes
        for (std::size_t n = 1 + pick(16); n > 0; --n)
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(pick(256)));
        break;
      case 5:  // cut the rest
        b.resize(at);
        break;
      case 6: {  // this file's head, another file's tail
        const ImageBytes& other = seeds_[pick(seeds_.size())];
        const std::size_t from = pick(other.size() + 1);
        b.resize(at);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      default:  // overwrite a run with one byte
        for (std::size_t k = at, n = 1 + pick(32); k < b.size() && n > 0; ++k, --n)
          b[k] = static_cast<std::uint8_t>(pick(2) ? 0 : 0xFF);
        break;
    }
  }

  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  const std::vector<ImageBytes>& seeds_;
  std::mt19937_64 rng_;
};

TEST(ImageFuzz, MutatedFilesDecodeOrGiveTheDecodeError) {
  std::vector<ImageBytes> seeds;
  for (ImageFormat format : zv::testing::kImageFormats) {
    seeds.push_back(zv::testing::image_file(format));
    ASSERT_FALSE(seeds.back().empty()) << image_format_name(format);
  }
  for (ImageBytes& b : zv::testing::awkward_image_files()) seeds.push_back(std::move(b));
  const std::uint64_t inputs = env_number("ZV_FUZZ_INPUTS", kDefaultInputs);
  const std::uint64_t seed = env_number("ZV_FUZZ_SEED", 52);
  const char* dump = std::getenv("ZV_FUZZ_DUMP");
  ByteMutator mutator(seeds, seed);
  std::uint64_t decoded = 0, refused = 0, probed_only = 0;
  for (std::uint64_t i = 0; i < inputs; ++i) {
    const ImageBytes file = mutator.next();
    const auto t0 = std::chrono::steady_clock::now();
    auto header = probe_image(file.data(), file.size());
    if (header.ok() && header->width * header->height > kDecodedPixels) {
      ++probed_only;
      continue;
    }
    if (dump) {  // left behind by a crash
      if (FILE* f = std::fopen(dump, "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
      }
    }
    auto img = decode_image(file.data(), file.size());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "input " << i;
    if (img.ok()) {
      ++decoded;
      ASSERT_TRUE(header.ok()) << "input " << i << " decoded without a header";
      EXPECT_LE(img->width, header->width) << "input " << i;
      EXPECT_LE(img->height, header->height) << "input " << i;
      EXPECT_EQ(img->pixels.size(), std::size_t{img->width} * img->height * 4) << "input " << i;
    } else {
      ++refused;
      EXPECT_TRUE(img.error().starts_with("Image decode error: ")) << "input " << i << ": " << img.error();
    }
  }
  std::printf("image_fuzz: %llu files (seed %llu): %llu decoded, %llu refused, %llu only probed\n",
              static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(refused),
              static_cast<unsigned long long>(probed_only));
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace zv::gfx
