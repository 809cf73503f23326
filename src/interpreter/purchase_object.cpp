/*
 * Builds the PURCHASE object anew from the process-wide purchase state and the context's current
 * product index. The registered callback does this at each read, so an object the program has kept
 * does not follow later changes.
 */
#include "interpreter/purchase_object.h"

#include <cstdint>
#include <optional>
#include <string>

#include "core/builtin_context.h"
#include "core/purchase.h"
#include "core/registry.h"
#include "core/value.h"

namespace zv::interpreter {

using core::Value;

Value purchase_flag(bool b) { return Value(std::int64_t{b ? 1 : 0}); }

void register_purchase_object(core::VariableRegistry& variables) {
  variables.register_context_pseudo_variable("PURCHASE", build_purchase_object);
}

Value build_purchase_object(core::BuiltinContext& context) {
  core::Object o = core::Object::new_shared();
  o.set_field("AVAILABLE", purchase_flag(purchase::is_available()));
  o.set_field("LOGGEDIN", purchase_flag(purchase::is_logged_in()));
  o.set_field("USER$", Value(purchase::user_name().value_or("")));
  std::optional<core::ProductRecord> product;
  // The sign is tested before the cast, since -1 as std::size_t would become a huge index. With no
  // product found, the optional stays empty and the fields below become empty texts and 0.
  if (const std::int32_t index = context.purchase_index(); index >= 0)
    product = purchase::product_at(static_cast<std::size_t>(index));
  o.set_field("ID", Value(product ? product->id : std::string()));
  o.set_field("NAME", Value(product ? product->name : std::string()));
  o.set_field("DESCRIPTION", Value(product ? product->description : std::string()));
  o.set_field("PRICE", Value(product ? product->price : std::string()));
  o.set_field("PURCHASED", purchase_flag(product && product->purchased));
  return Value(std::move(o));
}

}  // namespace zv::interpreter
