// The statements of networked play: TIVRANET and SYNC, CALL PLAYER, CALL HOST, STOP PLAYER and STOP
// HOST, installed into the handler table. They consult the context's network state; no run of the
// player has one yet, so the first two and the stops do nothing and the calls fail.
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"
#include "syntax/audio_net_statements.h"

namespace zv::interpreter {

namespace {

using syntax::Statement;
namespace stmt = syntax::stmt;

// The argument expressions of the calls are neither evaluated nor kept.
void exec_call_player(const Statement& statement, Interpreter& in) {
  const auto& c = *statement.as<stmt::CallPlayer>();
  if (NetState* net = in.net_state())
    net->call_player("join", c.id, c.sub_name);
  else
    in.raise("CALL PLAYER", "CALL PLAYER requires multiplayer mode");
}

void exec_call_host(const Statement& statement, Interpreter& in) {
  const auto& c = *statement.as<stmt::CallHost>();
  if (NetState* net = in.net_state())
    net->call_host(c.id, c.sub_name);
  else
    in.raise("CALL HOST", "CALL HOST requires multiplayer mode");
}

void exec_stop_player(const Statement& s, Interpreter& in) {
  if (NetState* net = in.net_state()) net->stop_player("join", s.as<stmt::StopPlayer>()->id);
}

void exec_stop_host(const Statement& s, Interpreter& in) {
  if (NetState* net = in.net_state()) net->stop_host(s.as<stmt::StopHost>()->id);
}

}  // namespace

void install_net_statements() {
  // TIVRANET blocks and SYNC: nothing to do without a network state.
  set_statement_handler(syntax::KindIndex::TivranetBlock, exec_nothing);
  set_statement_handler(syntax::KindIndex::Sync, exec_nothing);
  set_statement_handler(syntax::KindIndex::CallPlayer, exec_call_player);
  set_statement_handler(syntax::KindIndex::CallHost, exec_call_host);
  set_statement_handler(syntax::KindIndex::StopPlayer, exec_stop_player);
  set_statement_handler(syntax::KindIndex::StopHost, exec_stop_host);
}

}  // namespace zv::interpreter
