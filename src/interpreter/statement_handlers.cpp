/*
 * Keeps one handler per statement kind in an atomic table, filled through set_statement_handler by
 * install functions that run once per process.
 */
#include "interpreter/statement_handlers.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "syntax/ast.h"

namespace zv::interpreter {

namespace detail {
std::array<std::atomic<StatementHandler>, syntax::kStatementKindCount> g_statement_handlers{};
}  // namespace detail

void set_statement_handler(syntax::KindIndex kind, StatementHandler handler) {
  // Checked before the store, so a refused kind leaves the table unchanged.
  if (is_hot_kind(kind))
    throw std::invalid_argument(std::string("statement kind ")
                                    .append(syntax::statement_kind_name(static_cast<std::size_t>(kind)))
                                    .append(" runs in the executor and takes no handler"));
  detail::g_statement_handlers[static_cast<std::size_t>(kind)].store(handler, std::memory_order_release);
}

void install_interpreter_statements() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has installed everything; if an install throws,
  // the next call starts again.
  std::call_once(once, [] {
    install_core_statements();
    install_text_file_statements();
    install_runtime_statements();
    install_scene_statements();
    install_audio_statements();
    install_purchase_statements();
    install_net_statements();
  });
}

}  // namespace zv::interpreter
