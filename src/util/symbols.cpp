#include "util/symbols.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace zv {

namespace {

struct SymbolTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct SymbolTable {
  std::shared_mutex mu;
  std::unordered_map<std::string, Symbol, SymbolTextHash, std::equal_to<>> numbers;
  std::deque<std::string> names;  // by number; a deque keeps every name where it is as it grows
};

SymbolTable& symbol_table() {
  static SymbolTable* t = new SymbolTable;  // never destroyed: threads may still ask while the process ends
  return *t;
}

}  // namespace

Symbol intern(std::string_view name) {
  SymbolTable& t = symbol_table();
  {
    std::shared_lock lock(t.mu);
    if (auto it = t.numbers.find(name); it != t.numbers.end()) return it->second;
  }
  std::unique_lock lock(t.mu);
  auto [it, fresh] = t.numbers.try_emplace(std::string(name), static_cast<Symbol>(t.names.size()));
  if (fresh) t.names.emplace_back(name);
  return it->second;
}

const std::string& symbol_name(Symbol symbol) {
  SymbolTable& t = symbol_table();
  std::shared_lock lock(t.mu);
  return t.names.at(symbol);
}

}  // namespace zv
