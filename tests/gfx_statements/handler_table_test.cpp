// Every statement kind finds its meaning in the handler table once the player's libraries have
// installed theirs.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx_statements/install.h"
#include "interpreter/statement_handlers.h"
#include "syntax/ast.h"

namespace zv::gfx_statements {
namespace {

using syntax::KindIndex;

// Kinds that would not run: neither hot (run by the executor itself) nor given a handler; and hot
// kinds that were given one anyway (a row that could never be reached).
std::vector<std::string> kinds_that_would_not_run() {
  std::vector<std::string> wrong;
  for (std::size_t k = 0; k < syntax::kStatementKindCount; ++k) {
    const auto kind = static_cast<KindIndex>(k);
    const bool installed = interpreter::statement_handler(kind) != nullptr;
    if (installed == interpreter::is_hot_kind(kind)) wrong.emplace_back(syntax::statement_kind_name(k));
  }
  return wrong;
}

TEST(HandlerTable, EveryKindIsInstalledOrHot) {
  install_graphics();
  EXPECT_EQ(kinds_that_would_not_run(), std::vector<std::string>{});
}

TEST(HandlerTable, InstallingAHotKindIsRefused) {
  install_graphics();
  for (const KindIndex hot : interpreter::kHotKinds) {
    EXPECT_THROW(interpreter::set_statement_handler(hot, interpreter::not_available), std::invalid_argument)
        << syntax::statement_kind_name(static_cast<std::size_t>(hot));
    EXPECT_EQ(interpreter::statement_handler(hot), nullptr);
  }
}

TEST(HandlerTable, InstallingTwiceKeepsTheGraphicsHandlers) {
  install_graphics();
  const auto scene = interpreter::statement_handler(KindIndex::Scene);
  const auto free = interpreter::statement_handler(KindIndex::Free);
  interpreter::install_interpreter_statements();  // as a later interpreter does
  EXPECT_EQ(interpreter::statement_handler(KindIndex::Scene), scene);
  EXPECT_EQ(interpreter::statement_handler(KindIndex::Free), free);
}

}  // namespace
}  // namespace zv::gfx_statements
