#include "syntax/builtin_names.h"

#include <type_traits>
#include <vector>

#include "core/value.h"
#include "syntax/statements.h"

namespace zv::syntax {

const BuiltinValueName* builtin_value_name(std::string_view name) {
  const std::string upper = core::to_upper(name);
  for (const BuiltinValueName& b : kBuiltinValueNames)
    if (b.name == upper) return &b;
  return nullptr;
}

namespace {

// The names a statement's own payload stores into (not those of the statements nested in it).
template <typename P>
void stored_names(const P& p, std::vector<std::string_view>& out) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, stmt::Assignment>) {
    if (p.target)
      if (const auto* v = p.target->template as<LValue::Variable>()) out.push_back(v->name);
  } else if constexpr (std::is_same_v<T, stmt::For>) {
    out.push_back(p.counter);
  } else if constexpr (std::is_same_v<T, stmt::Input> || std::is_same_v<T, stmt::Read>) {
    out.insert(out.end(), p.names.begin(), p.names.end());
  } else if constexpr (std::is_same_v<T, stmt::LineInput> || std::is_same_v<T, stmt::ForSprites>) {
    out.push_back(p.variable);
  } else if constexpr (std::is_same_v<T, stmt::ForCollisions>) {
    out.push_back(p.first_variable);
    out.push_back(p.second_variable);
    if (p.boundary_variable) out.push_back(*p.boundary_variable);
  } else if constexpr (std::is_same_v<T, stmt::ForMapData>) {
    out.push_back(p.x_variable);
    out.push_back(p.y_variable);
    out.push_back(p.data_variable);
    if (p.tile_variable) out.push_back(*p.tile_variable);
  } else if constexpr (std::is_same_v<T, stmt::Swap>) {
    out.push_back(p.first);
    out.push_back(p.second);
  } else if constexpr (std::is_same_v<T, stmt::Dim> || std::is_same_v<T, stmt::Redim>) {
    for (const DimDecl& d : p.decls) out.push_back(d.name);
  } else if constexpr (std::is_same_v<T, stmt::Const>) {
    out.push_back(p.name);
  } else if constexpr (std::is_same_v<T, stmt::SubDef> || std::is_same_v<T, stmt::FunctionDef> ||
                       std::is_same_v<T, stmt::DeclareSub> || std::is_same_v<T, stmt::DeclareFunction>) {
    for (const Param& param : p.params) out.push_back(param.name);
  }
}

// `where`: the nearest statement with a position around the body (an inline statement of a one-line IF
// has none of its own).
std::optional<BuiltinStore> find_in(const Body& body, const Statement* where) {
  std::vector<std::string_view> names;
  for (const Statement& s : body) {
    const Statement* at = s.line != 0 ? &s : where;
    names.clear();
    std::optional<BuiltinStore> found;
    s.kind.visit([&](const auto& payload) {
      stored_names(payload, names);
      for (std::string_view name : names) {
        if (const BuiltinValueName* b = builtin_value_name(name)) {
          found = BuiltinStore{b, at ? at->source_file : nullptr, at ? at->line : 0, at ? at->column : 0};
          return;
        }
      }
      for_each_body_of(payload, [&](const Body& inner) {
        if (!found) found = find_in(inner, at);
      });
    });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BuiltinStore> find_builtin_store(const Body& program) { return find_in(program, nullptr); }

}  // namespace zv::syntax
