// VariableRegistry: the variable store of one program run, shared by the interpreter and its child
// contexts: globals, one stack of local scopes per thread, constants and pseudo-variables, each map
// behind its own read-write lock. Reads look at the caller's scopes before the globals; assignment
// looks at the globals first. A thread's scope stack is dropped when the thread ends.
// Each global lives in a slot of its own, with its own small lock; a slot, once created, never moves
// and is never removed, so each thread remembers the slots it found and reads them without the map's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/builtin_context.h"
#include "core/thread_id.h"
#include "core/value.h"

namespace zv::core {

using PseudoVariableReader = std::function<Value()>;
using ContextPseudoVariableReader = std::function<Value(BuiltinContext&)>;

inline std::size_t name_hash(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

// A variable name with its hash computed once, for the several map lookups of one access. The hash may
// come from where the name was stored (the syntax tree keeps it beside the upper-cased name).
struct NameKey {
  std::string_view text;
  std::size_t hash;
  explicit NameKey(std::string_view name) : text(name), hash(name_hash(name)) {}
  NameKey(std::string_view name, std::size_t precomputed) : text(name), hash(precomputed) {}
};
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  std::size_t operator()(const NameKey& k) const noexcept { return k.hash; }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const NameKey& a, std::string_view b) const noexcept { return a.text == b; }
  bool operator()(std::string_view a, const NameKey& b) const noexcept { return a == b.text; }
};
using Scope = std::unordered_map<std::string, Value, NameHash, NameEqual>;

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

namespace detail {
// A set of names that answers "certainly not present" without a lock; names are only ever added.
// Two bits per name in 8 Kbit keep false answers rare with a few hundred names.
class NameFilter {
 public:
  void add(std::size_t hash) {
    words_[index(hash)].fetch_or(bit(hash), std::memory_order_release);
    words_[index(hash >> 20)].fetch_or(bit(hash >> 20), std::memory_order_release);
  }
  bool may_contain(std::size_t hash) const {
    return (words_[index(hash)].load(std::memory_order_acquire) & bit(hash)) != 0 &&
           (words_[index(hash >> 20)].load(std::memory_order_acquire) & bit(hash >> 20)) != 0;
  }

 private:
  static constexpr std::size_t kWords = 128;
  static std::uint64_t bit(std::size_t hash) { return std::uint64_t{1} << (hash & 63); }
  static std::size_t index(std::size_t hash) { return (hash >> 6) % kWords; }
  mutable std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

// A lock for a few instructions' worth of work: spins briefly, then yields the processor.
class SpinLock {
 public:
  void lock() noexcept {
    for (unsigned spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
      while (locked_.load(std::memory_order_relaxed))
        if (++spins > 64) yield();
    }
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static void yield() noexcept;
  std::atomic<bool> locked_{false};
};

// One global variable. The name never changes; the value is read and written under `mu`.
struct GlobalSlot {
  explicit GlobalSlot(std::string n) : name(std::move(n)) {}
  const std::string name;
  mutable SpinLock mu;
  Value value;
};

// One thread's scope stack. Only the owning thread changes it, holding the lock; the owner reads it
// without locking, other threads (debugger views) hold the lock while they read.
// Scopes and bindings left by returning calls are kept in `spare_scopes` and `spare_bindings` (owner
// only, no lock) and reused by the next call, so that a call allocates nothing once the thread is warm.
struct ThreadScopes {
  mutable std::mutex mu;
  ScopeStack stack;
  std::vector<Scope> spare_scopes;
  std::vector<Scope::node_type> spare_bindings;
};
}  // namespace detail

class VariableRegistry : public std::enable_shared_from_this<VariableRegistry> {
  struct Passkey {};

 public:
  // A new, empty registry behind a shared handle (the handle lets ending threads drop their stacks).
  static std::shared_ptr<VariableRegistry> create();
  explicit VariableRegistry(Passkey);
  ~VariableRegistry();
  VariableRegistry(const VariableRegistry&) = delete;
  VariableRegistry& operator=(const VariableRegistry&) = delete;

  // The calling thread's id; creates its stack (one empty base scope) if it has none.
  ThreadId thread_key();
  void push_scope();
  // Removes and returns the innermost scope, unless only the base scope is left.
  std::optional<Scope> pop_scope();
  // Removes the innermost scope like pop_scope and keeps its storage for the next push_scope; false when
  // only the base scope is left.
  bool leave_scope();
  void set_local(const std::string& name, Value value) { set_local(NameKey(name), std::move(value)); }
  void set_local(const NameKey& key, Value value);
  bool is_local(const std::string& name);
  // Pseudo-variables first, then the caller's scopes from the innermost outwards, then the globals;
  // Integer 0 for a name bound nowhere.
  Value get(const std::string& name, BuiltinContext& context) { return get(NameKey(name), context); }
  Value get(const NameKey& key, BuiltinContext& context);
  // False (and nothing stored) when the name is a constant.
  bool assign(const std::string& name, Value value) { return assign(NameKey(name), std::move(value)); }
  bool assign(const NameKey& key, Value value);
  void define_constant(const std::string& name, Value value);
  // Replaces, in place and under one lock, the value that `get` finds for the name with what `fn` makes
  // of it, provided `assign` would store into that same binding. False, with `fn` not called, when the
  // name is a pseudo-variable, a constant or bound nowhere, or when a read and an assignment would meet
  // different bindings (a local shadowing a global); also false when `fn` declines by returning false.
  // `fn` runs under the registry's lock and must not use the registry.
  template <typename F>
  bool update_in_place(const NameKey& key, F&& fn) {
    return update_in_place_impl(
        key, [](void* f, Value& v) { return (*static_cast<std::remove_reference_t<F>*>(f))(v); },
        static_cast<void*>(&fn));
  }
  template <typename F>
  bool update_in_place(const std::string& name, F&& fn) {
    return update_in_place(NameKey(name), std::forward<F>(fn));
  }
  // Registration happens before the run; the name is upper-cased.
  void register_pseudo_variable(std::string_view name, PseudoVariableReader reader);
  void register_context_pseudo_variable(std::string_view name, ContextPseudoVariableReader reader);

  // ---- debugger views: copies; a global's own lock is only ever taken inside the globals map's ----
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
  using ThreadScopes = detail::ThreadScopes;
  using GlobalSlot = detail::GlobalSlot;
  bool update_in_place_impl(const NameKey& key, bool (*call)(void*, Value&), void* fn);
  // The global's slot; null when there is no such global. Remembered per thread after the first find.
  GlobalSlot* find_global_slot(const NameKey& key) const;
  // The global's slot, created (holding Integer 0) when missing.
  GlobalSlot& global_slot(const NameKey& key);
  // The calling thread's scopes, created on first use; cached per thread, so no lock is taken.
  ThreadScopes& own_scopes();
  // The innermost binding of the name in the caller's own scopes; null when none.
  static Value* find_own_local(ThreadScopes& own, const NameKey& key);
  // Adds a binding to `scope` (one of the caller's own), reusing a spare binding when there is one.
  static void add_own_local(ThreadScopes& own, Scope& scope, const NameKey& key, Value value);
  std::optional<Value> find_global(const NameKey& key) const;
  // The caller's own local, else the global, else Integer 0.
  Value stored_or_zero(const NameKey& key);
  // The value of a pseudo-variable that needs no calling context, if that name has one.
  std::optional<Value> read_plain_pseudo(const std::string& name) const;
  bool is_pseudo(const NameKey& key) const;
  bool is_constant(const NameKey& key) const;
  std::shared_ptr<const ThreadScopes> scopes_of(ThreadId id) const;
  static void collect_locals(const ScopeStack& stack, ThreadId thread, std::vector<VariableBinding>& out);

  const std::uint64_t serial_;            // tells this registry's cached scopes apart from another's
  mutable std::shared_mutex globals_mu_;  // guards the map; each slot has its own lock
  std::unordered_map<std::string, std::unique_ptr<GlobalSlot>, NameHash, NameEqual> globals_;
  detail::NameFilter global_filter_;
  mutable std::shared_mutex scopes_mu_;  // guards the map; each stack has its own lock
  std::unordered_map<ThreadId, std::shared_ptr<ThreadScopes>> scopes_;
  detail::NameFilter pseudo_filter_;
  detail::NameFilter constant_filter_;
  mutable std::shared_mutex plain_mu_;
  std::unordered_map<std::string, std::shared_ptr<PseudoVariableReader>> plain_;
  mutable std::shared_mutex context_mu_;
  std::unordered_map<std::string, std::shared_ptr<ContextPseudoVariableReader>> context_;
  mutable std::shared_mutex names_mu_;
  std::unordered_set<std::string, NameHash, NameEqual> pseudo_names_;
  mutable std::shared_mutex constants_mu_;
  std::unordered_set<std::string, NameHash, NameEqual> constants_;
};

// One entry per given id, in order; "current" names the asking thread. A thread without a stack gets
// depth 0 and vars 0.
std::vector<DebugThreadEntry> debug_thread_entry(const VariableRegistry& registry,
                                                 const std::vector<ThreadId>& ids, ThreadId asking);

}  // namespace zv::core
