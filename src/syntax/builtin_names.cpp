#include "syntax/builtin_names.h"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <vector>

#include "core/value.h"
#include "grammar/parse_tree.h"
#include "syntax/statements.h"

namespace zv::syntax {

const BuiltinValueName* builtin_value_name(std::string_view name) {
  const std::string upper = core::to_upper(name);
  for (const BuiltinValueName& b : kBuiltinValueNames)
    if (b.name == upper) return &b;
  return nullptr;
}

bool is_keyword_name(std::string_view name) {
  const std::string upper = core::to_upper(name);
  return std::binary_search(kKeywordNames.begin(), kKeywordNames.end(), std::string_view(upper));
}

bool is_builtin_function_name(std::string_view name) {
  const std::string upper = core::to_upper(name);
  return std::binary_search(kBuiltinFunctionNames.begin(), kBuiltinFunctionNames.end(),
                            std::string_view(upper));
}

bool is_bare_call_name(std::string_view upper_name) {
  return std::binary_search(kBareCallNames.begin(), kBareCallNames.end(), upper_name);
}

namespace {

using Names = std::vector<std::string_view>;

// The names a statement's own payload stores into (not those of the statements nested in it). Every
// kind of statement is either given its overload here or listed below as storing into no variable; a
// kind in neither place fails to compile, so a new statement that stores into a variable can't slip
// past the check.

// X, X(i) and X.FIELD (and chains of them) all store into X; a field keeps whatever name it has.
void stored_names(const stmt::Assignment& p, Names& out) {
  for (const LValue* t = p.target; t != nullptr;) {
    if (const auto* v = t->as<LValue::Variable>()) {
      out.push_back(v->name);
      return;
    }
    if (const auto* i = t->as<LValue::Index>())
      t = i->base;
    else
      t = t->as<LValue::Member>()->base;
  }
}
void stored_names(const stmt::For& p, Names& out) { out.push_back(p.counter); }
void stored_names(const stmt::ForSprites& p, Names& out) { out.push_back(p.variable); }
void stored_names(const stmt::ForCollisions& p, Names& out) {
  out.push_back(p.first_variable);
  out.push_back(p.second_variable);
  if (p.boundary_variable) out.push_back(*p.boundary_variable);
}
void stored_names(const stmt::ForMapData& p, Names& out) {
  out.push_back(p.x_variable);
  out.push_back(p.y_variable);
  out.push_back(p.data_variable);
  if (p.tile_variable) out.push_back(*p.tile_variable);
}
void stored_names(const stmt::Input& p, Names& out) { out.insert(out.end(), p.names.begin(), p.names.end()); }
void stored_names(const stmt::Read& p, Names& out) { out.insert(out.end(), p.names.begin(), p.names.end()); }
void stored_names(const stmt::LineInput& p, Names& out) { out.push_back(p.variable); }
void stored_names(const stmt::Swap& p, Names& out) {
  out.push_back(p.first);
  out.push_back(p.second);
}
void stored_names(const stmt::Push& p, Names& out) { out.push_back(p.name); }
void stored_names(const stmt::Queue& p, Names& out) { out.push_back(p.name); }
void stored_names(const stmt::Erase& p, Names& out) { out.insert(out.end(), p.names.begin(), p.names.end()); }
void stored_names(const stmt::SetMutation& p, Names& out) { out.push_back(p.variable); }
void stored_names(const stmt::SetMutationPoint& p, Names& out) { out.push_back(p.variable); }
void stored_names(const stmt::Dim& p, Names& out) {
  for (const DimDecl& d : p.decls) out.push_back(d.name);
}
void stored_names(const stmt::Redim& p, Names& out) {
  for (const DimDecl& d : p.decls) out.push_back(d.name);
}
void stored_names(const stmt::Const& p, Names& out) { out.push_back(p.name); }
void parameter_names(const std::vector<Param>& params, Names& out) {
  for (const Param& param : params) out.push_back(param.name);
}
void stored_names(const stmt::SubDef& p, Names& out) { parameter_names(p.params, out); }
void stored_names(const stmt::FunctionDef& p, Names& out) { parameter_names(p.params, out); }
void stored_names(const stmt::DeclareSub& p, Names& out) { parameter_names(p.params, out); }
void stored_names(const stmt::DeclareFunction& p, Names& out) { parameter_names(p.params, out); }

// The kinds whose statements store into no variable of the program (names of SUBs, labels, timers,
// images, data blocks and the like are not variables).
template <typename P>
constexpr bool kStoresIntoNoVariable = false;
#define ZV_STORES_INTO_NO_VARIABLE(Name) \
  template <>                            \
  constexpr bool kStoresIntoNoVariable<stmt::Name> = true;
// clang-format off
#define ZV_KINDS_STORING_INTO_NO_VARIABLE(X) \
  X(Print) X(If) X(While) X(DoLoop) X(SelectCase) X(Return) X(Call) X(CallTimer) X(CallThread) \
  X(CallRender) X(CallEvent) X(StopTimer) X(StopThread) X(StopRender) X(Event) X(SetState) X(Comment) \
  X(TypeDef) X(Pause) X(Delay) X(Yield) X(Debugger) X(Randomize) X(Cooldown) X(ExitFor) X(ExitDo) \
  X(ExitWhile) X(ExitSub) X(ExitFunction) X(Goto) X(Label) X(DataBlock) X(OpenData) X(OpenFile) \
  X(PrintFile) X(Close) X(Restore) X(SaveText) X(SaveJson) X(End) X(BoundaryClear) \
  \
  X(Screen) X(ScreenText) X(Cls) X(Pset) X(Preset) X(Line) X(Circle) X(Polygon) X(BeginFrame) \
  X(EndFrame) X(Scene) X(LoadImg) X(NewImage) X(AsImage) X(PutImage) X(GetImage) X(SetImage) \
  X(TextToImage) X(ToSpriteSheet) X(CreateLayer) X(CreateMap) X(SetLayer) X(SetScroll) X(SetCursor) \
  X(ResetLayers) X(Color) X(Locate) X(Window) X(GPrint) X(LoadFont) X(SetFont) X(FontReset) X(Palette) \
  X(EnableSprite) X(DisableSprite) X(SetSprite) X(SetSpriteModifiers) X(MoveSprite) X(HideSprite) \
  X(ShowSprite) X(SpriteReset) X(EmitParticle) X(SetSpriteTag) X(SetSpriteMeta) X(SetSpriteParent) \
  X(SetSpriteBehavior) X(SetSpritePattern) X(BehaviorDef) X(PatternDef) X(ShaderDef) \
  X(SetSpriteShader) X(BoundaryAdd) X(BoundaryDelete) \
  \
  X(Free) X(LoadWav) X(LoadMp3) X(PlayWav) X(PlayMp3) X(FadeMp3) X(StopWav) X(StopMp3) X(Play) X(Sound) \
  X(Beep) X(StopPlay) X(PlayMusic) X(StopMusic) X(PauseMusic) X(ResumeMusic) X(FadeMusic) \
  \
  X(TivranetBlock) X(Sync) X(CallPlayer) X(CallHost) X(StopPlayer) X(StopHost) \
  \
  X(GamepadOn) X(GamepadOff) X(GamepadMap) X(GamepadSetImage) X(GamepadAlpha) X(GamepadReset) \
  X(GamepadPhysicalOn) X(GamepadPhysicalOff) X(GamepadDpadJoystick) X(GamepadDpadButtons) \
  \
  X(ForPurchase) X(PurchaseNew) X(PurchaseRestore) X(PurchaseLogin) X(PurchaseLogout)
// clang-format on
ZV_KINDS_STORING_INTO_NO_VARIABLE(ZV_STORES_INTO_NO_VARIABLE)
#undef ZV_STORES_INTO_NO_VARIABLE
#undef ZV_KINDS_STORING_INTO_NO_VARIABLE

template <typename P>
void stored_names(const P&, Names&) {
  static_assert(kStoresIntoNoVariable<P>,
                "a statement kind must say what it stores into: give it a stored_names overload, or list it "
                "among the kinds storing into no variable");
}

// The arrays a statement makes or stores into by their own names: DIM and REDIM with bounds, an element
// store (`A(i) = v`, `A(i).F = v`; not `R.F(i) = v`, whose array is a field), PUSH and QUEUE.
void array_names(const stmt::Assignment& p, Names& out) {
  for (const LValue* t = p.target; t != nullptr;) {
    if (const auto* i = t->as<LValue::Index>()) {
      if (const auto* v = i->base->as<LValue::Variable>()) out.push_back(v->name);
      t = i->base;
    } else if (const auto* m = t->as<LValue::Member>()) {
      t = m->base;
    } else {
      return;
    }
  }
}
void array_names(const stmt::Dim& p, Names& out) {
  for (const DimDecl& d : p.decls)
    if (!d.bounds.empty()) out.push_back(d.name);
}
void array_names(const stmt::Redim& p, Names& out) {
  for (const DimDecl& d : p.decls)
    if (!d.bounds.empty()) out.push_back(d.name);
}
void array_names(const stmt::Push& p, Names& out) { out.push_back(p.name); }
void array_names(const stmt::Queue& p, Names& out) { out.push_back(p.name); }
template <typename P>
void array_names(const P&, Names&) {}

// The BYREF parameter of `sub` that a CONST of `name` inside it would make a constant; null for none.
const Param* byref_parameter(const stmt::SubDef* sub, std::string_view name) {
  if (sub == nullptr) return nullptr;
  for (const Param& p : sub->params)
    if (p.by_ref && core::to_upper(p.name) == core::to_upper(name)) return &p;
  return nullptr;
}

// `where`: the nearest statement with a position around the body (an inline statement of a one-line IF
// has none of its own); `sub`: the SUB whose body this is, when it is one.
std::optional<BuiltinStore> find_in(const Body& body, const Statement* where, const stmt::SubDef* sub) {
  Names names;
  for (const Statement& s : body) {
    const Statement* at = s.line != 0 ? &s : where;
    names.clear();
    std::optional<BuiltinStore> found;
    const auto refuse = [&](BuiltinStore::Why why, std::string_view name) {
      found = BuiltinStore{
          why, nullptr, name, {}, at ? at->source_file : nullptr, at ? at->line : 0, at ? at->column : 0};
    };
    s.kind.visit([&](const auto& payload) {
      using P = std::decay_t<decltype(payload)>;
      stored_names(payload, names);
      for (std::string_view name : names) {
        if (const BuiltinValueName* b = builtin_value_name(name)) {
          refuse(BuiltinStore::Why::BuiltinValue, name);
          found->builtin = b;
          return;
        }
        if (is_keyword_name(name)) return refuse(BuiltinStore::Why::Keyword, name);
      }
      names.clear();
      array_names(payload, names);
      for (std::string_view name : names)
        if (is_builtin_function_name(name)) return refuse(BuiltinStore::Why::FunctionArray, name);
      if constexpr (std::is_same_v<P, stmt::FunctionDef>) {
        if (is_keyword_name(payload.name)) return refuse(BuiltinStore::Why::KeywordFunction, payload.name);
      }
      if constexpr (std::is_same_v<P, stmt::Const>) {
        if (byref_parameter(sub, payload.name)) {
          refuse(BuiltinStore::Why::ByRefConstant, payload.name);
          found->procedure = sub->name;
          return;
        }
      }
      const stmt::SubDef* inner_sub = sub;
      if constexpr (std::is_same_v<P, stmt::SubDef>) inner_sub = &payload;
      if constexpr (std::is_same_v<P, stmt::FunctionDef>) inner_sub = nullptr;
      for_each_body_of(payload, [&](const Body& inner) {
        if (!found) found = find_in(inner, at, inner_sub);
      });
    });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BuiltinStore> find_builtin_store(const Body& program) {
  return find_in(program, nullptr, nullptr);
}

namespace {
void stored_names_in(const Body& program, const Statement* procedure,
                     const std::function<void(std::string_view, const Statement*)>& f) {
  Names names;
  for (const Statement& s : program) {
    s.kind.visit([&](const auto& payload) {
      using P = std::decay_t<decltype(payload)>;
      constexpr bool kDefinition = std::is_same_v<P, stmt::SubDef> || std::is_same_v<P, stmt::FunctionDef> ||
                                   std::is_same_v<P, stmt::DeclareSub> ||
                                   std::is_same_v<P, stmt::DeclareFunction>;
      const Statement* const inside = kDefinition ? &s : procedure;  // parameters are the call's own
      names.clear();
      stored_names(payload, names);
      for (std::string_view name : names) f(name, inside);
      for_each_body_of(payload, [&](const Body& inner) { stored_names_in(inner, inside, f); });
    });
  }
}
}  // namespace

void for_each_stored_name(const Body& program,
                          const std::function<void(std::string_view, const Statement* procedure)>& f) {
  stored_names_in(program, nullptr, f);
}

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where the statement that holds byte `at` of `line` starts: after the last `:` before it that is
// outside a string.
std::size_t statement_start(std::string_view line, std::size_t at) {
  std::size_t start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < at && i < line.size(); ++i) {
    if (line[i] == '"') in_string = !in_string;
    if (!in_string && line[i] == ':') start = i + 1;
  }
  return start;
}

// Whether `rest` continues an element or field store of the name before it: `(...)` and `.FIELD` parts
// (at least one), then `=` (not `==`, `<=`, `>=`, `<>` or `=>`).
bool continues_a_store(std::string_view rest) {
  std::size_t i = 0;
  bool parts = false;
  const auto skip_space = [&] {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  };
  for (;;) {
    skip_space();
    if (i < rest.size() && rest[i] == '(') {
      int depth = 0;
      bool in_string = false;
      for (; i < rest.size(); ++i) {
        if (rest[i] == '"') in_string = !in_string;
        if (in_string) continue;
        if (rest[i] == '(') ++depth;
        if (rest[i] == ')' && --depth == 0) break;
      }
      if (i >= rest.size()) return false;
      ++i;
    } else if (i + 1 < rest.size() && rest[i] == '.' && name_char(rest[i + 1])) {
      for (++i; i < rest.size() && name_char(rest[i]); ++i) {
      }
    } else {
      break;
    }
    parts = true;
  }
  return parts && i < rest.size() && rest[i] == '=' &&
         (i + 1 == rest.size() || (rest[i + 1] != '=' && rest[i + 1] != '>'));
}

}  // namespace

std::optional<BuiltinStore> keyword_store_at(std::string_view source, std::uint64_t line,
                                             std::uint64_t column) {
  if (line == 0 || column == 0) return std::nullopt;
  std::size_t begin = 0;
  for (std::uint64_t n = 1; n < line; ++n) {
    begin = source.find('\n', begin);
    if (begin == std::string_view::npos) return std::nullopt;
    ++begin;
  }
  std::string_view text = source.substr(begin);
  text = text.substr(0, text.find('\n'));
  const std::size_t stop = static_cast<std::size_t>(column - 1);
  if (stop > text.size()) return std::nullopt;
  // The word the parser took for a statement ends at the place it stopped, but for blanks between; or,
  // inside a block, the parser stopped at the statement itself, where the word starts.
  std::size_t end = stop;
  if (stop < text.size() && name_char(text[stop]) && (stop == 0 || !name_char(text[stop - 1]))) {
    while (end < text.size() && name_char(text[end])) ++end;
  } else {
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  }
  std::size_t word = end;
  while (word > 0 && name_char(text[word - 1])) --word;
  if (word == end) return std::nullopt;
  // The word starts a statement: the line's, one after a `:`, or the one after THEN or ELSE.
  std::size_t before = word;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  const std::string preceding =
      core::to_upper(text.substr(statement_start(text, word), before - statement_start(text, word)));
  const bool starts = preceding.empty() || preceding.ends_with(" THEN") || preceding.ends_with(" ELSE") ||
                      preceding == "ELSE";
  const std::string name = core::to_upper(text.substr(word, end - word));
  if (!starts || !is_keyword_name(name) || !continues_a_store(text.substr(end))) return std::nullopt;
  // The word is the fault when the line parses with a plain name in its place (a statement of that word
  // with a mistake of its own further on is left to its syntax error).
  std::string renamed(source);
  renamed.replace(begin + word, end - word, std::string(end - word, 'Q'));
  if (const auto again = grammar::parse_program(renamed); !again.ok() && again.error().line <= line)
    return std::nullopt;
  const auto listed = std::lower_bound(kKeywordNames.begin(), kKeywordNames.end(), std::string_view(name));
  return BuiltinStore{BuiltinStore::Why::Keyword, nullptr, *listed, {}, nullptr, line, word + 1};
}

}  // namespace zv::syntax
