/*
 * Supplies the printable names of the syntax tree's enumerations and moves a built statement tree
 * from combined-source lines to the files and lines it was written in. Each name lookup uses the
 * enumerator's numeric value as an index into a constant table, so a table must keep its
 * enumeration's order, starting at zero. Line mapping recurses: a statement maps itself, then the
 * bodies in its payload, whose statements do the same. It changes payloads in place, so it must
 * run before the tree is shared.
 */
#include "syntax/ast.h"

#include <array>

#include "syntax/statements.h"

namespace zv::syntax {

namespace {

// Expanded from the same list as KindIndex and the count, so a kind's index always finds its own
// name; a new kind needs no edit here.
constexpr std::array<std::string_view, kStatementKindCount> kKindNames = {
#define ZV_KIND_NAME(Name) #Name,
    ZV_STATEMENT_KINDS(ZV_KIND_NAME)
#undef ZV_KIND_NAME
};

template <size_t N, typename E>
std::string_view name_in(const std::array<std::string_view, N>& names, E v) {
  // A value past the table gives "?" instead of reading out of bounds: BinaryOp::Modulo is 5 and
  // finds "Modulo", while a cast value of 14 is outside that table.
  auto i = static_cast<size_t>(v);
  return i < N ? names[i] : std::string_view("?");
}

void map_body(Body& body, const LineMap& map) {
  for (auto& s : body) s.apply_line_map(map);
}

}  // namespace

// Delegates to the payload constructor so that a default statement also has a real payload for
// visit to dereference.
StatementKind::StatementKind() : StatementKind(stmt::Comment{}) {}

std::string_view statement_kind_name(size_t index) {
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("?");
}

void Statement::apply_line_map(const LineMap& map) {
  // The lookup needs the combined line, which is overwritten below; a second pass would look up an
  // already mapped line.
  if (const LineMapEntry* entry = line_map_lookup(map, line)) {
    source_file = entry->file;
    line = entry->line;
  }
  // Runs even when this statement's own line had no entry, since nested statements carry lines of
  // their own. Copies of a statement share the payload, so mapping two copies would map their
  // nested statements twice.
  kind.visit_mutable(
      [&](auto& payload) { for_each_body_of(payload, [&](Body& body) { map_body(body, map); }); });
}

std::string_view to_string(UnaryOp v) {
  static constexpr std::array<std::string_view, 2> n = {"Negate", "Not"};
  return name_in(n, v);
}
std::string_view to_string(BinaryOp v) {
  // Position is the only link to the enumerator: a name inserted out of order shifts the names
  // after it without a compile error.
  static constexpr std::array<std::string_view, 14> n = {
      "Add",      "Subtract", "Multiply",  "Divide",  "IntDivide",    "Modulo", "Equal",
      "NotEqual", "Less",     "LessEqual", "Greater", "GreaterEqual", "And",    "Or"};
  return name_in(n, v);
}
std::string_view to_string(TypeKind v) {
  static constexpr std::array<std::string_view, 10> n = {"Integer", "Long",    "Float",    "Double", "Single",
                                                         "String",  "Boolean", "Mutation", "Coord",  "Other"};
  return name_in(n, v);
}
std::string_view to_string(DoConditionKind v) {
  static constexpr std::array<std::string_view, 2> n = {"While", "Until"};
  return name_in(n, v);
}
std::string_view to_string(TimeUnit v) {
  static constexpr std::array<std::string_view, 3> n = {"Milliseconds", "Seconds", "Minutes"};
  return name_in(n, v);
}
std::string_view to_string(FileMode v) {
  static constexpr std::array<std::string_view, 3> n = {"Input", "Output", "Append"};
  return name_in(n, v);
}
std::string_view to_string(PatternStepModeKind v) {
  static constexpr std::array<std::string_view, 2> n = {"Duration", "When"};
  return name_in(n, v);
}
std::string_view to_string(PatternActionKind v) {
  static constexpr std::array<std::string_view, 9> n = {"Show", "Hide",  "Disable",     "Solid", "Ghost",
                                                        "Fade", "Retag", "GotoPattern", "BEvent"};
  return name_in(n, v);
}
std::string_view to_string(ShaderParamType v) {
  static constexpr std::array<std::string_view, 3> n = {"Number", "Color", "Image"};
  return name_in(n, v);
}
std::string_view to_string(ShaderBinaryOp v) {
  static constexpr std::array<std::string_view, 4> n = {"Add", "Sub", "Mul", "Div"};
  return name_in(n, v);
}
std::string_view to_string(ShaderBuiltin v) {
  static constexpr std::array<std::string_view, 6> n = {"Image",      "Uv",   "Screen",
                                                        "ScreenSize", "Time", "Tick"};
  return name_in(n, v);
}
std::string_view to_string(ShaderFunction v) {
  // The size is written by hand: too many names fail to compile, but too few leave empty names at
  // the end, not "?".
  static constexpr std::array<std::string_view, 25> n = {
      "Rgba",  "Rgb", "Sin",    "Cos",  "Abs",        "Min",        "Max",  "Clamp",  "Floor",
      "Fract", "Mix", "Sample", "Px",   "Vec2",       "Vec3",       "Vec4", "Length", "Normalize",
      "Dot",   "Pow", "Sqrt",   "Step", "Smoothstep", "OwnTexture", "Rnd"};
  return name_in(n, v);
}
std::string_view to_string(ClsEffectKind v) {
  // Names are distinct only within one enumeration; "Fade" is also a PatternActionKind name.
  static constexpr std::array<std::string_view, 7> n = {"Fade",  "Melt",  "Block", "Dissolve",
                                                        "WipeX", "WipeY", "Custom"};
  return name_in(n, v);
}
std::string_view to_string(LineStyle v) {
  static constexpr std::array<std::string_view, 3> n = {"Plain", "Box", "FilledBox"};
  return name_in(n, v);
}
std::string_view to_string(FreeKind v) {
  static constexpr std::array<std::string_view, 4> n = {"Mp3", "Wav", "Image", "Layer"};
  return name_in(n, v);
}
std::string_view to_string(WrapSetting v) {
  static constexpr std::array<std::string_view, 3> n = {"Off", "On", "Unchanged"};
  return name_in(n, v);
}

}  // namespace zv::syntax
