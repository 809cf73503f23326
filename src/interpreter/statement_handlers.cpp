#include "interpreter/statement_handlers.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "interpreter/exec_internal.h"
#include "interpreter/interpreter.h"
#include "interpreter/runtime.h"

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

void install_interpreter_statements() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_text_file_statements();
    install_runtime_statements();
    install_audio_statements();
    install_purchase_statements();
    install_net_statements();
    // SCENE without the graphics statements: the interpreter's own resources only.
    StatementHandler none = nullptr;
    const StatementHandler scene = [](const syntax::Statement& s, Interpreter& in) {
      exec_scene_block(*s.as<syntax::stmt::Scene>(), in);
    };
    g_handlers[static_cast<std::size_t>(syntax::KindIndex::Scene)].compare_exchange_strong(none, scene);
  });
}

}  // namespace zv::interpreter
