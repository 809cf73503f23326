// The statements of networked play: TIVRANET and SYNC, CALL PLAYER, CALL HOST, STOP PLAYER and STOP
// HOST, installed into the handler table. They consult the context's network state; no run of the
// player has one yet, so the first two and the stops do nothing and the calls fail.
#include "interpreter/exec_internal.h"
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"

namespace zv::interpreter {

namespace {

using syntax::Statement;
namespace stmt = syntax::stmt;

// The argument expressions of the calls are neither evaluated nor kept.
void exec_call_player(const stmt::CallPlayer& c, Interpreter& in) {
  if (NetState* net = in.net_state())
    net->call_player("join", c.id, c.sub_name);
  else
    in.raise("CALL PLAYER", "CALL PLAYER requires multiplayer mode");
}

void exec_call_host(const stmt::CallHost& c, Interpreter& in) {
  if (NetState* net = in.net_state())
    net->call_host(c.id, c.sub_name);
  else
    in.raise("CALL HOST", "CALL HOST requires multiplayer mode");
}

}  // namespace

void install_net_statements() {
  set_statement_handler(syntax::KindIndex::TivranetBlock, [](const Statement&, Interpreter&) {});
  set_statement_handler(syntax::KindIndex::Sync, [](const Statement&, Interpreter&) {});
  set_payload_handler<stmt::CallPlayer, exec_call_player>();
  set_payload_handler<stmt::CallHost, exec_call_host>();
  set_statement_handler(syntax::KindIndex::StopPlayer, [](const Statement& s, Interpreter& in) {
    if (NetState* net = in.net_state()) net->stop_player("join", s.as<stmt::StopPlayer>()->id);
  });
  set_statement_handler(syntax::KindIndex::StopHost, [](const Statement& s, Interpreter& in) {
    if (NetState* net = in.net_state()) net->stop_host(s.as<stmt::StopHost>()->id);
  });
}

}  // namespace zv::interpreter
