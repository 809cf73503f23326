// The read-only PURCHASE object: what a program reads of the process-wide purchase state
// (core/purchase.h) and of the product FOR PURCHASE shows.
#pragma once

#include "core/value.h"

namespace zv::core {
class BuiltinContext;
class VariableRegistry;
}  // namespace zv::core

namespace zv::interpreter {

// Enters PURCHASE as a reserved name whose every read builds a fresh object from the purchase state.
void register_purchase_object(core::VariableRegistry& variables);
// AVAILABLE, LOGGEDIN, USER$ and the current product's ID, NAME, DESCRIPTION, PRICE, PURCHASED
// (empty texts and 0 outside FOR PURCHASE or past the list's end).
core::Value build_purchase_object(core::BuiltinContext& context);

// A yes/no field of the purchase objects: 1 or 0.
core::Value purchase_flag(bool b);

}  // namespace zv::interpreter
