// The mutation fuzzer's corpus and mutator, shared by the parser fuzz test and the run of the mutated
// programs through the interpreter: the same seed gives the same programs in both. Also the byte
// mutator of the readers' fuzz tests (file formats).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/bounded.h"
#include "support/sanitizers.h"

namespace zv::testing {

// The example games and the test games and fixtures: every Tivra BASIC source in the tree.
inline std::vector<std::string> load_corpus() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root(ZV_SOURCE_DIR);
  auto collect = [&](const std::filesystem::path& dir) {
    if (!std::filesystem::is_directory(dir)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      const auto ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".tivra" || ext == ".bas")) files.push_back(entry.path());
    }
  };
  collect(root / "examples");
  for (const auto& entry : std::filesystem::directory_iterator(root / "tests")) {
    collect(entry.path() / "games");
    collect(entry.path() / "fixtures");
  }
  std::sort(files.begin(), files.end());  // the same run for the same seed
  std::vector<std::string> corpus;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    corpus.push_back(text.str());
  }
  return corpus;
}

inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class Mutator {
 public:
  Mutator(const std::vector<std::string>& corpus, std::uint64_t seed) : corpus_(corpus), rng_(seed) {}

  std::string next() {
    std::string s = corpus_[pick(corpus_.size())];
    const std::size_t rounds = 1 + pick(4);
    for (std::size_t i = 0; i < rounds; ++i) mutate(s);
    if (s.size() > 16384) s.resize(16384);
    return s;
  }

 private:
  void mutate(std::string& s) {
    static const char* const kPieces[] = {"(",
                                          ")",
                                          ",",
                                          "\n",
                                          ":",
                                          " ",
                                          "'",
                                          "\"",
                                          "-",
                                          "=",
                                          ".",
                                          "@",
                                          "\r\n",
                                          "\t",
                                          "(1, 2)",
                                          "(0, 0)-(",
                                          "NOT ",
                                          " AND ",
                                          " OR ",
                                          " MOD ",
                                          "END IF\n",
                                          "NEXT\n",
                                          "IF a THEN",
                                          "FOR i = 1 TO 2\n",
                                          "END ",
                                          "SHADER(",
                                          "CALL f(",
                                          "x(",
                                          "MUTATION((",
                                          "PRINT ",
                                          "WHEN DRAWING\n",
                                          "END SUB\n",
                                          "DO\n",
                                          "LOOP\n",
                                          "SELECT CASE a\nCASE ",
                                          "SET LAYER 1 SHADER(",
                                          "BEHAVIOR b\n",
                                          "END BEHAVIOR\n",
                                          "\xC3\xA9",
                                          "\xFF"};
    const std::size_t at = pick(s.size() + 1);
    switch (pick(11)) {
      case 0:  // delete a range
        s.erase(at, 1 + pick(24));
        break;
      case 1: {  // insert a piece, possibly repeated
        const std::string piece = kPieces[pick(std::size(kPieces))];
        const std::size_t times = 1 + pick(3);
        for (std::size_t k = 0; k < times; ++k) s.insert(at, piece);
        break;
      }
      case 2: {  // copy a range elsewhere
        if (s.empty()) break;
        const std::size_t from = pick(s.size());
        const std::string part = s.substr(from, 1 + pick(60));
        s.insert(pick(s.size() + 1), part);
        break;
      }
      case 3:  // a run of opening brackets
        s.insert(at, std::string(1 + pick(40), pick(4) == 0 ? ')' : '('));
        break;
      case 4:  // cut the rest
        s.resize(at);
        break;
      case 5:  // change one byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 6: {  // a line of another program
        const std::string& other = corpus_[pick(corpus_.size())];
        const std::size_t from = other.rfind('\n', pick(other.size() + 1));
        const std::size_t start = from == std::string::npos ? 0 : from + 1;
        const std::size_t end = other.find('\n', start);
        s.insert(at, other.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
        break;
      }
      case 7: {  // move everything after a line break before the rest of that line
        const std::size_t nl = s.find('\n', at);
        if (nl != std::string::npos)
          std::rotate(s.begin() + static_cast<std::ptrdiff_t>(at),
                      s.begin() + static_cast<std::ptrdiff_t>(nl), s.end());
        break;
      }
      case 8: {  // wrap a number in parentheses: the program stays valid, the nesting grows
        const std::size_t digit = s.find_first_of("0123456789", at);
        if (digit == std::string::npos) break;
        const std::size_t levels = 1 + pick(120);
        s.insert(digit + 1, std::string(levels, ')'));
        s.insert(digit, std::string(levels, '('));
        break;
      }
      case 9: {  // repeat a whole line
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = from == std::string::npos ? 0 : from + 1;
        const std::size_t end = s.find('\n', start);
        if (end != std::string::npos) s.insert(start, s.substr(start, end - start + 1));
        break;
      }
      default:  // drop one line break, joining two lines
        if (const std::size_t nl = s.find('\n', at); nl != std::string::npos) s.erase(nl, 1);
        break;
    }
  }

  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  const std::vector<std::string>& corpus_;
  std::mt19937_64 rng_;
};

// Mutates the files of a binary or text format: seeds are built by each fuzz test (a few small valid
// files and the hostile shapes it already knows), then each input is a seed with a few mutations: bytes
// changed, ranges removed, repeated or copied, numbers set to edge values, the file cut short, and
// pieces of the format (keys, magic numbers) put in.
class ByteMutator {
 public:
  ByteMutator(std::vector<std::string> seeds, std::vector<std::string> pieces, std::uint64_t seed,
              std::size_t max_size = 65536)
      : seeds_(std::move(seeds)), pieces_(std::move(pieces)), max_size_(max_size), rng_(seed) {}

  std::string next() {
    std::string s = seeds_[pick(seeds_.size())];
    const std::size_t rounds = 1 + pick(4);
    for (std::size_t i = 0; i < rounds; ++i) mutate(s);
    if (s.size() > max_size_) s.resize(max_size_);
    return s;
  }

 private:
  void mutate(std::string& s) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(9)) {
      case 0:  // change a few bytes
        for (std::size_t k = 1 + pick(4); k > 0 && !s.empty(); --k) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // delete a range
        s.erase(at, 1 + pick(64));
        break;
      case 2: {  // repeat a range in place
        if (s.empty()) break;
        const std::string part = s.substr(at == s.size() ? 0 : at, 1 + pick(48));
        for (std::size_t k = 1 + pick(8); k > 0; --k) s.insert(at, part);
        break;
      }
      case 3: {  // copy a range elsewhere
        if (s.empty()) break;
        const std::string part = s.substr(pick(s.size()), 1 + pick(96));
        s.insert(pick(s.size() + 1), part);
        break;
      }
      case 4: {  // an edge value written over 1, 2 or 4 bytes, little- or big-endian
        static const std::uint32_t kEdges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                               0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        const std::uint32_t v = kEdges[pick(std::size(kEdges))];
        const std::size_t width = std::size_t{1} << pick(3);
        const bool big = pick(2) == 0;
        if (s.size() < width) break;
        const std::size_t pos = pick(s.size() - width + 1);
        for (std::size_t b = 0; b < width; ++b)
          s[pos + (big ? width - 1 - b : b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
        break;
      }
      case 5:  // cut the rest
        s.resize(at);
        break;
      case 6:  // a piece of the format
        if (!pieces_.empty()) s.insert(at, pieces_[pick(pieces_.size())]);
        break;
      case 7: {  // a digit or a decimal number where a number may be
        static const char* const kNumbers[] = {"0", "-1", "65536", "4294967295", "1e308", "18446744073709551616", "0.5"};
        s.insert(at, kNumbers[pick(std::size(kNumbers))]);
        break;
      }
      default: {  // part of another seed
        const std::string& other = seeds_[pick(seeds_.size())];
        if (other.empty()) break;
        s.insert(at, other.substr(pick(other.size()), 1 + pick(256)));
        break;
      }
    }
  }

  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::vector<std::string> seeds_;
  std::vector<std::string> pieces_;
  std::size_t max_size_;
  std::mt19937_64 rng_;
};

// The number of inputs a fuzz test runs by default: fewer under the sanitizers, which are slower.
#if ZV_ASAN
inline constexpr std::uint64_t kDefaultFuzzInputs = 300;
#else
inline constexpr std::uint64_t kDefaultFuzzInputs = 2000;
#endif

// The loop of a reader's fuzz test: ZV_FUZZ_INPUTS inputs mutated from the seeds (ZV_FUZZ_SEED picks
// the run), each handed to `check` with its number while a watchdog ends the process on a hang.
template <typename Check>
void fuzz_each(std::vector<std::string> seeds, std::vector<std::string> pieces, std::size_t max_size, Check check) {
  ByteMutator mutator(std::move(seeds), std::move(pieces), env_number("ZV_FUZZ_SEED", 57), max_size);
  Watchdog watchdog(std::chrono::seconds(60));
  const std::uint64_t inputs = env_number("ZV_FUZZ_INPUTS", kDefaultFuzzInputs);
  for (std::uint64_t i = 0; i < inputs; ++i) {
    const std::string input = mutator.next();
    watchdog.start(input);
    check(input, i);
    watchdog.stop();
  }
}

}  // namespace zv::testing
