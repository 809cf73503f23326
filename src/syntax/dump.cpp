#include "syntax/dump.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "syntax/statements.h"

namespace zv::syntax {

namespace {

struct PendingBody {
  std::string label;
  const Body* body;
};

struct Writer {
  std::string out;
  std::vector<PendingBody>* pending = nullptr;  // where nested bodies are noted; null: print count only

  void number(double v) {
    if (std::isinf(v)) {
      out += v > 0 ? "inf" : "-inf";
      return;
    }
    if (std::isnan(v)) {
      out += "nan";
      return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }

  void quoted(std::string_view s) {
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }

  void expr(const Expr* e) {
    if (!e) {
      out += '-';
      return;
    }
    std::visit([&](const auto& n) { expr_node(n); }, e->node);
  }

  void list(const ExprList& items) {
    for (const Expr* e : items) {
      out += ' ';
      expr(e);
    }
  }

  void expr_node(const Expr::Number& n) { number(n.value); }
  void expr_node(const Expr::Str& n) { quoted(n.text); }
  void expr_node(const Expr::Variable& n) { out += n.name; }
  void expr_node(const Expr::RangeLiteral& n) {
    out += "(Range (";
    for (size_t i = 0; i < n.from.size(); ++i) {
      if (i) out += ' ';
      expr(n.from[i]);
    }
    out += ") (";
    for (size_t i = 0; i < n.to.size(); ++i) {
      if (i) out += ' ';
      expr(n.to[i]);
    }
    out += "))";
  }
  void expr_node(const Expr::CoordLiteral& n) {
    out += "(Coord";
    list(n.components);
    out += ')';
  }
  void expr_node(const Expr::MutationLiteral& n) {
    out += "(Mutation";
    for (const auto& p : n.points) {
      out += " (";
      expr(p.first);
      out += ' ';
      expr(p.second);
      out += ')';
    }
    out += ')';
  }
  void expr_node(const Expr::Call& n) {
    out += "(Call ";
    out += n.name;
    list(n.args);
    out += ')';
  }
  void expr_node(const Expr::Member& n) {
    out += "(Member ";
    expr(n.object);
    out += ' ';
    out += n.member;
    out += ')';
  }
  void expr_node(const Expr::Index& n) {
    out += "(Index ";
    expr(n.target);
    list(n.indices);
    out += ')';
  }
  void expr_node(const Expr::Unary& n) {
    out += '(';
    out += to_string(n.op);
    out += ' ';
    expr(n.operand);
    out += ')';
  }
  void expr_node(const Expr::Binary& n) {
    out += '(';
    out += to_string(n.op);
    out += ' ';
    expr(n.left);
    out += ' ';
    expr(n.right);
    out += ')';
  }

  void lvalue(const LValue* lv) {
    if (!lv) {
      out += '-';
      return;
    }
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, LValue::Variable>) {
            out += n.name;
          } else if constexpr (std::is_same_v<T, LValue::Index>) {
            out += "(Index ";
            lvalue(n.base);
            list(n.indices);
            out += ')';
          } else {
            out += "(Member ";
            lvalue(n.base);
            out += ' ';
            out += n.field;
            out += ')';
          }
        },
        lv->node);
  }

  // ----- generic values -----

  template <typename T>
  void fields(const T& record, const std::string& path) {
    std::string_view names = T::field_names();
    size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            // Field names come from the record's own list, in order.
            size_t comma = names.find(',');
            std::string_view name = names.substr(0, comma);
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
            while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.remove_suffix(1);
            if (index++) out += ' ';
            out += name;
            out += '=';
            value(field, path.empty() ? std::string(name) : path + "." + std::string(name));
          };
          (one(f), ...);
        },
        record.fields());
  }

  template <typename T>
  void value(const T& v, const std::string& path) {
    if constexpr (std::is_same_v<T, const Expr*>) {
      expr(v);
    } else if constexpr (std::is_same_v<T, const LValue*>) {
      lvalue(v);
    } else if constexpr (std::is_pointer_v<T>) {
      if (!v)
        out += '-';
      else
        value(*v, path);
    } else if constexpr (std::is_same_v<T, std::string>) {
      quoted(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_enum_v<T>) {
      out += to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      number(v);
    } else if constexpr (std::is_integral_v<T>) {
      out += std::to_string(static_cast<unsigned long long>(v));
    } else if constexpr (std::is_same_v<T, Body>) {
      out += '[';
      out += std::to_string(v.size());
      out += ']';
      if (pending) pending->push_back({path, &v});
    } else if constexpr (requires {
                           v.has_value();
                           *v;
                         }) {
      if (!v)
        out += '-';
      else
        value(*v, path);
    } else if constexpr (
        requires {
          v.value;
          T::field_names();
        } &&
        !requires { v.node; }) {
      // NoneOr<T>
      if constexpr (requires { v.value.has_value(); }) {
        if (!v.value)
          out += "NONE";
        else
          value(*v.value, path);
      } else {
        out += '{';
        fields(v, path);
        out += '}';
      }
    } else if constexpr (requires {
                           v.begin();
                           v.size();
                         }) {
      out += '[';
      size_t i = 0;
      for (const auto& item : v) {
        if (i) out += ' ';
        value(item, path + "[" + std::to_string(i) + "]");
        ++i;
      }
      out += ']';
    } else if constexpr (requires { v.node; }) {
      std::visit(
          [&](const auto& alt) {
            using A = std::decay_t<decltype(alt)>;
            out += '(';
            out += A::kind;
            if constexpr (A::field_names().size() > 0) {
              out += ' ';
              fields(alt, path);
            }
            out += ')';
          },
          v.node);
    } else {
      out += '{';
      fields(v, path);
      out += '}';
    }
  }
};

void statement_lines(std::string& out, const Statement& s, int indent) {
  std::vector<PendingBody> pending;
  Writer w;
  w.pending = &pending;
  w.out.assign(static_cast<size_t>(indent) * 2, ' ');
  w.out += s.source_file ? *s.source_file : std::string("-");
  w.out += ':' + std::to_string(s.line) + ':' + std::to_string(s.column) + ' ';
  w.out += s.kind_name();
  s.kind.visit([&](const auto& payload) {
    using P = std::decay_t<decltype(payload)>;
    if constexpr (P::field_names().size() > 0) {
      w.out += " {";
      w.fields(payload, "");
      w.out += '}';
    }
  });
  out += w.out;
  out += '\n';
  for (const auto& p : pending) {
    if (p.body->empty()) continue;
    out.append(static_cast<size_t>(indent + 1) * 2, ' ');
    out += p.label;
    out += ":\n";
    for (const auto& inner : *p.body) statement_lines(out, inner, indent + 2);
  }
}

}  // namespace

std::string dump_expr(const Expr& expr) {
  Writer w;
  w.expr(&expr);
  return w.out;
}

std::string dump_statement_head(const Statement& s) {
  Writer w;
  w.out += s.kind_name();
  s.kind.visit([&](const auto& payload) {
    using P = std::decay_t<decltype(payload)>;
    if constexpr (P::field_names().size() > 0) {
      w.out += " {";
      w.fields(payload, "");
      w.out += '}';
    }
  });
  return w.out;
}

std::string dump_program(const Program& program) {
  std::string out;
  for (const auto& s : program.statements) statement_lines(out, s, 0);
  return out;
}

}  // namespace zv::syntax
