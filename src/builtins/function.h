// FunctionRegistry: the one namespace of everything a program calls by name during a run: the builtin
// functions and the game's own SUBs and FUNCTIONs. Names are stored and looked up exactly (upper case).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/name_filter.h"
#include "core/value.h"
// may_have's inlining hint, with util::name_tag's: removing them costs +1.4 % on update.
#include "util/inline.h"
#include "util/symbols.h"

namespace zv::syntax {
struct Statement;
}
namespace zv::builtins {

class BuiltinHost;

struct FunctionParam {
  std::string name;  // upper case
  bool by_ref = false;
};

// A builtin's body: receives the calling context and the argument values, returns the call's value and
// reports its own failures through the context's runtime-error path.
using BuiltinFn = std::function<core::Value(BuiltinHost&, std::vector<core::Value>)>;

struct BuiltinFunction {
  std::string name;
  std::vector<FunctionParam> params;
  std::shared_ptr<const BuiltinFn> fn;
  bool variadic = false;
  // Its answer depends only on its arguments and it changes nothing (the catalogue row's flag).
  bool pure = false;

  // Upper-cases the name and every parameter name.
  static BuiltinFunction make(std::string_view name, const std::vector<std::string_view>& params,
                              BuiltinFn fn, bool variadic = false);
};

// A game's SUB or FUNCTION. The body is the definition's own statement list inside the program's tree,
// which stays alive through `keep_alive`; it is shared, never copied.
struct UserFunction {
  std::string name;
  std::vector<FunctionParam> params;
  // The symbol and hash of `name` and of each parameter's name, for looking them up as variables.
  struct NameNumbers {
    Symbol symbol = kNoSymbol;
    std::size_t hash = 0;
  };
  NameNumbers name_numbers;
  std::vector<NameNumbers> param_numbers;
  bool any_by_ref = false;  // some parameter is BYREF; set by the registry
  const std::vector<syntax::Statement>* body = nullptr;
  std::shared_ptr<const void> keep_alive;
  std::shared_ptr<const std::string> source_file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

using Function = std::variant<BuiltinFunction, UserFunction>;

class FunctionRegistry {
 public:
  void register_builtin(BuiltinFunction descriptor);
  void register_user(UserFunction entry);
  // A shared copy of the entry (the lock is released before returning); null when none.
  std::shared_ptr<const Function> lookup(std::string_view name) const;
  // The entry, or null when none. An entry is kept as long as the registry, also once a later
  // registration of its name has replaced it, so the pointer may be held without a count.
  const Function* find(std::string_view name) const;
  // False when no function of the name whose core::name_hash is `hash` was ever registered; answered
  // without the lock, as a registration made before is seen.
  ZV_ALWAYS_INLINE bool may_have(std::size_t hash) const { return names_.may_contain(hash); }
  // Bumped on every registration; lets callers cache lookups.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Tells registries apart for such caches: never the same for two registries of one process.
  std::uint64_t serial() const { return serial_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Function>, Hash, std::equal_to<>> map_;
  // Entries replaced by a later registration of their name, kept for find's pointers. A definition
  // made again reuses its earlier entry, so these grow with the definitions a program holds, not
  // with how often it runs them.
  std::vector<std::shared_ptr<const Function>> replaced_;
  core::NameFilter names_;
  std::atomic<std::uint64_t> generation_{0};
  const std::uint64_t serial_ = next_serial();
  static std::uint64_t next_serial();
};

}  // namespace zv::builtins
