// GfxCommand: the vocabulary in which the interpreter, the sprite world and the remote terminal
// talk to the graphics engine. 77 variants in the fixed tag order of ZV_GFX_COMMANDS; a command
// owns its strings and lists and is moved into the engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gfx/behavior_commands.h"
#include "gfx/events.h"
#include "gfx/frame_pace.h"
#include "util/field_list.h"
#include "util/load_budget.h"
#include "util/tagged_variant.h"

namespace zv::gfx {

using Layer = std::optional<uint8_t>;  // absent: the engine's current layer
using Colour = int32_t;                // palette index; negative is transparent black
using PairF = std::pair<float, float>;

// A picture a local game loads, handed to the engine as it is, never through Base64 (which is for
// what comes over the wire): the file's bytes, which the engine's decoder reads as an image file or,
// when `aseprite` is set, as an Aseprite file whose frames it lays side by side in one sheet; `hold`
// is its room among the bytes waiting for a decoder, given back with the picture.
struct LocalPicture {
  std::vector<std::uint8_t> file;
  bool aseprite = false;
  util::ByteBudget::Hold hold;
};

// A font file a local game loads, handed to the engine as it is, never through Base64: its bytes,
// which the interpreter's model of printed text shares, and `hold`, their room among the bytes waiting
// for a decoder while the engine loads it.
struct LocalFont {
  std::shared_ptr<std::vector<std::uint8_t>> file;
  util::ByteBudget::Hold hold;
};

// A polygon corner with optional texture coordinates (0 to 1 across the texture).
struct Vertex {
  float x = 0.0f, y = 0.0f;
  std::optional<float> u, v;
  ZV_MESSAGE(Vertex, "VertexProto", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, u), ZV_FIELD(4, v))
};

// A source rectangle given by two corners.
struct Rect {
  uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ZV_MESSAGE(Rect, "Rect", ZV_FIELD(1, x1), ZV_FIELD(2, y1), ZV_FIELD(3, x2), ZV_FIELD(4, y2))
};

// A sprite's collision box.
struct BBoxF {
  float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
  friend bool operator==(const BBoxF&, const BBoxF&) = default;
  ZV_MESSAGE(BBoxF, "BBoxF", ZV_FIELD(1, x1), ZV_FIELD(2, y1), ZV_FIELD(3, x2), ZV_FIELD(4, y2))
};

struct TilemapAnimation {
  uint32_t base_tile = 0;
  std::vector<int32_t> frames;
  uint32_t frame_time_ms = 0;
  ZV_MESSAGE(TilemapAnimation, "TilemapAnimationProto", ZV_FIELD(1, base_tile), ZV_FIELD(2, frames),
             ZV_FIELD(3, frame_time_ms))
};

struct SpriteStateUpdateEntry {
  uint16_t id = 0;
  float x = 0.0f, y = 0.0f;
  std::optional<float> alpha;
  std::optional<PairF> scale;
  std::optional<PairF> scale_to;
  std::optional<float> rotation;
  std::optional<PairF> rotate_origin;
  std::optional<PairF> origin;
  std::optional<bool> flip_x, flip_y, visible;
  std::optional<uint32_t> frame;
  std::optional<std::string> texture;
  ZV_MESSAGE(SpriteStateUpdateEntry, "SpriteStateUpdateEntryProto", ZV_FIELD(1, id), ZV_FIELD(2, x),
             ZV_FIELD(3, y), ZV_FIELD(4, alpha), ZV_FIELD(5, scale), ZV_FIELD(6, rotation),
             ZV_FIELD(7, rotate_origin), ZV_FIELD(8, flip_x), ZV_FIELD(9, flip_y), ZV_FIELD(10, visible),
             ZV_FIELD(11, frame), ZV_FIELD(12, texture), ZV_FIELD(13, origin))
};

// The character cell of a text window: the default font's 8-pixel characters on 10-pixel lines.
inline constexpr std::uint32_t kTextCellWidth = 8;
inline constexpr std::uint32_t kTextCellHeight = 10;

// The most vertices one polygon may have: drawing millions would hold the frame loop up for
// seconds. A longer polygon is refused with this text.
inline constexpr std::size_t kMaxPolygonVertices = 65536;
std::string polygon_vertices_error(std::size_t count);

// Every engine command, one a line, in the commands' fixed tag order, with the field number of its
// arm in the remote protocol's envelope (never change a number: remote servers send it). The list
// makes GfxCommand::Variant, the names command_name gives, the declarations of the engine's
// handlers and the envelope GfxCommandProto with its arm numbers and its tables
// (protocol/gfx_messages.h), each made from the field list (ZV_MESSAGE) of the message the command
// travels as. Adding a command: its struct with its field list inside GfxCommand, its line here
// and its handler `GfxEngine::exec` (gfx/engine*.cpp); only where the wire shape differs, a
// message `<Name>Cmd` with its own list and a conversion (protocol/).
// clang-format off
#define ZV_GFX_COMMANDS(X)          \
  X(CreateWindow,              1)   \
  X(CreateTextWindow,          2)   \
  X(SetWindowTitle,            3)   \
  X(BeginFrame,                4)   \
  X(EndFrame,                  5)   \
  X(LoadTexture,               6)   \
  X(LoadSpriteSheet,           7)   \
  X(CreateTexture,             8)   \
  X(FreeTexture,               9)   \
  X(SetTextureFrameSize,      10)   \
  X(SetRenderTarget,          11)   \
  X(CreateLayer,              12)   \
  X(SetLayer,                 13)   \
  X(SetScroll,                14)   \
  X(SetLayerAnimation,        15)   \
  X(FreeLayer,                79)   \
  X(ResetLayers,              16)   \
  X(DestroyLayer,             75)   \
  X(CreateTilemap,            76)   \
  X(DestroyTilemap,           77)   \
  X(Pset,                     17)   \
  X(Line,                     18)   \
  X(Circle,                   19)   \
  X(Polygon,                  20)   \
  X(Cls,                      21)   \
  X(PutImage,                 22)   \
  X(GetImage,                 23)   \
  X(TextToImage,              24)   \
  X(ToSpriteSheet,            25)   \
  X(EnableSprite,             26)   \
  X(DisableSprite,            27)   \
  X(SetSprite,                28)   \
  X(MoveSprite,               29)   \
  X(HideSprite,               30)   \
  X(ShowSprite,               31)   \
  X(SetSpriteTag,             32)   \
  X(SetPalette,               33)   \
  X(SetSpriteBehavior,        34)   \
  X(DeleteSpriteBehavior,     35)   \
  X(ClearSpriteBehaviors,     36)   \
  X(SetSpriteAlpha,           37)   \
  X(DefineBehavior,           38)   \
  X(DefinePattern,            39)   \
  X(SetSpritePattern,         40)   \
  X(DeleteSpritePattern,      41)   \
  X(EmitParticle,             42)   \
  X(CreateShader,             70)   \
  X(SetSpriteShader,          71)   \
  X(UpdateSpriteShaderParams, 72)   \
  X(SetLayerShader,           73)   \
  X(UpdateLayerShaderParams,  74)   \
  X(LoadFont,                 43)   \
  X(SetFont,                  44)   \
  X(SetTextColor,             45)   \
  X(SetTextWindow,            46)   \
  X(ResetTextWindow,          47)   \
  X(Locate,                   48)   \
  X(Print,                    49)   \
  X(PrintAt,                  50)   \
  X(SetCursor,                51)   \
  X(AddBoundary,              52)   \
  X(DeleteBoundary,           53)   \
  X(ClearBoundaries,          54)   \
  X(SetMutationBehavior,      55)   \
  X(RegisterMutationCoords,   56)   \
  X(Batch,                    60)   \
  X(SpriteStateUpdate,        61)   \
  X(VirtualGamepadVisible,    62)   \
  X(GamepadMapButton,         63)   \
  X(GamepadReset,             64)   \
  X(PhysicalGamepadEnabled,   65)   \
  X(GamepadDpadMode,          66)   \
  X(GamepadSetButtonImage,    78)   \
  X(GamepadSetAlpha,          80)   \
  X(StartLineInput,           67)   \
  X(CancelLineInput,          68)   \
  X(ResetAllLayers,           69)
// clang-format on

struct GfxCommand : TaggedVariant<GfxCommand> {
  struct CreateWindow {
    std::string title;
    uint32_t width = 0, height = 0;
    float scale_x = 1.0f, scale_y = 1.0f;
    bool native = false, fullscreen = false;
    ZV_MESSAGE(CreateWindow, "CreateWindowCmd", ZV_FIELD(1, width), ZV_FIELD(2, height), ZV_FIELD(3, scale_x),
               ZV_FIELD(4, scale_y), ZV_FIELD(5, title), ZV_FIELD(6, native), ZV_FIELD(7, fullscreen))
  };
  // A window of columns x rows character cells of kTextCellWidth x kTextCellHeight pixels.
  struct CreateTextWindow {
    uint32_t columns = 0, rows = 0;
    float scale_x = 1.0f, scale_y = 1.0f;
    bool modern = false;
    ZV_MESSAGE(CreateTextWindow, "CreateTextWindowCmd", ZV_FIELD(1, columns), ZV_FIELD(2, rows),
               ZV_FIELD(3, scale_x), ZV_FIELD(4, scale_y), ZV_FIELD(5, modern))
  };
  struct SetWindowTitle {
    std::string title;
    ZV_MESSAGE(SetWindowTitle, "SetWindowTitleCmd", ZV_FIELD(1, title))
  };
  struct BeginFrame {
    ZV_MESSAGE(BeginFrame, "BeginFrameCmd")
  };
  struct EndFrame {
    // Set by END FRAME only: the frame is paced, and its ticket is let go once it has been shown.
    std::shared_ptr<FrameTicket> ticket;
    // Closes the bracket of a context that ended inside it (stopped between BEGIN FRAME and END FRAME):
    // what it drew is not shown for it; the next change the game makes shows with it.
    bool abandoned = false;
    ZV_MESSAGE(EndFrame, "EndFrameCmd")
  };
  struct LoadTexture {
    std::string name;
    std::optional<std::string> data;  // Base64 of an encoded image file
    std::optional<std::string> hash;
    std::optional<uint8_t> slot = std::nullopt;  // carried from the wire; the engine does not read it
    std::shared_ptr<LocalPicture> local = nullptr;  // a local game's picture, in place of data
    ZV_MESSAGE(LoadTexture, "LoadTextureCmd", ZV_FIELD(1, name), ZV_FIELD(2, data), ZV_FIELD(3, hash),
               ZV_FIELD(4, slot))
  };
  struct LoadSpriteSheet {
    std::string name;
    std::optional<std::string> data;
    std::optional<std::string> hash;
    uint32_t frame_width = 0, frame_height = 0;
    std::optional<uint8_t> slot = std::nullopt;
    std::shared_ptr<LocalPicture> local = nullptr;
    ZV_MESSAGE(LoadSpriteSheet, "LoadSpriteSheetCmd", ZV_FIELD(1, name), ZV_FIELD(2, data),
               ZV_FIELD(3, frame_width), ZV_FIELD(4, frame_height), ZV_FIELD(5, hash), ZV_FIELD(6, slot))
  };
  struct CreateTexture {
    std::string name;
    uint32_t width = 0, height = 0;
    Colour color = 0;
    ZV_MESSAGE(CreateTexture, "CreateTextureCmd", ZV_FIELD(1, name), ZV_FIELD(2, width), ZV_FIELD(3, height),
               ZV_FIELD(4, color))
  };
  struct FreeTexture {
    std::string name;
    ZV_MESSAGE(FreeTexture, "FreeTextureCmd", ZV_FIELD(1, name))
  };
  struct SetTextureFrameSize {
    std::string name;
    uint32_t frame_width = 0, frame_height = 0;
    ZV_MESSAGE(SetTextureFrameSize, "SetTextureFrameSizeCmd", ZV_FIELD(1, name), ZV_FIELD(2, frame_width),
               ZV_FIELD(3, frame_height))
  };
  struct SetRenderTarget {
    std::optional<std::string> name;
    Layer layer;
    ZV_MESSAGE(SetRenderTarget, "SetRenderTargetCmd", ZV_FIELD(1, name), ZV_FIELD(2, layer))
  };
  struct CreateLayer {
    uint8_t id = 0;
    uint32_t width = 0, height = 0;
    ZV_MESSAGE(CreateLayer, "CreateLayerCmd", ZV_FIELD(1, id), ZV_FIELD(2, width), ZV_FIELD(3, height))
  };
  struct SetLayer {
    uint8_t id = 0;
    std::optional<float> alpha;
    std::optional<bool> wrap_x, wrap_y;
    ZV_MESSAGE(SetLayer, "SetLayerCmd", ZV_FIELD(1, id), ZV_FIELD(2, alpha), ZV_FIELD(3, wrap_x),
               ZV_FIELD(4, wrap_y))
  };
  struct SetScroll {
    uint8_t layer = 0;
    int32_t x = 0, y = 0;
    ZV_MESSAGE(SetScroll, "SetScrollCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, layer))
  };
  struct SetLayerAnimation {
    uint8_t layer_id = 0;
    std::vector<uint8_t> frame_layer_ids;
    uint32_t frame_time = 0;
  };
  struct FreeLayer {
    uint8_t id = 0;
    ZV_MESSAGE(FreeLayer, "FreeLayerCmd", ZV_FIELD(1, id))
  };
  struct ResetLayers {
    ZV_MESSAGE(ResetLayers, "ResetLayersCmd")
  };
  struct DestroyLayer {
    uint8_t id = 0;
    ZV_MESSAGE(DestroyLayer, "DestroyLayerCmd", ZV_FIELD(1, id))
  };
  struct CreateTilemap {
    uint8_t layer_id = 0;
    uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
    std::string tileset;
    std::vector<int32_t> tiles;  // row by row; numbers start at 1, below 1 is empty
    std::vector<TilemapAnimation> animations;
    float speed_fps = 60.0f;
    bool wrap_x = false, wrap_y = false;
  };
  struct DestroyTilemap {
    uint8_t layer_id = 0;
    ZV_MESSAGE(DestroyTilemap, "DestroyTilemapCmd", ZV_FIELD(1, layer_id))
  };
  struct Pset {
    int32_t x = 0, y = 0;
    Colour color = 0;
    Layer layer;
    ZV_MESSAGE(Pset, "PsetCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, color), ZV_FIELD(4, layer))
  };
  struct Line {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Colour color = 0;
    std::optional<Colour> fill;
    bool is_box = false;
    Layer layer;
    ZV_MESSAGE(Line, "LineCmd", ZV_FIELD(1, x1), ZV_FIELD(2, y1), ZV_FIELD(3, x2), ZV_FIELD(4, y2),
               ZV_FIELD(5, color), ZV_FIELD(6, is_box), ZV_FIELD(7, fill), ZV_FIELD(8, layer))
  };
  struct Circle {
    int32_t x = 0, y = 0, radius = 0;
    Colour color = 0;
    std::optional<Colour> fill;
    Layer layer;
    ZV_MESSAGE(Circle, "CircleCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, radius), ZV_FIELD(4, color),
               ZV_FIELD(5, fill), ZV_FIELD(6, layer))
  };
  // At most kMaxPolygonVertices vertices (polygon_vertices_error otherwise).
  struct Polygon {
    std::vector<Vertex> vertices;
    Colour color = 0;
    std::optional<Colour> fill;
    std::optional<std::string> texture;
    Layer layer;
  };
  struct Cls {
    std::optional<Colour> color;
    Layer layer;
    uint8_t effect = 6;  // 0 FADE, 1 MELT, 2 BLOCK, 3 DISSOLVE, 4 WIPEX, 5 WIPEY, 6 none
    std::optional<uint32_t> speed;
    std::optional<std::string> custom_shader;
    std::optional<std::string> target_image;
  };
  struct PutImage {
    int32_t x = 0, y = 0;
    std::string texture;
    std::optional<uint32_t> frame;
    std::optional<float> alpha;
    std::optional<PairF> scale;
    std::optional<float> rotate;
    std::optional<PairF> rotate_origin;
    bool flip_x = false, flip_y = false;
    std::optional<Rect> region;
    Layer layer;
    std::optional<PairF> scale_to;
    std::optional<std::vector<std::vector<int32_t>>> map;  // numbers start at 0, negative is empty
  };
  struct GetImage {
    std::string name;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Layer layer;
    ZV_MESSAGE(GetImage, "GetImageCmd", ZV_FIELD(1, x1), ZV_FIELD(2, y1), ZV_FIELD(3, x2), ZV_FIELD(4, y2),
               ZV_FIELD(5, name), ZV_FIELD(6, layer))
  };
  struct TextToImage {
    std::string text;
    std::string name;
    uint32_t font_size = 8;
    std::optional<std::string> font_name;
    ZV_MESSAGE(TextToImage, "TextToImageCmd", ZV_FIELD(1, text), ZV_FIELD(2, name), ZV_FIELD(3, font_size),
               ZV_FIELD(4, font_name))
  };
  struct ToSpriteSheet {
    std::string output_name;
    std::vector<std::string> source_images;
    ZV_MESSAGE(ToSpriteSheet, "ToSpriteSheetCmd", ZV_FIELD(1, output_name), ZV_FIELD(2, source_images))
  };
  struct EnableSprite {
    uint16_t id = 0;
    ZV_MESSAGE(EnableSprite, "EnableSpriteCmd", ZV_FIELD(1, id))
  };
  struct DisableSprite {
    uint16_t id = 0;
    ZV_MESSAGE(DisableSprite, "DisableSpriteCmd", ZV_FIELD(1, id))
  };
  struct SetSprite {
    uint16_t id = 0;
    float x = 0.0f, y = 0.0f;
    std::string texture;
    std::optional<uint32_t> frame;
    std::optional<float> alpha;
    std::optional<PairF> scale;
    std::optional<float> rotate;
    bool flip_x = false, flip_y = false;
    std::optional<uint8_t> layer;
    std::optional<int32_t> z_order;
    bool visible = true, solid = false;
    std::optional<BBoxF> bbox;
    std::optional<PairF> scale_to;
    std::optional<PairF> rotate_origin;
    ZV_MESSAGE(SetSprite, "SetSpriteCmd", ZV_FIELD(1, id), ZV_FIELD(2, x), ZV_FIELD(3, y), ZV_FIELD(4, texture),
               ZV_FIELD(5, frame), ZV_FIELD(6, alpha), ZV_FIELD(7, scale), ZV_FIELD(8, rotate),
               ZV_FIELD(9, flip_x), ZV_FIELD(10, flip_y), ZV_FIELD(11, layer), ZV_FIELD(12, z_order),
               ZV_FIELD(13, visible), ZV_FIELD(14, solid), ZV_FIELD(15, bbox), ZV_FIELD(16, scale_to),
               ZV_FIELD(17, rotate_origin))
  };
  struct MoveSprite {
    uint16_t id = 0;
    float x = 0.0f, y = 0.0f;
    ZV_MESSAGE(MoveSprite, "MoveSpriteCmd", ZV_FIELD(1, id), ZV_FIELD(2, x), ZV_FIELD(3, y))
  };
  struct HideSprite {
    uint16_t id = 0;
    ZV_MESSAGE(HideSprite, "HideSpriteCmd", ZV_FIELD(1, id))
  };
  struct ShowSprite {
    uint16_t id = 0;
    ZV_MESSAGE(ShowSprite, "ShowSpriteCmd", ZV_FIELD(1, id))
  };
  struct SetSpriteTag {
    uint16_t id = 0;
    std::string tag;
    ZV_MESSAGE(SetSpriteTag, "SetSpriteTagCmd", ZV_FIELD(1, id), ZV_FIELD(2, tag))
  };
  struct SetPalette {
    uint8_t index = 0, r = 0, g = 0, b = 0, a = 255;
    ZV_MESSAGE(SetPalette, "SetPaletteCmd", ZV_FIELD(1, index), ZV_FIELD(2, r), ZV_FIELD(3, g), ZV_FIELD(4, b),
               ZV_FIELD(5, a))
  };
  struct SetSpriteBehavior {
    uint16_t id = 0;
    std::string behavior;
    ZV_MESSAGE(SetSpriteBehavior, "SetSpriteBehaviorCmd", ZV_FIELD(1, id), ZV_FIELD(2, behavior))
  };
  struct DeleteSpriteBehavior {
    uint16_t id = 0;
    std::string behavior;
    ZV_MESSAGE(DeleteSpriteBehavior, "DeleteSpriteBehaviorCmd", ZV_FIELD(1, id), ZV_FIELD(2, behavior))
  };
  struct ClearSpriteBehaviors {
    uint16_t id = 0;
    ZV_MESSAGE(ClearSpriteBehaviors, "ClearSpriteBehaviorsCmd", ZV_FIELD(1, id))
  };
  struct SetSpriteAlpha {
    uint16_t id = 0;
    float alpha = 1.0f;
    ZV_MESSAGE(SetSpriteAlpha, "SetSpriteAlphaCmd", ZV_FIELD(1, id), ZV_FIELD(2, alpha))
  };
  struct DefineBehavior {
    std::string name;
    std::vector<BehaviorCmd> commands;
  };
  struct DefinePattern {
    std::string name;
    std::vector<PatternStepDef> steps;
    bool is_loop = false;
  };
  struct SetSpritePattern {
    uint16_t id = 0;
    std::string pattern;
    ZV_MESSAGE(SetSpritePattern, "SetSpritePatternCmd", ZV_FIELD(1, id), ZV_FIELD(2, pattern))
  };
  struct DeleteSpritePattern {
    uint16_t id = 0;
    ZV_MESSAGE(DeleteSpritePattern, "DeleteSpritePatternCmd", ZV_FIELD(1, id))
  };
  struct EmitParticle {
    float x = 0.0f, y = 0.0f;
    std::string image, tag, pattern;
    uint32_t ticks_to_live = 0;
    bool solid = false;
    ZV_MESSAGE(EmitParticle, "EmitParticleCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, image),
               ZV_FIELD(4, tag), ZV_FIELD(5, pattern), ZV_FIELD(6, ticks_to_live), ZV_FIELD(7, solid))
  };
  struct CreateShader {
    std::string name;
    std::string wgsl;
    std::map<std::string, uint64_t> param_slots;
    std::map<std::string, uint32_t> image_bindings;
    std::map<std::string, float> defaults;
  };
  struct SetSpriteShader {
    uint16_t id = 0;
    std::optional<std::string> shader;
    std::map<std::string, float> params;
    std::map<std::string, std::string> image_params;  // parameter name to image name
  };
  struct UpdateSpriteShaderParams {
    uint16_t id = 0;
    std::map<std::string, float> params;
    uint32_t tick = 0;
  };
  struct SetLayerShader {
    uint8_t id = 0;
    std::optional<std::string> shader;
    std::map<std::string, float> params;
    std::map<std::string, std::string> image_params;
  };
  struct UpdateLayerShaderParams {
    uint8_t id = 0;
    std::map<std::string, float> params;
    uint32_t tick = 0;
  };
  struct LoadFont {
    std::string name;
    std::optional<std::string> data;  // Base64 of a font file
    std::optional<std::string> hash;
    std::optional<uint8_t> slot = std::nullopt;
    std::shared_ptr<LocalFont> local = nullptr;  // a local game's font, in place of data
    ZV_MESSAGE(LoadFont, "LoadFontCmd", ZV_FIELD(1, name), ZV_FIELD(2, data), ZV_FIELD(3, hash),
               ZV_FIELD(4, slot))
  };
  struct SetFont {
    std::string name;
    uint32_t size = 8;
    ZV_MESSAGE(SetFont, "SetFontCmd", ZV_FIELD(1, name), ZV_FIELD(2, size))
  };
  struct SetTextColor {
    Colour fg = 15;
    std::optional<Colour> bg;
    ZV_MESSAGE(SetTextColor, "SetTextColorCmd", ZV_FIELD(1, fg), ZV_FIELD(2, bg))
  };
  struct SetTextWindow {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Layer layer;
    ZV_MESSAGE(SetTextWindow, "SetTextWindowCmd", ZV_FIELD(1, x1), ZV_FIELD(2, y1), ZV_FIELD(3, x2),
               ZV_FIELD(4, y2), ZV_FIELD(5, layer))
  };
  struct ResetTextWindow {
    Layer layer;
    ZV_MESSAGE(ResetTextWindow, "ResetTextWindowCmd", ZV_FIELD(1, layer))
  };
  struct Locate {
    std::optional<int32_t> row, col;
    std::optional<bool> cursor;
    std::optional<int32_t> origin_x, origin_y;
    Layer layer;
  };
  struct Print {
    std::string text;
    bool no_newline = false, word_wrap = false;
    std::optional<uint32_t> rate;
    Layer layer;
    std::optional<int32_t> window_x1, window_y1, window_x2, window_y2;
    std::optional<int32_t> x, y;
    ZV_MESSAGE(Print, "PrintCmd", ZV_FIELD(1, text), ZV_FIELD(2, x), ZV_FIELD(3, y), ZV_FIELD(4, no_newline),
               ZV_FIELD(5, word_wrap), ZV_FIELD(6, rate), ZV_FIELD(7, layer), ZV_FIELD(8, window_x1),
               ZV_FIELD(9, window_y1), ZV_FIELD(10, window_x2), ZV_FIELD(11, window_y2))
  };
  struct PrintAt {
    std::string text;
    int32_t x = 0, y = 0;
    std::optional<Colour> color, bg;
    Layer layer;
    ZV_MESSAGE(PrintAt, "PrintAtCmd", ZV_FIELD(1, x), ZV_FIELD(2, y), ZV_FIELD(3, text), ZV_FIELD(4, color),
               ZV_FIELD(5, bg), ZV_FIELD(6, layer))
  };
  struct SetCursor {
    std::optional<std::string> texture;
    std::optional<uint32_t> hotspot_x, hotspot_y;
  };
  struct AddBoundary {
    std::string tag;
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
    std::optional<int32_t> layer;
    bool solid = false, enclosure = false;
    ZV_MESSAGE(AddBoundary, "AddBoundaryCmd", ZV_FIELD(1, tag), ZV_FIELD(2, x1), ZV_FIELD(3, y1),
               ZV_FIELD(4, x2), ZV_FIELD(5, y2), ZV_FIELD(6, layer), ZV_FIELD(7, solid), ZV_FIELD(8, enclosure))
  };
  struct DeleteBoundary {
    std::string tag;
    ZV_MESSAGE(DeleteBoundary, "DeleteBoundaryCmd", ZV_FIELD(1, tag))
  };
  struct ClearBoundaries {
    ZV_MESSAGE(ClearBoundaries, "ClearBoundariesCmd")
  };
  struct SetMutationBehavior {
    std::string var_name;
    std::optional<std::string> behavior_name;
    bool delete_ = false;
    ZV_MESSAGE(SetMutationBehavior, "SetMutationBehaviorCmd", ZV_FIELD(1, var_name), ZV_FIELD(2, behavior_name),
               ZV_FIELD_AS(3, delete_, "delete"))
  };
  struct RegisterMutationCoords {
    std::string var_name;
    int64_t x = 0, y = 0;
    std::vector<Point2I> coords;
    ZV_MESSAGE(RegisterMutationCoords, "RegisterMutationCoordsCmd", ZV_FIELD(1, var_name), ZV_FIELD(2, coords))
  };
  struct Batch {
    std::vector<GfxCommand> commands;
  };
  struct SpriteStateUpdate {
    std::vector<SpriteStateUpdateEntry> updates;
    ZV_MESSAGE(SpriteStateUpdate, "SpriteStateUpdateCmd", ZV_FIELD(1, updates))
  };
  struct VirtualGamepadVisible {
    bool visible = false;
    ZV_MESSAGE(VirtualGamepadVisible, "VirtualGamepadVisibleCmd", ZV_FIELD(1, visible))
  };
  struct GamepadMapButton {
    std::string button, key;
    ZV_MESSAGE(GamepadMapButton, "GamepadMapButtonCmd", ZV_FIELD(1, button), ZV_FIELD(2, key))
  };
  struct GamepadReset {
    ZV_MESSAGE(GamepadReset, "GamepadResetCmd")
  };
  struct PhysicalGamepadEnabled {
    bool enabled = false;
    ZV_MESSAGE(PhysicalGamepadEnabled, "PhysicalGamepadEnabledCmd", ZV_FIELD(1, enabled))
  };
  struct GamepadDpadMode {
    bool joystick = false;
    ZV_MESSAGE(GamepadDpadMode, "GamepadDpadModeCmd", ZV_FIELD(1, joystick))
  };
  struct GamepadSetButtonImage {
    std::string button, texture;
    ZV_MESSAGE(GamepadSetButtonImage, "GamepadSetButtonImageCmd", ZV_FIELD(1, button), ZV_FIELD(2, texture))
  };
  struct GamepadSetAlpha {
    float alpha = 1.0f;
    ZV_MESSAGE(GamepadSetAlpha, "GamepadSetAlphaCmd", ZV_FIELD(1, alpha))
  };
  struct StartLineInput {
    std::optional<std::string> prompt;
    std::optional<int32_t> x, y;
    std::optional<std::string> cursor_char;
    Layer layer;
    ZV_MESSAGE(StartLineInput, "StartLineInputCmd", ZV_FIELD(1, prompt), ZV_FIELD(2, x), ZV_FIELD(3, y),
               ZV_FIELD(4, cursor_char), ZV_FIELD(5, layer))
  };
  struct CancelLineInput {
    ZV_MESSAGE(CancelLineInput, "CancelLineInputCmd")
  };
  struct ResetAllLayers {
    ZV_MESSAGE(ResetAllLayers, "ResetAllLayersCmd")
  };

  // The commands in the fixed order of ZV_GFX_COMMANDS (tags 0 to 76).
#define ZV_GFX_COMMAND_TYPE(name, arm) , name
  using Variant = VariantOfRest<void ZV_GFX_COMMANDS(ZV_GFX_COMMAND_TYPE)>;
#undef ZV_GFX_COMMAND_TYPE

  Variant v;

  GfxCommand() : v(BeginFrame{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, GfxCommand>>>
  GfxCommand(T&& alt) : v(std::forward<T>(alt)) {}
  // Defined once in commands.cpp: with 77 alternatives the variant's copy, move and destruction
  // are costly to compile, and would be compiled again in every file that keeps commands.
  GfxCommand(const GfxCommand&);
  GfxCommand(GfxCommand&&) noexcept;
  GfxCommand& operator=(const GfxCommand&);
  GfxCommand& operator=(GfxCommand&&) noexcept;
  ~GfxCommand();
};

// The command's variant name, as used for operation names and diagnostics ("LoadTexture").
const char* command_name(const GfxCommand& cmd);

}  // namespace zv::gfx
