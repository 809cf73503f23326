// The graphics command messages of remote mode: the envelope GfxCommandProto with its 77 arms
// (one per engine command, made from ZV_GFX_COMMANDS), the command messages and their nested
// records, the behaviour and pattern definitions. The player only decodes these (the encoder
// serves tests and tools). A command whose fields are the wire's is its own message (its table
// in gfx_messages.cpp, nothing to convert); the few whose wire shape differs have a message
// `<Name>Cmd` below, named by WireMessage, and a conversion in gfx_conversion.cpp. Records whose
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
};
struct ShaderParamEntry {
  std::string name;
  float value = 0.0f;
};
struct ShaderParamSlotEntry {
  std::string name;
  uint32_t slot = 0;
};
struct ShaderImageBindingEntry {
  std::string name;
  uint32_t binding = 0;
};
struct ShaderDefaultEntry {
  std::string name;
  float value = 0.0f;
};
struct ShaderImageParamEntry {
  std::string name;
  std::string image_name;
};

// ---- commands whose wire shape differs from the engine's ------------------------------------

// Layer ids are a packed list of 32-bit numbers.
struct SetLayerAnimationCmd {
  uint32_t layer_id = 0;
  std::vector<uint32_t> frame_layer_ids;
  uint32_t frame_time = 0;
};
// A speed of zero (or none) means 60 frames a second.
struct CreateTilemapCmd {
  uint32_t layer_id = 0, width = 0, height = 0, tile_width = 0, tile_height = 0;
  std::string tileset;
  std::vector<int32_t> tiles;
  std::vector<gfx::TilemapAnimation> animations;
  float speed_fps = 0.0f;
  bool wrap_x = false, wrap_y = false;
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
};
// An absent effect is none, an unknown one a fade; the speed is sent signed.
struct ClsCmd {
  std::optional<int32_t> color;
  std::optional<uint32_t> layer;
  std::optional<uint32_t> effect;
  std::optional<int32_t> speed;
  std::optional<std::string> custom_shader, target_image;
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
};

// The cursor flag is a number.
struct LocateCmd {
  std::optional<int32_t> row, col;
  std::optional<uint32_t> cursor;
  std::optional<int32_t> origin_x, origin_y;
  std::optional<uint32_t> layer;
};
// The hot spot is sent signed.
struct SetCursorCmd {
  std::optional<std::string> texture;
  std::optional<int32_t> hotspot_x, hotspot_y;
};

// Shader parameters are lists of entries on the wire, maps in the engine (the last of a
// name wins).
struct CreateShaderCmd {
  std::string name, wgsl;
  std::vector<ShaderParamSlotEntry> param_slots;
  std::vector<ShaderImageBindingEntry> image_bindings;
  std::vector<ShaderDefaultEntry> defaults;
};
struct SetSpriteShaderCmd {
  uint32_t id = 0;
  std::optional<std::string> shader;
  std::vector<ShaderParamEntry> params;
  std::vector<ShaderImageParamEntry> image_params;
};
struct SetLayerShaderCmd {
  uint32_t id = 0;
  std::optional<std::string> shader;
  std::vector<ShaderParamEntry> params;
  std::vector<ShaderImageParamEntry> image_params;
};
struct UpdateSpriteShaderParamsCmd {
  uint32_t id = 0;
  std::vector<ShaderParamEntry> params;
  uint32_t tick = 0;
};
struct UpdateLayerShaderParamsCmd {
  uint32_t id = 0;
  std::vector<ShaderParamEntry> params;
  uint32_t tick = 0;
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
};
struct BMoveCmd {
  Value x, y;
  bool absolute_x = false, absolute_y = false;
};
struct BVelocityCmd {
  Value vx, vy;
};
struct BAccelerationCmd {
  Value dx, dy;
};
struct PathCmd {
  bool absolute = false;
  std::vector<gfx::PointF64> points;
  Value speed;
  bool loop = false, pingpong = false;
};
struct BAlphaCmd {
  Value from, to, duration;
  bool loop = false;
};
struct BScaleCmd {
  Value from_x, from_y, to_x, to_y, duration;
  bool loop = false;
};
struct BRotateCmd {
  Value from, to, duration;
  std::optional<gfx::PointF64> origin;
  bool loop = false;
};
struct BFlipXCmd {
  bool on = false;
};
struct BFlipYCmd {
  bool on = false;
};
struct BFollowCmd {
  uint32_t target = 0;
  Value distance, speed;
};
struct BOrbitCmd {
  std::optional<double> center_x, center_y;
  std::optional<uint32_t> center_sprite;
  Value distance, speed;
  bool clockwise = false;
  Value decay;
};
struct BOscillateCmd {
  Value amp_x, amp_y, speed, decay;
  bool persistent = false;
};
struct BShakeCmd {
  Value amplitude;
};
struct BBlinkCmd {
  Value rate;
};
struct BImageCmd {
  std::string image;
  std::optional<int32_t> frame;
};
struct BOriginCmd {
  Value x, y;
};
struct BShaderCmd {
  std::string shader, param;
  Value from, to, duration;
  bool loop = false;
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
};
struct PatternStepDefProto {
  std::variant<std::monostate, PatternBehaviorStep, PatternCommandStep> step;
};
struct DefinePatternCmd {
  std::string name;
  std::vector<PatternStepDefProto> steps;
  bool is_loop = false;
};

// ---- the envelope --------------------------------------------------------------------------

struct GfxCommandProto;
struct BatchCmd {
  std::vector<GfxCommandProto> commands;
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
