#include "interpreter/statement_handlers.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include "interpreter/interpreter.h"

namespace zv::interpreter {
namespace {
constexpr std::size_t kSlots = 256;
std::array<std::atomic<StatementHandler>, kSlots> g_handlers{};
std::array<std::atomic<StatementHandler>, 4> g_free_handlers{};

void dispatch_free(const syntax::Statement& s, Interpreter& in) {
  const auto kind = static_cast<std::size_t>(s.as<syntax::stmt::Free>()->kind);
  if (kind < g_free_handlers.size()) {
    if (StatementHandler h = g_free_handlers[kind].load(std::memory_order_acquire)) return h(s, in);
  }
  in.raise("FREE", "FREE is not available yet in this player");
}
}  // namespace

void set_free_handler(syntax::FreeKind kind, StatementHandler handler) {
  g_free_handlers[static_cast<std::size_t>(kind)].store(handler, std::memory_order_release);
  set_statement_handler(syntax::KindIndex::Free, dispatch_free);
}

void set_statement_handler(syntax::KindIndex kind, StatementHandler handler) {
  g_handlers[static_cast<std::size_t>(kind)].store(handler, std::memory_order_release);
}

StatementHandler statement_handler(syntax::KindIndex kind) {
  return g_handlers[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}

}  // namespace zv::interpreter
