// Builders of the screen, drawing, scene, image, layer, tile-map, text and font statements.
#include "syntax/ast_builder_words.h"
#include "syntax/graphics_statements.h"

namespace zv::syntax::ast_builder {

namespace {

constexpr double kDefaultColor = 4294967295.0;  // 0xFFFFFFFF

// SCALE, SCALETO, ROTATE and OFFSET clauses shared by polygons and their texture coordinates.
void apply_transform(Node mod, ImageTransform& t) {
  ExprList e = exprs(mod);
  switch (mod.rule()) {
    case Rule::scale_mod:
      // When pair_of yields nothing the field keeps its value, so an incomplete clause never
      // erases an earlier one, while a later complete clause replaces it.
      if (auto p = pair_of(e)) t.scale = p;
      break;
    case Rule::scaleto_mod:
      if (auto p = pair_of(e)) t.scale_to = p;
      break;
    case Rule::rotate_mod:
      // The pair needs both e[1] and e[2]; with two expressions only e[0] is used.
      if (!e.empty())
        t.rotate = Rotation{e[0], e.size() >= 3 ? std::optional(ExprPair{e[1], e[2]}) : std::nullopt};
      break;
    case Rule::offset_mod:
      if (auto p = pair_of(e)) t.offset = p;
      break;
    default:
      break;
  }
}

// Same counting rule as the ROTATE case in apply_transform, but returns nothing for an empty list
// so that the caller can keep an earlier rotation.
std::optional<Rotation> rotation_of(const ExprList& e) {
  if (e.empty()) return std::nullopt;
  return Rotation{e[0], e.size() >= 3 ? std::optional(ExprPair{e[1], e[2]}) : std::nullopt};
}

// Falls back to current, so a clause without a full pair leaves the size from an earlier clause in
// force.
std::optional<ExprPair> spritesheet_size(Node n, std::optional<ExprPair> current) {
  if (auto p = pair_of(exprs(n))) return p;
  return current;
}

// A UV clause of POLYGON; nothing when it names no coordinate source.
std::optional<UvMapping> build_uv(Node uv_mod) {
  std::optional<UvSource> source;
  ImageTransform transform;
  for (Node c : uv_mod.children()) {
    switch (c.rule()) {
      case Rule::uv_coord_list:
        source = UvSource{UvSource::Coords{exprs(c)}};
        break;
      case Rule::ident:
        source = UvSource{UvSource::Named{upper(c.text())}};
        break;
      case Rule::uv_modifier:
        // These modifiers fill the mapping's own transform, which is separate from the one
        // build_polygon_stmt keeps for the shape.
        for (Node m : c.children()) apply_transform(m, transform);
        break;
      default:
        break;
    }
  }
  // Without a source the modifiers collected above are dropped too, and the caller keeps any
  // mapping it already had.
  if (!source) return std::nullopt;
  return UvMapping{std::move(*source), transform};
}

}  // namespace

// ----- screen -----

StatementKind build_screen_stmt(Node n) {
  ExprList e = exprs(n);
  stmt::Screen s;
  // The native form needs both tests: no kw_screen child and the word NATIVE. Its first expression
  // is the title, and the size fields are not filled in here.
  if (!n.find(Rule::kw_screen).valid() && has_word(n, "NATIVE")) {
    s.native = true;
    s.title = opt_at(e, 0);
    return s;
  }
  // The meaning of an expression depends on how many there are. One is a mode, none means 800 by
  // 600, and with three the last is the title. With four, the third and fourth are the scales and
  // there is no title; a fifth would be the title.
  switch (e.size()) {
    case 1:
      s.mode = e[0];
      break;
    case 0:
      s.width = number_expr(800);
      s.height = number_expr(600);
      break;
    case 3:  // width, height, title
      s.width = e[0], s.height = e[1], s.title = e[2];
      break;
    default:
      s.width = e[0], s.height = e[1];
      s.scale_x = opt_at(e, 2), s.scale_y = opt_at(e, 3), s.title = opt_at(e, 4);
      break;
  }
  return s;
}

StatementKind build_screen_text_stmt(Node n) {
  stmt::ScreenText s;
  ExprList e;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression)
      e.push_back(build_expression(c));
    else if (c.rule() == Rule::screen_text_mode && upper(c.text()) == "MODERN")
      s.modern = true;
  }
  // Read after the loop because the mode word may stand among the expressions. Missing values
  // default to 80 columns and 25 rows.
  s.columns = number_at(e, 0, 80);
  s.rows = number_at(e, 1, 25);
  s.scale_x = opt_at(e, 2);
  s.scale_y = opt_at(e, 3);
  return s;
}

StatementKind build_cls_stmt(Node n) {
  stmt::Cls s;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::cls_color:
        // Set only when the clause holds an expression, so an empty clause does not clear an
        // earlier colour.
        if (OptExpr e = first_expr(c)) s.color = e;
        break;
      case Rule::cls_toimage:
        for (Node str : c.children())
          if (str.rule() == Rule::string) s.target_image = unquote_string(str.text());
        break;
      case Rule::cls_effect:
        for (Node type : c.children()) {
          if (type.rule() != Rule::cls_effect_type) continue;
          for (Node t : type.children()) {
            if (t.rule() == Rule::string) {
              // A quoted name selects the Custom kind and carries the name along; the built-in
              // words below carry an empty one.
              s.effect = ClsEffect{ClsEffectKind::Custom, unquote_string(t.text())};
            } else if (t.rule() == Rule::cls_builtin_effect) {
              const std::string w = upper(t.text());
              // Fade is the starting value, so FADE itself, like any word not tested below, ends
              // up here.
              ClsEffectKind k = ClsEffectKind::Fade;
              if (w == "MELT")
                k = ClsEffectKind::Melt;
              else if (w == "BLOCK")
                k = ClsEffectKind::Block;
              else if (w == "DISSOLVE")
                k = ClsEffectKind::Dissolve;
              else if (w == "WIPEX")
                k = ClsEffectKind::WipeX;
              else if (w == "WIPEY")
                k = ClsEffectKind::WipeY;
              s.effect = ClsEffect{k, {}};
            }
          }
        }
        break;
      case Rule::cls_speed:
        if (OptExpr e = first_expr(c)) s.speed = e;
        break;
      default:  // cls_size leaves no trace
        break;
    }
  }
  return s;
}

// ----- drawing -----

StatementKind build_pset_stmt(Node n) {
  ExprList e = exprs(n);
  // The position falls back to 0, while the colour stays optional so that an omitted one can be
  // told from a written one.
  return stmt::Pset{number_at(e, 0, 0), opt_at(e, 1)};
}

StatementKind build_preset_stmt(Node n) { return stmt::Preset{number_at(exprs(n), 0, 0)}; }

StatementKind build_line_stmt(Node n) {
  stmt::Line s;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression) {
      // The first expression is the endpoints, a later one the colour (a was-set test, so a literal
      // 0 written as endpoints is not mistaken for "unset").
      if (!s.endpoints)
        s.endpoints = build_expression(c);
      else
        s.color = build_expression(c);
    } else if (c.rule() == Rule::line_style) {
      const std::string w = upper(c.text());
      // Only the exact words B and BF select a box; any other style text gives Plain.
      s.style = w == "B" ? LineStyle::Box : w == "BF" ? LineStyle::FilledBox : LineStyle::Plain;
    }
  }
  // Guarantees that endpoints is set even for a statement without expressions.
  if (!s.endpoints) s.endpoints = number_expr(0);
  return s;
}

StatementKind build_circle_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::Circle{number_at(e, 0, 0), number_at(e, 1, 10), opt_at(e, 2), opt_at(e, 3)};
}

// The first expression is the position and the next one the texture coordinate; if more follow,
// the last one is kept as uv.
PolygonVertex build_polygon_point(Node n) {
  PolygonVertex v;
  for (Node c : n.children()) {
    if (c.rule() != Rule::expression) continue;
    if (!v.position)  // was-set test: a written 0 is a position like any other
      v.position = build_expression(c);
    else
      v.uv = build_expression(c);
  }
  if (!v.position) v.position = number_expr(0);
  return v;
}

StatementKind build_polygon_stmt(Node n) {
  // Gathered in locals because the clauses come in any order and may repeat; they are copied into
  // the arena once the loop has settled the final values.
  std::optional<PolygonVertices> vertices;
  std::optional<UvMapping> uv;
  ImageTransform transform;
  stmt::Polygon s;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::polygon_vertex_list:
        vertices = PolygonVertices{PolygonVertices::Points{collect_polygon_points(c.children())}};
        break;
      case Rule::ident:
        // A point list and a variable name fill the same slot, so whichever comes last wins.
        vertices = PolygonVertices{PolygonVertices::Variable{upper(c.text())}};
        break;
      case Rule::expression:
        s.color = build_expression(c);
        break;
      case Rule::polygon_opt_fill_texture: {
        ExprList e = exprs(c);
        s.fill = opt_at(e, 0);
        s.texture = opt_at(e, 1);
        break;
      }
      case Rule::polygon_modifier:
        for (Node m : c.children()) {
          if (m.rule() == Rule::uv_mod) {
            // Assigned only when build_uv found a source, so a clause without one does not wipe
            // out an earlier mapping.
            if (auto mapping = build_uv(m)) uv = std::move(mapping);
          } else {
            apply_transform(m, transform);
          }
        }
        break;
      default:
        break;
    }
  }
  // Defaults come after the loop: colour kDefaultColor if none was written, and an empty point
  // list if there was neither list nor variable.
  if (!s.color) s.color = number_expr(kDefaultColor);
  if (!vertices) vertices = PolygonVertices{PolygonVertices::Points{}};
  s.vertices = arena().make<PolygonVertices>(std::move(*vertices));
  // A null uv means no mapping was given. Vertices and transform are allocated for every polygon,
  // even when they hold only defaults.
  s.uv = uv ? arena().make<UvMapping>(std::move(*uv)) : nullptr;
  s.transform = arena().make<ImageTransform>(transform);
  return s;
}

// ----- images -----

StatementKind build_loadimg_stmt(Node n) {
  ExprList e;
  std::optional<ExprPair> frame;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression)
      e.push_back(build_expression(c));
    else if (c.rule() == Rule::spritesheet_clause)
      frame = spritesheet_size(c, frame);
  }
  // The expressions are taken by position, wherever the spritesheet clause stood among them.
  return stmt::LoadImg{string_at(e, 0), string_at(e, 1), frame};
}

StatementKind build_newimage_stmt(Node n) {
  ExprList e;
  std::optional<ExprPair> frame;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression)
      e.push_back(build_expression(c));
    else if (c.rule() == Rule::spritesheet_clause)
      frame = spritesheet_size(c, frame);
  }
  // An omitted width or height becomes 100 and an omitted third value 0.
  return stmt::NewImage{number_at(e, 0, 100), number_at(e, 1, 100), number_at(e, 2, 0), string_at(e, 3),
                        frame};
}

StatementKind build_asimage_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::AsImage{string_at(e, 0), string_at(e, 1), number_at(e, 2, 8), number_at(e, 3, 8)};
}

StatementKind build_putimage_stmt(Node n) {
  ExprList e;
  OptExpr frame = nullptr;
  PutImageModifiers m;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        // Only the first two expressions are kept; later ones are not even built.
        if (e.size() < 2) e.push_back(build_expression(c));
        break;
      case Rule::putimage_frame:
        if (OptExpr f = first_expr(c)) frame = f;
        break;
      case Rule::putimage_modifier:
        for (Node mod : c.children()) {
          // The flips carry no operands, so they are handled first. Their continue moves the
          // enclosing loop on to the next modifier, whereas the break in the default case only
          // leaves this switch and goes on to collect expressions.
          switch (mod.rule()) {
            case Rule::flipx_mod:
              m.flip_x = true;
              continue;
            case Rule::flipy_mod:
              m.flip_y = true;
              continue;
            default:
              break;
          }
          ExprList me = exprs(mod);
          switch (mod.rule()) {
            case Rule::alpha_mod:
              if (!me.empty()) m.alpha = me[0];
              break;
            case Rule::scale_mod:
              if (auto p = pair_of(me)) m.scale = p;
              break;
            case Rule::scaleto_mod:
              if (auto p = pair_of(me)) m.scale_to = p;
              break;
            case Rule::rotate_mod:
              if (auto r = rotation_of(me)) m.rotate = r;
              break;
            case Rule::region_mod:
              // REGION needs four expressions and MAP below needs five. With fewer the field keeps
              // its previous value; extra ones are ignored.
              if (me.size() >= 4) m.region = std::array<ExprRef, 4>{me[0], me[1], me[2], me[3]};
              break;
            case Rule::map_mod:
              if (me.size() >= 5) m.map = std::array<ExprRef, 5>{me[0], me[1], me[2], me[3], me[4]};
              break;
            default:  // ORIGIN leaves no trace
              break;
          }
        }
        break;
      default:
        break;
    }
  }
  // The modifiers go into the arena even when none was written.
  return stmt::PutImage{number_at(e, 0, 0), string_at(e, 1), frame, arena().make<PutImageModifiers>(m)};
}

StatementKind build_getimage_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::GetImage{number_at(e, 0, 0), string_at(e, 1)};
}

StatementKind build_setimage_stmt(Node n) {
  OptExpr t = first_expr(n);
  // Without an expression the target becomes an empty string literal, so the field is set either
  // way.
  return stmt::SetImage{t ? t : string_expr("")};
}

StatementKind build_texttoimage_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::TextToImage{string_at(e, 0), string_at(e, 1), opt_at(e, 2), opt_at(e, 3)};
}

StatementKind build_tospritesheet_stmt(Node n) {
  ExprList e = exprs(n);
  stmt::ToSpriteSheet s{string_at(e, 0), {}};
  // The first expression is the target and the rest are sources: three expressions give one target
  // and two sources. The size test matters because begin() + 1 would lie past the end of an empty
  // list.
  if (e.size() > 1) s.sources.assign(e.begin() + 1, e.end());
  return s;
}

// ----- layers and tile maps -----

StatementKind build_create_layer_stmt(Node n) {
  ExprList e = exprs(n);
  // Defaults are 0 for the first value, then 800 and 600, the same size build_screen_stmt uses.
  return stmt::CreateLayer{number_at(e, 0, 0), number_at(e, 1, 800), number_at(e, 2, 600)};
}

StatementKind build_create_map_stmt(Node n) {
  ExprList e;
  stmt::CreateMap s;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        e.push_back(build_expression(c));
        break;
      case Rule::create_map_speed:
        if (OptExpr v = first_expr(c)) s.speed = v;
        break;
      case Rule::create_map_wrapx:
        s.wrap_x = true;
        break;
      case Rule::create_map_wrapy:
        s.wrap_y = true;
        break;
      default:
        break;
    }
  }
  s.file = string_at(e, 0);
  // The second expression changes meaning with the count. With file and one number, that number is
  // the layer; with file and two numbers, the first is map_layer and the second the layer. A
  // missing layer becomes 0.
  if (e.size() >= 3) {
    s.map_layer = e[1];
    s.layer = e[2];
  } else {
    s.layer = number_at(e, 1, 0);
  }
  return s;
}

StatementKind build_set_layer_stmt(Node n) {
  stmt::SetLayer s;
  // Keep stands for a statement without a shader clause, which must stay distinct from Remove, the
  // explicit NONE.
  s.shader = LayerShaderChange{LayerShaderChange::Keep{}};
  // A wrap clause without OFF means On. If there is no clause at all the setting is not touched.
  auto wrap = [](Node clause) { return has_word(clause, "OFF") ? WrapSetting::Off : WrapSetting::On; };
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        s.layer = build_expression(c);
        break;
      case Rule::set_layer_modifier:
        for (Node m : c.children()) {
          if (m.rule() == Rule::alpha_mod) {
            if (OptExpr a = first_expr(m)) s.alpha = a;
          } else if (m.rule() == Rule::set_layer_wrapx) {
            s.wrap_x = wrap(m);
          } else if (m.rule() == Rule::set_layer_wrapy) {
            s.wrap_y = wrap(m);
          }
        }
        break;
      case Rule::set_layer_shader: {
        Node name = c.find(Rule::expression);
        // NONE counts only when the clause has no expression; a shader name takes precedence over
        // it.
        if (!name.valid() && has_word(c, "NONE")) {
          s.shader = LayerShaderChange{LayerShaderChange::Remove{}};
        } else {
          Node params = c.find(Rule::shader_params);
          s.shader = LayerShaderChange{
              LayerShaderChange::Set{name.valid() ? build_expression(name) : string_expr(""),
                                     params.valid() ? collect_shader_params(params.children())
                                                    : std::vector<ShaderParamAssignment>{}}};
        }
        break;
      }
      default:
        break;
    }
  }
  // Filled in last, so the layer is set even when only modifiers were written.
  if (!s.layer) s.layer = number_expr(0);
  return s;
}

StatementKind build_set_scroll_stmt(Node n) {
  ExprList e = exprs(n);
  // A single expression is passed through as it is, since it may already be a coordinate. Two or
  // more are packed into a CoordLiteral from the first two, and none gives (0, 0).
  if (e.size() == 1) return stmt::SetScroll{e[0]};
  if (e.size() >= 2) return stmt::SetScroll{make_expr(Expr::CoordLiteral{{e[0], e[1]}})};
  return stmt::SetScroll{make_expr(Expr::CoordLiteral{{number_expr(0), number_expr(0)}})};
}

StatementKind build_set_cursor_stmt(Node n) {
  Node first = n.child(0);
  // An empty statement and both OFF tests below return the same default SetCursor.
  if (!first.valid()) return stmt::SetCursor{};
  if (first.rule() != Rule::expression && upper(first.text()) == "OFF") return stmt::SetCursor{};
  // Catches an OFF that is not the first child. An expression anywhere among the children rules
  // this reading out.
  if (first.rule() != Rule::expression && has_word(n, "OFF") && !n.find(Rule::expression).valid())
    return stmt::SetCursor{};
  // Collection starts at the first child; its first three results fill the statement by position.
  ExprList e = collect_cursor_expressions(first);
  return stmt::SetCursor{opt_at(e, 0), opt_at(e, 1), opt_at(e, 2)};
}

// ----- text -----

StatementKind build_gfx_color_stmt(Node n) {
  ExprList e = exprs(n);
  // Only the first colour has a default; the second stays optional.
  return stmt::Color{number_at(e, 0, kDefaultColor), opt_at(e, 1)};
}

StatementKind build_gfx_locate_stmt(Node n) {
  stmt::Locate s;
  ExprList direct;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        direct.push_back(build_expression(c));
        break;
      case Rule::locate_row:
        // Row and column are set only when their clause has a child, so an empty clause leaves the
        // field as it was.
        if (Node f = c.child(0); f.valid()) s.row = build_expression(f);
        break;
      case Rule::locate_col:
        if (Node f = c.child(0); f.valid()) s.col = build_expression(f);
        break;
      case Rule::origin_mod: {
        ExprList o = exprs(c);
        // ORIGIN with fewer than two expressions means (0, 0). That differs from leaving the
        // clause out, where both origin fields stay unset.
        if (o.size() >= 2) {
          s.origin_x = o[0];
          s.origin_y = o[1];
        } else {
          s.origin_x = number_expr(0);
          s.origin_y = number_expr(0);
        }
        break;
      }
      default:
        break;
    }
  }
  // Of the expressions written directly in the statement, only the first is used.
  s.cursor = opt_at(direct, 0);
  return s;
}

StatementKind build_gfx_window_stmt(Node n) {
  stmt::Window s;
  // If several expressions occur, the last one becomes the area.
  for (Node c : n.children())
    if (c.rule() == Rule::expression) s.area = build_expression(c);
  return s;
}

StatementKind build_gfx_print_stmt(Node n) {
  stmt::GPrint s;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::gfx_print_words:
        s.word_wrap = true;
        break;
      case Rule::gfx_print_rate:
        for (Node e : c.children())
          if (e.rule() == Rule::expression) s.rate = build_expression(e);
        break;
      case Rule::gfx_print_list: {
        // The count tells a closing separator from one between items. In a; b; the children number
        // four and the last is a separator, so no_newline is set; in a; b the third and last child
        // is an expression, so it is not.
        const size_t count = c.child_count();
        size_t i = 0;
        for (Node item : c.children()) {
          ++i;
          if (item.rule() == Rule::expression)
            s.items.push_back(build_expression(item));
          else if (item.rule() == Rule::gfx_print_sep && i == count)
            s.no_newline = true;
        }
        break;
      }
      default:
        break;
    }
  }
  return s;
}

StatementKind build_loadfont_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::LoadFont{string_at(e, 0), string_at(e, 1)};
}

StatementKind build_setfont_stmt(Node n) {
  ExprList e = exprs(n);
  // An omitted second value becomes 14.
  return stmt::SetFont{string_at(e, 0), number_at(e, 1, 14)};
}

StatementKind build_palette_stmt(Node n) {
  ExprList e = exprs(n);
  stmt::Palette s{number_at(e, 0, 0), {}};
  // Everything after the first expression is a component, split off as in
  // build_tospritesheet_stmt.
  if (e.size() > 1) s.components.assign(e.begin() + 1, e.end());
  return s;
}

// ----- freeing -----

StatementKind build_scene_stmt(Node n) {
  // The children are found by position: 0 is the expression, 1 the body. Braced initialisation
  // evaluates left to right, so the expression is built before the block.
  return stmt::Scene{build_expression(required_child(n, 0)), build_block(required_child(n, 1))};
}

}  // namespace zv::syntax::ast_builder
