/*
 * Keeps one table from name to function entry, in which a later registration of a name takes over
 * from the earlier one. Both register methods change the table, the name filter and the generation
 * under the exclusive lock, while lookups share it. A displaced entry moves to replaced_ instead
 * of being freed, so a raw pointer from find outlives the lock and the replacement. A user
 * definition registered again gets its earlier entry back from there instead of a new one.
 */
#include "builtins/function.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

namespace zv::builtins {

BuiltinFunction BuiltinFunction::make(std::string_view name, const std::vector<std::string_view>& params,
                                      BuiltinFn fn, bool variadic) {
  BuiltinFunction f;
  f.name = core::to_upper(name);
  for (auto p : params) f.params.push_back(FunctionParam{core::to_upper(p), false});
  f.fn = std::make_shared<const BuiltinFn>(std::move(fn));
  f.variadic = variadic;
  return f;
}

std::uint64_t FunctionRegistry::next_serial() {
  // Relaxed order is enough: only the uniqueness of the number matters, and no other data is
  // published through it. Counting starts at 1, so a cache can use 0 for no registry.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void FunctionRegistry::register_builtin(BuiltinFunction descriptor) {
  // Copied out first, because the descriptor is moved into the entry on the next line.
  std::string key = descriptor.name;
  auto entry = std::make_shared<const Function>(std::move(descriptor));
  {
    std::unique_lock lock(mu_);
    auto& slot = map_[key];
    if (slot) replaced_.push_back(std::move(slot));
    slot = std::move(entry);
    names_.add(core::name_hash(key));
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

namespace {
// True when `f` is a user function made from the same definition as `u`.
bool same_definition(const Function& f, const UserFunction& u) {
  // The body and keep_alive are compared by address, not by content: equal statements held in two
  // separate lists are two definitions.
  const auto* e = std::get_if<UserFunction>(&f);
  if (!e || e->body != u.body || e->name != u.name || e->line != u.line || e->column != u.column ||
      e->source_file != u.source_file || e->keep_alive != u.keep_alive ||
      e->name_numbers.symbol != u.name_numbers.symbol || e->name_numbers.hash != u.name_numbers.hash ||
      e->params.size() != u.params.size() || e->param_numbers.size() != u.param_numbers.size())
    return false;
  for (std::size_t i = 0; i < u.params.size(); ++i)
    if (e->params[i].name != u.params[i].name || e->params[i].by_ref != u.params[i].by_ref) return false;
  for (std::size_t i = 0; i < u.param_numbers.size(); ++i)
    if (e->param_numbers[i].symbol != u.param_numbers[i].symbol ||
        e->param_numbers[i].hash != u.param_numbers[i].hash)
      return false;
  return true;
}
}  // namespace

void FunctionRegistry::register_user(UserFunction entry) {
  entry.any_by_ref = std::any_of(entry.params.begin(), entry.params.end(), [](const auto& p) { return p.by_ref; });
  std::unique_lock lock(mu_);
  auto& slot = map_[entry.name];
  if (slot && same_definition(*slot, entry)) return;  // already what the name reaches
  names_.add(core::name_hash(entry.name));
  // Two definitions of one name that take turns only swap places: with A in the slot and B in
  // replaced_, registering B leaves A in replaced_, and neither container grows.
  for (std::size_t i = 0; i < replaced_.size(); ++i)
    if (same_definition(*replaced_[i], entry)) {
      // The definition's earlier entry comes back; the one it replaces is kept in its place.
      slot.swap(replaced_[i]);
      if (!replaced_[i]) replaced_.erase(replaced_.begin() + static_cast<std::ptrdiff_t>(i));
      generation_.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
  auto fn = std::make_shared<const Function>(std::move(entry));
  if (slot) replaced_.push_back(std::move(slot));
  slot = std::move(fn);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const Function> FunctionRegistry::lookup(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second;
}

const Function* FunctionRegistry::find(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second.get();
}

}  // namespace zv::builtins
