// The graphics command messages of remote mode: the envelope GfxCommandProto with its 77 arms
// (one per engine command, made from ZV_GFX_COMMANDS), the command messages and their nested
// records, the behaviour and pattern definitions. The player only decodes these (the encoder
// serves tests and tools). A command whose fields are the wire's is its own message (its table
// made from the field list beside its struct, nothing to convert); the few whose wire shape
// differs have a message `<Name>Cmd` below with its own list, named by WireMessage, and a
// conversion in gfx_conversion.cpp. Records whose
// shape is the engine's own reuse the engine's type too, so their lists move into commands whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gfx/behavior_commands.h"
#include "gfx/commands.h"
#include "protocol/schema.h"
#include "util/tagged_variant.h"

namespace zv::protocol {

// ---- shared records ------------------------------------------------------------------------
// Point2D is gfx::PointF64, Point2F gfx::PairF (x first), Point2I gfx::Point2I, BBoxF gfx::BBoxF,
// Rect gfx::Rect, VertexProto gfx::Vertex, TilemapAnimationProto gfx::TilemapAnimation and
// SpriteStateUpdateEntryProto gfx::SpriteStateUpdateEntry.

struct MapRowProto {
  std::vector<int32_t> tiles;
  ZV_MESSAGE(MapRowProto, "MapRowProto", ZV_FIELD(1, tiles))
};
struct ShaderParamEntry {
  std::string name;
  float value = 0.0f;
  ZV_MESSAGE(ShaderParamEntry, "ShaderParamEntry", ZV_FIELD(1, name), ZV_FIELD(2, value))
};
struct ShaderParamSlotEntry {
  std::string name;
  uint32_t slot = 0;
  ZV_MESSAGE(ShaderParamSlotEntry, "ShaderParamSlotEntry", ZV_FIELD(1, name), ZV_FIELD(2, slot))
};
struct ShaderImageBindingEntry {
  std::string name;
  uint32_t binding = 0;
  ZV_MESSAGE(ShaderImageBindingEntry, "ShaderImageBindingEntry", ZV_FIELD(1, name), ZV_FIELD(2, binding))
};
struct ShaderDefaultEntry {
  std::string name;
  float value = 0.0f;
  ZV_MESSAGE(ShaderDefaultEntry, "ShaderDefaultEntry", ZV_FIELD(1, name), ZV_FIELD(2, value))
};
struct ShaderImageParamEntry {
  std::string name;
  std::string image_name;
  ZV_MESSAGE(ShaderImageParamEntry, "ShaderImageParamEntry", ZV_FIELD(1, name), ZV_FIELD(2, image_name))
};

// ---- commands whose wire shape differs from the engine's ------------------------------------

// Layer ids are a packed list of 32-bit numbers.
struct SetLayerAnimationCmd {
  uint32_t layer_id = 0;
  std::vector<uint32_t> frame_layer_ids;
  uint32_t frame_time = 0;
  ZV_MESSAGE(SetLayerAnimationCmd, "SetLayerAnimationCmd", ZV_FIELD(1, layer_id), ZV_FIELD(2, frame_layer_ids),
             ZV_FIELD(3, frame_time))
};
// A speed of zero (or none) means 60 frames a second.
struct CreateTilemapCmd {
  uint32_t layer_id = 0, width = 0, height = 0, tile_width = 0, tile_height = 0;
  std::string tileset;
  std::vector<int32_t> tiles;
  std::vector<gfx::TilemapAnimation> animations;
  float speed_fps = 0.0f;
  bool wrap_x = false, wrap_y = false;
  ZV_MESSAGE(CreateTilemapCmd, "CreateTilemapCmd", ZV_FIELD(1, layer_id), ZV_FIELD(2, width),
             ZV_FIELD(3, height), ZV_FIELD(4, tile_width), ZV_FIELD(5, tile_height), ZV_FIELD(6, tileset),
             ZV_FIELD(7, tiles), ZV_FIELD(8, animations), ZV_FIELD(9, speed_fps), ZV_FIELD(10, wrap_x),
             ZV_FIELD(11, wrap_y))
};

// The shader fields are decoded (and checked) but the engine's polygon has no shader.
struct PolygonCmd {
  std::vector<gfx::Vertex> vertices;
  int32_t color = 0;
  std::optional<int32_t> fill;
  std::optional<std::string> texture;
  std::optional<uint32_t> layer;
  std::optional<std::string> shader;
  std::vector<ShaderParamEntry> shader_params;
  ZV_MESSAGE(PolygonCmd, "PolygonCmd", ZV_FIELD(1, vertices), ZV_FIELD(2, color), ZV_FIELD(3, fill),
             ZV_FIELD(4, texture), ZV_FIELD(5, layer), ZV_FIELD(6, shader), ZV_FIELD(7, shader_params))
};
// An absent effect is none, an unknown one a fade; the speed is sent signed.
struct ClsCmd {
  std::optional<int32_t> color;
  std::optional<uint32_t> layer;
  std::optional<uint32_t> effect;
  std::optional<int32_t> speed;
  std::optional<std::string> custom_shader, target_image;
  ZV_MESSAGE(ClsCmd, "ClsCmd", ZV_FIELD(1, color), ZV_FIELD(2, layer), ZV_FIELD(3, effect), ZV_FIELD(4, speed),
             ZV_FIELD(5, custom_shader), ZV_FIELD(6, target_image))
};
// The map is a list of rows, each a message.
struct PutImageCmd {
  int32_t x = 0, y = 0;
  std::string texture;
  std::optional<uint32_t> frame;
  std::optional<float> alpha;
  std::optional<gfx::PairF> scale;
  std::optional<float> rotate;
  std::optional<gfx::PairF> rotate_origin;
  bool flip_x = false, flip_y = false;
  std::optional<gfx::Rect> region;
  std::optional<uint32_t> layer;
  std::optional<gfx::PairF> scale_to;
  std::vector<MapRowProto> map;
  ZV_MESSAGE(PutImageCmd, "PutImageCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, texture),
             ZV_FIELD(4, frame), ZV_FIELD(5, alpha), ZV_FIELD(6, scale), ZV_FIELD(7, rotate),
             ZV_FIELD(8, rotate_origin), ZV_FIELD(9, flip_x), ZV_FIELD(10, flip_y), ZV_FIELD(11, region),
             ZV_FIELD(12, layer), ZV_FIELD(13, scale_to), ZV_FIELD(14, map))
};

// The cursor flag is a number.
struct LocateCmd {
  std::optional<int32_t> row, col;
  std::optional<uint32_t> cursor;
  std::optional<int32_t> origin_x, origin_y;
  std::optional<uint32_t> layer;
  ZV_MESSAGE(LocateCmd, "LocateCmd", ZV_FIELD(1, row), ZV_FIELD(2, col), ZV_FIELD(3, cursor),
             ZV_FIELD(4, origin_x), ZV_FIELD(5, origin_y), ZV_FIELD(6, layer))
};
// The hot spot is sent signed.
struct SetCursorCmd {
  std::optional<std::string> texture;
  std::optional<int32_t> hotspot_x, hotspot_y;
  ZV_MESSAGE(SetCursorCmd, "SetCursorCmd", ZV_FIELD(1, texture), ZV_FIELD(2, hotspot_x), ZV_FIELD(3, hotspot_y))
};

// Shader parameters are lists of entries on the wire, maps in the engine (the last of a
// name wins).
struct CreateShaderCmd {
  std::string name, wgsl;
  std::vector<ShaderParamSlotEntry> param_slots;
  std::vector<ShaderImageBindingEntry> image_bindings;
  std::vector<ShaderDefaultEntry> defaults;
  ZV_MESSAGE(CreateShaderCmd, "CreateShaderCmd", ZV_FIELD(1, name), ZV_FIELD(2, wgsl), ZV_FIELD(3, param_slots),
             ZV_FIELD(4, image_bindings), ZV_FIELD(5, defaults))
};
struct SetSpriteShaderCmd {
  uint32_t id = 0;
  std::optional<std::string> shader;
  std::vector<ShaderParamEntry> params;
  std::vector<ShaderImageParamEntry> image_params;
  ZV_MESSAGE(SetSpriteShaderCmd, "SetSpriteShaderCmd", ZV_FIELD(1, id), ZV_FIELD(2, shader), ZV_FIELD(3, params),
             ZV_FIELD(4, image_params))
};
struct SetLayerShaderCmd {
  uint32_t id = 0;
  std::optional<std::string> shader;
  std::vector<ShaderParamEntry> params;
  std::vector<ShaderImageParamEntry> image_params;
  ZV_MESSAGE(SetLayerShaderCmd, "SetLayerShaderCmd", ZV_FIELD(1, id), ZV_FIELD(2, shader), ZV_FIELD(3, params),
             ZV_FIELD(4, image_params))
};
struct UpdateSpriteShaderParamsCmd {
  uint32_t id = 0;
  std::vector<ShaderParamEntry> params;
  uint32_t tick = 0;
  ZV_MESSAGE(UpdateSpriteShaderParamsCmd, "UpdateSpriteShaderParamsCmd", ZV_FIELD(1, id), ZV_FIELD(2, params),
             ZV_FIELD(3, tick))
};
struct UpdateLayerShaderParamsCmd {
  uint32_t id = 0;
  std::vector<ShaderParamEntry> params;
  uint32_t tick = 0;
  ZV_MESSAGE(UpdateLayerShaderParamsCmd, "UpdateLayerShaderParamsCmd", ZV_FIELD(1, id), ZV_FIELD(2, params),
             ZV_FIELD(3, tick))
};

// ---- behaviours ----------------------------------------------------------------------------
// The four value kinds are the engine's own VariantValue arms (FixedValue, VarianceValue,
// VarianceIntValue, ParamRefValue on the wire).

struct VariantValueProto {
  std::variant<std::monostate, gfx::VariantValue::Fixed, gfx::VariantValue::Variance,
               gfx::VariantValue::VarianceInt, gfx::VariantValue::ParamRef>
      value;
};
using Value = std::optional<VariantValueProto>;

struct AnimateCmd {
  std::string image;
  std::vector<int32_t> frames;
  Value framerate;
  std::vector<int32_t> events_on;
  ZV_MESSAGE(AnimateCmd, "AnimateCmd", ZV_FIELD(1, image), ZV_FIELD(2, frames), ZV_FIELD(3, framerate),
             ZV_FIELD(4, events_on))
};
struct BMoveCmd {
  Value x, y;
  bool absolute_x = false, absolute_y = false;
  ZV_MESSAGE(BMoveCmd, "BMoveCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, absolute_x),
             ZV_FIELD(4, absolute_y))
};
struct BVelocityCmd {
  Value vx, vy;
  ZV_MESSAGE(BVelocityCmd, "BVelocityCmd", ZV_FIELD(1, vx), ZV_FIELD(2, vy))
};
struct BAccelerationCmd {
  Value dx, dy;
  ZV_MESSAGE(BAccelerationCmd, "BAccelerationCmd", ZV_FIELD(1, dx), ZV_FIELD(2, dy))
};
struct PathCmd {
  bool absolute = false;
  std::vector<gfx::PointF64> points;
  Value speed;
  bool loop = false, pingpong = false;
  ZV_MESSAGE(PathCmd, "PathCmd", ZV_FIELD(1, absolute), ZV_FIELD(2, points), ZV_FIELD(3, speed),
             ZV_FIELD(4, loop), ZV_FIELD(5, pingpong))
};
struct BAlphaCmd {
  Value from, to, duration;
  bool loop = false;
  ZV_MESSAGE(BAlphaCmd, "BAlphaCmd", ZV_FIELD(1, from), ZV_FIELD(2, to), ZV_FIELD(3, duration),
             ZV_FIELD(4, loop))
};
struct BScaleCmd {
  Value from_x, from_y, to_x, to_y, duration;
  bool loop = false;
  ZV_MESSAGE(BScaleCmd, "BScaleCmd", ZV_FIELD(1, from_x), ZV_FIELD(2, from_y), ZV_FIELD(3, to_x),
             ZV_FIELD(4, to_y), ZV_FIELD(5, duration), ZV_FIELD(6, loop))
};
struct BRotateCmd {
  Value from, to, duration;
  std::optional<gfx::PointF64> origin;
  bool loop = false;
  ZV_MESSAGE(BRotateCmd, "BRotateCmd", ZV_FIELD(1, from), ZV_FIELD(2, to), ZV_FIELD(3, duration),
             ZV_FIELD(4, origin), ZV_FIELD(5, loop))
};
struct BFlipXCmd {
  bool on = false;
  ZV_MESSAGE(BFlipXCmd, "BFlipXCmd", ZV_FIELD(1, on))
};
struct BFlipYCmd {
  bool on = false;
  ZV_MESSAGE(BFlipYCmd, "BFlipYCmd", ZV_FIELD(1, on))
};
struct BFollowCmd {
  uint32_t target = 0;
  Value distance, speed;
  ZV_MESSAGE(BFollowCmd, "BFollowCmd", ZV_FIELD(1, target), ZV_FIELD(2, distance), ZV_FIELD(3, speed))
};
struct BOrbitCmd {
  std::optional<double> center_x, center_y;
  std::optional<uint32_t> center_sprite;
  Value distance, speed;
  bool clockwise = false;
  Value decay;
  ZV_MESSAGE(BOrbitCmd, "BOrbitCmd", ZV_FIELD(1, center_x), ZV_FIELD(2, center_y), ZV_FIELD(3, center_sprite),
             ZV_FIELD(4, distance), ZV_FIELD(5, speed), ZV_FIELD(6, clockwise), ZV_FIELD(7, decay))
};
struct BOscillateCmd {
  Value amp_x, amp_y, speed, decay;
  bool persistent = false;
  ZV_MESSAGE(BOscillateCmd, "BOscillateCmd", ZV_FIELD(1, amp_x), ZV_FIELD(2, amp_y), ZV_FIELD(3, speed),
             ZV_FIELD(4, decay), ZV_FIELD(5, persistent))
};
struct BShakeCmd {
  Value amplitude;
  ZV_MESSAGE(BShakeCmd, "BShakeCmd", ZV_FIELD(1, amplitude))
};
struct BBlinkCmd {
  Value rate;
  ZV_MESSAGE(BBlinkCmd, "BBlinkCmd", ZV_FIELD(1, rate))
};
struct BImageCmd {
  std::string image;
  std::optional<int32_t> frame;
  ZV_MESSAGE(BImageCmd, "BImageCmd", ZV_FIELD(1, image), ZV_FIELD(2, frame))
};
struct BOriginCmd {
  Value x, y;
  ZV_MESSAGE(BOriginCmd, "BOriginCmd", ZV_FIELD(1, x), ZV_FIELD(2, y))
};
struct BShaderCmd {
  std::string shader, param;
  Value from, to, duration;
  bool loop = false;
  ZV_MESSAGE(BShaderCmd, "BShaderCmd", ZV_FIELD(1, shader), ZV_FIELD(2, param), ZV_FIELD(3, from),
             ZV_FIELD(4, to), ZV_FIELD(5, duration), ZV_FIELD(6, loop))
};

struct BehaviorCmdProto {
  std::variant<std::monostate, AnimateCmd, BMoveCmd, BVelocityCmd, BAccelerationCmd, PathCmd, BAlphaCmd, BScaleCmd,
               BRotateCmd, BFlipXCmd, BFlipYCmd, BFollowCmd, BOrbitCmd, BOscillateCmd, BShakeCmd, BBlinkCmd,
               BImageCmd, BOriginCmd, BShaderCmd>
      command;
};

struct DefineBehaviorCmd {
  std::string name;
  std::vector<BehaviorCmdProto> commands;
  ZV_MESSAGE(DefineBehaviorCmd, "DefineBehaviorCmd", ZV_FIELD(1, name), ZV_FIELD(2, commands))
};

// ---- patterns ------------------------------------------------------------------------------
// The modes and pattern commands are the engine's own records (DurationMode, UntilDoneMode,
// WhenMode; ShowCmd ... GotoPatternCmd on the wire).

struct PatternStepModeProto {
  std::variant<std::monostate, gfx::PatternStepMode::Duration, gfx::PatternStepMode::UntilDone,
               gfx::PatternStepMode::When>
      mode;
};
struct PatternBehaviorStep {
  std::string name;
  std::optional<PatternStepModeProto> mode;
  ZV_MESSAGE(PatternBehaviorStep, "PatternBehaviorStep", ZV_FIELD(1, name), ZV_FIELD(2, mode))
};
struct PatternCmdDefProto {
  std::variant<std::monostate, gfx::PatternCmd::Show, gfx::PatternCmd::Hide, gfx::PatternCmd::Disable,
               gfx::PatternCmd::Solid, gfx::PatternCmd::Ghost, gfx::PatternCmd::Fade, gfx::PatternCmd::Retag,
               gfx::PatternCmd::GotoPattern>
      cmd;
};
struct PatternCommandStep {
  std::optional<PatternCmdDefProto> cmd;
  std::optional<std::string> when_condition;
  ZV_MESSAGE(PatternCommandStep, "PatternCommandStep", ZV_FIELD(1, cmd), ZV_FIELD(2, when_condition))
};
struct PatternStepDefProto {
  std::variant<std::monostate, PatternBehaviorStep, PatternCommandStep> step;
};
struct DefinePatternCmd {
  std::string name;
  std::vector<PatternStepDefProto> steps;
  bool is_loop = false;
  ZV_MESSAGE(DefinePatternCmd, "DefinePatternCmd", ZV_FIELD(1, name), ZV_FIELD(2, steps), ZV_FIELD(3, is_loop))
};

// ---- the envelope --------------------------------------------------------------------------

struct GfxCommandProto;
struct BatchCmd {
  std::vector<GfxCommandProto> commands;
  ZV_MESSAGE(BatchCmd, "BatchCmd", ZV_FIELD(1, commands))
};

// The commands whose wire shape differs carry the message of their own above.
#define ZV_GFX_OWN_MESSAGE(name)              \
  template <>                                 \
  struct WireMessage<gfx::GfxCommand::name> { \
    using type = name##Cmd;                   \
  };
ZV_GFX_OWN_MESSAGE(SetLayerAnimation)
ZV_GFX_OWN_MESSAGE(CreateTilemap)
ZV_GFX_OWN_MESSAGE(Polygon)
ZV_GFX_OWN_MESSAGE(Cls)
ZV_GFX_OWN_MESSAGE(PutImage)
ZV_GFX_OWN_MESSAGE(Locate)
ZV_GFX_OWN_MESSAGE(SetCursor)
ZV_GFX_OWN_MESSAGE(CreateShader)
ZV_GFX_OWN_MESSAGE(SetSpriteShader)
ZV_GFX_OWN_MESSAGE(SetLayerShader)
ZV_GFX_OWN_MESSAGE(UpdateSpriteShaderParams)
ZV_GFX_OWN_MESSAGE(UpdateLayerShaderParams)
ZV_GFX_OWN_MESSAGE(DefineBehavior)
ZV_GFX_OWN_MESSAGE(DefinePattern)
ZV_GFX_OWN_MESSAGE(Batch)
#undef ZV_GFX_OWN_MESSAGE

// The arms in the engine's command order (ZV_GFX_COMMANDS): alternative i + 1 is the message of
// engine command i and rides on field kGfxArmNumbers[i].
#define ZV_GFX_ARM_MESSAGE(name, arm) , WireMessage<gfx::GfxCommand::name>::type
struct GfxCommandProto {
  VariantOfRest<void, std::monostate ZV_GFX_COMMANDS(ZV_GFX_ARM_MESSAGE)> command;
};
#undef ZV_GFX_ARM_MESSAGE

#define ZV_GFX_ARM_NUMBER(name, arm) arm,
inline constexpr uint32_t kGfxArmNumbers[] = {ZV_GFX_COMMANDS(ZV_GFX_ARM_NUMBER)};
#undef ZV_GFX_ARM_NUMBER

// Decodes one frame payload (any length, zero included).
Result<GfxCommandProto, DecodeError> decode_gfx_command(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_gfx_command(const GfxCommandProto& msg);

ZV_PROTO_MESSAGE(gfx::PointF64);
ZV_PROTO_MESSAGE(gfx::PairF);
ZV_PROTO_MESSAGE(gfx::Point2I);
ZV_PROTO_MESSAGE(gfx::BBoxF);
ZV_PROTO_MESSAGE(gfx::Rect);
ZV_PROTO_MESSAGE(gfx::Vertex);
ZV_PROTO_MESSAGE(MapRowProto);
ZV_PROTO_MESSAGE(gfx::TilemapAnimation);
ZV_PROTO_MESSAGE(ShaderParamEntry);
ZV_PROTO_MESSAGE(ShaderParamSlotEntry);
ZV_PROTO_MESSAGE(ShaderImageBindingEntry);
ZV_PROTO_MESSAGE(ShaderDefaultEntry);
ZV_PROTO_MESSAGE(ShaderImageParamEntry);
ZV_PROTO_MESSAGE(gfx::SpriteStateUpdateEntry);
ZV_PROTO_MESSAGE(gfx::VariantValue::Fixed);
ZV_PROTO_MESSAGE(gfx::VariantValue::Variance);
ZV_PROTO_MESSAGE(gfx::VariantValue::VarianceInt);
ZV_PROTO_MESSAGE(gfx::VariantValue::ParamRef);
ZV_PROTO_MESSAGE(VariantValueProto);
ZV_PROTO_MESSAGE(AnimateCmd);
ZV_PROTO_MESSAGE(BMoveCmd);
ZV_PROTO_MESSAGE(BVelocityCmd);
ZV_PROTO_MESSAGE(BAccelerationCmd);
ZV_PROTO_MESSAGE(PathCmd);
ZV_PROTO_MESSAGE(BAlphaCmd);
ZV_PROTO_MESSAGE(BScaleCmd);
ZV_PROTO_MESSAGE(BRotateCmd);
ZV_PROTO_MESSAGE(BFlipXCmd);
ZV_PROTO_MESSAGE(BFlipYCmd);
ZV_PROTO_MESSAGE(BFollowCmd);
ZV_PROTO_MESSAGE(BOrbitCmd);
ZV_PROTO_MESSAGE(BOscillateCmd);
ZV_PROTO_MESSAGE(BShakeCmd);
ZV_PROTO_MESSAGE(BBlinkCmd);
ZV_PROTO_MESSAGE(BImageCmd);
ZV_PROTO_MESSAGE(BOriginCmd);
ZV_PROTO_MESSAGE(BShaderCmd);
ZV_PROTO_MESSAGE(BehaviorCmdProto);
ZV_PROTO_MESSAGE(gfx::PatternStepMode::Duration);
ZV_PROTO_MESSAGE(gfx::PatternStepMode::UntilDone);
ZV_PROTO_MESSAGE(gfx::PatternStepMode::When);
ZV_PROTO_MESSAGE(PatternStepModeProto);
ZV_PROTO_MESSAGE(PatternBehaviorStep);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Show);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Hide);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Disable);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Solid);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Ghost);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Fade);
ZV_PROTO_MESSAGE(gfx::PatternCmd::Retag);
ZV_PROTO_MESSAGE(gfx::PatternCmd::GotoPattern);
ZV_PROTO_MESSAGE(PatternCmdDefProto);
ZV_PROTO_MESSAGE(PatternCommandStep);
ZV_PROTO_MESSAGE(PatternStepDefProto);
// The envelope and its arms' messages.
#define ZV_GFX_ARM_DECLARE(name, arm) ZV_PROTO_MESSAGE(WireMessage<gfx::GfxCommand::name>::type);
ZV_GFX_COMMANDS(ZV_GFX_ARM_DECLARE)
#undef ZV_GFX_ARM_DECLARE
ZV_PROTO_MESSAGE(GfxCommandProto);

}  // namespace zv::protocol
