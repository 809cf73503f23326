// The payloads of the graphics statements (ZV_GRAPHICS_STATEMENT_KINDS in syntax/ast.h): screens,
// drawing, images, layers, text on screen, sprites, behaviours, patterns and shaders, with the
// sprite, behaviour and pattern records they hold.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/ast.h"
#include "syntax/shader_tree.h"

namespace zv::syntax {

// A setting that can also be switched off explicitly: an absent std::optional<NoneOr<T>> means "not
// written", a present one with no value means NONE.
template <typename T>
struct NoneOr {
  // Two levels have to be tested in turn. For SpriteModifiers::parent, an empty outer optional
  // means that no PARENT was written, a present NoneOr with an empty value means PARENT NONE, and
  // a filled one holds the new parent. Folding the levels into one would make NONE look like a
  // clause left out.
  std::optional<T> value;
  ZV_FIELDS(value)
};

// ROTATE(angle [, px, py])
struct Rotation {
  // An ExprRef marks a part the syntax requires, an OptExpr one that may be absent. The null here
  // is just the state before the node is filled in.
  ExprRef angle = nullptr;
  // ExprPair keeps both coordinates together, so a pivot with px but no py cannot be stored.
  std::optional<ExprPair> pivot;
  ZV_FIELDS(angle, pivot)
};

// `@NAME = value` of shader parameters (SHADER clauses, SET LAYER) and behaviour parameters.
struct ShaderParamAssignment {
  // Same case as ShaderParam::name and BehaviorParamDefault::name, so names can be matched by
  // plain comparison however the game wrote them.
  std::string name;  // upper-cased
  ExprRef value = nullptr;
  ZV_FIELDS(name, value)
};
using BehaviorParamAssignment = ShaderParamAssignment;

// One change to the behaviours of a sprite or of a mutation variable. SpriteModifiers,
// stmt::SetSpriteBehavior and stmt::SetMutation share this type, so a new alternative reaches all
// three.
struct SpriteBehaviorAction {
  struct Attach {
    // A constant of the type, not a field, so it takes no room in the node and stays out of
    // ZV_FIELDS. It needs to be unique only within its own variant: SpritePatternAction has an
    // "Attach" too.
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
  // A default-constructed variant holds its first alternative, here an Attach with a null name, so
  // the action must be set before it is used.
  std::variant<Attach, Delete, Clear> node;
};

struct SpritePatternAction {
  struct Attach {
    static constexpr std::string_view kind = "Attach";
    ExprRef name = nullptr;
    std::optional<std::vector<BehaviorParamAssignment>> params;
    ZV_FIELDS(name, params)
  };
  // Unlike SpriteBehaviorAction::Delete this carries no name, so the pattern to remove has to
  // follow from the sprite alone.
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
    // A plain vector, so "no parameters written" and an empty list look the same here, while the
    // optional in the Attach nodes can tell them apart.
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
  // A null or empty member records that its clause was not written, which differs from a clause
  // that writes a default value.
  OptExpr alpha = nullptr;
  std::optional<ExprPair> scale_to;  // width, height
  std::optional<ExprPair> scale;     // x, y
  std::optional<Rotation> rotate;
  // False covers both "not written" and "not flipped"; a plain bool cannot separate the two as
  // NoneOr does.
  bool flip_x = false;
  bool flip_y = false;
  OptExpr layer = nullptr;
  OptExpr zorder = nullptr;
  bool solid = false;
  // Four expressions that are present together or not at all.
  std::optional<std::array<ExprRef, 4>> bbox;
  OptExpr tag = nullptr;
  std::optional<SpriteBehaviorAction> behavior;
  std::optional<SpritePatternAction> pattern;
  std::optional<SpriteShaderAction> shader;
  std::optional<NoneOr<ExprRef>> parent;
  std::optional<ExprPair> location;
  bool reset = false;
  // NONE applies to the pair as a whole: one axis cannot be NONE while the other has a limit.
  std::optional<NoneOr<ExprPair>> max_velocity;
  std::optional<NoneOr<ExprPair>> max_acceleration;
  ZV_FIELDS(alpha, scale_to, scale, rotate, flip_x, flip_y, layer, zorder, solid, bbox, tag, behavior,
            pattern, shader, parent, location, reset, max_velocity, max_acceleration)
};

// Behaviour values: a plain expression, a random variance, or a reference to a behaviour parameter.
struct VariantExpr {
  // First in the variant, so a fresh VariantExpr is a Fixed with a null expression. Commands that
  // hold a VariantExpr without an optional around it must have it filled in before use.
  struct Fixed {
    static constexpr std::string_view kind = "Fixed";
    ExprRef expr = nullptr;
    ZV_FIELDS(expr)
  };
  struct Variance {
    // The bounds are unevaluated expressions, so the node cannot promise that low is below high.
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
  // The default is kept at the place of the reference, while BehaviorBlock::param_defaults gathers
  // names and defaults for the whole block.
  struct ParamRef {
    static constexpr std::string_view kind = "ParamRef";
    std::string name;  // upper-cased
    ExprRef default_value = nullptr;
    ZV_FIELDS(name, default_value)
  };
  std::variant<Fixed, Variance, VarianceInt, ParamRef> node;
};

// One entry of an animation's frame list. A list of 1 and 4 TO 6 has two entries, Single 1 and
// Range 4 to 6, so the length of Animate::frames is not the number of frames shown.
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

// Either a place given by two coordinates or a sprite given by one expression; the default is a
// Point whose coordinates are still null.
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

// One command of a behaviour block. Most numbers are VariantExpr, so a fixed, random or parameter
// value needs no separate command type. The variant is at least as large as its largest
// alternative, so a big new command enlarges each element of BehaviorBlock::commands.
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
    // Kept per axis, so one command can set x absolutely and still move y relatively.
    // Path::absolute, in contrast, covers the whole list of points.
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
    // Two independent flags, so the record can hold either, both or neither.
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
    // Plain expressions, so this origin cannot be random or a behaviour parameter, which the
    // VariantExpr coordinates of BOrigin can be.
    std::optional<ExprPair> origin;
    // A missing start stays missing instead of being replaced by a number, so whoever runs the
    // command can tell that none was given.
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
    // The command's presence already says that a flip was written, so false is an explicit "off"
    // here, not a missing clause as it may be in SpriteModifiers::flip_x.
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
    // The one flag in these records that starts true: an orbit for which nothing sets a direction
    // is clockwise.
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
    // The parameter, both ends and the duration are optional one by one. Nothing in the type ties
    // them together, so each has to be tested before it is read.
    std::optional<std::string> param;  // upper-cased
    std::optional<VariantExpr> from;
    std::optional<VariantExpr> to;
    std::optional<VariantExpr> duration;
    bool loop = false;
    ZV_FIELDS(shader, param, from, to, duration, loop)
  };
  // A command struct declared above takes part only once it is listed here, and an exhaustive
  // visitor must then handle it as well. Animate stands first and is therefore the default.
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
  // Expressions that name the included behaviours, not pointers to their blocks, so they still
  // have to be resolved.
  ExprList includes;
  std::vector<BehaviorCommand> commands;
  // A vector, since a map sorted by name would lose the order.
  std::vector<BehaviorParamDefault> param_defaults;  // in order of first reference
  ZV_FIELDS(name, includes, commands, param_defaults)
};

enum class PatternStepModeKind : uint8_t { Duration = 0, When = 1 };

// How long a behaviour step lasts. `kind` decides how to read `value`: as a length of time for
// Duration, as a condition for When.
struct PatternStepMode {
  PatternStepModeKind kind = PatternStepModeKind::Duration;
  ExprRef value = nullptr;
  ZV_FIELDS(kind, value)
};

// The numbers count up from Show at 0 to BEvent at 8, so an entry inserted in the middle shifts
// those after it.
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
    // Absent is a third case beside Duration and When, and must be tested before the kind is read.
    std::optional<PatternStepMode> mode;
    ZV_FIELDS(behavior, mode)
  };
  struct Command {
    static constexpr std::string_view kind = "Command";
    PatternAction action;
    // Null when no condition guards the action.
    OptExpr when_condition = nullptr;
    ZV_FIELDS(action, when_condition)
  };
  std::variant<Behavior, Command> node;
};

enum class ClsEffectKind : uint8_t { Fade = 0, Melt, Block, Dissolve, WipeX, WipeY, Custom };

// A transition of CLS. Its speed is not part of this record but sits beside it in stmt::Cls.
struct ClsEffect {
  ClsEffectKind kind = ClsEffectKind::Fade;
  std::string custom;  // the transition's name, for Custom only
  ZV_FIELDS(kind, custom)
};

struct PolygonVertex {
  // The point is a single expression, not an ExprPair as in BehaviorCommand::Path::points.
  ExprRef position = nullptr;
  // Texture coordinates can be given here vertex by vertex or through the UvMapping of the whole
  // polygon; the two are stored independently.
  OptExpr uv = nullptr;
  ZV_FIELDS(position, uv)
};

struct PolygonVertices {
  struct Points {
    static constexpr std::string_view kind = "Points";
    std::vector<PolygonVertex> points;
    ZV_FIELDS(points)
  };
  // Only the name is known in the tree, so the number of vertices is not known before the program
  // runs.
  struct Variable {
    static constexpr std::string_view kind = "Variable";
    std::string name;  // upper-cased
    ZV_FIELDS(name)
  };
  std::variant<Points, Variable> node;
};

// Used for the shape of a polygon and again for its texture mapping. With nothing written all four
// members are empty, which is how stmt::Polygon::transform can be non-null without changing
// anything.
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
    // A flat list whose length the type does not tie to the number of vertices.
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
  // Fixed-size arrays, here and in `map`, so a clause is stored with all its values or not at all.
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

// One enumeration instead of two flags, so "filled but not a box" cannot be expressed.
enum class LineStyle : uint8_t { Plain = 0, Box = 1, FilledBox = 2 };
// Three states, because SET LAYER changes a layer that already exists, where "off" and "not
// written" must stay apart. stmt::CreateMap has no earlier setting to keep and uses plain bools.
enum class WrapSetting : uint8_t { Off = 0, On = 1, Unchanged = 2 };

// Keep comes first and is thus the default, so a SET LAYER that says nothing about shaders leaves
// the layer's shader alone.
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

namespace stmt {

struct Screen {
  // Each part is optional by itself. Width and height, or the two scales, are not joined as an
  // ExprPair would join them, so one can be present without the other.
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
  // A fixed name rather than an expression, so it is known without running the program, unlike
  // stmt::SetImage::target.
  std::optional<std::string> target_image;
  std::optional<ClsEffect> effect;
  // Stored apart from the effect, so the record can hold a speed without one.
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
  // Both ends of the line in one expression.
  ExprRef endpoints = nullptr;
  OptExpr color = nullptr;
  LineStyle style = LineStyle::Plain;
  ZV_FIELDS(endpoints, color, style)
};
struct Circle {
  ExprRef center = nullptr;
  ExprRef radius = nullptr;
  OptExpr color = nullptr;
  // An expression, not a flag, so it carries a value of its own beside the outline's colour.
  OptExpr fill = nullptr;
  ZV_FIELDS(center, radius, color, fill)
};
struct Polygon {
  // Plain pointers keep the statement small and do not own what they point to; the records must
  // outlive the node.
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
  // Statements nested inside this one. A pass over the whole program has to descend here, as it
  // must into ForMapData::body.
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
  // An image drawn without clauses still points to a record, one whose members are all empty, so
  // readers need no null test.
  const PutImageModifiers* modifiers = nullptr;  // never null
  ZV_FIELDS(position, name, frame, modifiers)
};
struct GetImage {
  // One expression for the whole area, where PutImageModifiers::region keeps four separate ones.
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
  // Optional, while the target `layer` below is required.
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
  // Row and column are optional one by one, so a column can be given without a row; null means
  // "not given", not zero.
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
  // A list, so the number of components is not fixed by the type.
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
// The full form, with position and image required. SetSpriteModifiers carries just an id and the
// same SpriteModifiers, so a new clause is declared once for both.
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
// Carries no sprite id, unlike SetSprite; the tag, image and pattern are all required.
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
  // Null is a form of its own, to be handled before the key is evaluated.
  OptExpr key = nullptr;
  ExprRef value = nullptr;
  ZV_FIELDS(id, key, value)
};
struct SetSpriteParent {
  ExprRef id = nullptr;
  // Two states are enough here, because the statement itself proves that a parent was written;
  // SpriteModifiers::parent needs NoneOr for the third.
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
struct ForMapData {
  OptExpr layer = nullptr;
  ExprRef range = nullptr;
  // Names instead of expressions, since the loop assigns to these variables. The tile variable is
  // the one that may be left out.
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
  // Kept in source order.
  std::vector<PatternStep> steps;
  bool is_loop = false;
  ZV_FIELDS(name, includes, steps, is_loop)
};
struct ShaderDef {
  ExprRef name = nullptr;
  // Order matters: generate_shader_wgsl hands out number slots and image bindings by walking this
  // list from front to back.
  std::vector<ShaderParam> params;
  // Order matters here too, as the last SET COLOR supplies the shader's result.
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
// The behaviour action of SetSpriteBehavior, applied to a named variable instead of a sprite id.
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

}  // namespace stmt

// Enumeration names as written in the dump.
std::string_view to_string(PatternStepModeKind v);
// A new enumerator needs its name in the matching function as well.
std::string_view to_string(PatternActionKind v);
std::string_view to_string(ClsEffectKind v);
std::string_view to_string(LineStyle v);
std::string_view to_string(WrapSetting v);

}  // namespace zv::syntax
