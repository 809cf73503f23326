#include "syntax/unstored_reads.h"

#include <map>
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

// The BYREF parameters of the SUBs by name: position i is true when some SUB of that name takes its
// parameter i by reference (a variable handed to it there may be stored into). A FUNCTION's parameters,
// and the SUB of a timer, a thread, an event or a render callback, get copies.
using ByRefParameters = std::map<std::string, std::vector<bool>, std::less<>>;

// Where a read or a store happens: the SUB or FUNCTION definition whose body holds it, null outside
// every one (the top level).
using Procedure = const Statement*;

// Walks the expressions of statements and records the plain variables they read, each with the
// statement of its first read, and of its first read at the top level; and the variables handed to a
// BYREF parameter, each with where it was handed.
class ReadWalker {
 public:
  struct Reads {
    std::vector<UnstoredRead> first;                          // anywhere, in order
    std::map<std::string, UnstoredRead, std::less<>> at_top;  // the first outside every body
    std::map<std::string, UnstoredRead, std::less<>> called_at_top;  // the same, read in call form
    std::map<std::string, Procedure, std::less<>> passed;     // where first handed, the top level first
  };
  ReadWalker(const ByRefParameters& byref, Reads& reads) : byref_(byref), reads_(reads) {}
  // Also gathers the reads of the names a builtin call may be written bare for.
  void gather_bare_calls(std::vector<const Expr*>* bare) { bare_ = bare; }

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
          if constexpr (std::is_same_v<P, stmt::Call>) passed(payload.name, payload.args);
          value(payload);
          const Procedure outer = procedure_;
          if constexpr (std::is_same_v<P, stmt::SubDef> || std::is_same_v<P, stmt::FunctionDef>)
            procedure_ = &s;
          for_each_body_of(payload, [&](const Body& inner) { body(inner, at); });
          procedure_ = outer;
        }
      });
    }
  }

 private:
  // A call's arguments: a variable given to a BYREF parameter may be stored into.
  void passed(std::string_view procedure, const ExprList& args) {
    const auto it = byref_.find(procedure);
    if (it == byref_.end()) return;
    for (std::size_t i = 0; i < args.size() && i < it->second.size(); ++i)
      if (const auto* v = args[i]->as<Expr::Variable>(); v && it->second[i]) {
        auto [where, fresh] = reads_.passed.try_emplace(v->name, procedure_);
        if (!fresh && procedure_ == nullptr) where->second = nullptr;
      }
  }

  void read(const std::string& name, bool in_call_form = false) {
    const UnstoredRead r{name,         at_ ? at_->source_file : nullptr, at_ ? at_->line : 0, std::nullopt,
                         std::nullopt, in_call_form,                      std::nullopt};
    NameSet& seen = in_call_form ? seen_in_call_form_ : seen_;
    if (seen.insert(name).second) reads_.first.push_back(r);
    if (procedure_ == nullptr) (in_call_form ? reads_.called_at_top : reads_.at_top).try_emplace(name, r);
  }

  void expr(const Expr* e) {
    if (e == nullptr) return;
    // A long chain of fields (`a.b.b.…`, ten thousand deep) is walked down in a loop, to the object
    // it starts from: a variable there is read when the program runs, where a missing object is an
    // error of its own.
    for (const Expr::Member* m; e != nullptr && (m = e->as<Expr::Member>()) != nullptr; e = m->object)
      if (m->object->as<Expr::Variable>() != nullptr) return;
    if (e == nullptr) return;
    // A long chain of operators (`0+1+1+…`, a line of a million terms) leans to the left: its left
    // operands are walked down in a loop, and its right ones afterwards, first to last, so that the
    // walk's depth stays that of the nesting written.
    if (e->as<Expr::Binary>() != nullptr) {
      std::vector<const Expr*> rights;
      for (const Expr::Binary* b; (b = e->as<Expr::Binary>()) != nullptr; e = b->left)
        rights.push_back(b->right);
      expr(e);
      for (auto r = rights.rbegin(); r != rights.rend(); ++r) expr(*r);
      return;
    }
    std::visit(
        [&](const auto& node) {
          using N = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<N, Expr::Variable>) {
            read(node.name);
            if (bare_ != nullptr && is_bare_call_name(node.name)) bare_->push_back(e);
          } else if constexpr (std::is_same_v<N, Expr::Call>) {
            read(node.name, true);
            passed(node.name, node.args);
            for (ExprRef a : node.args) expr(a);
          } else if constexpr (std::is_same_v<N, Expr::Member>) {
            // Walked down above, before the visit.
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

  const ByRefParameters& byref_;
  Reads& reads_;
  NameSet seen_, seen_in_call_form_;
  const Statement* at_ = nullptr;
  Procedure procedure_ = nullptr;
  std::vector<const Expr*>* bare_ = nullptr;
};

void add_byref(const std::string& name, const std::vector<Param>& params, ByRefParameters& out) {
  std::vector<bool>& byref = out[name];
  if (byref.size() < params.size()) byref.resize(params.size(), false);
  for (std::size_t i = 0; i < params.size(); ++i) byref[i] = byref[i] || params[i].by_ref;
}

void collect_procedures(const Body& statements, NameSet& out, ByRefParameters& byref) {
  for (const Statement& s : statements) {
    if (const auto* sub = s.as<stmt::SubDef>()) {
      out.insert(sub->name);
      add_byref(sub->name, sub->params, byref);
    }
    if (const auto* fn = s.as<stmt::FunctionDef>()) out.insert(fn->name);
    if (const auto* d = s.as<stmt::DeclareSub>()) out.insert(d->name);
    if (const auto* d = s.as<stmt::DeclareFunction>()) out.insert(d->name);
    if (const auto* net = s.as<stmt::TivranetBlock>()) {
      // Shared with the other players: set by the network.
      for (const auto& f : net->player_data) out.insert(core::to_upper(f.name));
      for (const auto& f : net->host_data) out.insert(core::to_upper(f.name));
    }
    for_each_body(s.kind, [&](const Body& inner) { collect_procedures(inner, out, byref); });
  }
}

// "SUB" or "FUNCTION" and the name of the definition `p`.
UnstoredRead::Setter setter_of(Procedure p) {
  if (const auto* sub = p->as<stmt::SubDef>()) return {"SUB", sub->name};
  if (const auto* fn = p->as<stmt::FunctionDef>()) return {"FUNCTION", fn->name};
  if (const auto* d = p->as<stmt::DeclareSub>()) return {"SUB", d->name};
  return {"FUNCTION", p->as<stmt::DeclareFunction>()->name};
}

}  // namespace

std::vector<UnstoredRead> find_unstored_reads(const Body& program,
                                              const std::function<bool(std::string_view)>& set_elsewhere,
                                              std::size_t limit) {
  // Each stored name with where it is stored: the top level (null) when any store of it is there, else
  // the first definition whose body stores it.
  std::map<std::string, Procedure, std::less<>> stored;
  for_each_stored_name(program, [&](std::string_view name, const Statement* procedure) {
    auto [it, fresh] = stored.try_emplace(std::string(name), procedure);
    if (!fresh && procedure == nullptr) it->second = nullptr;
  });
  NameSet procedures;
  ByRefParameters byref;
  collect_procedures(program, procedures, byref);
  ReadWalker::Reads reads;
  ReadWalker(byref, reads).body(program, nullptr);
  for (const auto& [name, where] : reads.passed) {
    auto [it, fresh] = stored.try_emplace(name, where);
    if (!fresh && where == nullptr) it->second = nullptr;
  }
  std::vector<UnstoredRead> out;
  for (UnstoredRead& r : reads.first) {
    if (out.size() >= limit) break;
    if (procedures.count(r.name) || set_elsewhere(r.name)) continue;
    // A call-form read of a name no statement stores is a call of a function the program lacks, its own
    // runtime error.
    if (r.in_call_form && is_builtin_function_name(r.name)) continue;
    const auto it = stored.find(r.name);
    if (it == stored.end()) {
      if (r.in_call_form) continue;
      for (const auto& [s, where] : stored) {
        if (util::edit_distance(s, r.name) == 1) {
          r.stored_near = s;
          break;
        }
      }
      out.push_back(std::move(r));
    } else if (it->second != nullptr) {
      // Set only inside bodies: noted where the top level reads it, if it does.
      const auto& at_top = r.in_call_form ? reads.called_at_top : reads.at_top;
      const auto top = at_top.find(r.name);
      if (top == at_top.end()) continue;
      UnstoredRead noted = top->second;
      noted.set_only_inside = setter_of(it->second);
      out.push_back(std::move(noted));
    }
  }
  return out;
}

void call_bare_builtins(const Body& program, Arena& arena) {
  NameSet procedures;
  ByRefParameters byref;
  collect_procedures(program, procedures, byref);
  ReadWalker::Reads reads;
  std::vector<const Expr*> bare;
  ReadWalker walker(byref, reads);
  walker.gather_bare_calls(&bare);
  walker.body(program, nullptr);
  if (bare.empty()) return;
  NameSet variables;
  for_each_stored_name(program, [&](std::string_view name, const Statement*) { variables.emplace(name); });
  for (const auto& [name, where] : reads.passed) variables.insert(name);
  std::set<const Expr*> calls;
  for (const Expr* e : bare) {
    const auto& v = std::get<Expr::Variable>(e->node);
    if (!variables.count(v.name) && !procedures.count(v.name)) calls.insert(e);
  }
  if (calls.empty()) return;
  arena.for_each_expr([&](Expr& e) {
    if (!calls.count(&e)) return;
    const Expr::Variable v = std::get<Expr::Variable>(e.node);
    e.node = Expr::Call{v.name, {}, v.hash, v.symbol};
  });
}

std::string unstored_read_note(const UnstoredRead& read) {
  std::string text;
  if (read.file) text += util::printable(*read.file) + ", ";
  if (read.line != 0) text += "line " + std::to_string(read.line) + ": ";
  text += "`" + util::printable(read.name) + "` is read here" + (read.in_call_form ? " as an array" : "") +
          ", but ";
  if (read.call) {
    text += "it is a builtin function, and without brackets it is read as a variable that nothing sets, so "
            "it is always 0. Call it with its brackets: " +
            util::printable(*read.call) + ".";
    return text;
  }
  if (read.set_only_inside && read.in_call_form) {
    text += "only the " + read.set_only_inside->kind + " `" + util::printable(read.set_only_inside->name) +
            "` makes it, inside its body, where it is that call's own: here there is no such array. DIM it "
            "at the top level first, and the " +
            read.set_only_inside->kind + "'s DIM remakes that one.";
  } else if (read.set_only_inside) {
    text +=
        "only the " + read.set_only_inside->kind + " `" + util::printable(read.set_only_inside->name) +
        "` sets it, inside its body, where it is that call's own: here it is never set, so it is always 0.";
  } else {
    text += "no statement of the program ever sets it, so it is always 0.";
  }
  if (read.stored_near) text += " Did you mean `" + util::printable(*read.stored_near) + "`?";
  return text;
}

}  // namespace zv::syntax
