// The syntax tree of a Tivra BASIC program: `Program`, `Statement`, `StatementKind` (153 variants, in
// their fixed order), `Expr` and `LValue`. The payload records of the statements are in the header of
// their group (core_statements.h, graphics_statements.h, audio_net_statements.h; statements.h holds
// them all).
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

// ---------------------------------------------------------------------------------------------------
// Statement kinds, one per variant of StatementKind, in variant order (the list below fixes it).

// One kind per line, grouped by the part of the player that runs it; the order below is the
// variant's order. A new kind is one line here plus its payload struct in its group's header, and its
// line in syntax/builtin_names.cpp saying which variables it stores into (the build fails until it
// has one).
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

// The payloads are declared here and defined, group by group, in core_statements.h,
// graphics_statements.h and audio_net_statements.h (statements.h includes them all), so that a file
// that runs one group compiles against that group's records only.
namespace stmt {
#define ZV_KIND_DECLARE(Name) struct Name;
ZV_STATEMENT_KINDS(ZV_KIND_DECLARE)
#undef ZV_KIND_DECLARE
}  // namespace stmt

// A payload without fields.
#define ZV_UNIT(Name) \
  struct Name {       \
    ZV_FIELDS()       \
  };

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
  StatementKind();  // a comment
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
  // False when compiled with Ways::General (syntax/compile.h): no node has a form, and the run uses
  // none of the interpreter's own fast ways either (RunShared::fast_ways).
  bool fast_ways = true;
};

// Enumeration names as written in the dump.
std::string_view to_string(UnaryOp v);
std::string_view to_string(BinaryOp v);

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
