/*
 * Stores the program's variables: globals in slots with a lock each, shared by all threads, and
 * locals in one stack per thread. A stack is a flat list of bindings; scope_starts tells where
 * each scope begins and innermost gives the latest binding of a symbol. An assignment goes to the
 * caller's variable for a BYREF parameter, else to the innermost local, else to an existing
 * global; a new name becomes a local inside a call and a global at base depth. Kept places skip
 * that search while the stack's change counter stands still. The debugger views work on copies.
 */
#include "core/registry.h"

#include <mutex>
#include <thread>

#include "core/value_strings.h"

namespace zv::core {

using detail::cat;

namespace {

// Drops the ending thread's scope stack from every registry it used that still exists, so that stacks
// of finished threads neither pile up nor linger.
struct ThreadStackReleaser {
  // Weak, so that a thread which once used a registry does not keep it alive.
  std::vector<std::weak_ptr<VariableRegistry>> registries;

  // Expired entries go first, so a long-lived thread that meets many short-lived registries does
  // not collect dead ones.
  void add(std::weak_ptr<VariableRegistry> registry) {
    std::erase_if(registries, [](const std::weak_ptr<VariableRegistry>& w) { return w.expired(); });
    registries.push_back(std::move(registry));
  }
  ~ThreadStackReleaser() {
    ThreadId id = ThreadId::current();
    for (auto& weak : registries)
      if (auto registry = weak.lock()) registry->release_thread(id);
  }
};

// Built on a thread's first call, which comes from find_own_scopes when it has inserted a new
// stack; the destructor then runs as that thread ends.
ThreadStackReleaser& releaser() {
  thread_local ThreadStackReleaser r;
  return r;
}

// The calling thread's scopes of the registry it used last.
struct ScopeCache {
  // Zero matches no registry, as the numbers start at 1.
  std::uint64_t serial = 0;
  // A share of its own, so the stack outlives its entry in scopes_ while this cache still points
  // to it.
  std::shared_ptr<detail::ThreadScopes> scopes;
};
thread_local ScopeCache t_scope_cache;

// Caches compare this number and not the registry's address: an address can be used again after a
// registry dies, and a stale entry would then match the new one.
std::atomic<std::uint64_t> g_next_serial{1};

}  // namespace

void detail::SpinLock::yield() noexcept { std::this_thread::yield(); }

detail::GlobalIndex::~GlobalIndex() {
  for (auto& block : blocks_) delete block.load(std::memory_order_relaxed);
}

// Several threads may build the same block at once. One exchange wins; the others get the winner's
// pointer in `expected` and their own block is freed by its unique_ptr.
detail::GlobalIndex::Block* detail::GlobalIndex::make_block(std::size_t at) {
  auto fresh = std::make_unique<Block>();
  Block* expected = nullptr;
  if (blocks_[at].compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
    return fresh.release();
  return expected;  // another thread's block came first
}

// False means the index has no entry for the symbol; the slot is then reached through the globals_
// map. The release store publishes a finished slot to a thread that loads the pointer with
// acquire.
bool detail::GlobalIndex::add(Symbol symbol, GlobalSlot* slot) {
  Entry* e = make_entry(symbol);
  if (!e) return false;
  e->slot.store(slot, std::memory_order_release);
  return true;
}

// The registry has to be owned by a shared_ptr, because find_own_scopes hands weak_from_this() to
// the thread's releaser.
std::shared_ptr<VariableRegistry> VariableRegistry::create() {
  return std::make_shared<VariableRegistry>(Passkey{});
}

VariableRegistry::VariableRegistry(Passkey)
    : serial_(g_next_serial.fetch_add(1, std::memory_order_relaxed)) {}

// Clears the caches of the destroying thread only. Entries in other threads may stay behind, but
// they hold a number that no later registry receives.
VariableRegistry::~VariableRegistry() {
  if (t_scope_cache.serial == serial_) t_scope_cache = ScopeCache{};
  if (detail::t_fast_scope_cache.serial == serial_) detail::t_fast_scope_cache = {};
}

// Finds the calling thread's stack in three steps: the thread's cache, then the map under a shared
// lock, then an insertion under the exclusive lock. Each way out refills the fast cache, which
// holds a plain pointer and relies on t_scope_cache to keep the stack alive.
detail::ThreadScopes& VariableRegistry::find_own_scopes() {
  ScopeCache& cache = t_scope_cache;
  if (cache.serial == serial_) {
    detail::t_fast_scope_cache = {serial_, cache.scopes.get()};
    return *cache.scopes;
  }
  ThreadId id = ThreadId::current();
  std::shared_ptr<ThreadScopes> scopes;
  {
    std::shared_lock lock(scopes_mu_);
    if (auto it = scopes_.find(id); it != scopes_.end()) scopes = it->second;
  }
  if (!scopes) {
    bool inserted = false;
    {
      std::unique_lock lock(scopes_mu_);
      auto [it, fresh] = scopes_.try_emplace(id);
      if (fresh) it->second = std::make_shared<ThreadScopes>();
      inserted = fresh;
      scopes = it->second;
    }
    // Only an insertion registers the thread, so one that switches to another registry and back is
    // not listed twice.
    if (inserted) releaser().add(weak_from_this());
  }
  cache.serial = serial_;
  cache.scopes = std::move(scopes);
  detail::t_fast_scope_cache = {serial_, cache.scopes.get()};
  return *cache.scopes;
}

void VariableRegistry::release_thread(ThreadId thread) {
  // Takes the stack out of the map first, so that destroying its values does not hold up other
  // threads waiting for scopes_mu_.
  std::shared_ptr<ThreadScopes> gone;  // released after the lock
  {
    std::unique_lock lock(scopes_mu_);
    auto it = scopes_.find(thread);
    if (it == scopes_.end()) return;
    gone = std::move(it->second);
    scopes_.erase(it);
  }
  // If the calling thread releases itself, its caches must go too; otherwise it would go on
  // writing to a stack that is no longer in the map and that the debugger views cannot find.
  if (thread == ThreadId::current() && t_scope_cache.serial == serial_) {
    t_scope_cache = ScopeCache{};
    detail::t_fast_scope_cache = {};
  }
}

// Returns a share and not a reference, so the caller can go on reading the stack after its thread
// has ended.
std::shared_ptr<detail::ThreadScopes> VariableRegistry::scopes_of(ThreadId id) const {
  std::shared_lock lock(scopes_mu_);
  auto it = scopes_.find(id);
  return it == scopes_.end() ? nullptr : it->second;
}

void VariableRegistry::push_scope() {
  ThreadScopes& own = own_scopes();
  std::lock_guard lock(own.mu);
  // The new scope starts empty at the end of the list: with 5 bindings its start is 5, and the
  // next local added becomes its first.
  own.scope_starts.push_back(static_cast<std::uint32_t>(own.bindings.size()));
  ++own.changes;
}

// Copies the innermost scope's values before leaving it. With starts {0, 3} and 5 bindings,
// bindings 3 and 4 are returned.
std::optional<Scope> VariableRegistry::pop_scope() {
  ThreadScopes& own = own_scopes();
  Scope out;
  {
    std::lock_guard lock(own.mu);
    // The base scope is never popped; with that one alone the answer is nothing.
    if (own.scope_starts.size() < 2) return std::nullopt;
    for (std::size_t i = own.scope_starts.back(); i < own.bindings.size(); ++i)
      out.emplace(symbol_name(own.bindings[i].symbol), own.bindings[i].value);
  }
  (void)leave_scope();
  return out;
}

// Adds a binding to the innermost scope even if an outer one has the same name. The new binding
// records the index of the one it hides, or -1: with X at 2 and a new X at 5, binding 5 records 2
// and innermost[X] becomes 5.
void VariableRegistry::add_own_local(ThreadScopes& own, Symbol symbol, Value value) {
  global_index_.mark(symbol, detail::GlobalIndex::kLocal);
  // This table grows outside own.mu, which collect_locals can bear because it reads the bindings
  // and scope starts but not innermost.
  if (symbol >= own.innermost.size()) own.innermost.resize(std::size_t{symbol} + 1, -1);
  const auto at = static_cast<std::int32_t>(own.bindings.size());
  std::lock_guard lock(own.mu);
  own.bindings.push_back(detail::LocalBinding{symbol, own.innermost[symbol], std::move(value)});
  own.innermost[symbol] = at;
  // The push may have moved the whole list, so kept cell addresses must be looked at again.
  ++own.changes;
}

// Looks in the innermost scope alone: a local of the same name in a calling scope is hidden by a
// new binding and keeps its value.
bool VariableRegistry::set_local(const NameKey& key, Value value) {
  ThreadScopes& own = own_scopes();
  const Symbol symbol = key.number();
  if (detail::LocalBinding* b = innermost_scope_binding(own, symbol)) {
    if (b->alias) [[unlikely]]
      return store_kept(*b->alias, std::move(value));  // a BYREF parameter: the caller's variable
    std::unique_lock lock(own.mu);
    std::swap(b->value, value);  // the old value is released after the lock
    return true;
  }
  add_own_local(own, symbol, std::move(value));
  return true;
}

// Ties the place to the present state of the stack. The cell is a raw address inside the bindings
// vector, good until the list changes; the index in `at` survives a move of the vector, which is
// why the cell is worked out again here.
void VariableRegistry::keep_found(ThreadScopes& own, Symbol symbol, KeptPlace& place) {
  place.symbol = symbol;
  place.scope_changes = &own.changes;
  place.changes = own.changes;
  place.cell = place.at >= 0 ? &own.bindings[static_cast<std::size_t>(place.at)].value : nullptr;
}

// Checks a place after the stack has changed. A local must still be the innermost binding of its
// symbol and lie in the innermost scope: with at = 2 and a scope now starting at 3, a call has
// been entered and the place does not count. On success the cell and counter are refreshed.
bool VariableRegistry::found_again(KeptPlace& place) {
  ThreadScopes& own = own_scopes();
  const Symbol symbol = place.symbol;
  const std::int32_t innermost = symbol < own.innermost.size() ? own.innermost[symbol] : -1;
  bool found;
  if (place.at >= 0) {
    found = innermost == place.at && static_cast<std::uint32_t>(place.at) >= own.scope_starts.back();
  } else {
    // A global, while no local hides it and no CONST made it a constant since.
    const detail::GlobalIndex::Entry* e = global_index_.entry(symbol);
    found = place.global && innermost < 0 &&
            !(e && (e->flags.load(std::memory_order_relaxed) & detail::GlobalIndex::kConstant));
  }
  if (!found) {
    // Detaches the place from this thread's counter, and skips the write when that is already
    // done.
    if (place.scope_changes != &detail::kNoScopeChanges) place.scope_changes = &detail::kNoScopeChanges;
    return false;
  }
  keep_found(own, symbol, place);
  return true;
}

// Finds where a store to the name would go and creates the variable, holding zero, if there is
// none yet, so the caller has a place to keep. A pseudo variable gives an empty place. Constants
// are not checked here; store_kept does that on each store.
VariableRegistry::KeptPlace VariableRegistry::store_place(const NameKey& key) {
  if (is_pseudo(key)) return {};
  ThreadScopes& own = own_scopes();
  const Symbol symbol = key.number();
  KeptPlace place;
  if (const KeptPlace* alias = own_alias(own, symbol)) {
    return *alias;  // a BYREF parameter: the caller's variable it is, as that call found it
  } else if (own.find(symbol)) {
    place.at = own.innermost[symbol];
  } else if (GlobalSlot* slot = find_global_slot(key)) {
    place.global = slot;
  } else if (own.depth() != 1) {
    add_own_local(own, symbol, Value(std::int64_t{0}));
    place.at = own.innermost[symbol];
  } else {
    place.global = &global_slot(key);
  }
  keep_found(own, symbol, place);
  return place;
}

// A local place must belong to the calling thread, since `at` is an index into its own bindings.
// The index is used and not the kept cell, whose address may be out of date. An empty place
// returns false.
bool VariableRegistry::store_kept(const KeptPlace& place, Value value) {
  if (refuses_kept_store(place)) [[unlikely]]
    return false;
  if (place.at >= 0) {
    ThreadScopes& own = own_scopes();
    std::unique_lock lock(own.mu);
    std::swap(own.bindings[static_cast<std::size_t>(place.at)].value, value);  // released after the lock
    return true;
  }
  if (!place.global) return false;
  std::unique_lock lock(place.global->mu);
  std::swap(place.global->value, value);
  // Follows the swap while the slot is still locked, as in assign and define_constant.
  place.global->publish();
  return true;
}

// Stores a loop counter on every pass. While the place holds and the variable is still a number,
// the value is written straight into it; otherwise the full store runs and the place is found anew
// for the next pass. False means that a constant refused the store.
bool VariableRegistry::store_counter(const NameKey& key, double value, bool top, KeptPlace& place) {
  if (place && still_found(place)) {
    if (place.cell) {
      // If the loop body has put something other than a float in the counter, the full store below
      // replaces the whole value.
      if (double* d = place.cell->as_float()) [[likely]] {
        // Written without own.mu, as only the owning thread changes its locals. The atomic store
        // matches the atomic load in collect_locals, which may run on a debugger's thread.
        std::atomic_ref<double>(*d).store(value, std::memory_order_relaxed);
        return true;
      }
    } else {
      // The guard ends with this block; it must be gone before assign below locks the same slot.
      detail::SpinGuard lock(place.global->mu, !solo());
      if (place.global->value.is_number()) [[likely]] {
        place.global->store_number(std::bit_cast<std::uint64_t>(value), true);
        return true;
      }
    }
  }
  // The store of an assignment (top level) or of the loop's own local, then where it went.
  ThreadScopes& own = own_scopes();
  const Symbol symbol = key.number();
  // Cleared first, so that a refused store or a BYREF parameter leaves no old place behind.
  place = KeptPlace{};
  if (top) {
    if (!assign(key, Value(value))) return false;
    if (Value* local = own.find(symbol)) {  // a local of the base scope (a handler's) took it
      (void)local;
      place.at = own.innermost[symbol];
    } else {
      place.global = find_global_slot(key);
    }
  } else {
    // Only a BYREF parameter of the innermost scope's own is followed (a caller's is hidden, as set_local
    // hides it); it keeps no place and is stored by name on every pass.
    if (const detail::LocalBinding* b = innermost_scope_binding(own, symbol); b && b->alias) [[unlikely]]
      return store_kept(*b->alias, Value(value));
    (void)set_local(key, Value(value));  // no alias: always stored
    // set_local has just made or updated a binding of the innermost scope, so this entry is a
    // valid index.
    place.at = own.innermost[symbol];
  }
  keep_found(own, symbol, place);
  return true;
}

bool VariableRegistry::refuses_kept_store(const KeptPlace& place) {
  if (detail::GlobalIndex::covers(place.symbol)) {
    // CONST flags the symbol before it lists the name, and a flag is never cleared.
    const detail::GlobalIndex::Entry* e = global_index_.entry(place.symbol);
    // Without the flag no constant of this name exists and the store may go on. With it, the
    // constant may still be another call's, so the checks below look at this very binding.
    if (!e || !(e->flags.load(std::memory_order_acquire) & detail::GlobalIndex::kConstant)) [[likely]]
      return false;
  }
  const std::string& name = symbol_name(place.symbol);
  const NameKey key(name, name_hash(name), place.symbol);
  const detail::LocalBinding* local =
      place.at >= 0 ? &own_scopes().bindings[static_cast<std::size_t>(place.at)] : nullptr;
  return is_constant(key) && refuses_constant_store(key, local);
}

// A local is judged by its own mark, a global by the listed value, which is true only after a
// CONST at base level. A CONST X inside a call lists false, so the global X can still be assigned.
bool VariableRegistry::refuses_constant_store(const NameKey& key, const detail::LocalBinding* local) const {
  if (local) return local->constant;
  std::shared_lock lock(constants_mu_);
  auto it = constants_.find(key);
  return it != constants_.end() && it->second;
}

bool VariableRegistry::is_local(const std::string& name) {
  ThreadScopes& own = own_scopes();
  return find_own_local(own, NameKey(name)) != nullptr;
}

// The way for names the index cannot answer. Slots sit behind unique_ptr, so the returned pointer
// stays good when the map grows.
detail::GlobalSlot* VariableRegistry::find_unindexed_global_slot(const NameKey& key) const {
  std::shared_lock lock(globals_mu_);
  auto it = globals_.find(key);
  return it == globals_.end() ? nullptr : it->second.get();
}

detail::GlobalSlot& VariableRegistry::global_slot(const NameKey& key) {
  if (GlobalSlot* slot = find_global_slot(key)) return *slot;
  const Symbol symbol = key.number();
  std::unique_lock lock(globals_mu_);
  // Searches again under the exclusive lock: another thread may have created the name since the
  // first look, and both must end up with the same slot.
  auto [it, fresh] = globals_.try_emplace(std::string(key.text));
  if (fresh) {
    // The index learns of the slot before globals_mu_ is released.
    it->second = std::make_unique<GlobalSlot>(std::string(key.text));
    (void)global_index_.add(symbol, it->second.get());
  }
  return *it->second;
}

std::optional<Value> VariableRegistry::find_global(const NameKey& key) const {
  GlobalSlot* slot = find_global_slot(key);
  if (!slot) return std::nullopt;
  return slot->read();
}

bool VariableRegistry::is_listed_pseudo(const NameKey& key) const {
  std::shared_lock lock(names_mu_);
  return pseudo_names_.find(key) != pseudo_names_.end();
}

std::vector<std::string> VariableRegistry::all_pseudo_variable_names() const {
  std::shared_lock lock(names_mu_);
  return {pseudo_names_.begin(), pseudo_names_.end()};
}

bool VariableRegistry::is_listed_constant(const NameKey& key) const {
  std::shared_lock lock(constants_mu_);
  return constants_.find(key) != constants_.end();
}

// A reader that needs the context goes before a plain one of the same name. A listed name for
// which neither is found reads as an ordinary variable.
Value VariableRegistry::get_maybe_pseudo(const NameKey& key, BuiltinContext& context) {
  if (is_pseudo(key)) {
    const std::string name(key.text);
    {
      std::shared_lock lock(context_mu_);
      auto it = context_.find(name);
      if (it != context_.end()) {
        // Copies the shared pointer and unlocks before the call, so the reader may use the
        // registry itself, and registering the name again meanwhile does not destroy the reader
        // that is running.
        auto reader = it->second;
        lock.unlock();
        return (*reader)(context);
      }
    }
    if (auto value = read_plain_pseudo(name)) return std::move(*value);
  }
  return stored_or_zero(key);
}

Value VariableRegistry::stored_global_or_zero(const NameKey& key) {
  if (auto global = find_global(key)) return std::move(*global);
  return Value(std::int64_t{0});
}

// Calls the reader outside the lock, on its own share, for the same reasons as in
// get_maybe_pseudo.
std::optional<Value> VariableRegistry::read_plain_pseudo(const std::string& name) const {
  std::shared_lock lock(plain_mu_);
  auto it = plain_.find(name);
  if (it == plain_.end()) return std::nullopt;
  auto reader = it->second;
  lock.unlock();
  return (*reader)();
}

// Returns false, with nothing changed, when the name stands for a constant. Unlike set_local, it
// reaches a local of any scope on this thread's stack that find_own_local yields before it tries
// the globals.
bool VariableRegistry::assign(const NameKey& key, Value value) {
  // The binding a read of the name finds: the caller's innermost local, else the global.
  ThreadScopes& own = own_scopes();
  if (const KeptPlace* alias = own_alias(own, key.number())) [[unlikely]]
    return store_kept(*alias, std::move(value));  // a BYREF parameter: the caller's variable
  Value* local = find_own_local(own, key);
  // Decided before any store. The local binding, if there is one, is judged and not the global of
  // that name.
  if (is_constant(key) && refuses_constant_store(key, own_local_binding(own, key.number()))) return false;
  if (local) {
    std::unique_lock lock(own.mu);
    std::swap(*local, value);  // the replaced value is released after the lock
    lock.unlock();
    return true;
  }
  if (GlobalSlot* slot = find_global_slot(key)) {
    std::unique_lock lock(slot->mu);
    std::swap(slot->value, value);
    slot->publish();
    lock.unlock();
    return true;
  }
  // A name nobody has yet: a local when a call is running, a global at base depth.
  if (own.depth() != 1) {
    add_own_local(own, key.number(), std::move(value));
  } else {
    GlobalSlot& slot = global_slot(key);
    std::unique_lock lock(slot.mu);
    std::swap(slot.value, value);
    slot.publish();
    lock.unlock();
  }
  return true;
}

// Lets `call` change the value where it lies, without copying it out and back. False without a
// call means a pseudo variable, a constant or a name that does not exist; nothing is created. The
// callback runs with the variable's lock held, so it must not reach for the same variable through
// the registry.
bool VariableRegistry::update_in_place_impl(const NameKey& key, bool (*call)(void*, Value&), void* fn) {
  if (is_pseudo(key)) return false;
  ThreadScopes& own = own_scopes();
  Value* local = find_own_local(own, key);
  GlobalSlot* global = nullptr;
  if (const KeptPlace* alias = own_alias(own, key.number())) [[unlikely]] {
    // A BYREF parameter: the caller's variable, refused when that is a constant.
    if (refuses_kept_store(*alias)) return false;
    // The caller's scopes lie lower in this same thread's stack, so the index applies to the same
    // list.
    local = alias->at >= 0 ? &own.bindings[static_cast<std::size_t>(alias->at)].value : nullptr;
    global = alias->global;
  } else if (is_constant(key) && refuses_constant_store(key, own_local_binding(own, key.number()))) {
    return false;
  }
  if (local) {
    std::unique_lock lock(own.mu);
    return call(fn, *local);
  }
  if (!global) global = find_global_slot(key);
  if (!global) return false;
  std::lock_guard lock(global->mu);
  // Declared after the lock and so destroyed before it, with the slot still locked, even if the
  // callback throws.
  const Republish republish{*global};
  return call(fn, global->value);
}

// Writes the value directly, without the check in assign, so a second CONST of the name replaces
// the first value. Inside a call the constant is a binding of that call; at base depth it is the
// global.
void VariableRegistry::define_constant(const std::string& name, Value value) {
  ThreadScopes& own = own_scopes();
  const bool in_body = own.depth() != 1;
  if (in_body) {
    // The call's own constant: a BYREF parameter of that name stops being the caller's variable, which
    // the constant leaves as it was.
    const Symbol symbol = NameKey(name).number();
    if (detail::LocalBinding* b = innermost_scope_binding(own, symbol); b && b->alias) {
      std::lock_guard lock(own.mu);
      b->alias = nullptr;
      std::swap(b->value, value);
      ++own.changes;
    } else {
      (void)set_local(NameKey(name), std::move(value));
    }
    // That binding alone is the constant: another call's parameter or counter of the name is not.
    if (detail::LocalBinding* b = innermost_scope_binding(own, symbol)) {
      std::lock_guard lock(own.mu);
      b->constant = true;
    }
  } else {
    GlobalSlot& slot = global_slot(NameKey(name));
    std::unique_lock lock(slot.mu);
    std::swap(slot.value, value);
    slot.publish();
  }
  const NameKey key(name);
  // The flag comes before the list entry: refuses_kept_store takes a missing flag as proof that
  // there is no constant.
  global_index_.mark(key.number(), detail::GlobalIndex::kConstant);
  {
    std::unique_lock lock(constants_mu_);
    // Once true it stays true: after CONST X at base level, a CONST X inside a call gives true ||
    // false, and the global remains constant.
    constants_[name] = constants_[name] || !in_body;
    constant_filter_.add(key.hash);
  }
  // A kept place of this thread's that may now be a constant's is looked at again before its next use.
  std::lock_guard lock(own.mu);
  ++own.changes;
}

// The name is listed before its reader is stored, so a read between the two steps finds no reader
// and falls back to the stored variable or zero.
void VariableRegistry::register_pseudo_variable(std::string_view name, PseudoVariableReader reader) {
  std::string key = to_upper(name);
  {
    std::unique_lock lock(names_mu_);
    pseudo_names_.insert(key);
    pseudo_filter_.add(NameKey(key).hash);
    global_index_.mark(intern(key), detail::GlobalIndex::kPseudo);
  }
  // Declared before the lock, so a replaced reader, if this was its last share, is destroyed after
  // plain_mu_ is free.
  std::shared_ptr<PseudoVariableReader> old;
  std::unique_lock lock(plain_mu_);
  auto& slot = plain_[key];
  old = std::move(slot);
  slot = std::make_shared<PseudoVariableReader>(std::move(reader));
}

// Differs from the plain form in the table it fills; a name may be in both.
void VariableRegistry::register_context_pseudo_variable(std::string_view name,
                                                        ContextPseudoVariableReader reader) {
  std::string key = to_upper(name);
  {
    std::unique_lock lock(names_mu_);
    pseudo_names_.insert(key);
    pseudo_filter_.add(NameKey(key).hash);
    global_index_.mark(intern(key), detail::GlobalIndex::kPseudo);
  }
  std::shared_ptr<ContextPseudoVariableReader> old;
  std::unique_lock lock(context_mu_);
  auto& slot = context_[key];
  old = std::move(slot);
  slot = std::make_shared<ContextPseudoVariableReader>(std::move(reader));
}

// ---- debugger views ----

std::vector<VariableBinding> VariableRegistry::globals_snapshot() const {
  std::shared_lock lock(globals_mu_);
  std::vector<VariableBinding> out;
  out.reserve(globals_.size());
  for (const auto& [name, slot] : globals_) {
    std::lock_guard value_lock(slot->mu);
    out.push_back(VariableBinding{name, slot->value, std::nullopt, 0});
  }
  return out;
}

std::vector<ThreadId> VariableRegistry::thread_keys() const {
  std::shared_lock lock(scopes_mu_);
  std::vector<ThreadId> out;
  out.reserve(scopes_.size());
  for (const auto& entry : scopes_) out.push_back(entry.first);
  return out;
}

// The caller must hold scopes.mu. Bindings are visited in order, and the scope number moves on
// past each start already reached: with starts {0, 2, 2}, binding 2 belongs to scope 2, as scope 1
// is empty.
void VariableRegistry::collect_locals(ThreadScopes& scopes, ThreadId thread,
                                      std::vector<VariableBinding>& out) {
  std::size_t scope = 0;
  for (std::size_t i = 0; i < scopes.bindings.size(); ++i) {
    while (scope + 1 < scopes.scope_starts.size() && scopes.scope_starts[scope + 1] <= i) ++scope;
    auto& b = scopes.bindings[i];
    // A BYREF parameter shows the caller's variable it is (a global's when it is a number).
    Value* shown = &b.value;
    if (b.alias && b.alias->at >= 0) shown = &scopes.bindings[static_cast<std::size_t>(b.alias->at)].value;
    if (b.alias && b.alias->global) {
      out.push_back(VariableBinding{symbol_name(b.symbol), b.alias->global->read(), thread, scope});
      continue;
    }
    // A loop's counter may be rewritten by its owner at this moment without the lock: read atomically.
    double* d = shown->as_float();
    Value value = d ? Value(std::atomic_ref<double>(*d).load(std::memory_order_relaxed)) : *shown;
    out.push_back(VariableBinding{symbol_name(b.symbol), std::move(value), thread, scope});
  }
}

std::vector<VariableBinding> VariableRegistry::thread_locals(ThreadId thread) const {
  std::vector<VariableBinding> out;
  if (auto scopes = scopes_of(thread)) {
    std::lock_guard lock(scopes->mu);
    collect_locals(*scopes, thread, out);
  }
  return out;
}

// Nothing means the thread has no stack here, whereas a stack without variables gives a summary
// with an empty list; thread_locals returns an empty list for both.
std::optional<ThreadScopeSummary> VariableRegistry::thread_scope_stats(ThreadId thread) const {
  ThreadScopeSummary summary;
  {
    // Declared before the lock, so the mutex is released before the share that keeps it alive is
    // dropped.
    auto scopes = scopes_of(thread);
    if (!scopes) return std::nullopt;
    std::lock_guard lock(scopes->mu);
    collect_locals(*scopes, thread, summary.bindings);
    summary.depth = scopes->depth();
  }
  summary.thread = thread;
  summary.vars = summary.bindings.size();
  return summary;
}

// Globals first, then the locals of the calling thread alone; find_everywhere is the one that
// visits other threads.
std::vector<VariableBinding> VariableRegistry::all_variables() const {
  std::vector<VariableBinding> out = globals_snapshot();
  std::vector<VariableBinding> locals = thread_locals(ThreadId::current());
  out.insert(out.end(), std::make_move_iterator(locals.begin()), std::make_move_iterator(locals.end()));
  return out;
}

std::vector<VariableBinding> VariableRegistry::mutation_variables() const {
  std::vector<VariableBinding> out;
  for (auto& b : all_variables())
    if (b.value.kind() == ValueKind::Mutation) out.push_back(std::move(b));
  return out;
}

// Reports each binding of the name, including those hidden by an inner scope, globals first and
// then thread by thread.
std::vector<VariableBinding> VariableRegistry::find_everywhere(std::string_view name) const {
  std::string key = to_upper(name);
  std::vector<VariableBinding> out;
  for (auto& b : globals_snapshot())
    if (b.name == key) out.push_back(std::move(b));
  for (ThreadId id : thread_keys()) {
    auto stats = thread_scope_stats(id);
    // A thread may have ended after its id was listed.
    if (!stats) continue;
    for (auto& b : stats->bindings)
      if (b.name == key) out.push_back(std::move(b));
  }
  return out;
}

// Formats copies, so no registry lock is held while display() runs.
std::string VariableRegistry::dump() const {
  std::string out;
  auto globals = globals_snapshot();
  if (!globals.empty()) {
    out += cat("SHARED GLOBALS (", std::to_string(globals.size()), " vars):\n");
    for (const auto& b : globals) out += cat("  ", b.name, " = ", b.value.display(), "\n");
  }
  ThreadId id = ThreadId::current();
  auto stats = thread_scope_stats(id);
  if (!stats) return cat(out, "Thread ", id.text(), ": <no data>");
  out += cat("Thread ", id.text(), " (depth=", std::to_string(stats->depth),
             ", vars=", std::to_string(stats->bindings.size()), ")\n");
  for (const auto& b : stats->bindings)
    out += cat("  [Scope ", std::to_string(b.scope), "] ", b.name, " = ", b.value.display(), "\n");
  return out;
}

std::vector<std::string> VariableRegistry::pseudo_variable_names() const {
  std::shared_lock lock(plain_mu_);
  std::vector<std::string> out;
  out.reserve(plain_.size());
  for (const auto& entry : plain_) out.push_back(entry.first);
  return out;
}

// Consults plain readers only; a name that has just a context reader gives the stored variable or
// zero. The name is looked up as given, without upper-casing.
Value VariableRegistry::pseudo_variable_value(const std::string& name) {
  const NameKey key(name);
  if (is_pseudo(key)) {
    if (auto value = read_plain_pseudo(name)) return std::move(*value);
  }
  return stored_or_zero(key);
}

bool VariableRegistry::is_pseudo_variable(std::string_view name) const {
  std::string key = to_upper(name);
  std::shared_lock lock(plain_mu_);
  return plain_.contains(key);
}

bool VariableRegistry::is_context_pseudo_variable(std::string_view name) const {
  std::string key = to_upper(name);
  std::shared_lock lock(context_mu_);
  return context_.contains(key);
}

// Gives one entry per id, in the order received. A thread without a stack keeps the default depth
// and variable count and is not left out.
std::vector<DebugThreadEntry> debug_thread_entry(const VariableRegistry& registry,
                                                 const std::vector<ThreadId>& ids, ThreadId asking) {
  std::vector<DebugThreadEntry> out;
  out.reserve(ids.size());
  for (ThreadId id : ids) {
    DebugThreadEntry entry;
    entry.id = id.text();
    entry.name = id == asking ? std::string("current") : cat("thread-", id.text());
    if (auto stats = registry.thread_scope_stats(id)) {
      entry.depth = stats->depth;
      entry.vars = stats->vars;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zv::core
