// The syntax tree of a Tivra BASIC program: `Program`, `Statement`, `StatementKind` (153 variants, in
// their fixed order) and `Expr`, with every payload record.
//
// Ownership: every expression node (and every other recursive or bulky node) lives in the program's
// `Arena` and is referred to by a plain `const T*`. Nodes never own each other, so building and
// destroying a tree of any depth never recurses. A `Program` shares its arena through a reference count:
// copying a `Program` is cheap and the copy stays valid on its own. A `Statement` taken out of its
// `Program` is only valid while some `Program` of that arena lives. The tree is immutable once built;
// any number of threads may read it at once.
//
// Every record lists its fields with ZV_FIELDS (used by the canonical dump, syntax/dump.h).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "syntax/forms.h"
#include "util/line_map.h"
#include "util/symbols.h"

// Lists a record's fields, in order, for generic visitors.
#define ZV_FIELDS(...)                                  \
  auto fields() const { return std::tie(__VA_ARGS__); } \
  static constexpr std::string_view field_names() { return #__VA_ARGS__; }

namespace zv::syntax {

// ---------------------------------------------------------------------------------------------------
// Expressions

enum class UnaryOp : uint8_t { Negate = 0, Not = 1 };

enum class BinaryOp : uint8_t {
  Add = 0,
  Subtract,
  Multiply,
  Divide,
  IntDivide,
  Modulo,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  And,
  Or,
};

struct Expr;
using ExprRef = const Expr*;  // never null; owned by the program's arena
using OptExpr = const Expr*;  // null when the part is absent
using ExprList = std::vector<ExprRef>;

// Two expressions written together: (x, y), (width, height), ...
struct ExprPair {
  ExprRef first = nullptr;
  ExprRef second = nullptr;
  ZV_FIELDS(first, second)
};

struct Expr {
  struct Number {  // also TRUE (1) and FALSE (0); never negative
    static constexpr std::string_view kind = "Number";
    double value = 0;
    ZV_FIELDS(value)
  };
  struct Str {  // the literal's value: quotes dropped, doubled quotes reduced to one
    static constexpr std::string_view kind = "Str";
    std::string text;
    ZV_FIELDS(text)
  };
  struct Variable {  // upper-cased, `$` kept
    static constexpr std::string_view kind = "Variable";
    Variable() = default;
    explicit Variable(std::string n) : name(std::move(n)), hash(name_hash(name)), symbol(intern(name)) {}
    std::string name;
    std::size_t hash = name_hash({});  // of `name`, so that a variable access hashes no text
    Symbol symbol = kNoSymbol;         // of `name`, so that a variable access compares no text
    ZV_FIELDS(name)
  };
  struct RangeLiteral {  // (x1, y1)-(x2, y2)
    static constexpr std::string_view kind = "Range";
    ExprList from;
    ExprList to;
    ZV_FIELDS(from, to)
  };
  struct CoordLiteral {  // (x, y[, z...])
    static constexpr std::string_view kind = "Coord";
    ExprList components;
    ZV_FIELDS(components)
  };
  struct MutationLiteral {  // MUTATION((x1, y1), ...)
    static constexpr std::string_view kind = "Mutation";
    std::vector<ExprPair> points;
    ZV_FIELDS(points)
  };
  struct Call {  // NAME(args): a function call or an array subscript, decided at run time
    static constexpr std::string_view kind = "Call";
    std::string name;
    ExprList args;
    std::size_t hash = name_hash({});  // of `name`, for reading it as an array variable
    Symbol symbol = kNoSymbol;         // of `name`
    ZV_FIELDS(name, args)
  };
  struct Member {  // object.member; the member keeps the case it was written in
    static constexpr std::string_view kind = "Member";
    ExprRef object = nullptr;
    std::string member;
    std::string key;  // the member upper-cased (ASCII letters only), as a program's objects store fields
    ZV_FIELDS(object, member)
  };
  struct Index {  // target(indices) where target is not a plain variable
    static constexpr std::string_view kind = "Index";
    ExprRef target = nullptr;
    ExprList indices;
    ZV_FIELDS(target, indices)
  };
  struct Unary {
    static constexpr std::string_view kind = "Unary";
    UnaryOp op = UnaryOp::Negate;
    ExprRef operand = nullptr;
    ZV_FIELDS(op, operand)
  };
  struct Binary {
    static constexpr std::string_view kind = "Binary";
    BinaryOp op = BinaryOp::Add;
    ExprRef left = nullptr;
    ExprRef right = nullptr;
    ZV_FIELDS(op, left, right)
  };

  using Node = std::variant<Number, Str, Variable, RangeLiteral, CoordLiteral, MutationLiteral, Call, Member,
                            Index, Unary, Binary>;
  Node node;
  ExprForm form = ExprForm::General;  // chosen by the compile step (syntax/forms.h)
  NumberCode code{};                  // a number form's code

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
};

// ---------------------------------------------------------------------------------------------------
// Arena: owns the nodes of one program. Allocation only; everything is released with the arena, one
// node after the other (never recursively).

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  const Expr* expr(Expr::Node node) { return &exprs_.emplace_back(Expr{std::move(node)}); }

  template <typename T, typename... Args>
  const T* make(Args&&... args) {
    return &pool<T>().emplace_back(std::forward<Args>(args)...);
  }

  size_t expr_count() const { return exprs_.size(); }
  // Every expression, writable, in the order made (a node after the nodes it points to): for the
  // compile step, before the program is shared.
  template <typename F>
  void for_each_expr(F&& f) {
    for (Expr& e : exprs_) f(e);
  }

 private:
  struct PoolBase {
    virtual ~PoolBase() = default;
  };
  template <typename T>
  struct Pool : PoolBase {
    std::deque<T> items;
  };

  template <typename T>
  std::deque<T>& pool() {
    for (auto& [type, p] : pools_)
      if (type == std::type_index(typeid(T))) return static_cast<Pool<T>*>(p.get())->items;
    auto p = std::make_unique<Pool<T>>();
    auto& items = p->items;
    pools_.emplace_back(std::type_index(typeid(T)), std::move(p));
    return items;
  }

  std::deque<Expr> exprs_;
  std::vector<std::pair<std::type_index, std::unique_ptr<PoolBase>>> pools_;
};

// ---------------------------------------------------------------------------------------------------
// Shared records

struct Statement;
using Body = std::vector<Statement>;  // a nested statement list, in source order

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

// Assignment target: X, X(i, j), X.FIELD and any chain of them (innermost first).
struct LValue {
  struct Variable {
    static constexpr std::string_view kind = "Variable";
    Variable() = default;
    explicit Variable(std::string n) : name(std::move(n)), hash(name_hash(name)), symbol(intern(name)) {}
    std::string name;
    std::size_t hash = name_hash({});  // of `name`
    Symbol symbol = kNoSymbol;         // of `name`
    ZV_FIELDS(name)
  };
  struct Index {
    static constexpr std::string_view kind = "Index";
    const LValue* base = nullptr;
    ExprList indices;
    ZV_FIELDS(base, indices)
  };
  struct Member {
    static constexpr std::string_view kind = "Member";
    const LValue* base = nullptr;
    std::string field;  // upper-cased
    ZV_FIELDS(base, field)
  };
  std::variant<Variable, Index, Member> node;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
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

// A setting that can also be switched off explicitly: an absent std::optional<NoneOr<T>> means "not
// written", a present one with no value means NONE.
template <typename T>
struct NoneOr {
  std::optional<T> value;
  ZV_FIELDS(value)
};

// ROTATE(angle [, px, py])
struct Rotation {
  ExprRef angle = nullptr;
  std::optional<ExprPair> pivot;
  ZV_FIELDS(angle, pivot)
};

// `@NAME = value` of shader parameters (SHADER clauses, SET LAYER) and behaviour parameters.
struct ShaderParamAssignment {
  std::string name;  // upper-cased
  ExprRef value = nullptr;
  ZV_FIELDS(name, value)
};
using BehaviorParamAssignment = ShaderParamAssignment;

struct SpriteBehaviorAction {
  struct Attach {
    static constexpr std::string_view kind = "Attach";
    ExprRef name = nullptr;
    std::optional<std::vector<BehaviorParamAssignment>> params;  // absent when none are written
    ZV_FIELDS(name, params)
  };
  struct Delete {
    static constexpr std::string_view kind = "Delete";
    ExprRef name = nullptr;
    ZV_FIELDS(name)
  };
  struct Clear {
    static constexpr std::string_view kind = "Clear";
    ZV_FIELDS()
  };
  std::variant<Attach, Delete, Clear> node;
};

struct SpritePatternAction {
  struct Attach {
    static constexpr std::string_view kind = "Attach";
    ExprRef name = nullptr;
    std::optional<std::vector<BehaviorParamAssignment>> params;
    ZV_FIELDS(name, params)
  };
  struct Delete {
    static constexpr std::string_view kind = "Delete";
    ZV_FIELDS()
  };
  struct Clear {
    static constexpr std::string_view kind = "Clear";
    ZV_FIELDS()
  };
  std::variant<Attach, Delete, Clear> node;
};

struct SpriteShaderAction {
  struct Set {
    static constexpr std::string_view kind = "Set";
    ExprRef name = nullptr;
    std::vector<ShaderParamAssignment> params;
    ZV_FIELDS(name, params)
  };
  struct Remove {
    static constexpr std::string_view kind = "Remove";
    ZV_FIELDS()
  };
  std::variant<Set, Remove> node;
};

// Modifiers of SET SPRITE; held by pointer (it is large).
struct SpriteModifiers {
  OptExpr alpha = nullptr;
  std::optional<ExprPair> scale_to;  // width, height
  std::optional<ExprPair> scale;     // x, y
  std::optional<Rotation> rotate;
  bool flip_x = false;
  bool flip_y = false;
  OptExpr layer = nullptr;
  OptExpr zorder = nullptr;
  bool solid = false;
  std::optional<std::array<ExprRef, 4>> bbox;
  OptExpr tag = nullptr;
  std::optional<SpriteBehaviorAction> behavior;
  std::optional<SpritePatternAction> pattern;
  std::optional<SpriteShaderAction> shader;
  std::optional<NoneOr<ExprRef>> parent;
  std::optional<ExprPair> location;
  bool reset = false;
  std::optional<NoneOr<ExprPair>> max_velocity;
  std::optional<NoneOr<ExprPair>> max_acceleration;
  ZV_FIELDS(alpha, scale_to, scale, rotate, flip_x, flip_y, layer, zorder, solid, bbox, tag, behavior,
            pattern, shader, parent, location, reset, max_velocity, max_acceleration)
};

// Behaviour values: a plain expression, a random variance, or a reference to a behaviour parameter.
struct VariantExpr {
  struct Fixed {
    static constexpr std::string_view kind = "Fixed";
    ExprRef expr = nullptr;
    ZV_FIELDS(expr)
  };
  struct Variance {
    static constexpr std::string_view kind = "Variance";
    ExprRef base = nullptr;
    ExprRef low = nullptr;
    ExprRef high = nullptr;
    ZV_FIELDS(base, low, high)
  };
  struct VarianceInt {
    static constexpr std::string_view kind = "VarianceInt";
    ExprRef base = nullptr;
    ExprRef low = nullptr;
    ExprRef high = nullptr;
    bool nonzero = false;
    ZV_FIELDS(base, low, high, nonzero)
  };
  struct ParamRef {
    static constexpr std::string_view kind = "ParamRef";
    std::string name;  // upper-cased
    ExprRef default_value = nullptr;
    ZV_FIELDS(name, default_value)
  };
  std::variant<Fixed, Variance, VarianceInt, ParamRef> node;
};

struct AnimateFrame {
  struct Single {
    static constexpr std::string_view kind = "Single";
    ExprRef frame = nullptr;
    ZV_FIELDS(frame)
  };
  struct Range {
    static constexpr std::string_view kind = "Range";
    ExprRef from = nullptr;
    ExprRef to = nullptr;
    ZV_FIELDS(from, to)
  };
  std::variant<Single, Range> node;
};

struct OrbitCenter {
  struct Point {
    static constexpr std::string_view kind = "Point";
    ExprRef x = nullptr;
    ExprRef y = nullptr;
    ZV_FIELDS(x, y)
  };
  struct Sprite {
    static constexpr std::string_view kind = "Sprite";
    ExprRef sprite = nullptr;
    ZV_FIELDS(sprite)
  };
  std::variant<Point, Sprite> node;
};

struct BehaviorCommand {
  struct Animate {
    static constexpr std::string_view kind = "Animate";
    ExprRef image = nullptr;
    std::vector<AnimateFrame> frames;
    ExprList events_on;
    VariantExpr framerate;
    ZV_FIELDS(image, frames, events_on, framerate)
  };
  struct BMove {
    static constexpr std::string_view kind = "BMove";
    bool absolute_x = false;
    bool absolute_y = false;
    VariantExpr x;
    VariantExpr y;
    ZV_FIELDS(absolute_x, absolute_y, x, y)
  };
  struct BVelocity {
    static constexpr std::string_view kind = "BVelocity";
    VariantExpr vx;
    VariantExpr vy;
    ZV_FIELDS(vx, vy)
  };
  struct BAcceleration {
    static constexpr std::string_view kind = "BAcceleration";
    VariantExpr dx;
    VariantExpr dy;
    ZV_FIELDS(dx, dy)
  };
  struct Path {
    static constexpr std::string_view kind = "Path";
    bool absolute = false;
    std::vector<ExprPair> points;
    std::optional<VariantExpr> speed;
    bool loop = false;
    bool pingpong = false;
    ZV_FIELDS(absolute, points, speed, loop, pingpong)
  };
  struct BAlpha {
    static constexpr std::string_view kind = "BAlpha";
    VariantExpr from;
    VariantExpr to;
    VariantExpr duration;
    bool loop = false;
    ZV_FIELDS(from, to, duration, loop)
  };
  struct BScale {
    static constexpr std::string_view kind = "BScale";
    VariantExpr from_x;
    VariantExpr from_y;
    VariantExpr to_x;
    VariantExpr to_y;
    VariantExpr duration;
    bool loop = false;
    ZV_FIELDS(from_x, from_y, to_x, to_y, duration, loop)
  };
  struct BRotate {
    static constexpr std::string_view kind = "BRotate";
    std::optional<ExprPair> origin;
    std::optional<VariantExpr> from;
    VariantExpr to;
    VariantExpr duration;
    bool loop = false;
    ZV_FIELDS(origin, from, to, duration, loop)
  };
  struct BOrigin {
    static constexpr std::string_view kind = "BOrigin";
    VariantExpr x;
    VariantExpr y;
    ZV_FIELDS(x, y)
  };
  struct BFlipX {
    static constexpr std::string_view kind = "BFlipX";
    bool on = false;
    ZV_FIELDS(on)
  };
  struct BFlipY {
    static constexpr std::string_view kind = "BFlipY";
    bool on = false;
    ZV_FIELDS(on)
  };
  struct BFollow {
    static constexpr std::string_view kind = "BFollow";
    ExprRef target = nullptr;
    VariantExpr distance;
    std::optional<VariantExpr> speed;
    ZV_FIELDS(target, distance, speed)
  };
  struct BOrbit {
    static constexpr std::string_view kind = "BOrbit";
    OrbitCenter center;
    VariantExpr distance;
    std::optional<VariantExpr> speed;
    bool clockwise = true;
    std::optional<VariantExpr> decay;
    ZV_FIELDS(center, distance, speed, clockwise, decay)
  };
  struct BOscillate {
    static constexpr std::string_view kind = "BOscillate";
    VariantExpr amp_x;
    VariantExpr amp_y;
    std::optional<VariantExpr> speed;
    std::optional<VariantExpr> decay;
    bool persistent = false;
    ZV_FIELDS(amp_x, amp_y, speed, decay, persistent)
  };
  struct BShake {
    static constexpr std::string_view kind = "BShake";
    VariantExpr amplitude;
    ZV_FIELDS(amplitude)
  };
  struct BBlink {
    static constexpr std::string_view kind = "BBlink";
    VariantExpr rate;
    ZV_FIELDS(rate)
  };
  struct BImage {
    static constexpr std::string_view kind = "BImage";
    ExprRef image = nullptr;
    OptExpr frame = nullptr;
    ZV_FIELDS(image, frame)
  };
  struct BShader {
    static constexpr std::string_view kind = "BShader";
    ExprRef shader = nullptr;
    std::optional<std::string> param;  // upper-cased
    std::optional<VariantExpr> from;
    std::optional<VariantExpr> to;
    std::optional<VariantExpr> duration;
    bool loop = false;
    ZV_FIELDS(shader, param, from, to, duration, loop)
  };
  std::variant<Animate, BMove, BVelocity, BAcceleration, Path, BAlpha, BScale, BRotate, BOrigin, BFlipX,
               BFlipY, BFollow, BOrbit, BOscillate, BShake, BBlink, BImage, BShader>
      node;
};

struct BehaviorParamDefault {
  std::string name;  // upper-cased
  ExprRef default_value = nullptr;
  ZV_FIELDS(name, default_value)
};

struct BehaviorBlock {
  ExprRef name = nullptr;
  ExprList includes;
  std::vector<BehaviorCommand> commands;
  std::vector<BehaviorParamDefault> param_defaults;  // in order of first reference
  ZV_FIELDS(name, includes, commands, param_defaults)
};

enum class PatternStepModeKind : uint8_t { Duration = 0, When = 1 };

struct PatternStepMode {
  PatternStepModeKind kind = PatternStepModeKind::Duration;
  ExprRef value = nullptr;
  ZV_FIELDS(kind, value)
};

enum class PatternActionKind : uint8_t {
  Show = 0,
  Hide,
  Disable,
  Solid,
  Ghost,
  Fade,
  Retag,
  GotoPattern,
  BEvent
};

// `value`: the SPEED of Fade (may be absent), the tag of Retag, the pattern of GotoPattern, the event of
// BEvent; absent for the others.
struct PatternAction {
  PatternActionKind kind = PatternActionKind::Show;
  OptExpr value = nullptr;
  ZV_FIELDS(kind, value)
};

struct PatternStep {
  struct Behavior {
    static constexpr std::string_view kind = "Behavior";
    ExprRef behavior = nullptr;
    std::optional<PatternStepMode> mode;
    ZV_FIELDS(behavior, mode)
  };
  struct Command {
    static constexpr std::string_view kind = "Command";
    PatternAction action;
    OptExpr when_condition = nullptr;
    ZV_FIELDS(action, when_condition)
  };
  std::variant<Behavior, Command> node;
};

enum class ShaderParamType : uint8_t { Number = 0, Color = 1, Image = 2 };

struct ShaderDefaultValue {
  struct Number {
    static constexpr std::string_view kind = "Number";
    double value = 0;
    ZV_FIELDS(value)
  };
  struct Color {
    static constexpr std::string_view kind = "Color";
    double r = 0, g = 0, b = 0, a = 1;
    ZV_FIELDS(r, g, b, a)
  };
  std::variant<Number, Color> node;
};

struct ShaderParam {
  std::string name;  // upper-cased
  ShaderParamType param_type = ShaderParamType::Number;
  std::optional<ShaderDefaultValue> default_value;
  ZV_FIELDS(name, param_type, default_value)
};

enum class ShaderBinaryOp : uint8_t { Add = 0, Sub, Mul, Div };
enum class ShaderBuiltin : uint8_t { Image = 0, Uv, Screen, ScreenSize, Time, Tick };
enum class ShaderFunction : uint8_t {
  Rgba = 0,
  Rgb,
  Sin,
  Cos,
  Abs,
  Min,
  Max,
  Clamp,
  Floor,
  Fract,
  Mix,
  Sample,
  Px,
  Vec2,
  Vec3,
  Vec4,
  Length,
  Normalize,
  Dot,
  Pow,
  Sqrt,
  Step,
  Smoothstep,
  OwnTexture,
  Rnd,
};

struct ShaderExpr {
  struct Number {
    static constexpr std::string_view kind = "Number";
    double value = 0;
    ZV_FIELDS(value)
  };
  struct Builtin {
    static constexpr std::string_view kind = "Builtin";
    ShaderBuiltin builtin = ShaderBuiltin::Image;
    ZV_FIELDS(builtin)
  };
  struct Variable {
    static constexpr std::string_view kind = "Variable";
    std::string name;  // upper-cased
    ZV_FIELDS(name)
  };
  struct Swizzle {
    static constexpr std::string_view kind = "Swizzle";
    const ShaderExpr* base = nullptr;
    std::string components;  // lower-cased
    ZV_FIELDS(base, components)
  };
  struct Binary {
    static constexpr std::string_view kind = "Binary";
    ShaderBinaryOp op = ShaderBinaryOp::Add;
    const ShaderExpr* left = nullptr;
    const ShaderExpr* right = nullptr;
    ZV_FIELDS(op, left, right)
  };
  struct Call {
    static constexpr std::string_view kind = "Call";
    ShaderFunction function = ShaderFunction::Rgba;
    std::vector<const ShaderExpr*> args;
    ZV_FIELDS(function, args)
  };
  struct Negate {
    static constexpr std::string_view kind = "Negate";
    const ShaderExpr* operand = nullptr;
    ZV_FIELDS(operand)
  };
  std::variant<Number, Builtin, Variable, Swizzle, Binary, Call, Negate> node;
};

struct ShaderStmt {
  struct SetColor {
    static constexpr std::string_view kind = "SetColor";
    const ShaderExpr* value = nullptr;
    ZV_FIELDS(value)
  };
  struct Assign {
    static constexpr std::string_view kind = "Assign";
    std::string name;  // upper-cased
    const ShaderExpr* value = nullptr;
    ZV_FIELDS(name, value)
  };
  std::variant<SetColor, Assign> node;
};

enum class ClsEffectKind : uint8_t { Fade = 0, Melt, Block, Dissolve, WipeX, WipeY, Custom };

struct ClsEffect {
  ClsEffectKind kind = ClsEffectKind::Fade;
  std::string custom;  // the transition's name, for Custom only
  ZV_FIELDS(kind, custom)
};

struct PolygonVertex {
  ExprRef position = nullptr;
  OptExpr uv = nullptr;
  ZV_FIELDS(position, uv)
};

struct PolygonVertices {
  struct Points {
    static constexpr std::string_view kind = "Points";
    std::vector<PolygonVertex> points;
    ZV_FIELDS(points)
  };
  struct Variable {
    static constexpr std::string_view kind = "Variable";
    std::string name;  // upper-cased
    ZV_FIELDS(name)
  };
  std::variant<Points, Variable> node;
};

struct ImageTransform {
  std::optional<ExprPair> scale;
  std::optional<ExprPair> scale_to;
  std::optional<Rotation> rotate;
  std::optional<ExprPair> offset;
  ZV_FIELDS(scale, scale_to, rotate, offset)
};

struct UvSource {
  struct Coords {
    static constexpr std::string_view kind = "Coords";
    ExprList coords;
    ZV_FIELDS(coords)
  };
  struct Named {
    static constexpr std::string_view kind = "Named";
    std::string name;  // upper-cased
    ZV_FIELDS(name)
  };
  std::variant<Coords, Named> node;
};

struct UvMapping {
  UvSource source;
  ImageTransform transform;
  ZV_FIELDS(source, transform)
};

struct PutImageModifiers {
  std::optional<std::array<ExprRef, 4>> region;
  std::optional<ExprPair> scale;
  std::optional<ExprPair> scale_to;
  std::optional<std::array<ExprRef, 5>> map;
  std::optional<Rotation> rotate;
  OptExpr alpha = nullptr;
  bool flip_x = false;
  bool flip_y = false;
  ZV_FIELDS(region, scale, scale_to, map, rotate, alpha, flip_x, flip_y)
};

enum class LineStyle : uint8_t { Plain = 0, Box = 1, FilledBox = 2 };
enum class FreeKind : uint8_t { Mp3 = 0, Wav = 1, Image = 2, Layer = 3 };
enum class WrapSetting : uint8_t { Off = 0, On = 1, Unchanged = 2 };

struct LayerShaderChange {
  struct Keep {
    static constexpr std::string_view kind = "Keep";
    ZV_FIELDS()
  };
  struct Remove {
    static constexpr std::string_view kind = "Remove";
    ZV_FIELDS()
  };
  struct Set {
    static constexpr std::string_view kind = "Set";
    ExprRef name = nullptr;
    std::vector<ShaderParamAssignment> params;
    ZV_FIELDS(name, params)
  };
  std::variant<Keep, Remove, Set> node;
};

struct TivranetDataField {
  std::string name;        // as written
  std::string field_type;  // lower-cased
  ZV_FIELDS(name, field_type)
};

struct TivranetPlayerSprites {
  uint16_t start = 0, end = 0, count = 0;
  ZV_FIELDS(start, end, count)
};

struct TivranetHostSprites {
  uint16_t start = 0, end = 0;
  ZV_FIELDS(start, end)
};

// ---------------------------------------------------------------------------------------------------
// Statement payloads, one per variant of StatementKind, in variant order (the list below fixes it).

// One kind per line, grouped by the part of the player that runs it; the order below is the
// variant's order. A new kind is one line here plus its payload struct below.
// clang-format off
// Assignment, text, control flow, declarations, data and files, and the loops over the sprite world
// (FOR SPRITES, FOR COLLISIONS) with BOUNDARY CLEAR: the interpreter runs them all.
#define ZV_CORE_STATEMENT_KINDS(X) \
  X(Assignment) \
  X(Print) \
  X(Input) \
  X(If) \
  X(While) \
  X(DoLoop) \
  X(For) \
  X(SelectCase) \
  X(DeclareFunction) \
  X(DeclareSub) \
  X(FunctionDef) \
  X(SubDef) \
  X(Return) \
  X(Call) \
  X(CallTimer) \
  X(CallThread) \
  X(CallRender) \
  X(CallEvent) \
  X(StopTimer) \
  X(StopThread) \
  X(StopRender) \
  X(Event) \
  X(SetState) \
  X(Dim) \
  X(Redim) \
  X(Const) \
  X(Erase) \
  X(Swap) \
  X(Push) \
  X(Queue) \
  X(Comment) \
  X(TypeDef) \
  X(Pause) \
  X(Delay) \
  X(Yield) \
  X(Debugger) \
  X(Randomize) \
  X(Cooldown) \
  X(ExitFor) \
  X(ExitDo) \
  X(ExitWhile) \
  X(ExitSub) \
  X(ExitFunction) \
  X(Goto) \
  X(Label) \
  X(DataBlock) \
  X(OpenData) \
  X(OpenFile) \
  X(Read) \
  X(LineInput) \
  X(PrintFile) \
  X(Close) \
  X(Restore) \
  X(SaveText) \
  X(SaveJson) \
  X(End) \
  X(ForSprites) \
  X(ForCollisions) \
  X(BoundaryClear)

// Screens, drawing, images, layers, text on screen, sprites, behaviours and shaders.
#define ZV_GRAPHICS_STATEMENT_KINDS(X) \
  X(Screen) \
  X(ScreenText) \
  X(Cls) \
  X(Pset) \
  X(Preset) \
  X(Line) \
  X(Circle) \
  X(Polygon) \
  X(BeginFrame) \
  X(EndFrame) \
  X(Scene) \
  X(LoadImg) \
  X(NewImage) \
  X(AsImage) \
  X(PutImage) \
  X(GetImage) \
  X(SetImage) \
  X(TextToImage) \
  X(ToSpriteSheet) \
  X(CreateLayer) \
  X(CreateMap) \
  X(SetLayer) \
  X(SetScroll) \
  X(SetCursor) \
  X(ResetLayers) \
  X(Color) \
  X(Locate) \
  X(Window) \
  X(GPrint) \
  X(LoadFont) \
  X(SetFont) \
  X(FontReset) \
  X(Palette) \
  X(EnableSprite) \
  X(DisableSprite) \
  X(SetSprite) \
  X(SetSpriteModifiers) \
  X(MoveSprite) \
  X(HideSprite) \
  X(ShowSprite) \
  X(SpriteReset) \
  X(EmitParticle) \
  X(SetSpriteTag) \
  X(SetSpriteMeta) \
  X(SetSpriteParent) \
  X(SetSpriteBehavior) \
  X(SetSpritePattern) \
  X(ForMapData) \
  X(BehaviorDef) \
  X(PatternDef) \
  X(ShaderDef) \
  X(SetSpriteShader) \
  X(BoundaryAdd) \
  X(BoundaryDelete) \
  X(SetMutation) \
  X(SetMutationPoint)

// Sounds, tunes and music.
#define ZV_AUDIO_STATEMENT_KINDS(X) \
  X(Free) \
  X(LoadWav) \
  X(LoadMp3) \
  X(PlayWav) \
  X(PlayMp3) \
  X(FadeMp3) \
  X(StopWav) \
  X(StopMp3) \
  X(Play) \
  X(Sound) \
  X(Beep) \
  X(StopPlay) \
  X(PlayMusic) \
  X(StopMusic) \
  X(PauseMusic) \
  X(ResumeMusic) \
  X(FadeMusic)

// Networked play.
#define ZV_NET_STATEMENT_KINDS(X) \
  X(TivranetBlock) \
  X(Sync) \
  X(CallPlayer) \
  X(CallHost) \
  X(StopPlayer) \
  X(StopHost)

// On-screen and physical gamepads.
#define ZV_GAMEPAD_STATEMENT_KINDS(X) \
  X(GamepadOn) \
  X(GamepadOff) \
  X(GamepadMap) \
  X(GamepadSetImage) \
  X(GamepadAlpha) \
  X(GamepadReset) \
  X(GamepadPhysicalOn) \
  X(GamepadPhysicalOff) \
  X(GamepadDpadJoystick) \
  X(GamepadDpadButtons)

// In-app purchases.
#define ZV_PURCHASE_STATEMENT_KINDS(X) \
  X(ForPurchase) \
  X(PurchaseNew) \
  X(PurchaseRestore) \
  X(PurchaseLogin) \
  X(PurchaseLogout)

#define ZV_STATEMENT_KINDS(X) \
  ZV_CORE_STATEMENT_KINDS(X) \
  ZV_GRAPHICS_STATEMENT_KINDS(X) \
  ZV_AUDIO_STATEMENT_KINDS(X) \
  ZV_NET_STATEMENT_KINDS(X) \
  ZV_GAMEPAD_STATEMENT_KINDS(X) \
  ZV_PURCHASE_STATEMENT_KINDS(X)
// clang-format on

namespace stmt {

#define ZV_UNIT(Name) \
  struct Name {       \
    ZV_FIELDS()       \
  };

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
struct OpenData {
  std::string name;
  uint8_t handle = 0;
  ZV_FIELDS(name, handle)
};
struct OpenFile {
  ExprRef path = nullptr;
  uint8_t handle = 0;
  FileMode mode = FileMode::Input;
  ZV_FIELDS(path, handle, mode)
};
struct Read {
  uint8_t handle = 0;
  std::vector<std::string> names;
  ZV_FIELDS(handle, names)
};
struct LineInput {
  uint8_t handle = 0;
  std::string variable;
  ZV_FIELDS(handle, variable)
};
struct PrintFile {
  uint8_t handle = 0;
  ExprList items;
  ZV_FIELDS(handle, items)
};
struct Close {
  std::vector<uint8_t> handles;
  ZV_FIELDS(handles)
};
struct Restore {
  std::optional<uint8_t> handle;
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
struct Screen {
  OptExpr mode = nullptr;
  OptExpr width = nullptr;
  OptExpr height = nullptr;
  OptExpr scale_x = nullptr;
  OptExpr scale_y = nullptr;
  OptExpr title = nullptr;
  bool native = false;
  ZV_FIELDS(mode, width, height, scale_x, scale_y, title, native)
};
struct ScreenText {
  ExprRef columns = nullptr;
  ExprRef rows = nullptr;
  OptExpr scale_x = nullptr;
  OptExpr scale_y = nullptr;
  bool modern = false;
  ZV_FIELDS(columns, rows, scale_x, scale_y, modern)
};
struct Cls {
  OptExpr color = nullptr;
  std::optional<std::string> target_image;
  std::optional<ClsEffect> effect;
  OptExpr speed = nullptr;
  ZV_FIELDS(color, target_image, effect, speed)
};
struct Pset {
  ExprRef point = nullptr;
  OptExpr color = nullptr;
  ZV_FIELDS(point, color)
};
struct Preset {
  ExprRef point = nullptr;
  ZV_FIELDS(point)
};
struct Line {
  ExprRef endpoints = nullptr;
  OptExpr color = nullptr;
  LineStyle style = LineStyle::Plain;
  ZV_FIELDS(endpoints, color, style)
};
struct Circle {
  ExprRef center = nullptr;
  ExprRef radius = nullptr;
  OptExpr color = nullptr;
  OptExpr fill = nullptr;
  ZV_FIELDS(center, radius, color, fill)
};
struct Polygon {
  const PolygonVertices* vertices = nullptr;  // never null
  const UvMapping* uv = nullptr;              // null when absent
  const ImageTransform* transform = nullptr;  // never null
  ExprRef color = nullptr;
  OptExpr fill = nullptr;
  OptExpr texture = nullptr;
  ZV_FIELDS(vertices, uv, transform, color, fill, texture)
};
ZV_UNIT(BeginFrame)
ZV_UNIT(EndFrame)
struct Scene {
  ExprRef name = nullptr;
  Body body;
  ZV_FIELDS(name, body)
};
struct LoadImg {
  ExprRef file = nullptr;
  ExprRef name = nullptr;
  std::optional<ExprPair> frame_size;
  ZV_FIELDS(file, name, frame_size)
};
struct NewImage {
  ExprRef width = nullptr;
  ExprRef height = nullptr;
  ExprRef color = nullptr;
  ExprRef name = nullptr;
  std::optional<ExprPair> frame_size;
  ZV_FIELDS(width, height, color, name, frame_size)
};
struct AsImage {
  ExprRef data_name = nullptr;
  ExprRef image_name = nullptr;
  ExprRef width = nullptr;
  ExprRef height = nullptr;
  ZV_FIELDS(data_name, image_name, width, height)
};
struct PutImage {
  ExprRef position = nullptr;
  ExprRef name = nullptr;
  OptExpr frame = nullptr;
  const PutImageModifiers* modifiers = nullptr;  // never null
  ZV_FIELDS(position, name, frame, modifiers)
};
struct GetImage {
  ExprRef region = nullptr;
  ExprRef name = nullptr;
  ZV_FIELDS(region, name)
};
struct SetImage {
  ExprRef target = nullptr;
  ZV_FIELDS(target)
};
struct TextToImage {
  ExprRef text = nullptr;
  ExprRef name = nullptr;
  OptExpr font_size = nullptr;
  OptExpr font_name = nullptr;
  ZV_FIELDS(text, name, font_size, font_name)
};
struct ToSpriteSheet {
  ExprRef output = nullptr;
  ExprList sources;
  ZV_FIELDS(output, sources)
};
struct CreateLayer {
  ExprRef layer = nullptr;
  ExprRef width = nullptr;
  ExprRef height = nullptr;
  ZV_FIELDS(layer, width, height)
};
struct CreateMap {
  ExprRef file = nullptr;
  OptExpr map_layer = nullptr;
  ExprRef layer = nullptr;
  OptExpr speed = nullptr;
  bool wrap_x = false;
  bool wrap_y = false;
  ZV_FIELDS(file, map_layer, layer, speed, wrap_x, wrap_y)
};
struct SetLayer {
  ExprRef layer = nullptr;
  OptExpr alpha = nullptr;
  WrapSetting wrap_x = WrapSetting::Unchanged;
  WrapSetting wrap_y = WrapSetting::Unchanged;
  LayerShaderChange shader;
  ZV_FIELDS(layer, alpha, wrap_x, wrap_y, shader)
};
struct SetScroll {
  ExprRef offset = nullptr;
  ZV_FIELDS(offset)
};
struct SetCursor {  // all absent: SET CURSOR OFF
  OptExpr image = nullptr;
  OptExpr hotspot_x = nullptr;
  OptExpr hotspot_y = nullptr;
  ZV_FIELDS(image, hotspot_x, hotspot_y)
};
ZV_UNIT(ResetLayers)
struct Color {
  ExprRef foreground = nullptr;
  OptExpr background = nullptr;
  ZV_FIELDS(foreground, background)
};
struct Locate {
  OptExpr row = nullptr;
  OptExpr col = nullptr;
  OptExpr cursor = nullptr;
  OptExpr origin_x = nullptr;
  OptExpr origin_y = nullptr;
  ZV_FIELDS(row, col, cursor, origin_x, origin_y)
};
struct Window {  // absent area: WINDOW RESET
  OptExpr area = nullptr;
  ZV_FIELDS(area)
};
struct GPrint {
  ExprList items;
  OptExpr rate = nullptr;
  bool no_newline = false;
  bool word_wrap = false;
  ZV_FIELDS(items, rate, no_newline, word_wrap)
};
struct LoadFont {
  ExprRef file = nullptr;
  ExprRef name = nullptr;
  ZV_FIELDS(file, name)
};
struct SetFont {
  ExprRef name = nullptr;
  ExprRef size = nullptr;
  ZV_FIELDS(name, size)
};
ZV_UNIT(FontReset)
struct Palette {
  ExprRef index = nullptr;
  ExprList components;
  ZV_FIELDS(index, components)
};
struct EnableSprite {
  ExprRef id = nullptr;
  ZV_FIELDS(id)
};
struct DisableSprite {
  ExprRef id = nullptr;
  ZV_FIELDS(id)
};
struct SetSprite {
  ExprRef id = nullptr;
  ExprRef x = nullptr;
  ExprRef y = nullptr;
  ExprRef image = nullptr;
  OptExpr frame = nullptr;
  const SpriteModifiers* modifiers = nullptr;  // never null
  ZV_FIELDS(id, x, y, image, frame, modifiers)
};
struct SetSpriteModifiers {
  ExprRef id = nullptr;
  const SpriteModifiers* modifiers = nullptr;  // never null
  ZV_FIELDS(id, modifiers)
};
struct MoveSprite {
  ExprRef id = nullptr;
  ExprRef x = nullptr;
  ExprRef y = nullptr;
  ZV_FIELDS(id, x, y)
};
struct HideSprite {
  ExprRef id = nullptr;
  ZV_FIELDS(id)
};
struct ShowSprite {
  ExprRef id = nullptr;
  ZV_FIELDS(id)
};
struct SpriteReset {
  ExprRef id = nullptr;
  ZV_FIELDS(id)
};
struct EmitParticle {
  ExprRef position = nullptr;
  ExprRef image = nullptr;
  ExprRef tag = nullptr;
  ExprRef pattern = nullptr;
  ExprRef ticks_to_live = nullptr;
  std::vector<BehaviorParamAssignment> params;
  bool solid = false;
  OptExpr layer = nullptr;
  ZV_FIELDS(position, image, tag, pattern, ticks_to_live, params, solid, layer)
};
struct SetSpriteTag {
  ExprRef id = nullptr;
  ExprRef tag = nullptr;
  ZV_FIELDS(id, tag)
};
struct SetSpriteMeta {
  ExprRef id = nullptr;
  OptExpr key = nullptr;
  ExprRef value = nullptr;
  ZV_FIELDS(id, key, value)
};
struct SetSpriteParent {
  ExprRef id = nullptr;
  OptExpr parent = nullptr;  // absent: PARENT NONE
  ZV_FIELDS(id, parent)
};
struct SetSpriteBehavior {
  ExprRef id = nullptr;
  SpriteBehaviorAction action;
  ZV_FIELDS(id, action)
};
struct SetSpritePattern {
  ExprRef id = nullptr;
  SpritePatternAction action;
  ZV_FIELDS(id, action)
};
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
struct ForMapData {
  OptExpr layer = nullptr;
  ExprRef range = nullptr;
  std::string x_variable;
  std::string y_variable;
  std::string data_variable;
  std::optional<std::string> tile_variable;
  Body body;
  ZV_FIELDS(layer, range, x_variable, y_variable, data_variable, tile_variable, body)
};
struct BehaviorDef {
  std::vector<BehaviorBlock> blocks;
  ZV_FIELDS(blocks)
};
struct PatternDef {
  ExprRef name = nullptr;
  ExprList includes;
  std::vector<PatternStep> steps;
  bool is_loop = false;
  ZV_FIELDS(name, includes, steps, is_loop)
};
struct ShaderDef {
  ExprRef name = nullptr;
  std::vector<ShaderParam> params;
  std::vector<ShaderStmt> statements;
  ZV_FIELDS(name, params, statements)
};
struct SetSpriteShader {
  ExprRef id = nullptr;
  SpriteShaderAction action;
  ZV_FIELDS(id, action)
};
struct BoundaryAdd {
  ExprRef tag = nullptr;
  ExprRef area = nullptr;
  OptExpr layer = nullptr;
  bool solid = false;
  bool enclosure = false;
  ZV_FIELDS(tag, area, layer, solid, enclosure)
};
struct BoundaryDelete {
  ExprRef tag = nullptr;
  ZV_FIELDS(tag)
};
ZV_UNIT(BoundaryClear)
struct SetMutation {
  std::string variable;
  SpriteBehaviorAction action;
  ZV_FIELDS(variable, action)
};
struct SetMutationPoint {
  std::string variable;
  ExprRef index = nullptr;
  ExprRef x = nullptr;
  ExprRef y = nullptr;
  ZV_FIELDS(variable, index, x, y)
};
struct Free {
  FreeKind kind = FreeKind::Mp3;
  ExprRef target = nullptr;
  ZV_FIELDS(kind, target)
};
struct LoadWav {
  ExprRef file = nullptr;
  ExprRef name = nullptr;
  ZV_FIELDS(file, name)
};
struct LoadMp3 {
  ExprRef file = nullptr;
  ExprRef name = nullptr;
  ZV_FIELDS(file, name)
};
struct PlayWav {
  ExprRef name = nullptr;
  OptExpr looping = nullptr;
  OptExpr volume = nullptr;
  std::optional<ExprPair> pan;
  ZV_FIELDS(name, looping, volume, pan)
};
struct PlayMp3 {
  ExprRef name = nullptr;
  OptExpr looping = nullptr;
  OptExpr volume = nullptr;
  ExprList event_times;
  ZV_FIELDS(name, looping, volume, event_times)
};
struct FadeMp3 {
  ExprRef name = nullptr;
  ExprRef duration = nullptr;
  bool fade_out = false;
  ZV_FIELDS(name, duration, fade_out)
};
struct StopWav {
  OptExpr name = nullptr;
  ZV_FIELDS(name)
};
struct StopMp3 {
  OptExpr name = nullptr;
  ZV_FIELDS(name)
};
struct Play {
  ExprRef mml = nullptr;
  bool background = false;
  ZV_FIELDS(mml, background)
};
struct Sound {
  ExprRef frequency = nullptr;
  ExprRef duration = nullptr;
  ZV_FIELDS(frequency, duration)
};
ZV_UNIT(Beep)
ZV_UNIT(StopPlay)
struct PlayMusic {
  ExprRef song = nullptr;
  ZV_FIELDS(song)
};
ZV_UNIT(StopMusic)
ZV_UNIT(PauseMusic)
ZV_UNIT(ResumeMusic)
struct FadeMusic {
  ExprRef name = nullptr;
  ExprRef duration = nullptr;
  bool fade_out = false;
  ZV_FIELDS(name, duration, fade_out)
};
struct TivranetBlock {
  std::vector<TivranetDataField> player_data;
  std::vector<TivranetDataField> host_data;
  std::optional<TivranetPlayerSprites> player_sprites;
  std::optional<TivranetHostSprites> host_sprites;
  std::optional<uint8_t> tick_rate;
  bool particles = false;
  ZV_FIELDS(player_data, host_data, player_sprites, host_sprites, tick_rate, particles)
};
ZV_UNIT(Sync)
struct CallPlayer {
  std::string sub_name;
  ExprList args;
  std::string id;
  ZV_FIELDS(sub_name, args, id)
};
struct CallHost {
  std::string sub_name;
  ExprList args;
  std::string id;
  ZV_FIELDS(sub_name, args, id)
};
struct StopPlayer {
  std::string id;
  ZV_FIELDS(id)
};
struct StopHost {
  std::string id;
  ZV_FIELDS(id)
};
ZV_UNIT(GamepadOn)
ZV_UNIT(GamepadOff)
struct GamepadMap {
  ExprRef button = nullptr;
  ExprRef key = nullptr;
  ZV_FIELDS(button, key)
};
struct GamepadSetImage {
  ExprRef button = nullptr;
  ExprRef image = nullptr;
  ZV_FIELDS(button, image)
};
struct GamepadAlpha {
  ExprRef alpha = nullptr;
  ZV_FIELDS(alpha)
};
ZV_UNIT(GamepadReset)
ZV_UNIT(GamepadPhysicalOn)
ZV_UNIT(GamepadPhysicalOff)
ZV_UNIT(GamepadDpadJoystick)
ZV_UNIT(GamepadDpadButtons)
struct ForPurchase {
  Body body;
  ZV_FIELDS(body)
};
struct PurchaseNew {
  ExprRef product = nullptr;
  ZV_FIELDS(product)
};
ZV_UNIT(PurchaseRestore)
ZV_UNIT(PurchaseLogin)
ZV_UNIT(PurchaseLogout)

#undef ZV_UNIT

}  // namespace stmt

enum class KindIndex : uint8_t {
#define ZV_KIND_ENUM(Name) Name,
  ZV_STATEMENT_KINDS(ZV_KIND_ENUM)
#undef ZV_KIND_ENUM
};

inline constexpr size_t kStatementKindCount = 0
#define ZV_KIND_COUNT(Name) +1
    ZV_STATEMENT_KINDS(ZV_KIND_COUNT)
#undef ZV_KIND_COUNT
    ;
static_assert(kStatementKindCount <= 256, "a statement's kind is one byte");

template <typename T>
struct KindIndexOf;
#define ZV_KIND_INDEX_OF(Name)                          \
  template <>                                           \
  struct KindIndexOf<stmt::Name> {                      \
    static constexpr KindIndex value = KindIndex::Name; \
  };
ZV_STATEMENT_KINDS(ZV_KIND_INDEX_OF)
#undef ZV_KIND_INDEX_OF

template <typename T>
concept StatementPayload = requires {
  KindIndexOf<std::decay_t<T>>::value;
};

// The variant's name ("Assignment", ...); "?" for an index out of range.
std::string_view statement_kind_name(size_t index);

// One of the 153 statement variants with its payload. The payload is immutable once the program is
// built and shared between copies (copying a kind never copies the payload).
class StatementKind {
 public:
  StatementKind() : StatementKind(stmt::Comment{}) {}
  template <StatementPayload T>
  StatementKind(T&& payload)  // NOLINT: implicit, builders return payloads directly
      : index_(KindIndexOf<std::decay_t<T>>::value),
        payload_(std::make_shared<std::decay_t<T>>(std::forward<T>(payload))) {}

  KindIndex index() const { return index_; }
  std::string_view name() const { return statement_kind_name(static_cast<size_t>(index_)); }

  template <StatementPayload T>
  const T* as() const {
    return index_ == KindIndexOf<T>::value ? static_cast<const T*>(payload_.get()) : nullptr;
  }
  template <StatementPayload T>
  bool is() const {
    return index_ == KindIndexOf<T>::value;
  }

  // Calls f with the payload (as `const stmt::X&`) and returns what it returns.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    switch (index_) {
#define ZV_KIND_CASE(Name) \
  case KindIndex::Name:    \
    return f(*static_cast<const stmt::Name*>(payload_.get()));
      ZV_STATEMENT_KINDS(ZV_KIND_CASE)
#undef ZV_KIND_CASE
    }
    return f(*static_cast<const stmt::Comment*>(payload_.get()));  // not reached
  }

  // Mutable access, for the line-map pass only (before the program is shared).
  template <typename F>
  decltype(auto) visit_mutable(F&& f) {
    switch (index_) {
#define ZV_KIND_CASE(Name) \
  case KindIndex::Name:    \
    return f(*static_cast<stmt::Name*>(payload_.get()));
      ZV_STATEMENT_KINDS(ZV_KIND_CASE)
#undef ZV_KIND_CASE
    }
    return f(*static_cast<stmt::Comment*>(payload_.get()));  // not reached
  }

 private:
  KindIndex index_;
  std::shared_ptr<void> payload_;
};

struct Statement {
  StatementKind kind;
  std::shared_ptr<const std::string> source_file;  // set by the line map only
  uint64_t line = 0;                               // 0: no position (inline statements of a single-line IF)
  uint64_t column = 0;                             // characters, not bytes
  StmtForm form = StmtForm::General;               // chosen by the compile step (syntax/forms.h)
  StmtFormData form_data{};                        // what the form needs

  template <StatementPayload T>
  const T* as() const {
    return kind.as<T>();
  }
  KindIndex kind_index() const { return kind.index(); }
  std::string_view kind_name() const { return kind.name(); }

  // Moves this statement and every statement nested in it from combined-source lines to the file and
  // line they were written in. Statements with line 0 or a line beyond the map are left unchanged;
  // the position kept inside a COOLDOWN payload is never mapped. Apply once per program, before it is
  // shared.
  void apply_line_map(const LineMap& map);
};

// A built program: its top-level statements in source order. Copies share every node.
struct Program {
  std::vector<Statement> statements;
  std::shared_ptr<const Arena> arena;  // owns every expression node the statements refer to
};

// Enumeration names as written in the dump.
std::string_view to_string(UnaryOp v);
std::string_view to_string(BinaryOp v);
std::string_view to_string(TypeKind v);
std::string_view to_string(DoConditionKind v);
std::string_view to_string(TimeUnit v);
std::string_view to_string(FileMode v);
std::string_view to_string(PatternStepModeKind v);
std::string_view to_string(PatternActionKind v);
std::string_view to_string(ShaderParamType v);
std::string_view to_string(ShaderBinaryOp v);
std::string_view to_string(ShaderBuiltin v);
std::string_view to_string(ShaderFunction v);
std::string_view to_string(ClsEffectKind v);
std::string_view to_string(LineStyle v);
std::string_view to_string(FreeKind v);
std::string_view to_string(WrapSetting v);

// Calls `f(body)` for every statement list nested directly in `payload` (THEN, ELSEIF, ELSE, loop,
// CASE, procedure, COOLDOWN and SCENE bodies), in source order.
template <typename P, typename F>
void for_each_body_of(P& payload, F&& f) {
  using T = std::remove_const_t<P>;
  if constexpr (std::is_same_v<T, stmt::If>) {
    f(payload.then_body);
    for (auto& c : payload.elseif_clauses) f(c.body);
    if (payload.else_body) f(*payload.else_body);
  } else if constexpr (std::is_same_v<T, stmt::SelectCase>) {
    for (auto& c : payload.clauses) f(c.body);
    if (payload.else_body) f(*payload.else_body);
  } else if constexpr (requires { payload.body; }) {
    f(payload.body);
  }
}

template <typename F>
void for_each_body(const StatementKind& kind, F&& f) {
  kind.visit([&](const auto& payload) { for_each_body_of(payload, f); });
}

}  // namespace zv::syntax
