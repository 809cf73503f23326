// PSET, PRESET, LINE, CIRCLE, POLYGON, PALETTE and CLS.
#include "gfx_statements/draw_statements.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/image_names.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/statement_handlers.h"
#include "syntax/graphics_statements.h"
#include "util/text.h"

namespace zv::gfx_statements {

using core::Value;
using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

namespace {

// Used when a statement leaves its colour out; a colour expression that yields a non-number gives
// 0 instead.
constexpr std::int32_t kDefaultColour = 15;

std::int32_t colour_or_default(const syntax::Expr* e, Interpreter& in) {
  return e ? to_i32(eval_expression(*e, in)) : kDefaultColour;
}

// Keeps "not given" distinct from 0, so a command can carry an empty fill or colour;
// colour_or_default hides that difference.
std::optional<std::int32_t> optional_i32(const syntax::Expr* e, Interpreter& in) {
  if (!e) return std::nullopt;
  return to_i32(eval_expression(*e, in));
}

std::string upper_kind(const Value& v) {
  return util::ascii_upper(core::kind_name(v.kind()));
}

// The point is evaluated before the colour, and a point that is not a Coordinate plots at (0, 0).
void exec_pset(const syntax::Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::Pset>();
  const auto [x, y] = point_i32(eval_expression(*p.point, in));
  const std::int32_t colour = colour_or_default(p.color, in);
  send_in_frame(in, GfxCommand::Pset{x, y, colour, in.current_layer()});
}

void exec_preset(const syntax::Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::Preset>();
  const auto [x, y] = point_i32(eval_expression(*p.point, in));
  // PRESET shares the Pset command and has no colour expression; -1 is the fixed value sent in the
  // colour field.
  send_in_frame(in, GfxCommand::Pset{x, y, -1, in.current_layer()});
}

void exec_line(const syntax::Statement& s, Interpreter& in) {
  const auto& l = *s.as<stmt::Line>();
  GfxCommand::Line cmd;
  const Value ends = eval_expression(*l.endpoints, in);
  // Endpoints are copied only when both ends have at least two components; otherwise the command
  // keeps its initial coordinates and is still sent.
  if (const auto* r = ends.as_range(); r && r->start.size() >= 2 && r->end.size() >= 2) {
    // Range components are already integers, so they are cut to their low 32 bits just as to_i32
    // does for an Integer.
    auto low = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    cmd.x1 = low(r->start[0]);
    cmd.y1 = low(r->start[1]);
    cmd.x2 = low(r->end[0]);
    cmd.y2 = low(r->end[1]);
  }
  cmd.color = colour_or_default(l.color, in);
  cmd.is_box = l.style != syntax::LineStyle::Plain;
  // A filled box reuses the outline colour, so the colour must be evaluated before this line.
  if (l.style == syntax::LineStyle::FilledBox) cmd.fill = cmd.color;
  cmd.layer = in.current_layer();
  send_in_frame(in, std::move(cmd));
}

void exec_circle(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::Circle>();
  GfxCommand::Circle cmd;
  std::tie(cmd.x, cmd.y) = point_i32(eval_expression(*c.center, in));
  cmd.radius = to_i32(eval_expression(*c.radius, in));
  cmd.color = colour_or_default(c.color, in);
  // Stays empty without a fill expression, unlike the outline colour, which falls back to the
  // default.
  cmd.fill = optional_i32(c.fill, in);
  cmd.layer = in.current_layer();
  send_in_frame(in, std::move(cmd));
}

// ---- POLYGON ----

using Pairs = std::vector<std::pair<float, float>>;

// Averages the points themselves, not the enclosed area, so a repeated point pulls the centre
// towards it. Corners (0,0), (4,0), (4,2), (0,2) give (2, 1). The empty case returns early to
// avoid dividing by zero.
std::pair<float, float> mean_of(const Pairs& pairs) {
  if (pairs.empty()) return {0.0f, 0.0f};
  float sx = 0.0f, sy = 0.0f;
  for (const auto& [x, y] : pairs) {
    sx += x;
    sy += y;
  }
  const auto n = static_cast<float>(pairs.size());
  return {sx / n, sy / n};
}

// Multiplies each point's distance from the centre, so the centre stays put: with centre 2 and
// factor 1.5, x = 4 becomes 5. A negative factor mirrors the points.
void scale_about(Pairs& pairs, std::pair<float, float> centre, float sx, float sy) {
  for (auto& [x, y] : pairs) {
    x = centre.first + (x - centre.first) * sx;
    y = centre.second + (y - centre.second) * sy;
  }
}

void rotate_about(Pairs& pairs, std::pair<float, float> pivot, float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  for (auto& [x, y] : pairs) {
    // Both distances are saved before x is overwritten, because y needs the old x. A quarter turn
    // about (0, 0) takes (1, 0) to (0, 1), apart from rounding.
    const float dx = x - pivot.first, dy = y - pivot.second;
    x = pivot.first + (dx * c - dy * s);
    y = pivot.second + (dx * s + dy * c);
  }
}

// Spans of the pairs: (largest - smallest) of each axis; (0, 0) for no pairs.
std::pair<float, float> spans_of(const Pairs& pairs) {
  if (pairs.empty()) return {0.0f, 0.0f};
  // Starts from the first pair, not from zero, so points between x = 10 and x = 14 span 4 and not
  // 14.
  float lx = pairs[0].first, hx = lx, ly = pairs[0].second, hy = ly;
  for (const auto& [x, y] : pairs) {
    lx = std::min(lx, x);
    hx = std::max(hx, x);
    ly = std::min(ly, y);
    hy = std::max(hy, y);
  }
  return {hx - lx, hy - ly};
}

bool any_modifier(const syntax::ImageTransform& t) { return t.scale || t.scale_to || t.rotate || t.offset; }

// Texture coordinates: every modifier works about the centre computed once, before the first.
void transform_uvs(Pairs& uvs, const syntax::ImageTransform& t, Interpreter& in) {
  if (!any_modifier(t)) return;
  const auto centre = mean_of(uvs);
  if (t.scale) {
    const float sx = eval_f32(*t.scale->first, in), sy = eval_f32(*t.scale->second, in);
    scale_about(uvs, centre, sx, sy);
  }
  if (t.scale_to) {
    const float w = eval_f32(*t.scale_to->first, in), h = eval_f32(*t.scale_to->second, in);
    const auto [su, sv] = spans_of(uvs);
    // The spans are measured after any scale step, so the target size wins: a width of 2 with w =
    // 3 is scaled by 1.5. If either axis is flat the whole step is skipped, which avoids a
    // division by zero.
    if (su > 0.0f && sv > 0.0f) scale_about(uvs, centre, w / su, h / sv);
  }
  if (t.rotate) {
    // The angle is given in degrees and the factor is pi / 180, so 90 becomes about 1.5708.
    const float radians = eval_f32(*t.rotate->angle, in) * 0.017453292f;
    std::pair<float, float> pivot = centre;
    if (t.rotate->pivot)
      pivot = {eval_f32(*t.rotate->pivot->first, in), eval_f32(*t.rotate->pivot->second, in)};
    rotate_about(uvs, pivot, radians);
  }
  // Applied last, so the shift itself is neither scaled nor rotated.
  if (t.offset) {
    const float dx = eval_f32(*t.offset->first, in), dy = eval_f32(*t.offset->second, in);
    for (auto& [u, v] : uvs) {
      u += dx;
      v += dy;
    }
  }
}

// Vertex positions: scaling and rotation work about the centroid of the positions as they stand.
void transform_positions(Pairs& pos, const syntax::ImageTransform& t, Interpreter& in) {
  if (!any_modifier(t)) return;
  if (t.scale) {
    const auto centre = mean_of(pos);
    const float sx = eval_f32(*t.scale->first, in), sy = eval_f32(*t.scale->second, in);
    scale_about(pos, centre, sx, sy);
  }
  if (t.scale_to) {
    const float w = eval_f32(*t.scale_to->first, in), h = eval_f32(*t.scale_to->second, in);
    const auto [sx, sy] = spans_of(pos);
    // Each axis gets its own factor, so proportions may change: a 10 by 20 shape scaled to 25 by
    // 20 uses 2.5 and 1. A shape flat in either axis keeps its size.
    if (sx > 0.0f && sy > 0.0f) scale_about(pos, mean_of(pos), w / sx, h / sy);
  }
  if (t.rotate) {
    const float radians = eval_f32(*t.rotate->angle, in) * 3.1415927f / 180.0f;
    std::pair<float, float> pivot;
    if (t.rotate->pivot)
      pivot = {eval_f32(*t.rotate->pivot->first, in), eval_f32(*t.rotate->pivot->second, in)};
    else
      pivot = mean_of(pos);
    rotate_about(pos, pivot, radians);
  }
  // Comes after the rotation, so the offset follows the unrotated axes.
  if (t.offset) {
    const float dx = eval_f32(*t.offset->first, in), dy = eval_f32(*t.offset->second, in);
    for (auto& [x, y] : pos) {
      x += dx;
      y += dy;
    }
  }
}

// The points of a mutation variable as float pairs; a raised error (and nothing) when it holds none.
std::optional<Pairs> mutation_pairs(const std::string& name, std::string_view what, Interpreter& in) {
  const Value v = in.get_variable(name);
  const auto* m = v.as_mutation();
  if (!m) {
    // The caller's text ends with an opening quote, which the quote after the name closes.
    in.raise("POLYGON", std::string(what) + name + "' is not a mutation (got " + upper_kind(v) + ")");
    return std::nullopt;
  }
  Pairs out;
  out.reserve(m->coords.size());
  for (const auto& c : m->coords) out.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
  return out;
}

// Works in stages: gather vertices, attach texture coordinates, transform positions, check the
// count, then evaluate colour, fill and texture and send. Texture coordinates and positions have
// separate transforms, so moving the shape does not shift its texture coordinates.
void exec_polygon(const syntax::Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::Polygon>();
  std::vector<gfx::Vertex> vertices;
  if (const auto* var = std::get_if<syntax::PolygonVertices::Variable>(&p.vertices->node)) {
    auto pairs = mutation_pairs(var->name, "Variable '", in);
    // mutation_pairs has already raised the error, so returning is enough.
    if (!pairs) return;
    for (const auto& [x, y] : *pairs) vertices.push_back(gfx::Vertex{x, y, std::nullopt, std::nullopt});
  } else {
    for (const auto& pv : std::get<syntax::PolygonVertices::Points>(p.vertices->node).points) {
      gfx::Vertex v;
      std::tie(v.x, v.y) = point_f32(eval_expression(*pv.position, in));
      if (pv.uv) {
        const auto [u, w] = point_f32(eval_expression(*pv.uv, in));
        v.u = u;
        v.v = w;
      }
      vertices.push_back(v);
    }
  }

  if (p.uv) {
    Pairs uvs;
    if (const auto* named = std::get_if<syntax::UvSource::Named>(&p.uv->source.node)) {
      auto pairs = mutation_pairs(named->name, "UV variable '", in);
      if (!pairs) return;
      uvs = std::move(*pairs);
    } else {
      uvs = collect_point_values(std::get<syntax::UvSource::Coords>(p.uv->source.node).coords, in);
    }
    transform_uvs(uvs, p.uv->transform, in);
    // Pairs by index up to the shorter list: with four vertices and three pairs, the fourth vertex
    // keeps its own coordinates or none. A pair from this clause replaces one given with the
    // point.
    for (std::size_t i = 0; i < vertices.size() && i < uvs.size(); ++i) {
      vertices[i].u = uvs[i].first;
      vertices[i].v = uvs[i].second;
    }
  }

  if (any_modifier(*p.transform)) {
    Pairs pos;
    pos.reserve(vertices.size());
    for (const auto& v : vertices) pos.emplace_back(v.x, v.y);
    transform_positions(pos, *p.transform, in);
    // The transform changes values but not the number of pairs, so each index still names the same
    // vertex.
    for (std::size_t i = 0; i < vertices.size(); ++i) std::tie(vertices[i].x, vertices[i].y) = pos[i];
  }

  // The engine refuses such a polygon; the statement says so instead of drawing nothing.
  if (vertices.size() > gfx::kMaxPolygonVertices) {
    in.raise("POLYGON", gfx::polygon_vertices_error(vertices.size()));
    return;
  }
  GfxCommand::Polygon cmd;
  cmd.vertices = std::move(vertices);
  cmd.color = to_i32(eval_expression(*p.color, in));
  cmd.fill = optional_i32(p.fill, in);
  if (p.texture) cmd.texture = eval_expression(*p.texture, in).display();
  // An error raised while evaluating the arguments ends the statement here, before an image name
  // is checked or anything is sent.
  if (in.has_ended()) return;
  if (cmd.texture) check_image_name(in, "POLYGON", *cmd.texture);
  cmd.layer = in.current_layer();
  send_in_frame(in, std::move(cmd));
}

// ---- PALETTE ----

void exec_palette(const syntax::Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::Palette>();
  const Value index_value = eval_expression(*p.index, in);
  std::int32_t index = 0;
  if (index_value.as_integer() || index_value.as_float()) {
    index = to_i32(index_value);
    // Tested after truncation, so a Float 255.9 is accepted as 255. An index that is not a number
    // skips this test and stays 0.
    if (index < 0 || index > 255) {
      in.raise("PALETTE", "Index must be 0-255, got " + std::to_string(index));
      return;
    }
  }
  const std::size_t n = p.components.size();
  // The count is checked before any component is evaluated.
  if (n != 1 && n != 3 && n != 4) {
    in.raise(
        "PALETTE", "Expected 1, 3, or 4 color components, got " + std::to_string(n),
        "Use PALETTE index, r, g, b (each 0 to 255), PALETTE index, r, g, b, alpha, or PALETTE index, rgb "
        "(one number: red * 65536 + green * 256 + blue)");
    return;
  }
  std::uint32_t colour = 0;
  if (n == 1) {
    const Value v = eval_expression(*p.components[0], in);
    if (!v.as_integer() && !v.as_float()) {
      colour = 0xFF000000u;
    } else {
      colour = to_u32(v);
      // A number with an empty top byte is made opaque: 16711680 (0xFF0000) becomes 0xFFFF0000. A
      // larger one such as 0x80FF0000 keeps its own alpha.
      if (colour < 0x1000000u) colour += 0xFF000000u;
    }
  } else {
    std::uint32_t parts[4] = {0, 0, 0, 255};
    // Each component keeps only its low byte, so 300 becomes 44. With three components the alpha
    // stays at 255.
    for (std::size_t i = 0; i < n; ++i) parts[i] = to_u32(eval_expression(*p.components[i], in)) & 0xFFu;
    // Packs alpha, red, green, blue from the top byte down: 255, 128, 0 gives 0xFFFF8000.
    colour = (parts[3] << 24) | (parts[0] << 16) | (parts[1] << 8) | parts[2];
  }
  // The interpreter's own palette takes the packed colour, while the command below takes it split
  // into bytes; both must come from the same value.
  in.graphics().palette.set_entry(static_cast<std::uint32_t>(index), colour);
  send_or_raise(
      in,
      GfxCommand::SetPalette{static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(colour >> 16),
                             static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour),
                             static_cast<std::uint8_t>(colour >> 24)},
      "PALETTE");
}

// ---- CLS ----

void exec_cls(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::Cls>();
  auto& bus = in.graphics_bus();
  if (!bus.has_window()) {
    // Without a window the terminal is cleared and its cursor sent home by escape codes. The flush
    // is needed because no newline follows, and the statement's other arguments are not evaluated.
    std::fputs("\x1b[2J\x1b[H", stdout);
    std::fflush(stdout);
    return;
  }
  GfxCommand::Cls cmd;
  cmd.color = optional_i32(c.color, in);
  const std::uint8_t layer = in.current_layer();
  in.reset_text_state(layer);
  cmd.layer = layer;
  std::optional<std::string> name;
  if (c.effect) {
    // Indexed by the numeric value of the effect kind, so the order must match the enumeration;
    // value 3 gives DISSOLVE. Custom effects take number 6 and bring their own name.
    static constexpr const char* kNames[] = {"FADE", "MELT", "BLOCK", "DISSOLVE", "WIPEX", "WIPEY"};
    if (c.effect->kind == syntax::ClsEffectKind::Custom) {
      cmd.effect = 6;
      cmd.custom_shader = c.effect->custom;
      name = c.effect->custom;
    } else {
      cmd.effect = static_cast<std::uint8_t>(c.effect->kind);
      name = kNames[cmd.effect];
    }
  }
  if (name) in.graphics().window.note_transition(layer, *name);
  if (c.speed) cmd.speed = static_cast<std::uint32_t>(to_i32(eval_expression(*c.speed, in)));
  cmd.target_image = c.target_image;
  if (in.has_ended()) return;
  if (cmd.target_image) check_image_name(in, "CLS", *cmd.target_image);
  send_in_frame(in, std::move(cmd));
}

}  // namespace

// Each handler dereferences the statement as its own type without a check, so every kind must be
// paired with the matching handler.
void install_drawing_statements() {
  using syntax::KindIndex;
  interpreter::set_statement_handler(KindIndex::Pset, exec_pset);
  interpreter::set_statement_handler(KindIndex::Preset, exec_preset);
  interpreter::set_statement_handler(KindIndex::Line, exec_line);
  interpreter::set_statement_handler(KindIndex::Circle, exec_circle);
  interpreter::set_statement_handler(KindIndex::Polygon, exec_polygon);
  interpreter::set_statement_handler(KindIndex::Palette, exec_palette);
  interpreter::set_statement_handler(KindIndex::Cls, exec_cls);
}

}  // namespace zv::gfx_statements
