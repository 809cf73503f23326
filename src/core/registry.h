// VariableRegistry: the variable store of one program run, shared by the interpreter and its child
// contexts: globals, one stack of local scopes per thread, constants and pseudo-variables, each map
// behind its own read-write lock. Reads look at the caller's scopes before the globals; assignment
// looks at the globals first. A thread's scope stack is dropped when the thread ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/builtin_context.h"
#include "core/thread_id.h"
#include "core/value.h"

namespace zv::core {

using PseudoVariableReader = std::function<Value()>;
using ContextPseudoVariableReader = std::function<Value(BuiltinContext&)>;
using Scope = std::unordered_map<std::string, Value>;

// Index 0 is the base scope, the last one the innermost; never shorter than one scope.
struct ScopeStack {
  std::vector<Scope> scopes = std::vector<Scope>(1);
};

// One binding as the debugger views report it.
struct VariableBinding {
  std::string name;
  Value value;
  std::optional<ThreadId> thread;  // absent for a global
  std::uint64_t scope = 0;         // index in the thread's stack; 0 for a global
};

struct ThreadScopeSummary {
  std::vector<VariableBinding> bindings;
  ThreadId thread;
  std::uint64_t depth = 0;
  std::uint64_t vars = 0;
};

struct DebugThreadEntry {
  std::string id;    // "ThreadId(N)"
  std::string name;  // "current" or "thread-ThreadId(N)"
  std::uint64_t depth = 0;
  std::uint64_t vars = 0;
};

class VariableRegistry : public std::enable_shared_from_this<VariableRegistry> {
  struct Passkey {};

 public:
  // A new, empty registry behind a shared handle (the handle lets ending threads drop their stacks).
  static std::shared_ptr<VariableRegistry> create();
  explicit VariableRegistry(Passkey) {}
  VariableRegistry(const VariableRegistry&) = delete;
  VariableRegistry& operator=(const VariableRegistry&) = delete;

  // The calling thread's id; creates its stack (one empty base scope) if it has none.
  ThreadId thread_key();
  void push_scope();
  // Removes and returns the innermost scope, unless only the base scope is left.
  std::optional<Scope> pop_scope();
  void set_local(const std::string& name, Value value);
  bool is_local(const std::string& name);
  // Pseudo-variables first, then the caller's scopes from the innermost outwards, then the globals;
  // Integer 0 for a name bound nowhere.
  Value get(const std::string& name, BuiltinContext& context);
  // False (and nothing stored) when the name is a constant.
  bool assign(const std::string& name, Value value);
  void define_constant(const std::string& name, Value value);
  // Registration happens before the run; the name is upper-cased.
  void register_pseudo_variable(std::string_view name, PseudoVariableReader reader);
  void register_context_pseudo_variable(std::string_view name, ContextPseudoVariableReader reader);

  // ---- debugger views: copies, never holding more than one lock at a time ----
  std::vector<VariableBinding> globals_snapshot() const;
  std::vector<ThreadId> thread_keys() const;
  std::vector<VariableBinding> thread_locals(ThreadId thread) const;
  std::optional<ThreadScopeSummary> thread_scope_stats(ThreadId thread) const;
  std::vector<VariableBinding> all_variables() const;
  std::vector<VariableBinding> mutation_variables() const;
  std::vector<VariableBinding> find_everywhere(std::string_view name) const;
  std::string dump() const;
  std::vector<std::string> pseudo_variable_names() const;
  Value pseudo_variable_value(const std::string& name);
  bool is_pseudo_variable(std::string_view name) const;
  bool is_context_pseudo_variable(std::string_view name) const;

  // Drops a thread's scope stack; done automatically when a thread that used the registry ends.
  void release_thread(ThreadId thread);

 private:
  std::size_t depth_of(ThreadId id) const;
  // Walks the caller's scopes from the innermost outwards (creating the caller's stack when it has
  // none); nullopt when no scope binds the name.
  std::optional<Value> find_local_creating_stack(const std::string& name);
  std::optional<Value> find_global(const std::string& name) const;
  static void collect_locals(const ScopeStack& stack, ThreadId thread, std::vector<VariableBinding>& out);

  mutable std::shared_mutex globals_mu_;
  std::unordered_map<std::string, Value> globals_;
  mutable std::shared_mutex scopes_mu_;
  std::unordered_map<ThreadId, ScopeStack> scopes_;
  mutable std::shared_mutex plain_mu_;
  std::unordered_map<std::string, std::shared_ptr<PseudoVariableReader>> plain_;
  mutable std::shared_mutex context_mu_;
  std::unordered_map<std::string, std::shared_ptr<ContextPseudoVariableReader>> context_;
  mutable std::shared_mutex names_mu_;
  std::unordered_set<std::string> pseudo_names_;
  mutable std::shared_mutex constants_mu_;
  std::unordered_set<std::string> constants_;
};

// One entry per given id, in order; "current" names the asking thread. A thread without a stack gets
// depth 0 and vars 0.
std::vector<DebugThreadEntry> debug_thread_entry(const VariableRegistry& registry,
                                                 const std::vector<ThreadId>& ids, ThreadId asking);

}  // namespace zv::core
