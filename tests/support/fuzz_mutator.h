// The mutation fuzzer's corpus and mutator, shared by the parser fuzz test and the run of the mutated
// programs through the interpreter: the same seed gives the same programs in both.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace zv::testing
