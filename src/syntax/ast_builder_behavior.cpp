// Builders of BEHAVIOR and PATTERN definitions and of behaviour commands and their values.
#include <set>

#include "syntax/ast_builder_words.h"
#include "syntax/graphics_statements.h"

namespace zv::syntax::ast_builder {

namespace {

// Wraps a literal in the same type that parsed values have, so a default and a written value can
// go into the same field.
VariantExpr fixed(double v) { return VariantExpr{VariantExpr::Fixed{number_expr(v)}}; }

// The k-th value (0-based), or the default.
VariantExpr value_or(std::vector<VariantExpr>& values, size_t k, double fallback) {
  // Moves the value out of the vector, so each index may be taken just once; a second read of the
  // same slot would see a moved-from value. The callers below use a different index for each
  // field.
  return k < values.size() ? std::move(values[k]) : fixed(fallback);
}
// For fields where "not written" must stay distinguishable from a default. The value is moved out
// here too.
std::optional<VariantExpr> value_opt(std::vector<VariantExpr>& values, size_t k) {
  if (k < values.size()) return std::move(values[k]);
  return std::nullopt;
}

bool has_child(Node n, Rule r) { return n.find(r).valid(); }

// Collects the image, the frame list, the event frames and the frame rate by rule, so their order
// in the source matters only within each list. The rate is 1 unless one is written.
BehaviorCommand build_animate(Node n) {
  OptExpr image = nullptr;
  std::vector<AnimateFrame> frames;
  ExprList events_on;
  VariantExpr framerate = fixed(1);
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        // Only the first direct expression is the image; later ones are passed over. Frame numbers
        // do not get here, since they are wrapped in their own item nodes.
        if (!image) image = build_expression(c);
        break;
      case Rule::animate_frame_item: {
        Node f = required_child(c, 0);
        if (f.rule() == Rule::expression) {
          frames.push_back(AnimateFrame{AnimateFrame::Single{build_expression(f)}});
        } else if (f.rule() == Rule::animate_frame_range) {
          // A range keeps its two bounds as expressions and is not expanded: bounds 3 and 7 give
          // one Range entry, not five frames. The bounds may be computed, so the number of frames
          // is not known while building.
          frames.push_back(AnimateFrame{AnimateFrame::Range{build_expression(required_child(f, 0)),
                                                            build_expression(required_child(f, 1))}});
        }
        break;
      }
      case Rule::eventson_clause:
        for (Node e : c.children())
          if (e.rule() == Rule::expression) events_on.push_back(build_expression(e));
        break;
      case Rule::variant_expression:
        framerate = build_variant_expression(c);
        break;
      default:
        break;
    }
  }
  if (!image) internal_error("internal error: animate_cmd without an image");
  return BehaviorCommand{
      BehaviorCommand::Animate{image, std::move(frames), std::move(events_on), std::move(framerate)}};
}

BehaviorCommand build_path(Node n) {
  BehaviorCommand::Path p;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::path_absolute_mod:
        p.absolute = true;
        break;
      case Rule::path_point_list:
        for (Node point : c.children()) {
          if (point.rule() != Rule::path_point) continue;
          ExprList e = collect_expressions(point.children());
          // A point needs two coordinates. One with fewer is left out of the list, and expressions
          // after the second are ignored.
          if (e.size() >= 2) p.points.push_back(ExprPair{e[0], e[1]});
        }
        break;
      case Rule::path_speed_mod:
        // Speed stays empty if the modifier is absent or holds no value.
        if (Node v = c.find(Rule::variant_expression); v.valid()) p.speed = build_variant_expression(v);
        break;
      case Rule::path_loop_mod:
        p.loop = true;
        break;
      case Rule::path_pingpong_mod:
        p.pingpong = true;
        break;
      default:
        break;
    }
  }
  return BehaviorCommand{std::move(p)};
}

// Distance, speed and decay all arrive as the same kind of child, so the first one is taken as the
// distance and the rest are told apart by the keyword standing before them. With values 80 and
// then SPEED 2, distance is 80, speed is 2 and decay stays empty.
BehaviorCommand build_orbit(Node n) {
  VariantExpr distance = fixed(50);
  std::optional<VariantExpr> speed, decay;
  bool clockwise = true;
  ExprList centre;
  bool have_distance = false;
  size_t index = 0;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        centre.push_back(build_expression(c));
        break;
      case Rule::orbit_direction_mod:
        // Clockwise is the default, and COUNTERCLOCKWISE is the one word that turns it off.
        clockwise = upper(c.text()) != "COUNTERCLOCKWISE";
        break;
      case Rule::variant_expression: {
        VariantExpr v = build_variant_expression(c);
        if (!have_distance) {
          distance = std::move(v);
          have_distance = true;
        } else {
          // `index` is the position of `c` among all children of `n`, which word_before needs to
          // find the keyword. A value after any other word is dropped.
          const std::string keyword = word_before(n, index);
          if (keyword == "SPEED")
            speed = std::move(v);
          else if (keyword == "DECAY")
            decay = std::move(v);
        }
        break;
      }
      default:
        break;
    }
    // Has to run for each child, including those the switch ignores. The `break`s above leave just
    // the switch; a `continue` in their place would skip this line and make later keyword lookups
    // look at the wrong child.
    ++index;
  }
  // A single expression together with the word SPRITE means orbiting a sprite. In other cases the
  // centre is a point whose missing coordinates are 0: one expression without SPRITE gives (x, 0),
  // and none gives (0, 0).
  OrbitCenter center =
      centre.size() == 1 && has_word(n, "SPRITE")
          ? OrbitCenter{OrbitCenter::Sprite{centre[0]}}
          : OrbitCenter{OrbitCenter::Point{number_at(centre, 0, 0), number_at(centre, 1, 0)}};
  return BehaviorCommand{BehaviorCommand::BOrbit{std::move(center), std::move(distance), std::move(speed),
                                                 clockwise, std::move(decay)}};
}

// The two amplitudes are taken by position, each defaulting to 10, while speed and decay are read
// from their own modifier nodes and stay empty unless written.
BehaviorCommand build_oscillate(Node n) {
  std::vector<VariantExpr> values = collect_variant_expressions(n.children());
  BehaviorCommand::BOscillate o{value_or(values, 0, 10), value_or(values, 1, 10), {}, {}, false};
  for (Node c : n.children()) {
    if (c.rule() == Rule::boscillate_speed_mod || c.rule() == Rule::boscillate_decay_mod) {
      Node v = c.find(Rule::variant_expression);
      if (!v.valid()) continue;
      (c.rule() == Rule::boscillate_speed_mod ? o.speed : o.decay) = build_variant_expression(v);
    } else if (c.rule() == Rule::persistent_mod) {
      o.persistent = true;
    }
  }
  return BehaviorCommand{std::move(o)};
}

// The meaning of the values depends on how many there are, because the start angle is optional but
// comes first. Three are from, to and duration; two are to and duration, with `from` left empty.
// For 90 and 30, `to` is 90 and the duration 30.
BehaviorCommand build_rotate(Node n) {
  std::vector<VariantExpr> values = collect_variant_expressions(n.children());
  // Until changed below, origin and `from` are empty, the target is 0 and the duration 60.
  BehaviorCommand::BRotate r{std::nullopt, std::nullopt, fixed(0), fixed(60), false};
  if (values.size() >= 3) {
    r.from = std::move(values[0]);
    r.to = std::move(values[1]);
    r.duration = std::move(values[2]);
  } else if (values.size() == 2) {
    r.to = std::move(values[0]);
    r.duration = std::move(values[1]);
  }
  for (Node c : n.children()) {
    if (c.rule() == Rule::origin_mod) {
      ExprList e = collect_expressions(c.children());
      // An origin modifier with fewer than two coordinates sets the point (0, 0). That differs
      // from no modifier at all, which leaves the origin empty.
      r.origin = e.size() >= 2 ? ExprPair{e[0], e[1]} : ExprPair{number_expr(0), number_expr(0)};
    } else if (c.rule() == Rule::behavior_loop_mod) {
      r.loop = true;
    }
  }
  return BehaviorCommand{std::move(r)};
}

// The up to three values are from, to and duration by position. None has a default: those not
// written stay empty, so a later stage can tell that they were left out.
BehaviorCommand build_shader_command(Node n) {
  BehaviorCommand::BShader s;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression)
      s.shader = build_expression(c);
    else if (c.rule() == Rule::ident)
      s.param = upper(c.text());
    else if (c.rule() == Rule::behavior_loop_mod)
      s.loop = true;
  }
  if (!s.shader) s.shader = string_expr("");
  std::vector<VariantExpr> values = collect_variant_expressions(n.children());
  s.from = value_opt(values, 0);
  s.to = value_opt(values, 1);
  s.duration = value_opt(values, 2);
  return BehaviorCommand{std::move(s)};
}

// Every VariantExpr field of a command, in the order the fields are written.
template <typename F>
void for_each_value(const BehaviorCommand& command, F&& f) {
  // Empty optional values are skipped, so `f` always gets a real value.
  auto opt = [&](const std::optional<VariantExpr>& v) {
    if (v) f(*v);
  };
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // The type is chosen at compile time, as the alternatives have different fields. Types
        // matching no branch, such as BImage and the flips, fall through without a call.
        if constexpr (std::is_same_v<T, BehaviorCommand::Animate>) {
          f(c.framerate);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BMove>) {
          f(c.x), f(c.y);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BVelocity>) {
          f(c.vx), f(c.vy);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BAcceleration>) {
          f(c.dx), f(c.dy);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::Path>) {
          // The points of a path are plain expressions and cannot hold a parameter, which leaves
          // the speed as the one value to visit.
          opt(c.speed);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BAlpha>) {
          f(c.from), f(c.to), f(c.duration);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BScale>) {
          f(c.from_x), f(c.from_y), f(c.to_x), f(c.to_y), f(c.duration);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BRotate>) {
          opt(c.from), f(c.to), f(c.duration);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BOrigin>) {
          f(c.x), f(c.y);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BFollow>) {
          f(c.distance), opt(c.speed);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BOrbit>) {
          f(c.distance), opt(c.speed), opt(c.decay);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BOscillate>) {
          f(c.amp_x), f(c.amp_y), opt(c.speed), opt(c.decay);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BShake>) {
          f(c.amplitude);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BBlink>) {
          f(c.rate);
        } else if constexpr (std::is_same_v<T, BehaviorCommand::BShader>) {
          opt(c.from), opt(c.to), opt(c.duration);
        }
      },
      command.node);
}

// Lists each parameter once, in order of first use across the commands, with the default written
// at that first use. If SPEED appears first with default 3 and later with 5, the result has one
// entry, SPEED with 3.
std::vector<BehaviorParamDefault> collect_param_defaults(const std::vector<BehaviorCommand>& commands) {
  std::vector<BehaviorParamDefault> out;
  std::set<std::string> seen;
  for (const auto& command : commands) {
    for_each_value(command, [&](const VariantExpr& v) {
      const auto* ref = std::get_if<VariantExpr::ParamRef>(&v.node);
      // insert().second is true just for a new name, so this test both records the name and
      // filters repeats. Fixed and variance values give a null `ref` and are passed over.
      if (ref && seen.insert(ref->name).second)
        out.push_back(BehaviorParamDefault{ref->name, ref->default_value});
    });
  }
  return out;
}

std::vector<BehaviorCommand> build_behavior_body(Node body) {
  return collect_behavior_commands(body.children());
}

// Builds one block of the form in which a single definition holds several named ones. The name is
// the first child.
BehaviorBlock build_behavior_named_block(Node n) {
  BehaviorBlock b;
  b.name = build_expression(required_child(n, 0));
  for (Node c : n.children())
    if (c.rule() == Rule::behavior_body) b.commands = build_behavior_body(c);
  // Must follow the loop, since the defaults are derived from the finished commands.
  b.param_defaults = collect_param_defaults(b.commands);
  return b;
}

}  // namespace

// Turns a value node into one of four forms: a plain expression, a base with a variance, a base
// with an integer variance, or a parameter with its default. A first child of another rule gives
// the constant 0.
VariantExpr build_variant_expression(Node n) {
  Node first = required_child(n, 0);
  if (first.rule() == Rule::expression) {
    ExprRef base = build_expression(first);
    Node mod = n.child(1);
    // The modifier is optional. Without it the base alone becomes a Fixed value; with it both
    // bounds are mandatory, and a missing one is an internal error.
    if (mod.valid() && (mod.rule() == Rule::variance_mod || mod.rule() == Rule::varianceint_mod)) {
      ExprRef low = build_expression(required_child(mod, 0));
      ExprRef high = build_expression(required_child(mod, 1));
      if (mod.rule() == Rule::variance_mod) return VariantExpr{VariantExpr::Variance{base, low, high}};
      // NONZERO is looked up for the integer form only; the other variance has no such flag.
      return VariantExpr{VariantExpr::VarianceInt{base, low, high, has_word(mod, "NONZERO")}};
    }
    return VariantExpr{VariantExpr::Fixed{base}};
  }
  if (first.rule() == Rule::param_ref) {
    Node name = required_child(first, 0);
    // The upper-case name is what lets collect_param_defaults see `speed` and `Speed` as one
    // parameter. The default expression is mandatory.
    return VariantExpr{VariantExpr::ParamRef{upper(name.text()), build_expression(required_child(first, 1))}};
  }
  return fixed(0);
}

// Maps one command node to its BehaviorCommand. Simple commands are filled here from their values
// by position, with a default for each position not written; those with keywords or nested clauses
// go to the helpers above. A rule that is no behaviour command gives nullopt.
std::optional<BehaviorCommand> build_behavior_command(Node n) {
  using BC = BehaviorCommand;
  // Builds a fresh vector on each call. The cases below store it in `v` before use, because
  // value_or and value_opt move elements out of it.
  auto values = [&] { return collect_variant_expressions(n.children()); };
  switch (n.rule()) {
    case Rule::animate_cmd:
      return build_animate(n);
    case Rule::bmove_cmd: {
      auto v = values();
      return BC{BC::BMove{has_child(n, Rule::absolutex_mod), has_child(n, Rule::absolutey_mod),
                          value_or(v, 0, 0), value_or(v, 1, 0)}};
    }
    case Rule::bvelocity_cmd: {
      auto v = values();
      return BC{BC::BVelocity{value_or(v, 0, 0), value_or(v, 1, 0)}};
    }
    case Rule::bacceleration_cmd: {
      auto v = values();
      return BC{BC::BAcceleration{value_or(v, 0, 0), value_or(v, 1, 0)}};
    }
    case Rule::path_cmd:
      return build_path(n);
    // The defaults go from 1 to 0 over 60. If only 0.5 is written, it becomes the start, and the
    // end and duration stay 0 and 60.
    case Rule::balpha_cmd: {
      auto v = values();
      return BC{BC::BAlpha{value_or(v, 0, 1), value_or(v, 1, 0), value_or(v, 2, 60),
                           has_child(n, Rule::behavior_loop_mod)}};
    }
    case Rule::bscale_cmd: {
      auto v = values();
      // The order is from x, from y, to x, to y, duration. Written values 2 and 3 therefore set
      // the starting scale, while the target stays at 1, 1 and the duration at 60.
      return BC{BC::BScale{value_or(v, 0, 1), value_or(v, 1, 1), value_or(v, 2, 1), value_or(v, 3, 1),
                           value_or(v, 4, 60), has_child(n, Rule::behavior_loop_mod)}};
    }
    case Rule::brotate_cmd:
      return build_rotate(n);
    case Rule::borigin_cmd: {
      auto v = values();
      return BC{BC::BOrigin{value_or(v, 0, 0), value_or(v, 1, 0)}};
    }
    case Rule::bflipx_cmd:
      // The flip is on when the word ON occurs in the command and off in any other case.
      return BC{BC::BFlipX{has_word(n, "ON")}};
    case Rule::bflipy_cmd:
      return BC{BC::BFlipY{has_word(n, "ON")}};
    case Rule::bfollow_cmd: {
      // The target is a plain expression and the distance and speed are variant values, so the two
      // lookups do not disturb each other. A missing target becomes 0 and a missing distance 50,
      // but a missing speed stays empty.
      OptExpr target = first_expr(n);
      auto v = values();
      return BC{BC::BFollow{target ? target : number_expr(0), value_or(v, 0, 50), value_opt(v, 1)}};
    }
    case Rule::borbit_cmd:
      return build_orbit(n);
    case Rule::boscillate_cmd:
      return build_oscillate(n);
    case Rule::bshake_cmd: {
      auto v = values();
      return BC{BC::BShake{value_or(v, 0, 5)}};
    }
    case Rule::bblink_cmd: {
      auto v = values();
      return BC{BC::BBlink{value_or(v, 0, 10)}};
    }
    case Rule::bimage_cmd: {
      ExprList e = collect_expressions(n.children());
      return BC{BC::BImage{string_at(e, 0), opt_at(e, 1)}};
    }
    case Rule::bshader_cmd:
      return build_shader_command(n);
    default:
      return std::nullopt;
  }
}

// Accepts two forms, recognised by the first child. An expression is the name of a single
// behaviour and gives one block; a named block means a list, of which each gives its own. Either
// way the result is a vector, so later stages need not know which form was written.
StatementKind build_behavior_def(Node n) {
  stmt::BehaviorDef def;
  Node first = required_child(n, 0);
  if (first.rule() == Rule::expression) {
    BehaviorBlock b;
    b.name = build_expression(first);
    for (Node c : n.children()) {
      // Includes are read in the single form, where they may accompany the name.
      if (c.rule() == Rule::includes_clause)
        b.includes = collect_expressions(c.children());
      else if (c.rule() == Rule::behavior_body)
        b.commands = build_behavior_body(c);
    }
    b.param_defaults = collect_param_defaults(b.commands);
    def.blocks.push_back(std::move(b));
  } else if (first.rule() == Rule::behavior_named_block) {
    for (Node c : n.children())
      if (c.rule() == Rule::behavior_named_block) def.blocks.push_back(build_behavior_named_block(c));
  }
  return def;
}

// ----- patterns -----

namespace {

// Returns at the first child that is a behaviour step or a command step, so one node gives at most
// one step. If neither is found the result is empty and build_pattern_def leaves the step out.
std::optional<PatternStep> build_pattern_step(Node n) {
  for (Node c : n.children()) {
    if (c.rule() == Rule::pattern_behavior_step) {
      PatternStep::Behavior b;
      for (Node p : c.children()) {
        if (p.rule() == Rule::expression)
          b.behavior = build_expression(p);
        else if (p.rule() == Rule::pattern_duration_clause)
          b.mode = PatternStepMode{PatternStepModeKind::Duration, first_expr(p)};
        else if (p.rule() == Rule::pattern_when_clause)
          b.mode = PatternStepMode{PatternStepModeKind::When, first_expr(p)};
      }
      // Drops a mode whose clause had no expression, so that a mode which is present always has a
      // value. This has to wait until the clauses have been read.
      if (b.mode && !b.mode->value) b.mode.reset();
      if (!b.behavior) b.behavior = string_expr("");
      return PatternStep{std::move(b)};
    }
    if (c.rule() == Rule::pattern_command_step) {
      // The action and its condition go to separate fields, so a WHEN clause may stand beside any
      // action. Show, Hide, Disable, Solid and Ghost carry a null operand; the others take the
      // first expression of their node.
      PatternStep::Command s;
      for (Node p : c.children()) {
        switch (p.rule()) {
          case Rule::pattern_show_cmd:
            s.action = PatternAction{PatternActionKind::Show, nullptr};
            break;
          case Rule::pattern_hide_cmd:
            s.action = PatternAction{PatternActionKind::Hide, nullptr};
            break;
          case Rule::pattern_disable_cmd:
            s.action = PatternAction{PatternActionKind::Disable, nullptr};
            break;
          case Rule::pattern_solid_cmd:
            s.action = PatternAction{PatternActionKind::Solid, nullptr};
            break;
          case Rule::pattern_ghost_cmd:
            s.action = PatternAction{PatternActionKind::Ghost, nullptr};
            break;
          case Rule::pattern_fade_cmd:
            s.action = PatternAction{PatternActionKind::Fade, first_expr(p)};
            break;
          case Rule::pattern_retag_cmd:
            s.action = PatternAction{PatternActionKind::Retag, first_expr(p)};
            break;
          case Rule::pattern_gotopattern_cmd:
            s.action = PatternAction{PatternActionKind::GotoPattern, first_expr(p)};
            break;
          case Rule::pattern_bevent_cmd:
            s.action = PatternAction{PatternActionKind::BEvent, first_expr(p)};
            break;
          case Rule::pattern_when_clause:
            s.when_condition = first_expr(p);
            break;
          default:
            break;
        }
      }
      return PatternStep{std::move(s)};
    }
  }
  return std::nullopt;
}

}  // namespace

// Steps are kept in source order. The loop flag may appear anywhere among the children, as it is
// found by its rule.
StatementKind build_pattern_def(Node n) {
  stmt::PatternDef def;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        def.name = build_expression(c);
        break;
      case Rule::includes_clause:
        def.includes = collect_expressions(c.children());
        break;
      case Rule::pattern_loop_mod:
        def.is_loop = true;
        break;
      case Rule::pattern_body:
        for (Node s : c.children())
          if (s.rule() == Rule::pattern_step)
            if (auto step = build_pattern_step(s)) def.steps.push_back(std::move(*step));
        break;
      default:
        break;
    }
  }
  // Ensures that the name is never null, even if the tree has no name expression.
  if (!def.name) def.name = string_expr("");
  return def;
}

}  // namespace zv::syntax::ast_builder
