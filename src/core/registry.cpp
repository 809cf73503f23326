#include "core/registry.h"

#include <mutex>

#include "core/value_strings.h"

namespace zv::core {

using detail::cat;

namespace {

// Drops the ending thread's scope stack from every registry it used that still exists, so that stacks
// of finished threads neither pile up nor linger.
struct ThreadStackReleaser {
  std::vector<std::weak_ptr<VariableRegistry>> registries;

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

ThreadStackReleaser& releaser() {
  thread_local ThreadStackReleaser r;
  return r;
}

}  // namespace

std::shared_ptr<VariableRegistry> VariableRegistry::create() {
  return std::make_shared<VariableRegistry>(Passkey{});
}

ThreadId VariableRegistry::thread_key() {
  ThreadId id = ThreadId::current();
  {
    std::shared_lock lock(scopes_mu_);
    if (scopes_.contains(id)) return id;
  }
  bool inserted = false;
  {
    std::unique_lock lock(scopes_mu_);
    inserted = scopes_.try_emplace(id).second;
  }
  if (inserted) releaser().add(weak_from_this());
  return id;
}

void VariableRegistry::release_thread(ThreadId thread) {
  ScopeStack gone;  // released after the lock
  std::unique_lock lock(scopes_mu_);
  auto it = scopes_.find(thread);
  if (it == scopes_.end()) return;
  gone = std::move(it->second);
  scopes_.erase(it);
  lock.unlock();
}

void VariableRegistry::push_scope() {
  ThreadId id = thread_key();
  std::unique_lock lock(scopes_mu_);
  scopes_[id].scopes.emplace_back();
}

std::optional<Scope> VariableRegistry::pop_scope() {
  ThreadId id = thread_key();
  std::unique_lock lock(scopes_mu_);
  auto& scopes = scopes_[id].scopes;
  if (scopes.size() < 2) return std::nullopt;
  Scope out = std::move(scopes.back());
  scopes.pop_back();
  return out;
}

void VariableRegistry::set_local(const std::string& name, Value value) {
  ThreadId id = thread_key();
  Value old;  // released after the lock
  std::unique_lock lock(scopes_mu_);
  Value& slot = scopes_[id].scopes.back()[name];
  old = std::move(slot);
  slot = std::move(value);
  lock.unlock();
}

bool VariableRegistry::is_local(const std::string& name) {
  ThreadId id = thread_key();
  std::shared_lock lock(scopes_mu_);
  auto it = scopes_.find(id);
  if (it == scopes_.end()) return false;
  for (const Scope& s : it->second.scopes)
    if (s.contains(name)) return true;
  return false;
}

std::optional<Value> VariableRegistry::find_local_creating_stack(const std::string& name) {
  ThreadId id = ThreadId::current();
  {
    std::shared_lock lock(scopes_mu_);
    auto it = scopes_.find(id);
    if (it != scopes_.end()) {
      const auto& scopes = it->second.scopes;
      for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
        auto found = s->find(name);
        if (found != s->end()) return found->second;
      }
      return std::nullopt;
    }
  }
  thread_key();  // the thread's first use: its stack is new and empty
  return std::nullopt;
}

std::optional<Value> VariableRegistry::find_global(const std::string& name) const {
  std::shared_lock lock(globals_mu_);
  auto it = globals_.find(name);
  if (it == globals_.end()) return std::nullopt;
  return it->second;
}

std::size_t VariableRegistry::depth_of(ThreadId id) const {
  std::shared_lock lock(scopes_mu_);
  auto it = scopes_.find(id);
  return it == scopes_.end() ? 0 : it->second.scopes.size();
}

Value VariableRegistry::get(const std::string& name, BuiltinContext& context) {
  bool pseudo = false;
  {
    std::shared_lock lock(names_mu_);
    pseudo = pseudo_names_.contains(name);
  }
  if (pseudo) {
    {
      std::shared_lock lock(context_mu_);
      auto it = context_.find(name);
      if (it != context_.end()) return (*it->second)(context);
    }
    {
      std::shared_lock lock(plain_mu_);
      auto it = plain_.find(name);
      if (it != plain_.end()) return (*it->second)();
    }
  }
  if (auto local = find_local_creating_stack(name)) return std::move(*local);
  if (auto global = find_global(name)) return std::move(*global);
  return Value(std::int64_t{0});
}

bool VariableRegistry::assign(const std::string& name, Value value) {
  {
    std::shared_lock lock(constants_mu_);
    if (constants_.contains(name)) return false;
  }
  Value old;  // the replaced value, released after every lock
  bool global = false;
  {
    std::shared_lock lock(globals_mu_);
    global = globals_.contains(name);
  }
  if (global) {
    std::unique_lock lock(globals_mu_);
    Value& slot = globals_[name];
    old = std::move(slot);
    slot = std::move(value);
    return true;
  }
  ThreadId id = ThreadId::current();
  bool local = false;
  std::size_t depth = 1;
  bool has_stack = false;
  {
    std::shared_lock lock(scopes_mu_);
    auto it = scopes_.find(id);
    has_stack = it != scopes_.end();
    if (has_stack) {
      depth = it->second.scopes.size();
      for (const Scope& s : it->second.scopes) {
        if (s.contains(name)) {
          local = true;
          break;
        }
      }
    }
  }
  if (!has_stack) thread_key();  // the thread's first use: a new stack at depth 1
  if (local) {
    std::unique_lock lock(scopes_mu_);
    auto& scopes = scopes_[id].scopes;
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      auto found = s->find(name);
      if (found != s->end()) {
        old = std::move(found->second);
        found->second = std::move(value);
        break;
      }
    }
    return true;
  }
  if (depth != 1) {
    std::unique_lock lock(scopes_mu_);
    Value& slot = scopes_[id].scopes.back()[name];
    old = std::move(slot);
    slot = std::move(value);
  } else {
    std::unique_lock lock(globals_mu_);
    Value& slot = globals_[name];
    old = std::move(slot);
    slot = std::move(value);
  }
  return true;
}

void VariableRegistry::define_constant(const std::string& name, Value value) {
  ThreadId id = thread_key();
  Value old;
  if (depth_of(id) != 1) {
    std::unique_lock lock(scopes_mu_);
    Value& slot = scopes_[id].scopes.back()[name];
    old = std::move(slot);
    slot = std::move(value);
  } else {
    std::unique_lock lock(globals_mu_);
    Value& slot = globals_[name];
    old = std::move(slot);
    slot = std::move(value);
  }
  std::unique_lock lock(constants_mu_);
  constants_.insert(name);
}

void VariableRegistry::register_pseudo_variable(std::string_view name, PseudoVariableReader reader) {
  std::string key = to_upper(name);
  {
    std::unique_lock lock(names_mu_);
    pseudo_names_.insert(key);
  }
  std::shared_ptr<PseudoVariableReader> old;
  std::unique_lock lock(plain_mu_);
  auto& slot = plain_[key];
  old = std::move(slot);
  slot = std::make_shared<PseudoVariableReader>(std::move(reader));
}

void VariableRegistry::register_context_pseudo_variable(std::string_view name,
                                                        ContextPseudoVariableReader reader) {
  std::string key = to_upper(name);
  {
    std::unique_lock lock(names_mu_);
    pseudo_names_.insert(key);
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
  for (const auto& [name, value] : globals_) out.push_back(VariableBinding{name, value, std::nullopt, 0});
  return out;
}

std::vector<ThreadId> VariableRegistry::thread_keys() const {
  std::shared_lock lock(scopes_mu_);
  std::vector<ThreadId> out;
  out.reserve(scopes_.size());
  for (const auto& entry : scopes_) out.push_back(entry.first);
  return out;
}

void VariableRegistry::collect_locals(const ScopeStack& stack, ThreadId thread,
                                      std::vector<VariableBinding>& out) {
  for (std::size_t i = 0; i < stack.scopes.size(); ++i)
    for (const auto& [name, value] : stack.scopes[i]) out.push_back(VariableBinding{name, value, thread, i});
}

std::vector<VariableBinding> VariableRegistry::thread_locals(ThreadId thread) const {
  std::vector<VariableBinding> out;
  std::shared_lock lock(scopes_mu_);
  auto it = scopes_.find(thread);
  if (it != scopes_.end()) collect_locals(it->second, thread, out);
  return out;
}

std::optional<ThreadScopeSummary> VariableRegistry::thread_scope_stats(ThreadId thread) const {
  ThreadScopeSummary summary;
  {
    std::shared_lock lock(scopes_mu_);
    auto it = scopes_.find(thread);
    if (it == scopes_.end()) return std::nullopt;
    collect_locals(it->second, thread, summary.bindings);
    summary.depth = it->second.scopes.size();
  }
  summary.thread = thread;
  summary.vars = summary.bindings.size();
  return summary;
}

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

std::vector<VariableBinding> VariableRegistry::find_everywhere(std::string_view name) const {
  std::string key = to_upper(name);
  std::vector<VariableBinding> out;
  for (auto& b : globals_snapshot())
    if (b.name == key) out.push_back(std::move(b));
  for (ThreadId id : thread_keys()) {
    auto stats = thread_scope_stats(id);
    if (!stats) continue;
    for (auto& b : stats->bindings)
      if (b.name == key) out.push_back(std::move(b));
  }
  return out;
}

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

Value VariableRegistry::pseudo_variable_value(const std::string& name) {
  bool pseudo = false;
  {
    std::shared_lock lock(names_mu_);
    pseudo = pseudo_names_.contains(name);
  }
  if (pseudo) {
    std::shared_lock lock(plain_mu_);
    auto it = plain_.find(name);
    if (it != plain_.end()) return (*it->second)();
  }
  if (auto local = find_local_creating_stack(name)) return std::move(*local);
  if (auto global = find_global(name)) return std::move(*global);
  return Value(std::int64_t{0});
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
