#include "syntax/unstored_reads.h"

#include <set>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/value.h"
#include "syntax/builtin_names.h"
#include "syntax/statements.h"
#include "util/text.h"

namespace zv::syntax {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// Walks the expressions of statements and records the plain variables they read, each with the
// statement of its first read.
class ReadWalker {
 public:
  ReadWalker(const NameSet& procedures, std::vector<UnstoredRead>& reads, NameSet& passed)
      : procedures_(procedures), reads_(reads), passed_(passed) {}

  void body(const Body& statements, const Statement* around) {
    for (const Statement& s : statements) {
      const Statement* at = s.line != 0 ? &s : around;
      s.kind.visit([&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        // Their bodies read names of their own (a behaviour's parameters, a shader's inputs).
        if constexpr (std::is_same_v<P, stmt::BehaviorDef> || std::is_same_v<P, stmt::PatternDef> ||
                      std::is_same_v<P, stmt::ShaderDef>) {
          return;
        } else {
          at_ = at;
          // A procedure's arguments: a variable given one may be stored into by its BYREF parameter.
          if constexpr (requires { payload.args; }) {
            if constexpr (std::is_same_v<std::decay_t<decltype(payload.args)>, ExprList>)
              for (ExprRef e : payload.args) passed(e);
          }
          value(payload);
          for_each_body_of(payload, [&](const Body& inner) { body(inner, at); });
        }
      });
    }
  }

 private:
  void passed(ExprRef e) {
    if (const auto* v = e->as<Expr::Variable>()) passed_.insert(v->name);
  }

  void read(const std::string& name) {
    if (seen_.insert(name).second)
      reads_.push_back(UnstoredRead{name, at_ ? at_->source_file : nullptr, at_ ? at_->line : 0, std::nullopt});
  }

  void expr(const Expr* e) {
    if (e == nullptr) return;
    std::visit(
        [&](const auto& node) {
          using N = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<N, Expr::Variable>) {
            read(node.name);
          } else if constexpr (std::is_same_v<N, Expr::Call>) {
            if (procedures_.count(node.name) != 0)
              for (ExprRef a : node.args) passed(a);
            for (ExprRef a : node.args) expr(a);
          } else if constexpr (std::is_same_v<N, Expr::Member>) {
            // An object's field: a missing object is an error of its own when the program runs.
            if (node.object->template as<Expr::Variable>() == nullptr) expr(node.object);
          } else if constexpr (std::is_same_v<N, Expr::Number> || std::is_same_v<N, Expr::Str>) {
          } else {
            fields(node);
          }
        },
        e->node);
  }

  void lvalue(const LValue* t) {
    while (t != nullptr) {
      if (const auto* i = t->as<LValue::Index>()) {
        for (ExprRef e : i->indices) expr(e);
        t = i->base;
      } else if (const auto* m = t->as<LValue::Member>()) {
        t = m->base;
      } else {
        return;
      }
    }
  }

  template <typename T>
  void fields(const T& record) {
    std::apply([&](const auto&... f) { (value(f), ...); }, record.fields());
  }

  template <typename T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, const Expr*>) {
      expr(v);
    } else if constexpr (std::is_same_v<T, const LValue*>) {
      lvalue(v);
    } else if constexpr (std::is_pointer_v<T>) {
      if (v) value(*v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                         std::is_same_v<T, Body>) {
      // Names, numbers and flags; nested bodies are walked as statements.
    } else if constexpr (requires {
                           v.has_value();
                           *v;
                         }) {
      if (v) value(*v);
    } else if constexpr (requires {
                           v.begin();
                           v.size();
                         }) {
      for (const auto& item : v) value(item);
    } else if constexpr (requires { v.node; }) {
      std::visit(
          [&](const auto& alt) {
            if constexpr (requires { alt.fields(); }) fields(alt);
          },
          v.node);
    } else if constexpr (requires { v.fields(); }) {
      fields(v);
    }
  }

  const NameSet& procedures_;
  std::vector<UnstoredRead>& reads_;
  NameSet& passed_;
  NameSet seen_;
  const Statement* at_ = nullptr;
};

void collect_procedures(const Body& statements, NameSet& out) {
  for (const Statement& s : statements) {
    if (const auto* sub = s.as<stmt::SubDef>()) out.insert(sub->name);
    if (const auto* fn = s.as<stmt::FunctionDef>()) out.insert(fn->name);
    if (const auto* d = s.as<stmt::DeclareSub>()) out.insert(d->name);
    if (const auto* d = s.as<stmt::DeclareFunction>()) out.insert(d->name);
    if (const auto* net = s.as<stmt::TivranetBlock>()) {
      // Shared with the other players: set by the network.
      for (const auto& f : net->player_data) out.insert(core::to_upper(f.name));
      for (const auto& f : net->host_data) out.insert(core::to_upper(f.name));
    }
    for_each_body(s.kind, [&](const Body& inner) { collect_procedures(inner, out); });
  }
}

}  // namespace

std::vector<UnstoredRead> find_unstored_reads(const Body& program,
                                              const std::function<bool(std::string_view)>& set_elsewhere,
                                              std::size_t limit) {
  NameSet stored;
  for_each_stored_name(program, [&](std::string_view name) { stored.emplace(name); });
  NameSet procedures;
  collect_procedures(program, procedures);
  std::vector<UnstoredRead> reads;
  NameSet passed;
  ReadWalker(procedures, reads, passed).body(program, nullptr);
  std::vector<UnstoredRead> out;
  for (UnstoredRead& r : reads) {
    if (out.size() >= limit) break;
    if (stored.count(r.name) || procedures.count(r.name) || passed.count(r.name) || set_elsewhere(r.name))
      continue;
    for (const std::string& s : stored) {
      if (util::edit_distance(s, r.name) == 1) {
        r.stored_near = s;
        break;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string unstored_read_note(const UnstoredRead& read) {
  std::string text;
  if (read.file) text += util::printable(*read.file) + ", ";
  if (read.line != 0) text += "line " + std::to_string(read.line) + ": ";
  const bool is_text = !read.name.empty() && read.name.back() == '$';
  text += "`" + util::printable(read.name) + "` is read here, but no statement of the program ever sets it, so it is always " +
          (is_text ? "\"\" (empty)." : "0.");
  if (read.stored_near) text += " Did you mean `" + util::printable(*read.stored_near) + "`?";
  return text;
}

}  // namespace zv::syntax
