// A long expression compiles (parse, tree, forms) in memory linear in its length: each shape of line is
// compiled in a child process whose address space may grow by a fixed number of bytes per source byte.
// A list line (coordinates, PRINT, DATA, call arguments) compiles up to the values a line may hold and
// past them is refused at once, in little memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "support/bounded.h"
#include "support/sanitizers.h"
#include "syntax/compile.h"

namespace zv::syntax {
namespace {

#if ZV_ASAN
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

#if ZV_ASAN
// The sanitizers check only that lists compile: a line past the limit is parsed up to it, which they
// make slow.
constexpr int kListItems[] = {20'000};
#else
constexpr int kListItems[] = {100'000, 2'000'000};
#endif

TEST(LongLine, ListsCompileUpToTheLimitAndAreRefusedPastItInLittleMemory) {
  struct ListLine {
    const char* what;
    std::function<std::string(const std::string&)> program;  // the program around the list's items
    char separator;
    int lines;  // the program's lines
  };
  const ListLine kinds[] = {
      {"a coordinate literal", [](const std::string& items) { return "x = (" + items + ")\nPRINT 1\n"; }, ',', 2},
      {"a PRINT list", [](const std::string& items) { return "PRINT " + items + "\n"; }, ';', 1},
      {"a DATA line", [](const std::string& items) { return "DATA \"d\"\n" + items + "\nEND DATA\n"; }, ',', 3},
      {"call arguments",
       [](const std::string& items) { return "FUNCTION f(a)\nRETURN a\nEND FUNCTION\nx = f(" + items + ")\n"; },
       ',', 4},
  };
  // A list within the limit takes 400 to 600 bytes an item to parse (each item's nodes and its entry in
  // the parser's memo, kept until the line ends); one past it is refused where the limit is reached,
  // its error quoting the line. Before the limit, such a line took about 1 KiB an item to its end.
  constexpr long kExtraMib = 160;
  for (const ListLine& k : kinds) {
    for (const int items : kListItems) {
      const auto run = ::zv::testing::run_bounded(
          [&] {
            std::string list = "1";
            list.reserve(static_cast<std::size_t>(items) * 2);
            for (int i = 1; i < items; ++i) (list += k.separator) += '1';
            const std::string source = k.program(list);
            list = {};
            LineMap map;
            auto file = std::make_shared<const std::string>("list.bas");
            for (int l = 1; l <= k.lines; ++l) map.push_back(LineMapEntry{file, static_cast<std::uint32_t>(l)});
            auto program = compile(source, map);
            if (items <= 100'000) return program.ok();
            return !program.ok() && program.error().stage == CompileError::Stage::Parse &&
                   program.error().message.find("more than 100,000 values") != std::string::npos &&
                   program.error().message.find("list.bas") != std::string::npos;
          },
          kExtraMib, 60);
      EXPECT_TRUE(run.finished) << k.what << " of " << items << " items (" << kExtraMib
                                << " MiB allowed): " << run.why;
    }
  }
}

}  // namespace
}  // namespace zv::syntax
