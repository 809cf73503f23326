// A long expression compiles (parse, tree, forms) in memory linear in its length: each shape of line is
// compiled in a child process whose address space may grow by a fixed number of bytes per source byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/bounded.h"
#include "syntax/compile.h"

namespace zv::syntax {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTerms = 2'000;  // the sanitizers check only that the line compiles
#else
constexpr int kTerms = 100'000;
#endif

struct LineShape {
  const char* what;
  std::function<std::string(int)> term;  // the text of term i, with the operator before it
  long bytes_per_byte;                   // the address space the compile may add, per source byte
};

TEST(LongLine, CompilesInMemoryLinearInItsLength) {
  const LineShape shapes[] = {
      // Six parse nodes and an operator node per two bytes (every 1 is the same node): about 40 bytes
      // a byte are needed.
      {"a sum of ones", [](int) { return std::string("+1"); }, 60},
      {"a sum of distinct numbers", [](int i) { return "+" + std::to_string(1000 + i); }, 60},
      // Four expression nodes, eleven parse nodes and the code of a product per term: about 170.
      {"products of variables", [](int) { return std::string("+b*c"); }, 250},
  };
  for (const LineShape& s : shapes) {
    std::string source = "x = 0";
    for (int i = 0; i < kTerms; ++i) source += s.term(i);
    source += "\nPRINT x\n";
    LineMap map;
    auto file = std::make_shared<const std::string>("long.bas");
    for (std::uint32_t l = 1; l <= 2; ++l) map.push_back(LineMapEntry{file, l});
    const long extra_mib = 16 + static_cast<long>(source.size()) * s.bytes_per_byte / (1024 * 1024);
    const auto run = ::zv::testing::run_bounded(
        [&] {
          auto program = compile(source, map);
          return program.ok() && (*program)->statements.size() == 2;
        },
        extra_mib, 60);
    EXPECT_TRUE(run.finished) << s.what << " (" << source.size() << " bytes, " << extra_mib
                              << " MiB allowed): " << run.why;
  }
}

}  // namespace
}  // namespace zv::syntax
