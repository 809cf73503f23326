// VariableRegistry: the variable store of one program run, shared by the interpreter and its child
// contexts: globals, one stack of local scopes per thread, constants and pseudo-variables, each map
// behind its own read-write lock. One name is one variable at each place: reads and assignments both
// look at the caller's scopes before the globals, so an assignment stores into the binding a read of
// the name finds. A thread's scope stack is dropped when the thread ends.
// Names are found by their symbol number (core/symbols.h): each global lives in a slot of its own, with
// its own small lock, found through a table indexed by symbol that is read without a lock (a slot, once
// created, never moves and is never removed); each thread keeps, per symbol, where its innermost local
// binding of that name is, so that a local is found without searching its scopes.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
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
// Core's inlining hints (here, value.h, value_cells.h, name_filter.h): removing them costs +24 % on update.
// Core's branch hints (here, registry.cpp, value.h, value_cells.h): removing them costs +1.0 % on calls.
#include "util/inline.h"
#include "util/symbols.h"
#include "core/name_filter.h"
#include "core/thread_id.h"
#include "core/value.h"

namespace zv::core {

using PseudoVariableReader = std::function<Value()>;
using ContextPseudoVariableReader = std::function<Value(BuiltinContext&)>;

// A variable name with its hash and symbol computed once, for the several lookups of one access. Both
// may come from where the name was stored (the syntax tree keeps them beside the upper-cased name);
// without a symbol, the registry numbers the name when it needs the number.
struct NameKey {
  std::string_view text;
  std::size_t hash;
  Symbol symbol = kNoSymbol;
  explicit NameKey(std::string_view name) : text(name), hash(name_hash(name)) {}
  NameKey(std::string_view name, std::size_t precomputed) : text(name), hash(precomputed) {}
  NameKey(std::string_view name, std::size_t precomputed, Symbol sym)
      : text(name), hash(precomputed), symbol(sym) {}
  Symbol number() const { return symbol != kNoSymbol ? symbol : intern(text); }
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
// The bindings of one scope by name (what pop_scope hands back).
using Scope = std::unordered_map<std::string, Value, NameHash, NameEqual>;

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
// A lock for a few instructions' worth of work: spins briefly, then yields the processor.
class SpinLock {
 public:
  ZV_ALWAYS_INLINE void lock() noexcept {
    if (!locked_.exchange(true, std::memory_order_acquire)) [[likely]]
      return;
    lock_contended();
  }
  ZV_ALWAYS_INLINE void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  void lock_contended() noexcept {
    for (unsigned spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
      while (locked_.load(std::memory_order_relaxed))
        if (++spins > 64) yield();
    }
  }
  static void yield() noexcept;
  std::atomic<bool> locked_{false};
};

// Holds a SpinLock for a scope, unless told it need not (`take` false); made in place, where
// std::lock_guard's constructor may be left as a call.
class SpinGuard {
 public:
  ZV_ALWAYS_INLINE explicit SpinGuard(SpinLock& mu, bool take = true) noexcept : mu_(take ? &mu : nullptr) {
    if (mu_) mu_->lock();
  }
  // Holds `mu` unless it is null.
  ZV_ALWAYS_INLINE explicit SpinGuard(SpinLock* mu) noexcept : mu_(mu) {
    if (mu_) mu_->lock();
  }
  ZV_ALWAYS_INLINE ~SpinGuard() {
    if (mu_) mu_->unlock();
  }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  SpinLock* mu_;
};

// One global variable. The name never changes; the value is read and written under `mu`. Beside it, a
// number value is mirrored for readers that take no lock: `tag` holds a change count (above the low
// byte) and the value's kind (low byte), `bits` the number's 64 bits. A writer, holding `mu`, first
// marks the tag busy, then stores the bits, then the new tag with the count advanced. A reader that sees
// the same number tag before and after reading the bits has read one whole value; else it takes `mu`.
struct GlobalSlot {
  explicit GlobalSlot(std::string n) : name(std::move(n)) {}
  const std::string name;
  mutable SpinLock mu;
  Value value;
  std::atomic<std::uint64_t> tag{static_cast<std::uint64_t>(ValueKind::Integer)};
  std::atomic<std::uint64_t> bits{0};

  static constexpr std::uint64_t kBusy = 0xFF;      // a writer is between its stores
  static constexpr std::uint64_t kNotNumber = 0xFE;  // the value is read under the lock

  // Mirrors `value` after it changed; the caller holds `mu`.
  ZV_ALWAYS_INLINE void publish() noexcept {
    std::uint64_t kind = kNotNumber, payload = 0;
    if (const std::int64_t* i = value.as_integer()) {
      kind = static_cast<std::uint64_t>(ValueKind::Integer);
      payload = static_cast<std::uint64_t>(*i);
    } else if (const double* d = value.as_float()) {
      kind = static_cast<std::uint64_t>(ValueKind::Float);
      payload = std::bit_cast<std::uint64_t>(*d);
    }
    mirror(kind, payload);
  }
  // Stores the number an Integer's or (`is_float`) a Float's 64 bits give and mirrors it, its kind
  // known without looking at the value again; the caller holds `mu` and `value` holds a number.
  ZV_ALWAYS_INLINE void store_number(std::uint64_t payload, bool is_float) noexcept {
    Value next = is_float ? Value(std::bit_cast<double>(payload)) : Value(static_cast<std::int64_t>(payload));
    swap(value, next);  // the number replaced goes with `next`, with nothing to release
    mirror(static_cast<std::uint64_t>(is_float ? ValueKind::Float : ValueKind::Integer), payload);
  }
  // The writer's half of the mirror: busy, the bits, then the kind with the count advanced.
  ZV_ALWAYS_INLINE void mirror(std::uint64_t kind, std::uint64_t payload) noexcept {
    const std::uint64_t next = (tag.load(std::memory_order_relaxed) | 0xFF) + 1;
    tag.store(next | kBusy, std::memory_order_relaxed);
    bits.store(payload, std::memory_order_release);
    tag.store(next | kind, std::memory_order_release);
  }
  // The number held, read without the lock and made by `from_integer` or `from_float`; `T{}` (none)
  // when the value is of another kind or a writer is storing it at this moment. `T` is an optional or a
  // type of its own whose default is none: such a result stays in registers.
  template <typename T, typename FromInteger, typename FromFloat>
  ZV_ALWAYS_INLINE T read_number_as(FromInteger from_integer, FromFloat from_float) const noexcept {
    const std::uint64_t before = tag.load(std::memory_order_acquire);
    const std::uint64_t payload = bits.load(std::memory_order_acquire);
    if (tag.load(std::memory_order_relaxed) != before) return T{};
    switch (before & 0xFF) {
      case static_cast<std::uint64_t>(ValueKind::Integer):
        return from_integer(static_cast<std::int64_t>(payload));
      case static_cast<std::uint64_t>(ValueKind::Float):
        return from_float(std::bit_cast<double>(payload));
      default:
        return T{};
    }
  }
  // The number held as a Value.
  ZV_ALWAYS_INLINE std::optional<Value> read_number() const noexcept {
    return read_number_as<std::optional<Value>>([](std::int64_t i) { return Value(i); },
                                                [](double d) { return Value(d); });
  }
  // The value, without the lock when it is a number.
  Value read() const {
    if (auto number = read_number()) [[likely]]
      return *std::move(number);
    std::lock_guard lock(mu);
    return value;
  }
};

struct GlobalSlot;
// A binding found once and kept by its finder (a FOR loop's counter, a BYREF parameter's caller
// variable): a local of the finder's own scopes (its index there, which stays while the binding lives,
// though the list may move) or a global's slot. `scope_changes` and `changes` say whether it is still
// the binding a read of the name finds: it was when the finder's scopes' count of changes
// (`scope_changes` points at it) was `changes`; while the count stays, nothing can hide it. A place
// never found, or found no longer, points at a count that is never kept.
inline constexpr std::uint64_t kNoScopeChanges = ~std::uint64_t{0};
struct KeptPlace {
  Symbol symbol = kNoSymbol;
  std::int32_t at = -1;          // the local's index in the finder's bindings; -1 for none
  GlobalSlot* global = nullptr;  // the global, when `at` is -1
  const std::uint64_t* scope_changes = &kNoScopeChanges;
  std::uint64_t changes = 0;
  // The local's value while the count stays: the list moves only when a binding comes, which counts.
  Value* cell = nullptr;
  explicit operator bool() const { return at >= 0 || global; }
};

// One local binding: the name's symbol, the binding of the same name it hides (an index into the
// thread's bindings, -1 for none) and the value. A BYREF parameter given a variable is that variable:
// its binding's `alias` is the caller's variable's place (kept by the call while its scope lives), and
// every read and store of the name goes there (VariableRegistry::own_binding); its own value is unused.
// `constant`: a CONST inside the body made this binding, and only this binding, a constant.
struct LocalBinding {
  // Spelled out for compilers without C++20's parenthesised aggregate initialisation (emplace_back).
  LocalBinding(Symbol s, std::int32_t h, Value&& v, const KeptPlace* a = nullptr)
      : symbol(s), hidden(h), value(std::move(v)), alias(a) {}
  Symbol symbol;
  std::int32_t hidden;
  Value value;
  const KeptPlace* alias;
  bool constant = false;
};

// One thread's scope stack: the bindings of every scope in one list, outermost scope first, and where
// each scope starts in it (index 0 is the base scope, the last one the innermost; never fewer than one).
// `innermost` gives, per symbol, the index of the thread's innermost binding of that name (-1: none).
// Only the owning thread changes the stack, holding the lock; the owner reads it without locking,
// other threads (debugger views) hold the lock while they read.
struct ThreadScopes {
  mutable SpinLock mu;
  std::vector<LocalBinding> bindings;
  std::vector<std::uint32_t> scope_starts = std::vector<std::uint32_t>(1, 0);
  std::vector<std::int32_t> innermost;  // owner only
  std::vector<Value> leaving;           // owner only: values of a left scope, released after the lock
  // Owner only: counts the times a scope or a binding came or went. While it stays the same, a binding
  // found before is still where it was, and still the innermost of its name.
  std::uint64_t changes = 0;

  std::size_t depth() const { return scope_starts.size(); }
  ZV_ALWAYS_INLINE Value* find(Symbol symbol) {
    if (symbol >= innermost.size()) return nullptr;
    const std::int32_t at = innermost[symbol];
    return at < 0 ? nullptr : &bindings[static_cast<std::size_t>(at)].value;
  }
};

// The calling thread's scopes of the registry it used last (a registry's serial is never 0). The scopes
// are kept alive by the registry's own cache entry for the thread.
struct FastScopeCache {
  std::uint64_t serial = 0;
  ThreadScopes* scopes = nullptr;
};
constinit inline thread_local FastScopeCache t_fast_scope_cache{};

// What the registry knows of each name, by symbol, read without a lock: the global's slot, and whether
// the name is a pseudo-variable, a constant, or has ever been bound as a local by some thread. The
// interpreter's fast ways find a name's binding from these alone. Fixed blocks, made as symbols
// appear and never moved or removed; a slot is written under the registry's globals lock, a flag by
// whoever makes it true (a flag is never cleared).
class GlobalIndex {
 public:
  static constexpr std::uint8_t kPseudo = 1;    // a pseudo-variable: its reader answers every read
  static constexpr std::uint8_t kConstant = 2;  // a constant: an assignment is refused
  static constexpr std::uint8_t kLocal = 4;     // bound as a local at some time, by some thread
  static constexpr std::uint8_t kAlias = 8;     // bound as a BYREF parameter's alias at some time
  struct Entry {
    std::atomic<GlobalSlot*> slot{nullptr};
    std::atomic<std::uint8_t> flags{0};
  };

  GlobalIndex() = default;
  GlobalIndex(const GlobalIndex&) = delete;
  GlobalIndex& operator=(const GlobalIndex&) = delete;
  ~GlobalIndex();
  // The symbol's entry; null when its block was never needed or the symbol is beyond the index.
  ZV_ALWAYS_INLINE const Entry* entry(Symbol symbol) const {
    if (symbol >= kBlocks * kBlockSize) [[unlikely]]
      return nullptr;
    const Block* block = blocks_[symbol / kBlockSize].load(std::memory_order_acquire);
    return block ? &block->entries[symbol % kBlockSize] : nullptr;
  }
  ZV_ALWAYS_INLINE GlobalSlot* find(Symbol symbol) const {
    const Entry* e = entry(symbol);
    return e ? e->slot.load(std::memory_order_acquire) : nullptr;
  }
  // False when the symbol is beyond what the index holds (the map still finds the slot).
  bool add(Symbol symbol, GlobalSlot* slot);
  // Sets `flag` on the symbol (nothing beyond the index).
  ZV_ALWAYS_INLINE void mark(Symbol symbol, std::uint8_t flag) {
    Entry* e = make_entry(symbol);
    if (e && !(e->flags.load(std::memory_order_relaxed) & flag)) e->flags.fetch_or(flag, std::memory_order_release);
  }
  // True when the index holds every slot of the symbol, so that a miss needs no look in the map.
  static bool covers(Symbol symbol) { return symbol < kBlocks * kBlockSize; }

 private:
  static constexpr std::size_t kBlockSize = 1024;
  static constexpr std::size_t kBlocks = 4096;
  struct Block {
    std::array<Entry, kBlockSize> entries{};
  };
  // The symbol's entry, its block made when missing; null beyond the index.
  ZV_ALWAYS_INLINE Entry* make_entry(Symbol symbol) {
    if (symbol >= kBlocks * kBlockSize) [[unlikely]]
      return nullptr;
    Block* block = blocks_[symbol / kBlockSize].load(std::memory_order_acquire);
    if (!block) [[unlikely]]
      block = make_block(symbol / kBlockSize);
    return &block->entries[symbol % kBlockSize];
  }
  Block* make_block(std::size_t at);
  std::array<std::atomic<Block*>, kBlocks> blocks_{};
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

  void push_scope();
  // push_scope, then set_local of `count` bindings, all under one lock: binding i is the symbol
  // `symbol_at(i)` with the value `take_value(i)` moves out, and, when `alias_at(i)` is a place, an
  // alias of that binding (a BYREF parameter given a variable: the place, which the caller keeps while
  // the scope lives, is found by store_place before the push). Answers the calling thread's scopes, for
  // leave_scope(scopes) once the scope is done: they live as long as the thread uses the registry.
  template <typename SymbolAt, typename TakeValue, typename AliasAt>
  ZV_ALWAYS_INLINE detail::ThreadScopes& push_scope_with(std::size_t count, SymbolAt&& symbol_at,
                                                         TakeValue&& take_value, AliasAt&& alias_at) {
    ThreadScopes& own = own_scopes();
    for (std::size_t i = 0; i < count; ++i) {
      const Symbol symbol = symbol_at(i);
      if (symbol >= own.innermost.size()) [[unlikely]]
        own.innermost.resize(std::size_t{symbol} + 1, -1);
      // A name this thread binds already was marked when its binding was made.
      if (own.innermost[symbol] < 0) global_index_.mark(symbol, detail::GlobalIndex::kLocal);
      if (alias_at(i)) [[unlikely]]
        global_index_.mark(symbol, detail::GlobalIndex::kAlias);
    }
    std::int32_t* const innermost = own.innermost.data();
    detail::SpinGuard lock(own.mu, !solo());
    const auto start = static_cast<std::int32_t>(own.bindings.size());
    own.scope_starts.push_back(static_cast<std::uint32_t>(start));
    ++own.changes;
    std::int32_t at = start;
    for (std::size_t i = 0; i < count; ++i) {
      const Symbol symbol = symbol_at(i);
      const std::int32_t hidden = innermost[symbol];
      if (hidden >= start) [[unlikely]] {  // the same name twice: the later value replaces it
        detail::LocalBinding& b = own.bindings[static_cast<std::size_t>(hidden)];
        b.value = take_value(i);
        b.alias = alias_at(i);
        continue;
      }
      own.bindings.emplace_back(symbol, hidden, take_value(i), alias_at(i));
      innermost[symbol] = at++;
    }
    return own;
  }
  // Removes and returns the innermost scope, unless only the base scope is left.
  std::optional<Scope> pop_scope();
  // Removes the innermost scope like pop_scope and keeps its storage for the next push_scope; false when
  // only the base scope is left.
  bool leave_scope() {
    ThreadScopes& own = own_scopes();
    if (own.scope_starts.size() < 2) [[unlikely]]
      return false;
    leave_scope(own);
    return true;
  }
  // leave_scope of the scope that push_scope_with pushed on `own`, the calling thread's scopes it
  // answered (that scope is then the innermost).
  ZV_ALWAYS_INLINE void leave_scope(detail::ThreadScopes& own) {
    bool held = false;  // a value that is no number was left: released after the lock
    {
      detail::SpinGuard lock(own.mu, !solo());
      const std::uint32_t start = own.scope_starts.back();
      own.scope_starts.pop_back();
      ++own.changes;
      std::int32_t* const innermost = own.innermost.data();
      for (std::size_t n = own.bindings.size() - start; n > 0; --n) {
        detail::LocalBinding& b = own.bindings.back();
        innermost[b.symbol] = b.hidden;
        if (!b.value.is_number()) [[unlikely]] {
          own.leaving.push_back(std::move(b.value));
          held = true;
        }
        own.bindings.pop_back();
      }
    }
    if (held) [[unlikely]]
      own.leaving.clear();
  }
  // Stores the value into the caller's innermost scope's own binding of the name, made there when the
  // scope has none (a caller's binding of the name is hidden, not followed): a FOR counter's, a loop
  // variable's or a parameter's store inside a body. A BYREF parameter of that scope's own is followed to
  // the variable it is; false, with nothing stored, when that variable is a constant.
  bool set_local(const std::string& name, Value value) { return set_local(NameKey(name), std::move(value)); }
  bool set_local(const NameKey& key, Value value);
  bool is_local(const std::string& name);
  // Whether the caller runs at its top level (one scope: the main program outside every SUB, FUNCTION
  // and handler), where a FOR counter is the program's own variable rather than a local.
  ZV_ALWAYS_INLINE bool at_top_level() { return own_scopes().depth() == 1; }

  // ---- places kept between statements ----
  // A binding found once and kept by its finder (see detail::KeptPlace).
  using KeptPlace = detail::KeptPlace;
  // A place that is never found: where a loop's slot points while no loop keeps a place there. Nothing
  // writes to it.
  static KeptPlace* never_found() {
    static KeptPlace never;
    return &never;
  }
  // The binding a store of the name lands on now, made as an assignment makes it when the name is bound
  // nowhere (a global at the top level, else a local of the innermost scope); none for a pseudo-variable.
  KeptPlace store_place(const NameKey& key);
  // Stores into the kept binding itself, whatever a read of its name finds now; false (nothing stored)
  // when that binding is a constant's. For the thread that found it, while its scope lives.
  bool store_kept(const KeptPlace& place, Value value);
  // Whether `place` is still what a read of its name finds, and a store may go there: the one test of
  // every kept place. A local must also be in the innermost scope (a loop's counter is read and stepped
  // in the loop's own scope). Looked at again only after the scopes changed; forgotten when no longer so.
  ZV_ALWAYS_INLINE bool still_found(KeptPlace& place) {
    if (*place.scope_changes == place.changes) [[likely]]
      return true;
    return found_again(place);
  }
  // The local a place that is still_found holds; null for a global.
  ZV_ALWAYS_INLINE static Value* kept_local(const KeptPlace& place) { return place.cell; }
  // A FOR counter's value `value`, stored at the top level (`top`) as an assignment stores it, else in
  // a local of the innermost scope, the loop's own; `place` keeps where it went. While `place` is still
  // found and holds a Float only the number is rewritten (a local's by one atomic store, without the
  // lock: the debugger's views read such numbers atomically). False, with nothing stored, for a constant.
  bool store_counter(const NameKey& key, double value, bool top, KeptPlace& place);
  // The next pass of a loop: when `place` is still found and holds a Float, its number plus `step` is
  // stored back (as store_counter would) and returned; none otherwise, with nothing changed.
  ZV_ALWAYS_INLINE std::optional<double> advance_counter(KeptPlace& place, double step) {
    if (!still_found(place)) [[unlikely]]
      return std::nullopt;
    if (place.cell) {
      double* d = place.cell->as_float();
      if (!d) [[unlikely]]
        return std::nullopt;
      std::atomic_ref<double> cell(*d);
      const double next = cell.load(std::memory_order_relaxed) + step;
      cell.store(next, std::memory_order_relaxed);
      return next;
    }
    GlobalSlot* const g = place.global;
    const bool alone = solo();
    detail::SpinGuard lock(g->mu, !alone);
    double* d = g->value.as_float();
    if (!d) [[unlikely]]
      return std::nullopt;
    const double next = *d + step;
    *d = next;  // a Float stays a Float: only its number changes
    // Alone, no reader can be between the mirror's two looks, and its tag already says Float.
    if (alone)
      g->bits.store(std::bit_cast<std::uint64_t>(next), std::memory_order_relaxed);
    else
      g->mirror(static_cast<std::uint64_t>(ValueKind::Float), std::bit_cast<std::uint64_t>(next));
    return next;
  }
  // Pseudo-variables first, then the caller's scopes from the innermost outwards, then the globals;
  // Integer 0 for a name bound nowhere.
  Value get(const std::string& name, BuiltinContext& context) { return get(NameKey(name), context); }
  Value get(const NameKey& key, BuiltinContext& context) {
    if (pseudo_filter_.may_contain(key.hash)) [[unlikely]]
      return get_maybe_pseudo(key, context);
    return stored_or_zero(key);
  }
  // Whether one thread alone uses the registry. A run's first context makes its registry solo before it
  // starts and shares it before it forks a context that another thread will run (the child is made
  // and started only after). While solo, the fast ways below skip the locks of globals and of the
  // caller's own scopes, which only another thread could hold. Once shared, a registry stays shared.
  void set_solo() { solo_.store(true); }
  void share() { solo_.store(false); }
  ZV_ALWAYS_INLINE bool solo() const { return solo_.load(std::memory_order_relaxed); }

  // ---- the interpreter's fast ways: a name found by its symbol alone (names bound once) ----
  // Each answers none or false, having done nothing, when the operation by name above must decide: a
  // pseudo-variable, a name bound nowhere, a symbol beyond the index, a value of another kind.

  // Where the name's value is, for a read and for a store alike: the caller's own innermost local (with
  // the scopes it is in, whose lock a store takes), else the global's slot; both null where the
  // operation by name decides, a pseudo-variable among them and, for a store (`kStore`), a constant.
  // A name no thread ever bound as a local goes straight to its global.
  struct Place {
    Value* local = nullptr;
    detail::GlobalSlot* global = nullptr;
    detail::ThreadScopes* own = nullptr;  // the scopes `local` is in
  };
  template <bool kStore = false>
  ZV_ALWAYS_INLINE Place place_of(Symbol symbol) {
    const detail::GlobalIndex::Entry* e = global_index_.entry(symbol);
    if (!e) [[unlikely]]
      return {};
    const std::uint8_t flags = e->flags.load(std::memory_order_relaxed);
    constexpr std::uint8_t kDeclined =
        kStore ? detail::GlobalIndex::kPseudo | detail::GlobalIndex::kConstant : detail::GlobalIndex::kPseudo;
    if (flags & (kDeclined | detail::GlobalIndex::kAlias)) [[unlikely]] {
      if (flags & kDeclined) return {};
      return aliased_place_of<kStore>(symbol, e);
    }
    if (flags & detail::GlobalIndex::kLocal) {
      ThreadScopes& own = own_scopes();
      if (Value* local = own.find(symbol)) return {local, nullptr, &own};
    }
    return {nullptr, e->slot.load(std::memory_order_acquire), nullptr};
  }
  // place_of of a name that some thread bound as a BYREF parameter's alias at some time: an alias
  // among the caller's own locals is followed for a read; a store declines it, as it declines a
  // constant, and the store by name (assign and its kin) follows it.
  template <bool kStore>
  ZV_NOINLINE Place aliased_place_of(Symbol symbol, const detail::GlobalIndex::Entry* e) {
    detail::ThreadScopes& own = own_scopes();
    bool aliased = false;
    if (const Place p = own_binding(own, symbol, &aliased); p.local || p.global) {
      if (kStore && aliased) return {};
      return p;
    }
    return {nullptr, e->slot.load(std::memory_order_acquire), nullptr};
  }
  // The binding a read of the name finds among the caller's own locals, a BYREF parameter's alias
  // followed to the variable it is (`aliased` set true then, when given): the only place an alias is
  // followed. Both null when the caller binds no local of that name.
  ZV_ALWAYS_INLINE static Place own_binding(detail::ThreadScopes& own, Symbol symbol, bool* aliased = nullptr) {
    if (symbol >= own.innermost.size()) return {};
    const std::int32_t at = own.innermost[symbol];
    if (at < 0) return {};
    detail::LocalBinding& b = own.bindings[static_cast<std::size_t>(at)];
    if (b.alias) [[unlikely]] {
      if (aliased) *aliased = true;
      if (b.alias->at >= 0) return {&own.bindings[static_cast<std::size_t>(b.alias->at)].value, nullptr, &own};
      return {nullptr, b.alias->global, nullptr};
    }
    return {&b.value, nullptr, &own};
  }
  // The number a read of the name gives, read where it is stored (a global's without its lock) and made
  // by `from_integer` or `from_float`; `T{}` (none) otherwise, as read_number_as.
  template <typename T, typename FromInteger, typename FromFloat>
  ZV_ALWAYS_INLINE T number_at_as(Symbol symbol, FromInteger from_integer, FromFloat from_float) {
    const Place p = place_of(symbol);
    if (p.local) {
      if (const std::int64_t* i = p.local->as_integer()) return from_integer(*i);
      if (const double* d = p.local->as_float()) return from_float(*d);
      return T{};
    }
    if (p.global) [[likely]]
      return p.global->read_number_as<T>(from_integer, from_float);
    return T{};
  }
  // get() of a name that is no pseudo-variable, copied into `out`; false where the read by name decides.
  ZV_ALWAYS_INLINE bool copy_at(Symbol symbol, Value& out) {
    const Place p = place_of(symbol);
    if (p.local) {
      out = *p.local;
      return true;
    }
    if (!p.global) [[unlikely]]
      return false;
    out = p.global->read();
    return true;
  }
  // Runs `fn` on the value that a read of the name finds stored, in place, without copying it: the
  // caller's own local as it is, a global under the global's lock. `fn` is also told whether the caller
  // holds the binding for itself while `fn` runs: true for a global (its lock is held, and other threads
  // reach a stored value other than a number only under that lock), false for the caller's own local
  // (another thread's debugger view may copy it meanwhile). `fn` must be brief, must not use the registry
  // and must not wait for another lock. False, with `fn` not called, where the read by name decides.
  template <typename F>
  ZV_ALWAYS_INLINE bool visit_held_at(Symbol symbol, F&& fn) {
    const Place p = place_of(symbol);
    const Value* v = p.local;
    detail::SpinLock* mu = nullptr;  // `fn` is made once, for a local and a global alike
    if (!v) {
      if (!p.global) [[unlikely]]
        return false;
      v = &p.global->value;
      if (!solo()) mu = &p.global->mu;
    }
    detail::SpinGuard lock(mu);
    fn(*v, p.local == nullptr);
    return true;
  }
  // assign() of the number an Integer's or (`is_float`) a Float's 64 bits give into a binding that exists
  // and holds a number, made in place without a Value made first (an old value of another kind is
  // assign's to release).
  ZV_ALWAYS_INLINE bool assign_number_bits_at(Symbol symbol, std::uint64_t payload, bool is_float) {
    const Place b = place_of<true>(symbol);
    if (b.global) [[likely]] {
      detail::SpinGuard lock(b.global->mu, !solo());
      if (!b.global->value.is_number()) return false;
      b.global->store_number(payload, is_float);
      return true;
    }
    if (!b.local || !b.local->is_number()) return false;
    detail::SpinGuard lock(b.own->mu, !solo());
    Value next = is_float ? Value(std::bit_cast<double>(payload)) : Value(static_cast<std::int64_t>(payload));
    swap(*b.local, next);
    return true;
  }

  // update_in_place by symbol, of a number: `fn` is given the number the binding holds and replaces it
  // with another number, or returns false to decline. False, with `fn` not called, where
  // update_in_place would decline and also when the binding holds no number.
  template <typename F>
  ZV_ALWAYS_INLINE bool update_number_at(Symbol symbol, F&& fn) {
    const Place b = place_of<true>(symbol);
    if (b.global) [[likely]] {
      detail::SpinGuard lock(b.global->mu, !solo());
      if (!b.global->value.is_number() || !fn(b.global->value)) return false;
      b.global->publish();
      return true;
    }
    if (!b.local || !b.local->is_number()) return false;
    detail::SpinGuard lock(b.own->mu, !solo());
    return fn(*b.local);
  }

  // False (and nothing stored) when the name is a constant.
  bool assign(const std::string& name, Value value) { return assign(NameKey(name), std::move(value)); }
  // The name of the variable a store of the name lands on: its own, or, for a BYREF parameter given a
  // variable, that variable's (which a refused store names).
  std::string_view stored_name(const NameKey& key) {
    const KeptPlace* alias = own_alias(own_scopes(), key.number());
    return alias ? std::string_view(symbol_name(alias->symbol)) : key.text;
  }
  bool assign(const NameKey& key, Value value);
  void define_constant(const std::string& name, Value value);
  // Replaces, in place and under one lock, the value that `get` finds for the name (the binding `assign`
  // stores into) with what `fn` makes of it. False, with `fn` not called, when the name is a
  // pseudo-variable, a constant or bound nowhere; also false when `fn` declines by returning false.
  // `fn` runs under the registry's lock and must not use the registry.
  template <typename F>
  bool update_in_place(const NameKey& key, F&& fn) {
    // The usual case here, without a call through a pointer: a global that no local hides and that
    // no filter takes for a pseudo-variable or a constant.
    if (!pseudo_filter_.may_contain(key.hash) && !constant_filter_.may_contain(key.hash)) [[likely]] {
      const Symbol symbol = key.number();
      GlobalSlot* slot = global_index_.find(symbol);
      if (slot && !own_scopes().find(symbol)) [[likely]] {
        detail::SpinGuard lock(slot->mu, !solo());
        const Republish republish{*slot};
        return fn(slot->value);
      }
    }
    return update_in_place_impl(
        key, [](void* f, Value& v) { return (*static_cast<std::remove_reference_t<F>*>(f))(v); },
        static_cast<void*>(&fn));
  }
  template <typename F>
  bool update_in_place(const std::string& name, F&& fn) {
    return update_in_place(NameKey(name), std::forward<F>(fn));
  }
  // True when the name is a pseudo-variable (its reads answer from elsewhere).
  ZV_ALWAYS_INLINE bool is_pseudo(const NameKey& key) const {
    if (!pseudo_filter_.may_contain(key.hash)) [[likely]]
      return false;
    return is_listed_pseudo(key);
  }
  // Registration happens before the run; the name is upper-cased.
  void register_pseudo_variable(std::string_view name, PseudoVariableReader reader);
  void register_context_pseudo_variable(std::string_view name, ContextPseudoVariableReader reader);
  // Every pseudo-variable's name, plain and context ones alike (pseudo_variable_names below lists only
  // the plain ones), in no particular order.
  std::vector<std::string> all_pseudo_variable_names() const;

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
  // Mirrors a global's value once an update is done, also when the update throws after changing it.
  struct Republish {
    GlobalSlot& slot;
    ZV_ALWAYS_INLINE ~Republish() { slot.publish(); }
  };
  // The global's slot; null when there is no such global.
  GlobalSlot* find_global_slot(const NameKey& key) const {
    const Symbol symbol = key.number();
    if (GlobalSlot* slot = global_index_.find(symbol)) [[likely]]
      return slot;
    if (detail::GlobalIndex::covers(symbol)) return nullptr;  // a slot is indexed as it is made
    return find_unindexed_global_slot(key);
  }
  GlobalSlot* find_unindexed_global_slot(const NameKey& key) const;
  // The global's slot, created (holding Integer 0) when missing.
  GlobalSlot& global_slot(const NameKey& key);
  // The calling thread's scopes, created on first use; cached per thread, so no lock is taken.
  ZV_ALWAYS_INLINE ThreadScopes& own_scopes() {
    const detail::FastScopeCache& cache = detail::t_fast_scope_cache;
    if (cache.serial == serial_) [[likely]]
      return *cache.scopes;
    return find_own_scopes();
  }
  ThreadScopes& find_own_scopes();
  // still_found once the scopes changed: the place is looked at again, then remembered for the scopes as
  // they are now, or forgotten.
  bool found_again(KeptPlace& place);
  // `place` as the binding a read of `symbol` finds now in `own`, remembered for the scopes as they are.
  static void keep_found(ThreadScopes& own, Symbol symbol, KeptPlace& place);
  Value get_maybe_pseudo(const NameKey& key, BuiltinContext& context);
  Value stored_global_or_zero(const NameKey& key);
  // The caller's variable that the caller's innermost binding of the name is an alias of; null when
  // that binding is no alias, or there is none.
  static const KeptPlace* own_alias(ThreadScopes& own, Symbol symbol) {
    if (symbol >= own.innermost.size() || own.innermost[symbol] < 0) return nullptr;
    return own.bindings[static_cast<std::size_t>(own.innermost[symbol])].alias;
  }
  // The innermost binding of the name in the caller's own scopes, an alias itself (not followed); null
  // when none.
  static const detail::LocalBinding* own_local_binding(ThreadScopes& own, Symbol symbol) {
    if (symbol >= own.innermost.size() || own.innermost[symbol] < 0) return nullptr;
    return &own.bindings[static_cast<std::size_t>(own.innermost[symbol])];
  }
  // The binding of the name that the caller's innermost scope holds itself (a caller's binding of the
  // name is no binding of this scope); null when it holds none.
  static detail::LocalBinding* innermost_scope_binding(ThreadScopes& own, Symbol symbol) {
    if (symbol >= own.innermost.size()) return nullptr;
    const std::int32_t at = own.innermost[symbol];
    if (at < 0 || static_cast<std::uint32_t>(at) < own.scope_starts.back()) return nullptr;
    return &own.bindings[static_cast<std::size_t>(at)];
  }
  // The innermost binding of the name in the caller's own scopes; null when none.
  static Value* find_own_local(ThreadScopes& own, const NameKey& key) { return own.find(key.number()); }
  // Adds a binding of the name to the caller's innermost scope.
  void add_own_local(ThreadScopes& own, Symbol symbol, Value value);
  std::optional<Value> find_global(const NameKey& key) const;
  // The caller's own local, else the global, else Integer 0.
  Value stored_or_zero(const NameKey& key) {
    const Symbol symbol = key.number();
    if (const Place own = own_binding(own_scopes(), symbol); own.local) {
      return *own.local;
    } else if (own.global) [[unlikely]] {
      return own.global->read();
    }
    if (GlobalSlot* slot = global_index_.find(symbol)) [[likely]]
      return slot->read();
    return stored_global_or_zero(key);
  }
  // The value of a pseudo-variable that needs no calling context, if that name has one.
  std::optional<Value> read_plain_pseudo(const std::string& name) const;
  bool is_constant(const NameKey& key) const {
    if (!constant_filter_.may_contain(key.hash)) [[likely]]
      return false;
    return is_listed_constant(key);
  }
  // Whether a store of a constant's name onto that binding is refused: onto a global when a CONST at
  // the top level made it; onto a local (`local`, not null) only when a CONST inside that very call
  // made that binding, since a parameter or a local of a call hides a program's constant as it hides
  // any global, and a CONST of one call is no other call's.
  bool refuses_constant_store(const NameKey& key, const detail::LocalBinding* local) const;
  // The same for a kept place of this thread's, told by its symbol: its name is looked up only when
  // CONST has made it a constant somewhere.
  bool refuses_kept_store(const KeptPlace& place);
  // The exact answers behind the filters.
  bool is_listed_pseudo(const NameKey& key) const;
  bool is_listed_constant(const NameKey& key) const;
  // A thread's scopes, for the debugger's views (which read a loop's counter atomically in place).
  std::shared_ptr<ThreadScopes> scopes_of(ThreadId id) const;
  static void collect_locals(ThreadScopes& scopes, ThreadId thread, std::vector<VariableBinding>& out);

  const std::uint64_t serial_;            // tells this registry's cached scopes apart from another's
  std::atomic<bool> solo_{false};         // see set_solo
  mutable std::shared_mutex globals_mu_;  // guards the map; each slot has its own lock
  std::unordered_map<std::string, std::unique_ptr<GlobalSlot>, NameHash, NameEqual> globals_;
  detail::GlobalIndex global_index_;
  mutable std::shared_mutex scopes_mu_;  // guards the map; each stack has its own lock
  std::unordered_map<ThreadId, std::shared_ptr<ThreadScopes>> scopes_;
  NameFilter pseudo_filter_;
  NameFilter constant_filter_;
  mutable std::shared_mutex plain_mu_;
  std::unordered_map<std::string, std::shared_ptr<PseudoVariableReader>> plain_;
  mutable std::shared_mutex context_mu_;
  std::unordered_map<std::string, std::shared_ptr<ContextPseudoVariableReader>> context_;
  mutable std::shared_mutex names_mu_;
  std::unordered_set<std::string, NameHash, NameEqual> pseudo_names_;
  mutable std::shared_mutex constants_mu_;
  // Every name CONST made constant, and whether a CONST at the top level made the global one (a CONST
  // inside a body marks its own binding, LocalBinding::constant).
  std::unordered_map<std::string, bool, NameHash, NameEqual> constants_;
};

// One entry per given id, in order; "current" names the asking thread. A thread without a stack gets
// depth 0 and vars 0.
std::vector<DebugThreadEntry> debug_thread_entry(const VariableRegistry& registry,
                                                 const std::vector<ThreadId>& ids, ThreadId asking);

}  // namespace zv::core
