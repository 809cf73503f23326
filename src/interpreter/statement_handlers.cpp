#include "interpreter/statement_handlers.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace zv::interpreter {
namespace {
constexpr std::size_t kSlots = 256;
std::array<std::atomic<StatementHandler>, kSlots> g_handlers{};
}  // namespace

void set_statement_handler(syntax::KindIndex kind, StatementHandler handler) {
  g_handlers[static_cast<std::size_t>(kind)].store(handler, std::memory_order_release);
}

StatementHandler statement_handler(syntax::KindIndex kind) {
  return g_handlers[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}

}  // namespace zv::interpreter
