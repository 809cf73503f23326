// Every statement kind finds its meaning in the handler table once the player's libraries have
// installed theirs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx_statements/install.h"
#include "interpreter/statement_handlers.h"
#include "syntax/ast.h"

namespace zv::gfx_statements {
namespace {

using syntax::KindIndex;

std::vector<std::string> kinds_without_handler() {
  std::vector<std::string> missing;
  for (std::size_t k = 0; k < syntax::kStatementKindCount; ++k)
    if (!interpreter::statement_handler(static_cast<KindIndex>(k)))
      missing.emplace_back(syntax::statement_kind_name(k));
  return missing;
}

TEST(HandlerTable, EveryKindHasAHandlerAfterInstallation) {
  install_graphics();
  EXPECT_EQ(kinds_without_handler(), std::vector<std::string>{});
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
