#include "builtins/function.h"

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
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void FunctionRegistry::register_builtin(BuiltinFunction descriptor) {
  std::string key = descriptor.name;
  auto entry = std::make_shared<const Function>(std::move(descriptor));
  std::shared_ptr<const Function> old;
  {
    std::unique_lock lock(mu_);
    auto& slot = map_[key];
    old.swap(slot);
    slot = std::move(entry);
    names_.add(core::name_hash(key));
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void FunctionRegistry::register_user(UserFunction entry) {
  std::string key = entry.name;
  auto fn = std::make_shared<const Function>(std::move(entry));
  std::shared_ptr<const Function> old;
  {
    std::unique_lock lock(mu_);
    auto& slot = map_[key];
    old.swap(slot);
    slot = std::move(fn);
    names_.add(core::name_hash(key));
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
}

std::shared_ptr<const Function> FunctionRegistry::lookup(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second;
}

}  // namespace zv::builtins
