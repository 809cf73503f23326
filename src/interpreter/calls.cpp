// Calls by name: builtins, user SUBs and FUNCTIONs (arguments, BYREF binding, the result), and array
// elements or object fields written in call form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "builtins/function.h"
#include "interpreter/exec.h"
#include "interpreter/element_access.h"
#include "interpreter/exec_internal.h"
#include "interpreter/site_memo.h"
#include "interpreter/stack_guard.h"
#include "syntax/forms.h"
// Inlining hints, here and in eval.cpp: removing them costs +19 % on calls.
// Its branch hints are of the interpreter's group, measured as a whole (interpreter.h).
#include "util/inline.h"

namespace zv::interpreter {

using namespace syntax;

namespace {
constexpr const char* kUndefinedHint =
    "Define the SUB or FUNCTION above the line that calls it: it exists once the program has run past its "
    "definition. For an array, DIM it above the line that reads it: an array a SUB makes with DIM is that "
    "call's own unless the program has one of that name already.";

std::vector<std::string> param_names(const std::vector<builtins::FunctionParam>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.name);
  return out;
}

// How a call of a user function runs (call_user_as, chosen for the function once per site).
using UserCall = Value (*)(Interpreter&, const std::string&, const ExprList&, const builtins::UserFunction&);
// `fast_ways`: the run's (Interpreter::fast_ways); without them every call takes the instance of any
// count.
UserCall user_call_of(const builtins::UserFunction& u, bool fast_ways);

// What a call site's name reaches: the function (null: none) and, for a user function, the function
// itself and how its calls run.
struct SiteTarget {
  const builtins::Function* fn = nullptr;
  const builtins::UserFunction* user = nullptr;
  UserCall call = nullptr;
};

// What a call site's name reaches, remembered per thread. A site is the call's argument list, which
// lives in the tree. The registry keeps every function it has handed out as long as it lives.
constinit thread_local SiteMemo<SiteTarget> t_call_sites;

// What the name reaches, found in the registry and remembered for `site`; `hash`: the name's, when known
// (else null).
const SiteTarget& find_target(const builtins::FunctionRegistry& registry, const std::string& name,
                              const std::size_t* hash, const void* site, bool fast_ways) {
  // The generation is read before the search: a registration meanwhile makes the answer miss.
  const std::uint64_t generation = registry.generation();
  SiteTarget target;
  if (registry.may_have(hash ? *hash : name_hash(name))) {  // most element reads in call form end here
    target.fn = registry.find(name);
    if (target.fn)
      if (const auto* u = std::get_if<builtins::UserFunction>(target.fn)) {
        target.user = u;
        target.call = user_call_of(*u, fast_ways);
      }
  }
  return t_call_sites.remember(site, registry, generation, target);
}

// What the name at `site` reaches, from the thread's memory of the site when still valid.
ZV_ALWAYS_INLINE inline const SiteTarget& target_at_site(Interpreter& in, const std::string& name,
                                                         const std::size_t* hash, const void* site) {
  const builtins::FunctionRegistry& registry = in.functions();
  if (in.fast_ways())
    if (const SiteTarget* target = t_call_sites.recall(site, registry)) [[likely]]
      return *target;
  return find_target(registry, name, hash, site, in.fast_ways());
}

// The function the name at `site` reaches (null: none).
ZV_ALWAYS_INLINE inline const builtins::Function* function_at_site(Interpreter& in, const std::string& name,
                                                                       std::size_t hash, const void* site) {
  return target_at_site(in, name, &hash, site).fn;
}
}  // namespace

bool call_reaches_no_user_code(Interpreter& in, const Expr::Call& call) {
  const builtins::Function* fn = function_at_site(in, call.name, call.hash, &call.args);
  if (!fn) return true;
  const auto* b = std::get_if<builtins::BuiltinFunction>(fn);
  return b && b->pure;
}

namespace {

// `name(args)` where the name reaches no function: an element of the array the name holds, the field
// of its object, or the undefined-function error.
Value read_in_call_form(Interpreter& in, const std::string& name, const ExprList& args,
                        const core::NameKey* variable) {
  Value v = variable ? in.get_variable(*variable) : in.get_variable(name);
  if (const auto* a = v.as_array()) {
    const IndexList idx = collect_index_values(args, in);
    if (in.has_ended()) return Value(std::int64_t{0});
    return a->get(unsigned_view(idx)).value_or(Value(std::int64_t{0}));
  }
  if (const auto* o = v.as_object()) {
    auto values = collect_expression_values(args, in);
    if (in.has_ended() || values.size() != 1) return Value(std::int64_t{0});
    return o->get_field(values[0].display()).value_or(Value(std::int64_t{0}));
  }
  in.raise("FUNCTION", "Undefined function or subroutine: '" + name + "'", kUndefinedHint);
  return Value(std::int64_t{0});
}

// A call of the builtin `b`.
Value call_builtin(Interpreter& in, const builtins::BuiltinFunction& b, const ExprList& args) {
  if (!b.variadic && args.size() != b.params.size()) {
    core::wrong_argument_count_error(in, b.name, b.params.size(), args.size(), param_names(b.params));
    return Value(std::int64_t{0});
  }
  auto values = collect_expression_values(args, in);
  if (in.has_ended()) [[unlikely]]
    return Value(std::int64_t{0});  // an argument raised: the builtin is not called
  return (*b.fn)(in, std::move(values));
}

void too_deep(Interpreter& in, const std::string& name) {
  in.raise("FUNCTION",
           "Too many nested SUB and FUNCTION calls (more than " + std::to_string(kMaxCallDepth) + ") in '" +
               name + "'",
           "A SUB or FUNCTION that calls itself needs a case that stops the recursion");
}

// An argument's value: eval_expression, with the commonest number argument, a chain, sent straight to
// it; a variable and one literal (`n - 1`) made here. Where that declines (no number, an answer the
// general operator must give), the chain makes the value again, having changed nothing.
ZV_ALWAYS_INLINE inline Value argument_value(const Expr& e, Interpreter& in) {
  if (e.form != ExprForm::Arithmetic || !is_chain_shape(e.code.shape)) return eval_expression(e, in);
  if (e.code.shape == CodeShape::VariableLiteral)
    if (const FastNumber n = element_access::variable_with_literal(e.code, in)) return n.value();
  return forms::eval_chain(e, in);
}

// The value of the RETURN a body left to its call: a variable that holds a number (`RETURN n`) read where
// it is stored, anything else by eval_expression.
ZV_ALWAYS_INLINE inline Value returned_value_of(const Expr& e, Interpreter& in) {
  if (e.form == ExprForm::Variable)
    if (const FastNumber n = element_access::variable_number(e.code.first->symbol, in)) return n.value();
  return eval_expression(e, in);
}

// The values of a call's arguments, read before any parameter is bound: in place for the usual few,
// else on the heap; `kCount`, when not kAnyCount, is their number. Each is made where it stays, straight
// from its expression.
constexpr std::size_t kAnyCount = ~std::size_t{0};
template <std::size_t kCount>
class ArgumentValues {
  static constexpr std::size_t kInPlace = kCount == kAnyCount ? 4 : kCount;

 public:
  explicit ArgumentValues(std::size_t count)
      : at_(count <= kInPlace ? reinterpret_cast<Value*>(in_place_) : std::allocator<Value>().allocate(count)),
        capacity_(count) {}
  ~ArgumentValues() {
    std::destroy_n(at_, made_);
    if (capacity_ > kInPlace) std::allocator<Value>().deallocate(at_, capacity_);
  }
  ArgumentValues(const ArgumentValues&) = delete;
  ArgumentValues& operator=(const ArgumentValues&) = delete;

  // Adds the value `make()` gives, made in place.
  template <typename Make>
  ZV_ALWAYS_INLINE void add(Make&& make) {
    ::new (static_cast<void*>(at_ + made_)) Value(make());
    ++made_;
  }
  // The value to move out of place `i`.
  Value&& take(std::size_t i) { return std::move(at_[i]); }
  // Once every value was moved out: a moved-from value holds nothing to release.
  void forget_moved() { made_ = 0; }

 private:
  Value* const at_;
  const std::size_t capacity_;
  std::size_t made_ = 0;
  alignas(Value) std::byte in_place_[(kInPlace ? kInPlace : 1) * sizeof(Value)];
};

// What a call keeps for its BYREF parameters while its scope lives: the caller's variable each one given
// a variable is (an empty place for the others), which the parameter's binding points at.
struct ByRefCall {
  boost::container::small_vector<core::VariableRegistry::KeptPlace, 4> aliases;
};
struct NoByRef {};

// The result of a call of `u` whose body did not end with its last RETURN, into `result`: a RETURN's
// value, else the variable of the function's name.
ZV_NOINLINE void result_left(Interpreter& in, const builtins::UserFunction& u, Value& result) {
  result = in.end_return() ? in.take_returned_value()
                           : in.get_variable(core::NameKey(u.name, u.name_numbers.hash, u.name_numbers.symbol));
}

// The call of `u` once its arguments are read into `values`: the parameters bound in a scope of their
// own, the body run, then the result taken (RETURN's value, else the variable of the function's name)
// before the scope goes.
template <bool kByRef, std::size_t kCount>
ZV_ALWAYS_INLINE inline Value run_user_body(Interpreter& in, const builtins::UserFunction& u, std::size_t count,
                                            ArgumentValues<kCount>& values,
                                            std::conditional_t<kByRef, ByRefCall, NoByRef>& byref) {
  auto& vars = in.variables();
  // A BYREF parameter given a variable is bound as an alias of it: its reads and stores go there.
  core::detail::ThreadScopes& scopes = vars.push_scope_with(
      count, [&](std::size_t i) { return u.param_numbers[i].symbol; },
      [&](std::size_t i) -> Value&& { return values.take(i); },
      [&](std::size_t i) -> const core::VariableRegistry::KeptPlace* {
        if constexpr (kByRef) {
          return byref.aliases[i] ? &byref.aliases[i] : nullptr;
        } else {
          (void)i;
          return nullptr;
        }
      });
  values.forget_moved();
  in.push_call_of(u.name);
  // A body that ends with its last RETURN hands its value over here, without a RETURN in progress.
  const Expr* last_return = u.body ? execute_body(*u.body, in) : nullptr;
  Value result = last_return ? returned_value_of(*last_return, in) : Value();
  in.pop_call();
  if (!last_return) result_left(in, u, result);
  vars.leave_scope(scopes);
  return result;
}

// A call, by the name `name`, of the user SUB or FUNCTION `u`; `kByRef`: u.any_by_ref, so that a call
// of a function without BYREF parameters keeps nothing for them; `kCount`: the number of its
// parameters, when known here (else kAnyCount).
template <bool kByRef, std::size_t kCount = kAnyCount>
ZV_NOINLINE Value call_user_as(Interpreter& in, const std::string& name, const ExprList& args,
                                     const builtins::UserFunction& u) {
  const std::size_t count = kCount == kAnyCount ? u.params.size() : kCount;
  if (args.size() != count) [[unlikely]] {
    core::wrong_argument_count_error(in, u.name, count, args.size(), param_names(u.params));
    return Value(std::int64_t{0});
  }
  // The stack check also catches calls that each hold many nested blocks.
  if (in.call_depth() >= kMaxCallDepth || stack_nearly_full()) [[unlikely]] {
    too_deep(in, name);
    return Value(std::int64_t{0});
  }
  // Arguments are read in the caller's scope before any parameter is bound; for a BYREF parameter given
  // a variable, the binding a store of it lands on is found there too (a BYREF parameter's of the
  // caller: the variable that one is, so that a chain reaches the first caller's variable).
  ArgumentValues<kCount> values(count);
  [[maybe_unused]] std::conditional_t<kByRef, ByRefCall, NoByRef> byref;
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (kByRef) {
      const auto* var = u.params[i].by_ref ? args[i]->as<Expr::Variable>() : nullptr;
      if (var) {
        const core::NameKey key(var->name, var->hash, var->symbol);
        values.add([&] { return in.get_variable(key); });
        byref.aliases.push_back(in.variables().store_place(key));
      } else {
        values.add([&] { return argument_value(*args[i], in); });
        byref.aliases.emplace_back();
      }
    } else {
      values.add([&] { return argument_value(*args[i], in); });
    }
    if (in.has_ended()) [[unlikely]]
      return Value(std::int64_t{0});  // an argument raised: the body does not run
  }
  return run_user_body<kByRef, kCount>(in, u, count, values, byref);
}

UserCall user_call_of(const builtins::UserFunction& u, bool fast_ways) {
  // A test's run without the fast ways takes the general instance, which binds BYREF aliases.
  if (u.any_by_ref || !fast_ways) return call_user_as<true>;
  switch (u.params.size()) {  // the usual few parameters, each count with its own loops unrolled
    case 0:
      return call_user_as<false, 0>;
    case 1:
      return call_user_as<false, 1>;
    case 2:
      return call_user_as<false, 2>;
    default:
      return call_user_as<false>;
  }
}

}  // namespace

namespace {
// Whether a variable that a read of `variable` finds holds an array or a record: a builtin function's
// name that is also such a variable's (a parameter given an array, `log = SPLIT$(…)`) reads that
// variable in call form, as every other name does, never the function. A name no variable has ends at
// the registry's first look.
ZV_ALWAYS_INLINE inline bool holds_container(Interpreter& in, const core::NameKey& variable) {
  Value v;
  if (!in.variables().copy_at(variable.number(), v)) [[likely]]
    return false;
  return v.as_array() || v.as_object();
}

// A call of whatever `name` reaches at the site `args`; `read_element()` when that is no function, or a
// builtin whose name a variable holding an array or a record has too (the element read in call form).
// `variable`: the name's numbers, when known (else null).
template <typename ReadElement>
ZV_ALWAYS_INLINE inline Value call_at_site(Interpreter& in, const std::string& name,
                                           const core::NameKey* variable, const ExprList& args,
                                           ReadElement&& read_element) {
  const SiteTarget& target = target_at_site(in, name, variable ? &variable->hash : nullptr, &args);
  if (target.user) return target.call(in, name, args, *target.user);
  if (!target.fn || holds_container(in, variable ? *variable : core::NameKey(name))) return read_element();
  return call_builtin(in, std::get<builtins::BuiltinFunction>(*target.fn), args);
}

ZV_NOINLINE Value read_call_expression(Interpreter& in, const Expr::Call& call) {
  const core::NameKey variable(call.name, call.hash, call.symbol);
  return read_in_call_form(in, call.name, call.args, &variable);
}
}  // namespace

Value call_user_function(Interpreter& in, const std::string& name, const ExprList& args,
                         const core::NameKey* variable) {
  return call_at_site(in, name, variable, args, [&] { return read_in_call_form(in, name, args, variable); });
}

namespace {
ZV_NOINLINE Value call_expression_found(const Expr::Call& call, Interpreter& in) {
  const core::NameKey variable(call.name, call.hash, call.symbol);
  return call_at_site(in, call.name, &variable, call.args, [&] { return read_call_expression(in, call); });
}
}  // namespace

Value call_expression(const Expr::Call& call, Interpreter& in) {
  // A site that reached a function last time goes on to its call without a frame of its own here.
  if (const SiteTarget* target = in.fast_ways() ? t_call_sites.recall(&call.args, in.functions()) : nullptr)
      [[likely]] {
    if (target->user) return target->call(in, call.name, call.args, *target->user);
    if (target->fn && !holds_container(in, core::NameKey(call.name, call.hash, call.symbol)))
      return call_builtin(in, std::get<builtins::BuiltinFunction>(*target->fn), call.args);
  }
  return call_expression_found(call, in);
}

bool names_function_at_site(Interpreter& in, const std::string& name, std::size_t hash, const ExprList& args) {
  return function_at_site(in, name, hash, &args) != nullptr;
}

}  // namespace zv::interpreter
