// The payloads of the statements the interpreter runs itself (ZV_CORE_STATEMENT_KINDS in
// syntax/ast.h): assignment, text, control flow, declarations, data and files, timers and threads,
// and the loops over the sprite world, with the records they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/ast.h"

namespace zv::syntax {

// Upper-cased name of a SUB or FUNCTION parameter.
struct Param {
  std::string name;
  bool by_ref = true;          // false only for BYVAL
  bool explicit_mode = false;  // BYREF or BYVAL was written
  ZV_FIELDS(name, by_ref, explicit_mode)
};

enum class TypeKind : uint8_t {
  Integer = 0,
  Long,
  Float,
  Double,
  Single,
  String,
  Boolean,
  Mutation,
  Coord,
  Other,
};

// One array dimension of a DIM or REDIM declaration.
struct ArrayBound {
  struct Single {
    static constexpr std::string_view kind = "Single";
    ExprRef extent = nullptr;
    ZV_FIELDS(extent)
  };
  struct Range {
    static constexpr std::string_view kind = "Range";
    ExprRef lower = nullptr;
    ExprRef upper = nullptr;
    ZV_FIELDS(lower, upper)
  };
  std::variant<Single, Range> node;
};

struct DimDecl {
  std::string name;
  std::vector<ArrayBound> bounds;  // empty for a plain variable
  TypeKind type_kind = TypeKind::Integer;
  ZV_FIELDS(name, bounds, type_kind)
};

enum class DoConditionKind : uint8_t { While = 0, Until = 1 };

struct DoCondition {
  DoConditionKind kind = DoConditionKind::While;
  ExprRef condition = nullptr;
  ZV_FIELDS(kind, condition)
};

enum class TimeUnit : uint8_t { Milliseconds = 0, Seconds = 1, Minutes = 2 };
enum class FileMode : uint8_t { Input = 0, Output = 1, Append = 2 };

struct ElseIfClause {
  ExprRef condition = nullptr;
  Body body;
  ZV_FIELDS(condition, body)
};

struct CaseTest {
  struct Value {
    static constexpr std::string_view kind = "Value";
    ExprRef value = nullptr;
    ZV_FIELDS(value)
  };
  struct Range {
    static constexpr std::string_view kind = "Range";
    ExprRef lower = nullptr;
    ExprRef upper = nullptr;
    ZV_FIELDS(lower, upper)
  };
  struct Is {
    static constexpr std::string_view kind = "Is";
    BinaryOp op = BinaryOp::Equal;  // one of the six comparisons
    ExprRef value = nullptr;
    ZV_FIELDS(op, value)
  };
  std::variant<Value, Range, Is> node;
};

struct CaseClause {
  std::vector<CaseTest> tests;
  Body body;
  ZV_FIELDS(tests, body)
};

namespace stmt {

struct Assignment {
  const LValue* target = nullptr;
  ExprRef value = nullptr;
  ZV_FIELDS(target, value)
};
struct Print {
  ExprList items;
  OptExpr rate = nullptr;
  bool trailing_separator = false;
  bool words = false;
  ZV_FIELDS(items, rate, trailing_separator, words)
};
struct Input {
  std::optional<std::string> prompt;
  std::optional<std::string> cursor;
  std::vector<std::string> names;
  ZV_FIELDS(prompt, cursor, names)
};
struct If {
  ExprRef condition = nullptr;
  Body then_body;
  std::vector<ElseIfClause> elseif_clauses;
  std::optional<Body> else_body;
  ZV_FIELDS(condition, then_body, elseif_clauses, else_body)
};
struct While {
  ExprRef condition = nullptr;
  Body body;
  ZV_FIELDS(condition, body)
};
struct DoLoop {
  std::optional<DoCondition> pre_condition;
  Body body;
  std::optional<DoCondition> post_condition;
  ZV_FIELDS(pre_condition, body, post_condition)
};
struct For {
  std::string counter;
  ExprRef start = nullptr;
  ExprRef end = nullptr;
  OptExpr step = nullptr;
  Body body;
  // Above 0: while the loop runs, where its counter's binding is (Interpreter::counter_place) in slot
  // counter_slot - 1, for the reads of the counter in the body (set by the compile step).
  std::uint8_t counter_slot = 0;
  ZV_FIELDS(counter, start, end, step, body)
};
struct SelectCase {
  ExprRef subject = nullptr;
  std::vector<CaseClause> clauses;
  std::optional<Body> else_body;
  ZV_FIELDS(subject, clauses, else_body)
};
struct DeclareFunction {
  std::string name;
  std::vector<Param> params;
  std::optional<TypeKind> result_type;
  ZV_FIELDS(name, params, result_type)
};
struct DeclareSub {
  std::string name;
  std::vector<Param> params;
  ZV_FIELDS(name, params)
};
struct FunctionDef {
  std::string name;
  std::vector<Param> params;
  Body body;
  ZV_FIELDS(name, params, body)
};
struct SubDef {
  std::string name;
  std::vector<Param> params;
  Body body;
  ZV_FIELDS(name, params, body)
};
struct Return {
  OptExpr value = nullptr;
  ZV_FIELDS(value)
};
struct Call {
  std::string name;
  ExprList args;
  ZV_FIELDS(name, args)
};
struct CallTimer {
  std::string sub_name;  // the SUB the timer runs, upper-cased
  ExprList args;
  bool after = false;  // AFTER (once) rather than EVERY
  ExprRef interval = nullptr;
  TimeUnit unit = TimeUnit::Seconds;
  std::string as_name;  // the timer's name after AS, as written; empty without AS
  ZV_FIELDS(sub_name, args, after, interval, unit, as_name)
};
// CALL THREAD / CALL RENDER / CALL EVENT: the SUB, its arguments and the name after AS (for CALL EVENT,
// the event's name).
struct CallThread {
  std::string sub_name;
  ExprList args;
  std::string as_name;
  ZV_FIELDS(sub_name, args, as_name)
};
struct CallRender {
  std::string sub_name;
  ExprList args;
  std::string as_name;
  ZV_FIELDS(sub_name, args, as_name)
};
struct CallEvent {
  std::string sub_name;
  ExprList args;
  std::string as_name;
  ZV_FIELDS(sub_name, args, as_name)
};
struct StopTimer {
  std::optional<std::string> name;  // absent: every timer
  ZV_FIELDS(name)
};
struct StopThread {
  std::optional<std::string> name;
  ZV_FIELDS(name)
};
struct StopRender {
  std::optional<std::string> name;
  ZV_FIELDS(name)
};
struct Event {
  std::string name;  // as written
  ZV_FIELDS(name)
};
struct SetState {
  ExprRef state = nullptr;
  ZV_FIELDS(state)
};
struct Dim {
  std::vector<DimDecl> decls;
  ZV_FIELDS(decls)
};
struct Redim {
  std::vector<DimDecl> decls;
  ZV_FIELDS(decls)
};
struct Const {
  std::string name;
  ExprRef value = nullptr;
  ZV_FIELDS(name, value)
};
struct Erase {
  std::vector<std::string> names;
  ZV_FIELDS(names)
};
struct Swap {
  std::string first;
  std::string second;
  ZV_FIELDS(first, second)
};
struct Push {
  std::string name;
  ExprRef value = nullptr;
  ZV_FIELDS(name, value)
};
struct Queue {
  std::string name;
  ExprRef value = nullptr;
  ZV_FIELDS(name, value)
};
ZV_UNIT(Comment)
struct TypeDef {
  std::string name;
  ZV_FIELDS(name)
};
ZV_UNIT(Pause)
struct Delay {
  ExprRef duration = nullptr;
  ZV_FIELDS(duration)
};
ZV_UNIT(Yield)
ZV_UNIT(Debugger)
struct Randomize {
  OptExpr seed = nullptr;
  ZV_FIELDS(seed)
};
// `line` and `column` are the statement's own position in the combined source (after #IMPORT
// expansion); the line map never changes them. They identify the block.
struct Cooldown {
  ExprRef duration = nullptr;
  Body body;
  uint64_t line = 0;
  uint64_t column = 0;
  ZV_FIELDS(duration, body, line, column)
};
ZV_UNIT(ExitFor)
ZV_UNIT(ExitDo)
ZV_UNIT(ExitWhile)
ZV_UNIT(ExitSub)
ZV_UNIT(ExitFunction)
struct Goto {
  std::string label;
  ZV_FIELDS(label)
};
struct Label {
  std::string name;
  ZV_FIELDS(name)
};
struct DataBlock {
  std::string name;  // as written
  ExprList values;
  ZV_FIELDS(name, values)
};
// A file handle's number as written (#0 to #255 are handles; a larger one is refused when it runs).
using FileHandleNumber = std::uint32_t;
struct OpenData {
  std::string name;
  FileHandleNumber handle = 0;
  ZV_FIELDS(name, handle)
};
struct OpenFile {
  ExprRef path = nullptr;
  FileHandleNumber handle = 0;
  FileMode mode = FileMode::Input;
  ZV_FIELDS(path, handle, mode)
};
struct Read {
  FileHandleNumber handle = 0;
  std::vector<std::string> names;
  ZV_FIELDS(handle, names)
};
struct LineInput {
  FileHandleNumber handle = 0;
  std::string variable;
  ZV_FIELDS(handle, variable)
};
struct PrintFile {
  FileHandleNumber handle = 0;
  ExprList items;
  ZV_FIELDS(handle, items)
};
struct Close {
  std::vector<FileHandleNumber> handles;
  ZV_FIELDS(handles)
};
struct Restore {
  std::optional<FileHandleNumber> handle;
  ZV_FIELDS(handle)
};
struct SaveText {
  ExprRef path = nullptr;
  ExprRef content = nullptr;
  ZV_FIELDS(path, content)
};
struct SaveJson {
  ExprRef path = nullptr;
  ExprRef content = nullptr;
  ZV_FIELDS(path, content)
};
ZV_UNIT(End)
struct ForSprites {
  std::string variable;
  ExprRef tag = nullptr;
  Body body;
  ZV_FIELDS(variable, tag, body)
};
struct ForCollisions {
  std::string first_variable;
  std::string second_variable;
  std::optional<std::string> boundary_variable;
  Body body;
  ZV_FIELDS(first_variable, second_variable, boundary_variable, body)
};
ZV_UNIT(BoundaryClear)

}  // namespace stmt

// Enumeration names as written in the dump.
std::string_view to_string(TypeKind v);
std::string_view to_string(DoConditionKind v);
std::string_view to_string(TimeUnit v);
std::string_view to_string(FileMode v);

}  // namespace zv::syntax
