// In-app purchases as a program sees them: FOR PURCHASE, the four PURCHASE statements (the read-only
// PURCHASE object is in purchase_object.h), and the reader that turns the purchase server's outcomes into the
// program's "purchase" and "login" events.
#pragma once

#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

// Runs the body once per product (the count taken once), with PURCHASE showing that product.
void exec_for_purchase(const syntax::Statement& s, Interpreter& in);

// Each sends its request to the main thread, waits for the reply, applies it to the purchase state
// and then fires the program's event. A reply saying the request went to the purchase server
// changes nothing and fires nothing: the server's outcome arrives later through the event reader.
void exec_purchase_new(const syntax::Statement& s, Interpreter& in);
void exec_purchase_restore(const syntax::Statement& s, Interpreter& in);
void exec_purchase_login(const syntax::Statement& s, Interpreter& in);
void exec_purchase_logout(const syntax::Statement& s, Interpreter& in);

// Starts the run's one reader of the system channel's event queue: the purchase server's
// PurchaseComplete fires "purchase" and its LoginComplete fires "login", with the server's outcome;
// every other event is dropped. It ends once the run's quit flag is set or the run has failed.
void start_purchase_event_reader(Interpreter& in);

}  // namespace zv::interpreter
