// The keyword help that a runtime error carries is what an author copies first: every example in it
// must parse as a program of its own.
#include <gtest/gtest.h>

#include <string>

#include "core/keyword_docs.h"
#include "grammar/parse_tree.h"

namespace zv::grammar {
namespace {

TEST(KeywordHelp, EveryExampleParses) {
  int examples = 0;
  for (const core::KeywordDoc& doc : core::all_keyword_docs()) {
    for (std::string_view example : doc.examples) {
      ++examples;
      auto r = parse_program(std::string(example) + "\n");
      EXPECT_TRUE(r.ok()) << doc.name << " example:\n" << example << "\n" << (r.ok() ? "" : r.error().render());
    }
  }
  EXPECT_GT(examples, 0);
}

}  // namespace
}  // namespace zv::grammar
