#include "syntax/builtin_names.h"

#include <algorithm>
#include <vector>

#include "core/value.h"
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

// `where`: the nearest statement with a position around the body (an inline statement of a one-line IF
// has none of its own).
std::optional<BuiltinStore> find_in(const Body& body, const Statement* where) {
  Names names;
  for (const Statement& s : body) {
    const Statement* at = s.line != 0 ? &s : where;
    names.clear();
    std::optional<BuiltinStore> found;
    s.kind.visit([&](const auto& payload) {
      stored_names(payload, names);
      for (std::string_view name : names) {
        if (const BuiltinValueName* b = builtin_value_name(name)) {
          found = BuiltinStore{b, {}, at ? at->source_file : nullptr, at ? at->line : 0, at ? at->column : 0};
          return;
        }
        if (is_keyword_name(name)) {
          found = BuiltinStore{nullptr, name, at ? at->source_file : nullptr, at ? at->line : 0, at ? at->column : 0};
          return;
        }
      }
      for_each_body_of(payload, [&](const Body& inner) {
        if (!found) found = find_in(inner, at);
      });
    });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BuiltinStore> find_builtin_store(const Body& program) { return find_in(program, nullptr); }

void for_each_stored_name(const Body& program, const std::function<void(std::string_view)>& f) {
  Names names;
  for (const Statement& s : program) {
    s.kind.visit([&](const auto& payload) {
      names.clear();
      stored_names(payload, names);
      for (std::string_view name : names) f(name);
      for_each_body_of(payload, [&](const Body& inner) { for_each_stored_name(inner, f); });
    });
  }
}

}  // namespace zv::syntax
