/*
 * Holds the table of builtin functions to fixed lists, so a builtin that is added, dropped,
 * renamed or given other parameters makes a test fail until the lists here follow. Two tests copy
 * the rows into a registry of their own and look names up again, to compare the registered
 * function with the expected shape. The purity test reads the rows alone. The last test calls the
 * sprite and map functions through a fresh interpreter and compares the answers with each row's
 * neutral value.
 */
#include "interpreter/builtin_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtins/function.h"
#include "interpreter/interpreter.h"

namespace zv::interpreter {
namespace {

using builtins::BuiltinFunction;
using builtins::BuiltinRow;
using builtins::Function;
using builtins::FunctionRegistry;
using core::Value;

// Joins the names with a comma from the second parameter on. The dots of a variadic builtin follow
// the closing parenthesis, so SPRITEX, which lists no parameters, becomes "SPRITEX()...".
std::string signature(const BuiltinFunction& b) {
  std::string s = b.name + "(";
  for (std::size_t i = 0; i < b.params.size(); ++i) s += (i ? ", " : "") + b.params[i].name;
  return s + ")" + (b.variadic ? "..." : "");
}

// The static pointer keeps the function found last alive, so the raw pointer returned is only
// guaranteed until the next call replaces it. Null means the name is unknown or the function is
// not a builtin.
const BuiltinFunction* builtin(const FunctionRegistry& r, std::string_view name) {
  static std::shared_ptr<const Function> keep;
  keep = r.lookup(name);
  return keep ? std::get_if<BuiltinFunction>(keep.get()) : nullptr;
}

TEST(Catalogue, RegistersTheHundredAndTwentyNamesWithTheirShapes) {
  FunctionRegistry r;
  register_all_builtins(r);
  const auto& cat = builtin_catalogue();
  ASSERT_EQ(cat.size(), 120u);
  std::set<std::string_view> names;
  std::set<std::string_view> variadic;
  // Counts the builtins of fixed arity by 0 to 3 parameters: 15 + 65 + 20 + 4 = 104, and the 16
  // variadic names make up the 120.
  std::size_t by_arity[4] = {};
  for (const BuiltinRow* e : cat) {
    names.insert(e->name);
    const std::size_t arity = e->param_list().size();
    if (e->variadic) {
      variadic.insert(e->name);
      EXPECT_EQ(arity, 0u) << e->name;
    } else {
      // Stops the test before a row of four or more parameters could index past the end of
      // by_arity.
      ASSERT_LT(arity, 4u) << e->name;
      ++by_arity[arity];
    }
    const auto* b = builtin(r, e->name);
    ASSERT_NE(b, nullptr) << e->name;
    EXPECT_EQ(b->variadic, e->variadic) << e->name;
    EXPECT_EQ(b->pure, e->pure) << e->name;
    ASSERT_TRUE(b->fn && *b->fn) << e->name;
  }
  // A set drops duplicates, so 120 here means that no two rows share a name.
  EXPECT_EQ(names.size(), 120u);
  EXPECT_EQ(variadic, (std::set<std::string_view>{"MOUSEDOWN", "COLLISION", "TRANSITION$", "TRANSITION",
                                                  "SPRITEX", "SPRITEY", "SPRITEVELOCITYX", "SPRITEVELOCITYY",
                                                  "GETSCROLL", "MAPMETA$", "MAPTILE", "MAPTILEX", "MAPTILEY",
                                                  "MAPWORLDTILEX", "MAPWORLDTILEY", "GETSPRITEMETA"}));
  EXPECT_EQ(by_arity[0], 15u);
  EXPECT_EQ(by_arity[1], 65u);
  EXPECT_EQ(by_arity[2], 20u);
  EXPECT_EQ(by_arity[3], 4u);
  // Module order: the audio builtins first, the string builtins last.
  EXPECT_EQ(cat.front()->name, "MUSICPLAYING");
  EXPECT_EQ(cat[3]->name, "EOF");
  EXPECT_EQ(cat.back()->name, "DESERIALIZE$");
}

TEST(Catalogue, SignaturesUseUpperCaseParameterNames) {
  FunctionRegistry r;
  register_all_builtins(r);
  const struct {
    const char* name;
    const char* sig;
  } cases[] = {
      {"ABS", "ABS(N)"},
      {"CLAMP", "CLAMP(VALUE, MIN, MAX)"},
      {"RND", "RND()"},
      {"RANDOMIZE", "RANDOMIZE()"},
      {"MUSICLENGTH", "MUSICLENGTH(SONG)"},
      {"HASBEHAVIOR", "HASBEHAVIOR(SPRITEID, BEHAVIORNAME)"},
      {"MAPWIDTH", "MAPWIDTH(SCREEN_LAYER)"},
      {"SPRITEDIST", "SPRITEDIST(SPRITEA, SPRITEB)"},
      {"MID$", "MID$(S, START, LEN)"},
      {"INSTATE$", "INSTATE$(STATE)"},
      {"SPRITEX", "SPRITEX()..."},
      {"ATN2", "ATN2(Y, X)"},
      {"ASARRAY", "ASARRAY(BLOCKNAME)"},
  };
  for (const auto& c : cases) {
    const auto* b = builtin(r, c.name);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(signature(*b), c.sig);
  }
  // Pseudo-variables only, and the registry matches names exactly.
  for (const char* name : {"PI", "TIMER", "INKEY$", "TIME$", "abs"})
    EXPECT_EQ(r.lookup(name), nullptr) << name;
}

// Exactly the builtins whose answer depends on their arguments alone are pure: the calls the
// interpreter may move or share. A builtin that reads input, files, random state or the sprite world,
// or changes an array, is not.
TEST(Catalogue, PureAreTheBuiltinsOfTheirArgumentsAlone) {
  std::set<std::string_view> pure;
  for (const BuiltinRow* e : builtin_catalogue())
    if (e->pure) pure.insert(e->name);
  // The sets must be equal, so a row wrongly marked pure fails as much as one that lost its mark.
  // RND takes no arguments and yet is absent, because its answer changes from call to call.
  EXPECT_EQ(pure, (std::set<std::string_view>{
                      "ABS",   "ACOS",   "ASC",   "ASIN",  "ATN",   "ATN2",    "CEIL",    "CHR$",  "CLAMP",
                      "COS",   "EXP",    "FIX",   "FLOOR", "HEX$",  "INSTR",   "INT",     "LCASE$", "LEFT$",
                      "LEN",   "LERP",   "LOG",   "LOG10", "LTRIM$", "MAX",    "MID$",    "MIN",   "MOD",
                      "OCT$",  "POW",    "REPLACE$", "RIGHT$", "ROUND", "RTRIM$", "SGN",  "SIN",   "SPACE$",
                      "SQR",   "STR$",   "STRING$", "TAN", "TRIM$", "UCASE$", "VAL"}));
}

// A question about a sprite, map, layer or scroll that does not exist answers the row's neutral value:
// what a game reads before anything is made.
TEST(Catalogue, GraphicsQuestionsOfNothingAnswerTheirNeutralValue) {
  auto in = Interpreter::create({});
  auto call = [&](std::string_view name, std::vector<Value> args) {
    auto f = in->functions().lookup(name);
    return (*std::get<BuiltinFunction>(*f).fn)(*in, std::move(args));
  };
  const Value sprite(std::int64_t{999}), other(std::int64_t{998}), layer(std::int64_t{200});
  // Argument lists picked by index: 0 for a row of at most one parameter, 1 for SPRITECOLLISION, 2
  // for other rows of several. A variadic row lists no parameters, so SPRITEX is asked with 999
  // alone.
  const std::vector<Value> nothing_of[] = {{sprite}, {sprite, other}, {sprite, Value(std::string("t"))}};
  std::set<std::string_view> asked;
  for (const auto& rows : {sprite_builtins(), map_builtins()}) {
    for (const BuiltinRow& row : rows) {
      std::vector<Value> args;
      // MAPTILE and MAPMETA$ are kept out of this branch because they are given 1 and 2 ahead of
      // the layer; the other MAP rows get the layer alone.
      if (row.name.starts_with("MAP") && row.name != "MAPTILE" && row.name != "MAPMETA$")
        args = {layer};
      else if (row.name == "MAPTILE" || row.name == "MAPMETA$")
        args = {Value(std::int64_t{1}), Value(std::int64_t{2}), layer};
      else if (row.name.starts_with("MUTATION"))
        args = {Value(std::int64_t{0})};
      else if (row.name == "GETSCROLL")
        args = {layer};
      else if (row.name == "NEXTFREESPRITE")
        continue;  // an empty world has every id free: it answers the first
      else
        args = nothing_of[row.param_list().size() > 1 ? (row.name == "SPRITECOLLISION" ? 1 : 2) : 0];
      const Value got = call(row.name, args);
      const Value want = builtins::neutral_value(row.neutral);
      // Comparing the kind name as well as the text tells Integer 0 from Float 0.
      EXPECT_EQ(std::string(core::kind_name(got.kind())) + " " + got.display(),
                std::string(core::kind_name(want.kind())) + " " + want.display())
          << row.name;
      asked.insert(row.name);
    }
  }
  // One less than all rows, for NEXTFREESPRITE. Another skipped row, or a name used in both
  // modules, would make the set smaller.
  EXPECT_EQ(asked.size(), sprite_builtins().size() + map_builtins().size() - 1);
  // The answers the sprite module gave without a sprite world, kept as they were.
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* expected;
  } cases[] = {
      {"SPRITEX", {}, "Integer 0"},
      {"SPRITEVELOCITYX", {Value(1)}, "Float 0"},
      {"SPRITETAG$", {Value(1)}, "String "},
      {"SPRITECOLLISIONID", {Value(1), Value("t")}, "Integer -1"},
      {"GETSCROLL", {}, "Coordinate (0, 0)"},
      {"MAPTILE", {Value(1), Value(2)}, "Integer -1"},
  };
  for (const auto& c : cases) {
    const Value v = call(c.name, c.args);
    EXPECT_EQ(std::string(core::kind_name(v.kind())) + " " + v.display(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zv::interpreter
