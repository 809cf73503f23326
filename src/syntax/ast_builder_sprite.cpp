// Builders of the sprite statements (SET SPRITE and its modifiers, the sprite state statements),
// mutations, boundaries, particles and the map-data loop.
#include "syntax/ast_builder_words.h"
#include "syntax/graphics_statements.h"

namespace zv::syntax::ast_builder {

namespace {

// The NONE form of a clause: the keyword NONE written in the clause itself.
bool none_form(Node clause) { return has_word(clause, "NONE"); }
// The DELETE form is read in the same way as NONE, from a keyword in the clause itself.
bool delete_form(Node clause) { return has_word(clause, "DELETE"); }

// An absent parameter list and an empty one both give nullopt, so a list that is present has at
// least one entry.
std::optional<std::vector<BehaviorParamAssignment>> attach_params(Node clause) {
  Node p = clause.find(Rule::behavior_params);
  if (!p.valid()) return std::nullopt;
  auto params = collect_behavior_params(p.children());
  if (params.empty()) return std::nullopt;
  return params;
}

// BEHAVIOR clause; nothing when it has neither a keyword form nor a name.
std::optional<SpriteBehaviorAction> behavior_action(Node clause) {
  // The keyword is tested before the name because the NONE form needs no expression. DELETE comes
  // after the name, since the behaviour to delete must be given.
  if (none_form(clause)) return SpriteBehaviorAction{SpriteBehaviorAction::Clear{}};
  OptExpr name = first_expr(clause);
  if (!name) return std::nullopt;
  if (delete_form(clause)) return SpriteBehaviorAction{SpriteBehaviorAction::Delete{name}};
  return SpriteBehaviorAction{SpriteBehaviorAction::Attach{name, attach_params(clause)}};
}

// Unlike a behaviour, a pattern is deleted without a name, so DELETE is tested before the
// expression is looked for; the other order would turn a bare DELETE into nothing.
std::optional<SpritePatternAction> pattern_action(Node clause) {
  if (none_form(clause)) return SpritePatternAction{SpritePatternAction::Clear{}};
  if (delete_form(clause)) return SpritePatternAction{SpritePatternAction::Delete{}};
  OptExpr name = first_expr(clause);
  if (!name) return std::nullopt;
  return SpritePatternAction{SpritePatternAction::Attach{name, attach_params(clause)}};
}

// Has no DELETE form, and a missing parameter list becomes an empty vector here, not nullopt as in
// `attach_params`.
std::optional<SpriteShaderAction> shader_action(Node clause) {
  if (none_form(clause)) return SpriteShaderAction{SpriteShaderAction::Remove{}};
  OptExpr name = first_expr(clause);
  if (!name) return std::nullopt;
  Node p = clause.find(Rule::shader_params);
  return SpriteShaderAction{SpriteShaderAction::Set{
      name, p.valid() ? collect_shader_params(p.children()) : std::vector<ShaderParamAssignment>{}}};
}

// Applies one `sprite_modifier` to `m`.
void apply_sprite_modifier(Node modifier, SpriteModifiers& m) {
  // Fields are overwritten in source order, so the last of several equal modifiers wins. A
  // modifier whose expressions are missing leaves its field as it was, which keeps an earlier
  // valid value.
  for (Node c : modifier.children()) {
    switch (c.rule()) {
      case Rule::alpha_mod:
        if (OptExpr e = first_expr(c)) m.alpha = e;
        break;
      case Rule::scaleto_mod:
        if (auto p = pair_of(exprs(c))) m.scale_to = p;
        break;
      case Rule::scale_mod:
        if (auto p = pair_of(exprs(c))) m.scale = p;
        break;
      case Rule::rotate_mod: {
        // The first expression is the rotation itself; the next two form a pair only when both are
        // there. With one or two expressions the pair is left empty, and a lone second expression
        // is ignored.
        ExprList e = exprs(c);
        if (!e.empty())
          m.rotate = Rotation{e[0], e.size() >= 3 ? std::optional(ExprPair{e[1], e[2]}) : std::nullopt};
        break;
      }
      case Rule::flipx_mod:
        m.flip_x = true;
        break;
      case Rule::flipy_mod:
        m.flip_y = true;
        break;
      case Rule::sprite_layer_mod:
        if (OptExpr e = first_expr(c)) m.layer = e;
        break;
      case Rule::sprite_zorder_mod:
        if (OptExpr e = first_expr(c)) m.zorder = e;
        break;
      case Rule::sprite_solid_mod:
        m.solid = true;
        break;
      case Rule::sprite_bbox_mod: {
        ExprList e = exprs(c);
        // All four values are needed; with fewer the box stays unset, and values past the fourth
        // are ignored.
        if (e.size() >= 4) m.bbox = std::array<ExprRef, 4>{e[0], e[1], e[2], e[3]};
        break;
      }
      case Rule::set_sprite_tag:
        if (OptExpr e = first_expr(c)) m.tag = e;
        break;
      case Rule::set_sprite_behavior:
        if (auto a = behavior_action(c)) m.behavior = std::move(a);
        break;
      case Rule::set_sprite_pattern:
        if (auto a = pattern_action(c)) m.pattern = std::move(a);
        break;
      case Rule::set_sprite_shader:
        if (auto a = shader_action(c)) m.shader = std::move(a);
        break;
      case Rule::set_sprite_parent:
        // The field has three states: untouched when the modifier is absent or has no expression,
        // an empty NoneOr for the NONE keyword, and a NoneOr holding the expression otherwise.
        // NONE must stay distinct from "not mentioned".
        if (none_form(c))
          m.parent = NoneOr<ExprRef>{};
        else if (OptExpr e = first_expr(c))
          m.parent = NoneOr<ExprRef>{e};
        break;
      case Rule::sprite_location_mod:
        if (auto p = pair_of(exprs(c))) m.location = p;
        break;
      case Rule::sprite_reset_mod:
        m.reset = true;
        break;
      case Rule::sprite_maxvelocity_mod:
      // Both limits have the same syntax and differ only in the field they fill, so a reference
      // picks the target and the rest is shared. NONE is kept apart from an absent modifier, as
      // for the parent.
      case Rule::sprite_maxacceleration_mod: {
        auto& field = c.rule() == Rule::sprite_maxvelocity_mod ? m.max_velocity : m.max_acceleration;
        if (none_form(c))
          field = NoneOr<ExprPair>{};
        else if (auto p = pair_of(exprs(c)))
          field = NoneOr<ExprPair>{p};
        break;
      }
      default:
        break;
    }
  }
}

// Shared by the statements whose only operand is a sprite id. `make` turns the id into the payload
// of the wanted type, and a missing id becomes the number 0, so `make` never receives null.
StatementKind sprite_id_statement(Node n, auto make) {
  OptExpr id = first_expr(n);
  return make(id ? id : number_expr(0));
}

}  // namespace

// ----- SET SPRITE -----

StatementKind build_set_sprite_stmt(Node n) {
  // One iterator runs through the whole function: the first child is the id, and the second
  // decides which form of SET SPRITE this is. Each case relies on where the iterator then stands.
  auto it = n.children().begin();
  const auto end = n.children().end();
  ExprRef id = nullptr;
  if (it != end) {
    if ((*it).rule() == Rule::expression) id = build_expression(*it);
    // Moves on even if the first child was not an expression, so the form is always looked for in
    // the second child.
    ++it;
  }
  if (!id) id = number_expr(0);
  // With no form at all, the result is still a complete SetSprite with default operands and an
  // empty set of modifiers, never a null modifiers pointer.
  if (it == end)
    return stmt::SetSprite{
        id, number_expr(0), number_expr(0), string_expr(""), nullptr, arena().make<SpriteModifiers>()};
  Node form = *it;
  switch (form.rule()) {
    case Rule::expression: {
      // The form child is itself the first positional value, so the list is never empty and
      // `positional[0]` below is valid. The loop starts with `++it` to avoid building that child
      // twice.
      ExprList positional{build_expression(form)};
      SpriteModifiers m;
      for (++it; it != end; ++it) {
        Node c = *it;
        // Expressions and modifiers may be mixed: only expressions count towards the positions.
        // After the id, `10, 20, "hero"` fills positions 0, 1 and 2, and position 3, the optional
        // one, is absent.
        if (c.rule() == Rule::expression)
          positional.push_back(build_expression(c));
        else if (c.rule() == Rule::sprite_modifier)
          apply_sprite_modifier(c, m);
      }
      return stmt::SetSprite{id,
                             positional[0],
                             number_at(positional, 1, 0),
                             string_at(positional, 2),
                             opt_at(positional, 3),
                             arena().make<SpriteModifiers>(std::move(m))};
    }
    // Here the form child is already a modifier that must be applied, so the loop starts at `it`
    // without advancing, unlike the positional case.
    case Rule::sprite_modifier: {
      SpriteModifiers m;
      for (; it != end; ++it)
        if ((*it).rule() == Rule::sprite_modifier) apply_sprite_modifier(*it, m);
      return stmt::SetSpriteModifiers{id, arena().make<SpriteModifiers>(std::move(m))};
    }
    case Rule::set_sprite_tag: {
      OptExpr tag = first_expr(form);
      return stmt::SetSpriteTag{id, tag ? tag : string_expr("")};
    }
    case Rule::set_sprite_meta: {
      // Two expressions are key and value in that order. A single one is taken as the value, and
      // the key is null to mark that none was written.
      ExprList e = exprs(form);
      if (e.size() >= 2) return stmt::SetSpriteMeta{id, e[0], e[1]};
      return stmt::SetSpriteMeta{id, nullptr, number_at(e, 0, 0)};
    }
    case Rule::set_sprite_parent:
      // Null stands for NONE and also for a clause without an expression; unlike the parent
      // modifier, this statement does not tell them apart.
      return stmt::SetSpriteParent{id, none_form(form) ? nullptr : first_expr(form)};
    case Rule::set_sprite_behavior: {
      // The action helpers give nothing for a clause with neither keyword nor name. The statement
      // still needs an action, so this case and the two after it fall back to attaching or setting
      // a default name without parameters.
      auto a = behavior_action(form);
      return stmt::SetSpriteBehavior{
          id, a ? std::move(*a) : SpriteBehaviorAction{SpriteBehaviorAction::Attach{string_expr(""), {}}}};
    }
    case Rule::set_sprite_pattern: {
      auto a = pattern_action(form);
      return stmt::SetSpritePattern{
          id, a ? std::move(*a) : SpritePatternAction{SpritePatternAction::Attach{string_expr(""), {}}}};
    }
    case Rule::set_sprite_shader: {
      auto a = shader_action(form);
      return stmt::SetSpriteShader{
          id, a ? std::move(*a) : SpriteShaderAction{SpriteShaderAction::Set{string_expr(""), {}}}};
    }
    default:
      return stmt::SetSprite{
          id, number_expr(0), number_expr(0), string_expr(""), nullptr, arena().make<SpriteModifiers>()};
  }
}

// ----- sprite state -----

StatementKind build_enable_sprite_stmt(Node n) {
  return sprite_id_statement(n, [](ExprRef id) { return stmt::EnableSprite{id}; });
}
StatementKind build_disable_sprite_stmt(Node n) {
  return sprite_id_statement(n, [](ExprRef id) { return stmt::DisableSprite{id}; });
}
StatementKind build_hide_sprite_stmt(Node n) {
  return sprite_id_statement(n, [](ExprRef id) { return stmt::HideSprite{id}; });
}
StatementKind build_show_sprite_stmt(Node n) {
  return sprite_id_statement(n, [](ExprRef id) { return stmt::ShowSprite{id}; });
}
StatementKind build_sprite_reset_stmt(Node n) {
  return sprite_id_statement(n, [](ExprRef id) { return stmt::SpriteReset{id}; });
}

// Takes the first three expressions by position, with 0 for each missing one.
StatementKind build_move_sprite_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::MoveSprite{number_at(e, 0, 0), number_at(e, 1, 0), number_at(e, 2, 0)};
}

// ----- mutations, boundaries, particles -----

StatementKind build_set_mutation_stmt(Node n) {
  // Clear is the starting value, so it is the result both for NONE and for a statement that gives
  // no name.
  SpriteBehaviorAction action{SpriteBehaviorAction::Clear{}};
  Node first = n.child(0);
  if (!first.valid()) return stmt::SetMutation{{}, std::move(action)};
  if (!none_form(n)) {
    if (OptExpr name = first_expr(n)) {
      if (delete_form(n))
        action = SpriteBehaviorAction{SpriteBehaviorAction::Delete{name}};
      else
        action = SpriteBehaviorAction{SpriteBehaviorAction::Attach{name, std::nullopt}};
    }
  }
  // The first child's text is used whatever its rule is, while `build_set_mutationpoint_stmt`
  // accepts only an identifier there.
  return stmt::SetMutation{upper(first.text()), std::move(action)};
}

StatementKind build_set_mutationpoint_stmt(Node n) {
  stmt::SetMutationPoint s;
  Node first = n.child(0);
  if (first.valid() && first.rule() == Rule::ident) s.variable = upper(first.text());
  // The expressions are counted apart from the identifier: the first is the index, then x and y,
  // each 0 when missing.
  ExprList e = exprs(n);
  s.index = number_at(e, 0, 0);
  s.x = number_at(e, 1, 0);
  s.y = number_at(e, 2, 0);
  return s;
}

// The statement node only wraps one of three forms, so the work is done on its first child. A
// missing child or an unknown form is an internal error, not a default.
StatementKind build_boundary_stmt(Node n) {
  Node sub = first_child(n);
  switch (sub.rule()) {
    case Rule::boundary_add_stmt: {
      stmt::BoundaryAdd s;
      size_t i = 0;
      for (Node c : sub.children()) {
        // The first two children are tag and area by position and go to `build_expression` without
        // a look at their rule. From the third on the rule decides: an expression is the layer,
        // and modifiers may come before or after it.
        if (i == 0) {
          s.tag = build_expression(c);
        } else if (i == 1) {
          s.area = build_expression(c);
        } else if (c.rule() == Rule::expression) {
          s.layer = build_expression(c);
        } else if (c.rule() == Rule::boundary_modifier) {
          Node m = first_child(c);
          if (m.rule() == Rule::boundary_solid_mod) s.solid = true;
          if (m.rule() == Rule::boundary_enclosure_mod) s.enclosure = true;
        }
        ++i;
      }
      // Tag and area are always set in the result, while the layer may stay unset.
      if (!s.tag) s.tag = string_expr("");
      if (!s.area) s.area = number_expr(0);
      return s;
    }
    case Rule::boundary_delete_stmt: {
      OptExpr tag = first_expr(sub);
      return stmt::BoundaryDelete{tag ? tag : string_expr("")};
    }
    case Rule::boundary_clear_stmt:
      return build_boundary_clear_stmt(sub);
    default:
      unreachable("Unexpected boundary rule: ", sub.rule());
  }
}

// Optional parts make the meaning of an expression depend on how many there are, so the keywords
// are read first and the expressions are sorted out by count.
StatementKind build_emit_particle_stmt(Node n) {
  stmt::EmitParticle s;
  s.solid = has_word(n, "SOLID");
  const bool has_layer = has_word(n, "LAYER");
  std::vector<Node> children(n.children().begin(), n.children().end());
  ExprList e = collect_particle_expressions(children);
  if (Node p = n.find(Rule::behavior_params); p.valid()) s.params = collect_behavior_params(p.children());
  // The layer is the last expression and must be taken off before the count is tested. Five
  // operands plus a layer make six, which would otherwise be read as the form with separate
  // coordinates.
  if (has_layer && !e.empty()) {
    s.layer = e.back();
    e.pop_back();
  }
  size_t i = 0;
  // With six or more, the first two are joined into one coordinate: image, tag, pattern and
  // lifetime are then e[2] to e[5]. With fewer, e[0] is the whole position and the four follow
  // from e[1]. `i` marks the image, so the lines below serve both forms.
  if (e.size() >= 6) {
    s.position = make_expr(Expr::CoordLiteral{{e[0], e[1]}});
    i = 2;
  } else {
    s.position = number_at(e, 0, 0);
    i = 1;
  }
  s.image = string_at(e, i);
  s.tag = string_at(e, i + 1);
  s.pattern = string_at(e, i + 2);
  // A lifetime that is not written defaults to 60 ticks.
  s.ticks_to_live = number_at(e, i + 3, 60);
  return s;
}

// ----- loops -----

StatementKind build_for_mapdata_stmt(Node n) {
  stmt::ForMapData s;
  // Names are gathered first and handed out by order after the loop, because the loop variables
  // differ only in their position.
  std::vector<std::string> names;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::ident:
        names.push_back(upper(c.text()));
        break;
      case Rule::expression:
        s.range = build_expression(c);
        break;
      case Rule::for_mapdata_layer:
        // The layer's identifier sits inside its own node, so it is not counted among the loop
        // variables. It becomes a variable expression, and a number becomes a literal.
        for (Node l : c.children()) {
          if (l.rule() == Rule::ident)
            s.layer = make_expr(Expr::Variable{upper(l.text())});
          else if (l.rule() == Rule::number)
            s.layer = number_expr(parse_number(l.text()).value_or(0));
        }
        break;
      case Rule::block:
        s.body = build_block(c);
        break;
      default:
        break;
    }
  }
  if (!s.range) s.range = number_expr(0);
  // Variables are filled from the front: with two names only x and y are set, and the data and
  // tile variables keep their defaults. A fifth name would be ignored.
  if (names.size() > 0) s.x_variable = names[0];
  if (names.size() > 1) s.y_variable = names[1];
  if (names.size() > 2) s.data_variable = names[2];
  if (names.size() > 3) s.tile_variable = names[3];
  return s;
}

}  // namespace zv::syntax::ast_builder
