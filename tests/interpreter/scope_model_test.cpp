// Random programs of globals, SUBs and FUNCTIONs whose parameters are named like the globals (BYREF or
// BYVAL at random), recursion, nested FOR loops with EXIT FOR, SWAP and PRINT, run with the fast ways
// off and on, each compared with a small model of the guide's rules: a variable is a cell; a read finds
// the innermost binding, the callers' scopes included, else the global (else it reads 0); a store goes
// to the cell a read finds, else makes one (a global at the top level, the call's own inside a body); a
// BYREF parameter given a variable is bound to that very cell; a FOR counter inside a body is the call's
// own unless the call's own scope binds the name already (its parameter, which may be such a cell).
//
// Beside them, random graphs of records and arrays that share, nest and hold one another in cycles,
// with the number and text fields 1, 1.0, "1", "1.0" and 2, compared with `=` and `<>` against a model
// of the element rule: two containers are equal when they are of one kind and shape and their elements
// (fields) are equal in turn, a number and a text when the text spells the number, two texts when they
// are the same text; where the values refer back to themselves, the largest relation that keeps that
// rule (a pair is unequal only where a chain of element pairs leads to a mismatch).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_support.h"
#include "support/sanitizers.h"

namespace zv::interpreter {
namespace {

// The names globals, parameters, locals and counters are drawn from.
constexpr const char* kModelNames[] = {"A", "B", "C", "N", "I"};
constexpr int kModelNameCount = 5;
// A model run longer than this many steps is left out: it might pass the interpreter's statement limit.
constexpr long kModelMaxSteps = 3000;

// A seeded generator whose draws are the same with every compiler and library.
class SeededDraw {
 public:
  explicit SeededDraw(std::uint64_t seed) : state_(seed) {}
  int below(int n) {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<int>((z ^ (z >> 31)) % static_cast<std::uint64_t>(n));
  }
  bool chance(int percent) { return below(100) < percent; }
  std::string name() { return kModelNames[below(kModelNameCount)]; }

 private:
  std::uint64_t state_;
};

struct GenArg {
  enum Kind { Variable, Literal, Sum } kind = Literal;  // Sum: `name + 0`, a value
  std::string name;
  int value = 0;
};

struct GenNode;
using GenBlock = std::vector<GenNode>;
struct GenNode {
  enum Kind { Assign, AssignCall, For, ExitIf, Call, Recurse, Swap, Print };
  explicit GenNode(Kind k = Assign) : kind(k) {}
  Kind kind;
  std::string target, source;  // Assign: target = source + value (source empty: the value alone)
  int value = 0;               // For: the last value; ExitIf: the bound
  int callee = 0;              // Call, AssignCall: the procedure
  std::vector<GenArg> args;
  GenBlock body;
};

struct GenParam {
  std::string name;
  bool by_ref = true;
};
struct GenProc {
  std::string name;
  bool function = false;
  bool recursive = false;  // takes a last parameter D, the depth left
  std::vector<GenParam> params;
  GenBlock body;
  std::string returned;  // a FUNCTION's `RETURN returned + value`
  int value = 0;
};

struct GenProgram {
  std::vector<GenProc> procs;
  GenBlock top;
};

// ---- generation ----

class ProgramGenerator {
 public:
  explicit ProgramGenerator(std::uint64_t seed) : d_(seed) {}

  GenProgram program() {
    GenProgram p;
    const int count = 2 + d_.below(3);
    for (int i = 0; i < count; ++i) {
      GenProc proc;
      proc.function = d_.chance(20);
      proc.name = std::string(proc.function ? "F" : "S") + std::to_string(i);
      proc.recursive = d_.chance(40);
      std::vector<int> order = {0, 1, 2, 3, 4};
      for (int j = kModelNameCount - 1; j > 0; --j) std::swap(order[j], order[d_.below(j + 1)]);
      const int params = 1 + d_.below(3);
      for (int j = 0; j < params; ++j)
        proc.params.push_back({kModelNames[order[j]], !proc.function && d_.chance(70)});
      p.procs.push_back(std::move(proc));
    }
    procs_ = &p.procs;
    for (int i = 0; i < count; ++i) {
      self_ = i;
      p.procs[i].body = block(0, false, 2 + d_.below(4));
      if (p.procs[i].recursive) p.procs[i].body.insert(p.procs[i].body.begin() + d_.below(2), recurse(i));
      p.procs[i].returned = d_.name();
      p.procs[i].value = d_.below(3);
    }
    self_ = -1;
    for (int j = 0; j < kModelNameCount; ++j)
      if (d_.chance(60)) p.top.push_back(assign(kModelNames[j], "", d_.below(6)));
    GenBlock rest = block(0, false, 3 + d_.below(4));
    p.top.insert(p.top.end(), rest.begin(), rest.end());
    GenNode all(GenNode::Print);
    for (const char* n : kModelNames) all.args.push_back({GenArg::Variable, n, 0});
    p.top.push_back(all);
    return p;
  }

 private:
  static GenNode assign(std::string target, std::string source, int value) {
    GenNode n(GenNode::Assign);
    n.target = std::move(target);
    n.source = std::move(source);
    n.value = value;
    return n;
  }

  // The arguments of a call of procedure `callee`; `again`: the procedure calls itself.
  std::vector<GenArg> args_for(int callee, bool again) {
    const GenProc& p = (*procs_)[callee];
    std::vector<GenArg> args;
    for (std::size_t i = 0; i < p.params.size(); ++i) {
      const int kind = d_.below(10);
      if (kind < 8)
        args.push_back({GenArg::Variable, d_.name(), 0});
      else if (kind < 9)
        args.push_back({GenArg::Literal, "", d_.below(5)});
      else
        args.push_back({GenArg::Sum, d_.name(), 0});
    }
    if (p.recursive)
      args.push_back(again ? GenArg{GenArg::Sum, "D", -1} : GenArg{GenArg::Literal, "", d_.below(3)});
    return args;
  }

  GenNode recurse(int self) {
    GenNode n(GenNode::Recurse);
    n.callee = self;
    n.target = d_.name();
    n.args = args_for(self, true);
    return n;
  }

  // A call of a later procedure (none past the last): the calls make no loop but through D.
  bool call(GenNode& n) {
    const int first = self_ + 1;
    const int count = static_cast<int>(procs_->size());
    if (first >= count) return false;
    const int callee = first + d_.below(count - first);
    n.callee = callee;
    n.args = args_for(callee, false);
    if ((*procs_)[callee].function) {
      n.kind = GenNode::AssignCall;
      n.target = d_.name();
    } else {
      n.kind = GenNode::Call;
    }
    return true;
  }

  // A FOR counter's name: inside a procedure, most often one its parameters do not bind, which a
  // caller's may.
  std::string counter() {
    std::string name = d_.name();
    if (self_ < 0 || !d_.chance(70)) return name;
    const std::vector<GenParam>& own = (*procs_)[self_].params;
    for (int tries = 0; tries < kModelNameCount; ++tries, name = d_.name()) {
      bool bound = false;
      for (const GenParam& p : own) bound = bound || p.name == name;
      if (!bound) break;
    }
    return name;
  }

  GenBlock block(int depth, bool in_for, int length) {
    GenBlock b;
    for (int i = 0; i < length; ++i) {
      GenNode n;
      const int kind = d_.below(100);
      if (kind < 22) {
        std::string target = d_.name();  // one draw after another, in the same order with every compiler
        std::string source = d_.chance(70) ? d_.name() : "";
        n = assign(std::move(target), std::move(source), d_.below(4));
      } else if (kind < 42 && depth < 2) {
        n.kind = GenNode::For;
        n.target = counter();
        n.value = d_.below(4);
        n.body = block(depth + 1, true, 1 + d_.below(3));
      } else if (kind < 52 && in_for) {
        n.kind = GenNode::ExitIf;
        n.source = d_.name();
        n.value = d_.below(6);
      } else if (kind < 76) {
        if (!call(n)) {
          std::string target = d_.name();
          n = assign(std::move(target), d_.name(), 1);
        }
      } else if (kind < 86) {
        n.kind = GenNode::Swap;
        n.target = d_.name();
        do n.source = d_.name();
        while (n.source == n.target);
      } else {
        n.kind = GenNode::Print;
        for (int k = 1 + d_.below(2); k > 0; --k) n.args.push_back({GenArg::Variable, d_.name(), 0});
      }
      b.push_back(std::move(n));
    }
    return b;
  }

  SeededDraw d_;
  std::vector<GenProc>* procs_ = nullptr;
  int self_ = -1;
};

// ---- the source ----

std::string model_arg_text(const GenArg& a) {
  switch (a.kind) {
    case GenArg::Variable:
      return a.name;
    case GenArg::Literal:
      return std::to_string(a.value);
    case GenArg::Sum:
      return a.name + (a.value < 0 ? " - 1" : " + 0");
  }
  return {};
}

std::string model_call_text(const GenProc& p, const std::vector<GenArg>& args) {
  std::string s = p.name + "(";
  for (std::size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + model_arg_text(args[i]);
  return s + ")";
}

void write_model_block(const GenProgram& p, const GenBlock& b, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  for (const GenNode& n : b) {
    switch (n.kind) {
      case GenNode::Assign:
        out += pad + n.target + " = " + (n.source.empty() ? "" : n.source + " + ") + std::to_string(n.value) +
               "\n";
        break;
      case GenNode::AssignCall:
        out += pad + n.target + " = " + model_call_text(p.procs[n.callee], n.args) + "\n";
        break;
      case GenNode::For:
        out += pad + "FOR " + n.target + " = 1 TO " + std::to_string(n.value) + "\n";
        write_model_block(p, n.body, indent + 1, out);
        out += pad + "NEXT " + n.target + "\n";
        break;
      case GenNode::ExitIf:
        out += pad + "IF " + n.source + " > " + std::to_string(n.value) + " THEN\n" + pad + "  EXIT FOR\n" +
               pad + "END IF\n";
        break;
      case GenNode::Call:
        out += pad + "CALL " + model_call_text(p.procs[n.callee], n.args) + "\n";
        break;
      case GenNode::Recurse: {
        const GenProc& self = p.procs[n.callee];
        out += pad + "IF D > 0 THEN " + (self.function ? n.target + " = " : std::string("CALL ")) +
               model_call_text(self, n.args) + "\n";
        break;
      }
      case GenNode::Swap:
        out += pad + "SWAP " + n.target + ", " + n.source + "\n";
        break;
      case GenNode::Print:
        out += pad + "PRINT ";
        for (std::size_t i = 0; i < n.args.size(); ++i) out += (i ? "; " : "") + n.args[i].name;
        out += "\n";
        break;
    }
  }
}

std::string model_source_of(const GenProgram& p) {
  std::string out;
  for (const GenProc& proc : p.procs) {
    out += (proc.function ? "FUNCTION " : "SUB ") + proc.name + "(";
    for (std::size_t i = 0; i < proc.params.size(); ++i) {
      out += i ? ", " : "";
      if (!proc.function) out += proc.params[i].by_ref ? "BYREF " : "BYVAL ";
      out += proc.params[i].name;
    }
    if (proc.recursive)
      out += std::string(proc.params.empty() ? "" : ", ") + (proc.function ? "D" : "BYVAL D");
    out += ")\n";
    write_model_block(p, proc.body, 1, out);
    if (proc.function) out += "  RETURN " + proc.returned + " + " + std::to_string(proc.value) + "\n";
    out += proc.function ? "END FUNCTION\n" : "END SUB\n";
  }
  write_model_block(p, p.top, 0, out);
  return out;
}

// ---- the model ----

class ScopeRulesModel {
 public:
  explicit ScopeRulesModel(const GenProgram& p) : p_(p) {}

  // What the program prints; false when it runs too long to be compared.
  bool run(std::string& out) {
    block(p_.top);
    out = out_;
    return steps_ <= kModelMaxSteps;
  }

 private:
  struct Cell {
    double value = 0;
  };
  using Scope = std::vector<std::pair<std::string, Cell*>>;

  Cell* fresh(double value) {
    cells_.push_back(Cell{value});
    return &cells_.back();
  }
  static Cell* in_scope(const Scope& s, const std::string& name) {
    for (const auto& [n, c] : s)
      if (n == name) return c;
    return nullptr;
  }
  Cell* find(const std::string& name) {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
      if (Cell* c = in_scope(*s, name)) return c;
    const auto g = globals_.find(name);
    return g == globals_.end() ? nullptr : g->second;
  }
  double read(const std::string& name) {
    const Cell* c = find(name);
    return c ? c->value : 0;
  }
  // The cell a store of the name lands on, made where a store makes it when there is none.
  Cell* store_place(const std::string& name) {
    if (Cell* c = find(name)) return c;
    Cell* c = fresh(0);
    if (scopes_.empty())
      globals_[name] = c;
    else
      scopes_.back().push_back({name, c});
    return c;
  }
  void assign(const std::string& name, double value) { store_place(name)->value = value; }
  // A FOR counter: the program's variable at the top level, else the call's own.
  void store_counter(const std::string& name, double value) {
    if (scopes_.empty()) return assign(name, value);
    if (Cell* c = in_scope(scopes_.back(), name)) {
      c->value = value;
      return;
    }
    scopes_.back().push_back({name, fresh(value)});
  }

  double call(const GenProc& proc, const std::vector<GenArg>& args) {
    Scope scope;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const GenArg& a = args[i];
      const std::string& name = i < proc.params.size() ? proc.params[i].name : std::string("D");
      const bool by_ref = i < proc.params.size() && proc.params[i].by_ref;
      double value =
          a.kind == GenArg::Literal ? a.value : read(a.name) + (a.kind == GenArg::Sum ? a.value : 0);
      if (a.kind == GenArg::Variable && by_ref)
        scope.push_back({name, store_place(a.name)});
      else
        scope.push_back({name, fresh(value)});
    }
    scopes_.push_back(std::move(scope));
    block(proc.body);
    const double result = proc.function ? read(proc.returned) + proc.value : 0;
    scopes_.pop_back();
    return result;
  }

  void block(const GenBlock& b) {
    for (const GenNode& n : b) {
      if (++steps_ > kModelMaxSteps || exit_for_) return;
      switch (n.kind) {
        case GenNode::Assign:
          assign(n.target, (n.source.empty() ? 0 : read(n.source)) + n.value);
          break;
        case GenNode::AssignCall: {
          const double v = call(p_.procs[n.callee], n.args);
          assign(n.target, v);
          break;
        }
        case GenNode::For:
          for (double v = 1;;) {
            store_counter(n.target, v);
            if (v > n.value || ++steps_ > kModelMaxSteps) break;
            block(n.body);
            if (exit_for_) {
              exit_for_ = false;
              break;
            }
            v = read(n.target) + 1;
          }
          break;
        case GenNode::ExitIf:
          if (read(n.source) > n.value) exit_for_ = true;
          break;
        case GenNode::Call:
          (void)call(p_.procs[n.callee], n.args);
          break;
        case GenNode::Recurse:
          if (read("D") > 0) {
            const GenProc& self = p_.procs[n.callee];
            const double v = call(self, n.args);
            if (self.function) assign(n.target, v);
          }
          break;
        case GenNode::Swap: {
          const double a = read(n.target), b = read(n.source);
          assign(n.target, b);
          assign(n.source, a);
          break;
        }
        case GenNode::Print:
          for (std::size_t i = 0; i < n.args.size(); ++i)
            out_ += (i ? " " : "") + std::to_string(static_cast<long long>(read(n.args[i].name)));
          out_ += "\n";
          break;
      }
    }
  }

  const GenProgram& p_;
  std::deque<Cell> cells_;
  std::map<std::string, Cell*> globals_;
  std::vector<Scope> scopes_;
  std::string out_;
  long steps_ = 0;
  bool exit_for_ = false;
};

class ScopeModel : public testing::ProgramTest {};

// A few hundred programs (fewer under the sanitizers, which the same shapes only slow down), each with
// the fast ways off and on, against the model: no difference.
TEST_F(ScopeModel, RandomProgramsPrintWhatTheModelPrints) {
  constexpr int kPrograms = ZV_ASAN || ZV_TSAN ? 25 : 200;
  constexpr std::uint64_t kSeed = 100;
  int compared = 0, left_out = 0, differ = 0;
  for (std::uint64_t i = 0; compared < kPrograms; ++i) {
    const GenProgram program = ProgramGenerator(kSeed * 1000003 + i).program();
    std::string expected;
    if (!ScopeRulesModel(program).run(expected)) {
      ++left_out;
      continue;
    }
    ++compared;
    const std::string source = model_source_of(program);
    for (const syntax::Ways ways : {syntax::Ways::General, syntax::Ways::Fast}) {
      const testing::Outcome o = testing::run_source(source, game_, "", {}, ways);
      if (o.out == expected && o.run.error_reports.empty()) continue;
      if (++differ <= 3)
        ADD_FAILURE() << "program " << i << (ways == syntax::Ways::Fast ? " (fast ways)" : " (general ways)")
                      << ":\n"
                      << source << "printed:\n"
                      << o.out << (o.run.error_reports.empty() ? "" : o.run.error_reports.front() + "\n")
                      << "the model prints:\n"
                      << expected;
    }
  }
  EXPECT_EQ(differ, 0) << "of " << compared << " programs, each run both ways";
  std::printf("scope_model: %d programs (seed %llu) compared both ways, %d left out as too long\n", compared,
              static_cast<unsigned long long>(kSeed), left_out);
}

// ---- comparison model ----

// The leaves a slot may hold, as written in the program: the number 1, the Float 1.0, the texts 1 and
// 1.0, and the number 2. By the element rule 1 equals all the first four but "1" and "1.0" differ.
constexpr const char* kLeafTexts[] = {"1", "1.0", "\"1\"", "\"1.0\"", "2"};
constexpr int kLeafCount = 5;

// One slot of a container: a leaf, or another container of the graph.
struct CompareSlot {
  bool container = false;
  int at = 0;  // the leaf's index in kLeafTexts, or the container's
};
struct CompareNode {
  bool record = false;  // a record with fields A and B, else an array
  std::vector<CompareSlot> slots;
};
struct CompareGraph {
  std::vector<CompareNode> nodes;
  std::vector<std::pair<int, int>> asked;  // the pairs compared
};

// A few records of leaves, and above them arrays and records whose slots mostly share those records,
// sometimes hold one another (nesting, cycles) or a leaf. Often the first three records hold the text
// 1, the number 1 and the text 1.0 in some order, where `=` is not transitive. The pairs asked are of
// the upper containers, each with each, both ways round.
CompareGraph compare_graph(SeededDraw& d) {
  CompareGraph g;
  const bool intransitive = d.chance(60);
  const int holders = intransitive ? 3 : 3 + d.below(2);
  const int upper = 3 + d.below(4);
  const int count = holders + upper;
  const auto leaf = [&] { return d.chance(90) ? d.below(4) : 4; };
  std::vector<int> family = {2, 0, 3};  // "1", 1, "1.0"
  for (int j = 2; j > 0; --j)
    std::swap(family[static_cast<std::size_t>(j)], family[static_cast<std::size_t>(d.below(j + 1))]);
  g.nodes.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    CompareNode& n = g.nodes[static_cast<std::size_t>(i)];
    if (i < holders) {
      n.record = true;
      if (intransitive)
        n.slots = {{false, family[static_cast<std::size_t>(i)]}, {false, 0}};
      else
        n.slots = {{false, leaf()}, {false, d.chance(80) ? 0 : leaf()}};
      continue;
    }
    n.record = d.chance(25);
    n.slots.resize(n.record ? 2 : 4);
    for (CompareSlot& s : n.slots) {
      const int kind = d.below(20);
      if (kind < 17)
        s = {true, d.below(holders)};
      else if (kind < 19)
        s = {true, holders + d.below(upper)};
      else
        s = {false, leaf()};
    }
  }
  for (int i = holders; i < count; ++i)
    for (int j = holders; j < count; ++j) g.asked.emplace_back(i, j);
  return g;
}

// Leaves by the element rule: numbers with numbers and with texts that spell them, texts byte for byte.
bool leaves_equal(int a, int b) {
  const auto number = [](int i) { return i == 0 || i == 1 || i == 4; };
  const auto value = [](int i) { return i == 4 ? 2 : 1; };
  if (number(a) || number(b)) return value(a) == value(b);
  return a == b;
}

// The model's answer for every pair of nodes: start from all pairs of one kind and shape, and drop a
// pair while one of its slot pairs is unequal (a leaf against a container always is: a text "1" or
// "1.0" spells no element count here, and a number never equals a container), until nothing changes.
std::vector<std::vector<bool>> model_equality(const CompareGraph& g) {
  const std::size_t n = g.nodes.size();
  std::vector<std::vector<bool>> eq(n, std::vector<bool>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      eq[i][j] = g.nodes[i].record == g.nodes[j].record && g.nodes[i].slots.size() == g.nodes[j].slots.size();
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        if (!eq[i][j]) continue;
        for (std::size_t k = 0; k < g.nodes[i].slots.size(); ++k) {
          const CompareSlot& a = g.nodes[i].slots[k];
          const CompareSlot& b = g.nodes[j].slots[k];
          const bool same =
              a.container != b.container ? false
              : a.container
                  ? static_cast<bool>(eq[static_cast<std::size_t>(a.at)][static_cast<std::size_t>(b.at)])
                  : leaves_equal(a.at, b.at);
          if (!same) {
            eq[i][j] = false;
            changed = true;
            break;
          }
        }
      }
  }
  return eq;
}

// The program that builds the graph (every container first, then its slots), prints each asked pair's
// `=` and `<>`, and empties every slot again.
std::string compare_source(const CompareGraph& g) {
  std::string out;
  const auto name = [](int i) { return "n" + std::to_string(i); };
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const CompareNode& n = g.nodes[i];
    if (n.record)
      out += name(static_cast<int>(i)) + ".A = 0\n";
    else
      out += "DIM " + name(static_cast<int>(i)) + "(" + std::to_string(n.slots.size()) + ") AS Object\n";
  }
  // Each slot's store; `value` gives what it stores.
  const auto stores = [&](const std::function<std::string(const CompareSlot&)>& value) {
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
      const CompareNode& n = g.nodes[i];
      for (std::size_t k = 0; k < n.slots.size(); ++k)
        out += name(static_cast<int>(i)) +
               (n.record ? (k == 0 ? ".A" : ".B") : "(" + std::to_string(k) + ")") + " = " +
               value(n.slots[k]) + "\n";
    }
  };
  stores([&](const CompareSlot& s) { return s.container ? name(s.at) : std::string(kLeafTexts[s.at]); });
  for (const auto& [a, b] : g.asked)
    out += "PRINT (" + name(a) + " = " + name(b) + "); (" + name(a) + " <> " + name(b) + ")\n";
  // Shared handles that hold one another in a cycle are let go only once the cycle is broken.
  stores([](const CompareSlot&) { return std::string("0"); });
  return out;
}

class CompareModel : public testing::ProgramTest {};

// A few hundred graphs, seed fixed, against the model: no difference.
TEST_F(CompareModel, EqualityOfSharedAndCyclicValuesIsTheElementRule) {
  constexpr int kGraphs = ZV_ASAN || ZV_TSAN ? 40 : 300;
  constexpr std::uint64_t kSeed = 111;
  SeededDraw d(kSeed);
  int differ = 0, equal_pairs = 0, pairs = 0;
  for (int i = 0; i < kGraphs; ++i) {
    const CompareGraph g = compare_graph(d);
    const auto eq = model_equality(g);
    std::string expected;
    for (const auto& [a, b] : g.asked) {
      const bool same = eq[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
      equal_pairs += same;
      ++pairs;
      expected += same ? "1 0\n" : "0 1\n";
    }
    const std::string source = compare_source(g);
    const testing::Outcome o = testing::run_source(source, game_);
    if (o.out == expected && o.run.error_reports.empty()) continue;
    if (++differ <= 3)
      ADD_FAILURE() << "graph " << i << ":\n"
                    << source << "printed:\n"
                    << o.out << (o.run.error_reports.empty() ? "" : o.run.error_reports.front() + "\n")
                    << "the model prints:\n"
                    << expected;
  }
  EXPECT_EQ(differ, 0) << "of " << kGraphs << " graphs";
  EXPECT_GT(equal_pairs, pairs / 5) << "the graphs should hold equal pairs too";
  std::printf("compare_model: %d graphs (seed %llu), %d of %d pairs equal\n", kGraphs,
              static_cast<unsigned long long>(kSeed), equal_pairs, pairs);
}

// The case that found the fault: a = "1", b = 1, c = "1.0" as records' fields, lists (a, b, a) and
// (b, c, c). a and b are equal, b and c are, but a and c differ, so the lists differ; a walk that
// took equality for transitive would answer that they are equal.
TEST_F(CompareModel, ThreeListsOfSharedRecordsDifferWhereOnePairDiffers) {
  testing::expect_outcome(testing::run_forms_off_and_on(
                              "a.v = \"1\"\nb.v = 1\nc.v = \"1.0\"\nDIM l(3) AS Object\nDIM r(3) AS Object\n"
                              "l(0) = a : l(1) = b : l(2) = a\nr(0) = b : r(1) = c : r(2) = c\n"
                              "PRINT (l = r); (l <> r); (l(0) = r(0)); (l(1) = r(1)); (l(2) = r(2))\n",
                              game_),
                          "0 1 1 1 0\n", "");
}

}  // namespace
}  // namespace zv::interpreter
