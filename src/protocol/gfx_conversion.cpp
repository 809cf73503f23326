/*
 * Converts decoded drawing messages into engine commands, consuming each message so that its texts
 * and lists are moved instead of copied. The try_from_proto overloads look at the active arm: one
 * that already is an engine type moves whole, the others go through a conv or behavior overload.
 * Batches, behaviour definitions and patterns convert their elements through the same entry
 * points, and the first element that fails makes the whole command fail with that element's error
 * text. Ids arrive wider than the engine stores them and are cut to their low bits without an
 * error.
 */
#include "protocol/gfx_conversion.h"

#include <type_traits>
#include <utility>

namespace zv::protocol {

namespace {

using gfx::GfxCommand;
using C = gfx::GfxCommand;

// Keeps the low 8 bits: 255 stays 255, 256 becomes 0 and 257 becomes 1.
uint8_t u8(uint32_t v) { return static_cast<uint8_t>(v); }
// Keeps the low 16 bits: 65535 stays as it is and 65537 becomes 1.
uint16_t u16(uint32_t v) { return static_cast<uint16_t>(v); }
// Absent stays absent, so a command without a layer remains distinct from one that names layer 0.
// A present value wraps as in u8.
std::optional<uint8_t> opt_u8(const std::optional<uint32_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}
// Reads the signed value modulo 2^32, so -1 becomes 4294967295. Absent stays absent.
std::optional<uint32_t> opt_bits(const std::optional<int32_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::vector<uint8_t> narrow_layer_ids(std::vector<uint32_t>&& ids) {
  std::vector<uint8_t> out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) out[i] = u8(ids[i]);
  // Swapping with an empty temporary releases the wire list's memory now; clear() would keep its
  // capacity until the message is destroyed.
  std::vector<uint32_t>().swap(ids);
  return out;
}

// Entries in wire order, so the last of a name wins.
template <typename Entry, typename Value, typename Get>
std::map<std::string, Value> collect_map(std::vector<Entry>&& entries, Get get) {
  std::map<std::string, Value> m;
  // Entries a=1, b=2, a=3 end as a=3, b=2; emplace would have kept a=1. The getter runs before the
  // map takes the name, since std::move only passes a reference at this point.
  for (Entry& e : entries) m.insert_or_assign(std::move(e.name), get(e));
  return m;
}
std::map<std::string, float> param_map(std::vector<ShaderParamEntry>&& entries) {
  return collect_map<ShaderParamEntry, float>(std::move(entries), [](ShaderParamEntry& e) { return e.value; });
}
std::map<std::string, std::string> image_param_map(std::vector<ShaderImageParamEntry>&& entries) {
  return collect_map<ShaderImageParamEntry, std::string>(
      std::move(entries), [](ShaderImageParamEntry& e) { return std::move(e.image_name); });
}

// ---- behaviour parameters ------------------------------------------------------------------

// A parameter field: absent fails when the parameter is required; present without a kind fails.
struct Param {
  bool ok = true;
  std::string failure;
};

// The caller must have checked that the field is present, because it is dereferenced at once. The
// case numbers are positions in the wire variant, where 0 means that no kind was set; that lands
// in the default branch, which fills in the failure text and leaves `out` untouched.
bool take_value(Value& field, gfx::VariantValue& out, std::string& failure) {
  VariantValueProto& p = *field;
  switch (p.value.index()) {
    case 1: out.v = std::move(*std::get_if<1>(&p.value)); return true;
    case 2: out.v = std::move(*std::get_if<2>(&p.value)); return true;
    case 3: out.v = std::move(*std::get_if<3>(&p.value)); return true;
    case 4: out.v = std::move(*std::get_if<4>(&p.value)); return true;
    default: failure = kMissingValue; return false;
  }
}

// Converts the parameters of one behaviour command in field order; the first failure sticks.
class Params {
 public:
  // Only the pointer is kept, so the message name must outlive this object; the callers pass
  // string literals.
  explicit Params(const char* message) : message_(message) {}
  // Does nothing once a failure is recorded, so the order of the calls decides which field the
  // error names. A BMoveCmd with neither x nor y reports "missing required parameter BMoveCmd.x"
  // and never mentions y.
  void required(Value& field, const char* name, gfx::VariantValue& out) {
    if (!failure_.empty()) return;
    if (!field) {
      failure_ = std::string("missing required parameter ") + message_ + "." + name;
      return;
    }
    // The returned flag can be ignored, because a failure is recorded through failure_, which
    // done() checks later.
    take_value(field, out, failure_);
  }
  // An absent field is no failure and leaves `out` unset. The value is built in a local first, so
  // a field that is present without a kind records the failure and still leaves `out` unset.
  void optional(Value& field, std::optional<gfx::VariantValue>& out) {
    if (!failure_.empty() || !field) return;
    gfx::VariantValue v;
    if (take_value(field, v, failure_)) out = std::move(v);
  }
  const std::string& failure() const { return failure_; }

 private:
  const char* message_;
  std::string failure_;
};

// Every behavior overload ends here. That lets them list their parameters without testing each
// one: if a failure was recorded, the partly filled command is dropped and only the text is
// returned.
template <typename T>
Result<gfx::BehaviorCmd> done(Params& p, T&& cmd) {
  if (!p.failure().empty()) return err(p.failure());
  gfx::BehaviorCmd out;
  out.v = std::forward<T>(cmd);
  return out;
}

Result<gfx::BehaviorCmd> behavior(AnimateCmd&& m) {
  Params p("AnimateCmd");
  gfx::BehaviorCmd::Animate c;
  // The plain fields can move before the parameter check, since the message is consumed whether or
  // not the conversion succeeds.
  c.image = std::move(m.image);
  c.frames = std::move(m.frames);
  c.events_on = std::move(m.events_on);
  p.required(m.framerate, "framerate", c.framerate);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BMoveCmd&& m) {
  Params p("BMoveCmd");
  gfx::BehaviorCmd::Move c;
  p.required(m.x, "x", c.x);
  p.required(m.y, "y", c.y);
  c.absolute_x = m.absolute_x;
  c.absolute_y = m.absolute_y;
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BVelocityCmd&& m) {
  Params p("BVelocityCmd");
  gfx::BehaviorCmd::Velocity c;
  p.required(m.vx, "vx", c.vx);
  p.required(m.vy, "vy", c.vy);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BAccelerationCmd&& m) {
  Params p("BAccelerationCmd");
  gfx::BehaviorCmd::Acceleration c;
  p.required(m.dx, "dx", c.dx);
  p.required(m.dy, "dy", c.dy);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(PathCmd&& m) {
  Params p("PathCmd");
  gfx::BehaviorCmd::Path c;
  c.absolute = m.absolute;
  c.points = std::move(m.points);
  // Speed is the only parameter of a path, so this conversion fails only when speed is present
  // without a kind.
  p.optional(m.speed, c.speed);
  c.loop = m.loop;
  c.pingpong = m.pingpong;
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BAlphaCmd&& m) {
  Params p("BAlphaCmd");
  gfx::BehaviorCmd::Alpha c;
  p.required(m.from, "from", c.from);
  p.required(m.to, "to", c.to);
  p.required(m.duration, "duration", c.duration);
  c.loop = m.loop;
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BScaleCmd&& m) {
  Params p("BScaleCmd");
  gfx::BehaviorCmd::Scale c;
  p.required(m.from_x, "from_x", c.from_x);
  p.required(m.from_y, "from_y", c.from_y);
  p.required(m.to_x, "to_x", c.to_x);
  p.required(m.to_y, "to_y", c.to_y);
  p.required(m.duration, "duration", c.duration);
  c.loop = m.loop;
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BRotateCmd&& m) {
  Params p("BRotateCmd");
  gfx::BehaviorCmd::Rotate c;
  // The start angle may be absent here, unlike the start values of the alpha and scale behaviours,
  // which are required.
  p.optional(m.from, c.from);
  p.required(m.to, "to", c.to);
  p.required(m.duration, "duration", c.duration);
  c.origin = m.origin;
  c.loop = m.loop;
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BFlipXCmd&& m) {
  // A flip has no parameter fields, so nothing can be recorded as a failure; the object is there
  // only because done() expects one.
  Params p("BFlipXCmd");
  return done(p, gfx::BehaviorCmd::FlipX{m.on});
}
Result<gfx::BehaviorCmd> behavior(BFlipYCmd&& m) {
  Params p("BFlipYCmd");
  return done(p, gfx::BehaviorCmd::FlipY{m.on});
}
Result<gfx::BehaviorCmd> behavior(BFollowCmd&& m) {
  Params p("BFollowCmd");
  gfx::BehaviorCmd::Follow c;
  // The target is a sprite id cut to 16 bits, so 65537 follows sprite 1.
  c.target = u16(m.target);
  p.required(m.distance, "distance", c.distance);
  p.optional(m.speed, c.speed);
  return done(p, std::move(c));
}
// The engine record holds the centre coordinates as parameters: a wire coordinate becomes a
// fixed value.
std::optional<gfx::VariantValue> fixed(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  gfx::VariantValue out;
  out.v = gfx::VariantValue::Fixed{*v};
  return out;
}
Result<gfx::BehaviorCmd> behavior(BOrbitCmd&& m) {
  Params p("BOrbitCmd");
  gfx::BehaviorCmd::Orbit c;
  c.center_x = fixed(m.center_x);
  c.center_y = fixed(m.center_y);
  // The test keeps "no centre sprite" apart from sprite 0, which is a possible id.
  if (m.center_sprite) c.center_sprite = u16(*m.center_sprite);
  p.required(m.distance, "distance", c.distance);
  p.optional(m.speed, c.speed);
  c.clockwise = m.clockwise;
  p.optional(m.decay, c.decay);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BOscillateCmd&& m) {
  Params p("BOscillateCmd");
  gfx::BehaviorCmd::Oscillate c;
  p.required(m.amp_x, "amp_x", c.amp_x);
  p.required(m.amp_y, "amp_y", c.amp_y);
  p.optional(m.speed, c.speed);
  p.optional(m.decay, c.decay);
  c.persistent = m.persistent;
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BShakeCmd&& m) {
  Params p("BShakeCmd");
  gfx::BehaviorCmd::Shake c;
  p.required(m.amplitude, "amplitude", c.amplitude);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BBlinkCmd&& m) {
  Params p("BBlinkCmd");
  gfx::BehaviorCmd::Blink c;
  p.required(m.rate, "rate", c.rate);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BImageCmd&& m) {
  Params p("BImageCmd");
  gfx::BehaviorCmd::Image c;
  c.image = std::move(m.image);
  // The engine takes the frame as a parameter while the wire sends a plain number, so frame 3
  // becomes the fixed value 3.0. No parameter is read from the message, so this conversion cannot
  // fail.
  if (m.frame) c.frame = fixed(static_cast<double>(*m.frame));
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BOriginCmd&& m) {
  Params p("BOriginCmd");
  gfx::BehaviorCmd::Origin c;
  p.required(m.x, "x", c.x);
  p.required(m.y, "y", c.y);
  return done(p, std::move(c));
}
Result<gfx::BehaviorCmd> behavior(BShaderCmd&& m) {
  Params p("BShaderCmd");
  gfx::BehaviorCmd::Shader c;
  c.shader = std::move(m.shader);
  // The wire text has no absent state of its own, so an empty one is taken as "no parameter named"
  // and the engine field stays unset.
  if (!m.param.empty()) c.param = std::move(m.param);
  p.optional(m.from, c.from);
  p.optional(m.to, c.to);
  p.optional(m.duration, c.duration);
  c.loop = m.loop;
  return done(p, std::move(c));
}

// ---- conversions of the commands whose wire shape differs ---------------------------------

GfxCommand conv(SetLayerAnimationCmd&& m) {
  // Each frame's layer id is narrowed like the target layer: ids 1, 2, 258 become 1, 2, 2.
  return C::SetLayerAnimation{u8(m.layer_id), narrow_layer_ids(std::move(m.frame_layer_ids)), m.frame_time};
}
GfxCommand conv(CreateTilemapCmd&& m) {
  C::CreateTilemap c;
  c.layer_id = u8(m.layer_id);
  c.width = m.width;
  c.height = m.height;
  c.tile_width = m.tile_width;
  c.tile_height = m.tile_height;
  c.tileset = std::move(m.tileset);
  c.tiles = std::move(m.tiles);
  c.animations = std::move(m.animations);
  c.speed_fps = m.speed_fps == 0.0f ? 60.0f : m.speed_fps;  // 0.0 and -0.0 (and absent) mean 60
  c.wrap_x = m.wrap_x;
  c.wrap_y = m.wrap_y;
  return c;
}

GfxCommand conv(PolygonCmd&& m) {
  // The engine's polygon has no shader: `shader` and `shader_params` are dropped.
  return C::Polygon{std::move(m.vertices), m.color, m.fill, std::move(m.texture), opt_u8(m.layer)};
}
GfxCommand conv(ClsCmd&& m) {
  C::Cls c;
  c.color = m.color;
  c.layer = opt_u8(m.layer);
  // Number 5 is kept and 6 becomes 0. When the field is absent, the command keeps the default that
  // C::Cls gives it.
  if (m.effect) c.effect = *m.effect < 6 ? static_cast<uint8_t>(*m.effect) : 0;  // unknown effects fade
  c.speed = opt_bits(m.speed);
  c.custom_shader = std::move(m.custom_shader);
  c.target_image = std::move(m.target_image);
  return c;
}
GfxCommand conv(PutImageCmd&& m) {
  C::PutImage c;
  c.x = m.x;
  c.y = m.y;
  c.texture = std::move(m.texture);
  c.frame = m.frame;
  c.alpha = m.alpha;
  c.scale = m.scale;
  c.rotate = m.rotate;
  c.rotate_origin = m.rotate_origin;
  c.flip_x = m.flip_x;
  c.flip_y = m.flip_y;
  c.region = m.region;
  c.layer = opt_u8(m.layer);
  c.scale_to = m.scale_to;
  // An empty map means that none was sent, and c.map stays unset. Otherwise each row's tiles move
  // out of its wrapper message, and rows without tiles are kept, so the row positions do not
  // shift.
  if (!m.map.empty()) {
    std::vector<std::vector<int32_t>> rows(m.map.size());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(m.map[i].tiles);
    c.map = vec_or_none(std::move(rows));
  }
  return c;
}


GfxCommand conv(LocateCmd&& m) {
  C::Locate c;
  c.row = m.row;
  c.col = m.col;
  // Zero turns into false and any other number into true; an absent field leaves the engine's
  // value alone.
  if (m.cursor) c.cursor = *m.cursor != 0;
  c.origin_x = m.origin_x;
  c.origin_y = m.origin_y;
  c.layer = opt_u8(m.layer);
  return c;
}
GfxCommand conv(SetCursorCmd&& m) {
  // A negative hotspot is not refused: it wraps to a large unsigned number, as opt_bits describes.
  return C::SetCursor{std::move(m.texture), opt_bits(m.hotspot_x), opt_bits(m.hotspot_y)};
}


GfxCommand conv(CreateShaderCmd&& m) {
  C::CreateShader c;
  c.name = std::move(m.name);
  c.wgsl = std::move(m.wgsl);
  // The three lists are converted independently of each other, each with its own handling of
  // repeated names. Names are not compared between them here, so a default may be listed without a
  // slot. Slots are widened to 64 bits, while bindings keep 32.
  c.param_slots = collect_map<ShaderParamSlotEntry, uint64_t>(std::move(m.param_slots),
                                                              [](ShaderParamSlotEntry& e) { return uint64_t{e.slot}; });
  c.image_bindings = collect_map<ShaderImageBindingEntry, uint32_t>(
      std::move(m.image_bindings), [](ShaderImageBindingEntry& e) { return e.binding; });
  c.defaults = collect_map<ShaderDefaultEntry, float>(std::move(m.defaults),
                                                      [](ShaderDefaultEntry& e) { return e.value; });
  return c;
}
GfxCommand conv(SetSpriteShaderCmd&& m) {
  // Sprite ids keep 16 bits here, whereas the layer variant below keeps 8, so the same wire id can
  // end up different in the two commands.
  return C::SetSpriteShader{u16(m.id), std::move(m.shader), param_map(std::move(m.params)),
                            image_param_map(std::move(m.image_params))};
}
GfxCommand conv(SetLayerShaderCmd&& m) {
  return C::SetLayerShader{u8(m.id), std::move(m.shader), param_map(std::move(m.params)),
                           image_param_map(std::move(m.image_params))};
}
GfxCommand conv(UpdateSpriteShaderParamsCmd&& m) {
  return C::UpdateSpriteShaderParams{u16(m.id), param_map(std::move(m.params)), m.tick};
}
GfxCommand conv(UpdateLayerShaderParamsCmd&& m) {
  return C::UpdateLayerShaderParams{u8(m.id), param_map(std::move(m.params)), m.tick};
}

Result<GfxCommand> conv(DefineBehaviorCmd&& m) {
  // The error is returned before the name is moved, and no partly converted behaviour ever reaches
  // the engine command.
  auto commands = convert_behavior_commands(std::move(m.commands));
  if (!commands) return err(std::move(commands).error());
  return GfxCommand(C::DefineBehavior{std::move(m.name), std::move(commands).value()});
}
Result<GfxCommand> conv(DefinePatternCmd&& m) {
  auto steps = convert_pattern_steps(std::move(m.steps));
  if (!steps) return err(std::move(steps).error());
  return GfxCommand(C::DefinePattern{std::move(m.name), std::move(steps).value(), m.is_loop});
}

// Elements go through the public entry point, so a batch inside a batch recurses once per level
// and stays nested instead of being flattened. Order is preserved, and an empty batch gives an
// empty command, not an error.
Result<GfxCommand> conv(BatchCmd&& m) {
  std::vector<GfxCommand> out;
  out.reserve(m.commands.size());
  for (GfxCommandProto& p : m.commands) {
    auto c = try_from_proto(std::move(p));
    if (!c) return err(std::move(c).error());
    out.push_back(std::move(c).value());
  }
  return GfxCommand(C::Batch{std::move(out)});
}

}  // namespace

// Only an empty outer list counts as none: zero rows give nullopt, but one row with zero tiles is
// still a value. In the empty case the swap also frees whatever capacity the list had reserved.
std::optional<std::vector<std::vector<int32_t>>> vec_or_none(std::vector<std::vector<int32_t>>&& rows) {
  if (rows.empty()) {
    std::vector<std::vector<int32_t>>().swap(rows);
    return std::nullopt;
  }
  return std::move(rows);
}

Result<gfx::GfxCommand> try_from_proto(GfxCommandProto&& msg) {
  return std::visit(
      [](auto&& arm) -> Result<GfxCommand> {
        using A = std::decay_t<decltype(arm)>;
        // The engine types are tested before conv is tried, so conv overloads are needed only for
        // messages with a wire shape of their own. Some of them return a plain command and others
        // a Result; both convert to the lambda's declared return type.
        if constexpr (std::is_same_v<A, std::monostate>) return err(kMissingCommand);
        else if constexpr (is_alternative_of<A, GfxCommand::Variant>) return GfxCommand(std::move(arm));
        else return conv(std::move(arm));
      },
      std::move(msg.command));
}

Result<gfx::BehaviorCmd> try_from_proto(BehaviorCmdProto&& msg) {
  return std::visit(
      [](auto&& arm) -> Result<gfx::BehaviorCmd> {
        using A = std::decay_t<decltype(arm)>;
        // There is no shortcut for engine types here: every behaviour arm needs an overload, and a
        // new arm without one does not compile.
        if constexpr (std::is_same_v<A, std::monostate>) return err(kMissingBehaviorCommand);
        else return behavior(std::move(arm));
      },
      std::move(msg.command));
}

// A step is nested in layers: the step kind, the message inside it, and the choice inside that
// message. Each layer may be empty on the wire and has its own error text, so the text tells which
// layer was missing.
Result<gfx::PatternStepDef> try_from_proto(PatternStepDefProto&& msg) {
  gfx::PatternStepDef out;
  if (auto* step = std::get_if<PatternCommandStep>(&msg.step)) {
    if (!step->cmd) return err(std::string("PatternCommandStep missing cmd message"));
    gfx::PatternStepDef::Command c;
    // The cases are positions in the wire variant, so they must follow its order. Arms 1 to 5 act
    // as bare markers and the engine value is built afresh, which means that reordering them would
    // still compile but select another command. Arms 6 to 8 carry data and are moved.
    switch (step->cmd->cmd.index()) {
      case 1: c.command.v = gfx::PatternCmd::Show{}; break;
      case 2: c.command.v = gfx::PatternCmd::Hide{}; break;
      case 3: c.command.v = gfx::PatternCmd::Disable{}; break;
      case 4: c.command.v = gfx::PatternCmd::Solid{}; break;
      case 5: c.command.v = gfx::PatternCmd::Ghost{}; break;
      case 6: c.command.v = std::move(*std::get_if<6>(&step->cmd->cmd)); break;
      case 7: c.command.v = std::move(*std::get_if<7>(&step->cmd->cmd)); break;
      case 8: c.command.v = std::move(*std::get_if<8>(&step->cmd->cmd)); break;
      default: return err(kMissingPatternCmd);
    }
    c.when_condition = std::move(step->when_condition);
    out.v = std::move(c);
    return out;
  }
  if (auto* step = std::get_if<PatternBehaviorStep>(&msg.step)) {
    if (!step->mode) return err(std::string("PatternBehaviorStep missing mode message"));
    gfx::PatternStepDef::Behavior b;
    b.name = std::move(step->name);
    // The same scheme as for commands: modes 1 and 3 carry data that is moved, mode 2 is a bare
    // marker, and an unset choice falls to the default.
    switch (step->mode->mode.index()) {
      case 1: b.mode.v = std::move(*std::get_if<1>(&step->mode->mode)); break;
      case 2: b.mode.v = gfx::PatternStepMode::UntilDone{}; break;
      case 3: b.mode.v = std::move(*std::get_if<3>(&step->mode->mode)); break;
      default: return err(kMissingMode);
    }
    out.v = std::move(b);
    return out;
  }
  // Reached when the step holds neither kind.
  return err(kMissingStep);
}

// All or nothing: if the third of five commands fails, the two already converted are discarded,
// the last two are not looked at, and the third one's error is returned. An empty list succeeds
// with an empty result.
Result<std::vector<gfx::BehaviorCmd>> convert_behavior_commands(std::vector<BehaviorCmdProto>&& list) {
  std::vector<gfx::BehaviorCmd> out;
  out.reserve(list.size());
  for (BehaviorCmdProto& p : list) {
    auto c = try_from_proto(std::move(p));
    if (!c) return err(std::move(c).error());
    out.push_back(std::move(c).value());
  }
  return out;
}

// Steps keep their order and follow the same all-or-nothing rule as the behaviour commands; a
// pattern with no steps is accepted.
Result<std::vector<gfx::PatternStepDef>> convert_pattern_steps(std::vector<PatternStepDefProto>&& list) {
  std::vector<gfx::PatternStepDef> out;
  out.reserve(list.size());
  for (PatternStepDefProto& p : list) {
    auto s = try_from_proto(std::move(p));
    if (!s) return err(std::move(s).error());
    out.push_back(std::move(s).value());
  }
  return out;
}

}  // namespace zv::protocol
