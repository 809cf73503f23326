// The sprite statements against a fake engine: the commands they send and their order, what they leave
// in the sprite world, and their errors.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fake_engine.h"
#include "interpreter/net_state.h"
#include "interpreter/pattern.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements::bus_testing {
namespace {

using Names = std::vector<std::string>;

// Keeps hold of the last run's shared records, so a test can compare the commands sent with the
// state left in the world.
class SpriteStatements : public EngineProgramTest {
 protected:
  // Runs `source`; the run's shared records (the sprite world among them) stay readable afterwards.
  ProgramRun run_keeping(const std::string& source, const std::function<void(interpreter::Interpreter&)>& setup = {}) {
    // The hook gets the interpreter before the program starts, so setup can place sprites or a
    // network state for the program to meet. Each call replaces shared_, which means world() shows
    // the latest run only.
    return run(source, {}, [&](interpreter::Interpreter& in) {
      shared_ = in.shared_handle();
      if (setup) setup(in);
    });
  }
  // Valid only after run_keeping; before the first run shared_ is null, and a plain run() does not
  // update it.
  sprites::BehaviorWorld& world() { return *shared_->world; }

  // Shared ownership keeps the world and the patterns alive after the interpreter of the run is
  // gone.
  std::shared_ptr<interpreter::RunShared> shared_;
};

// One line per SetSprite, every field; absent optionals show as "-".
std::string sprite_text(const GfxCommand::SetSprite& s) {
  std::ostringstream o;
  // Prints any optional whose value the stream can write; pairs and the layer need their own code
  // below.
  auto opt = [&](const auto& v) {
    if (v)
      o << *v;
    else
      o << '-';
  };
  auto pair = [&](const std::optional<gfx::PairF>& p) {
    if (p)
      o << p->first << ',' << p->second;
    else
      o << '-';
  };
  o << "id=" << s.id << " at=" << s.x << ',' << s.y << " tex=" << s.texture << " frame=";
  opt(s.frame);
  o << " alpha=";
  opt(s.alpha);
  o << " scale=";
  pair(s.scale);
  o << " rot=";
  opt(s.rotate);
  // The two flips print side by side as digits: "10" is flipped in x only, "01" in y only.
  o << " flip=" << s.flip_x << s.flip_y << " layer=";
  // The layer is a byte, which a stream would write as a character; the conversion to int prints
  // it as a number.
  if (s.layer)
    o << int{*s.layer};
  else
    o << '-';
  o << " z=";
  opt(s.z_order);
  o << " vis=" << s.visible << " solid=" << s.solid << " to=";
  pair(s.scale_to);
  o << " origin=";
  pair(s.rotate_origin);
  o << " bbox=";
  if (s.bbox)
    o << s.bbox->x1 << ',' << s.bbox->y1 << ',' << s.bbox->x2 << ',' << s.bbox->y2;
  else
    o << '-';
  return o.str();
}

// The command names from the first command of kind T on.
template <typename T>
Names names_from(const std::vector<GfxCommand>& traffic) {
  // When no command of kind T was sent, i reaches the end and the result is empty.
  std::size_t i = 0;
  while (i < traffic.size() && !traffic[i].is<T>()) ++i;
  Names out;
  // Window creation is left out, so the expected lists hold only what the statements themselves
  // cause.
  for (std::size_t k = i; k < traffic.size(); ++k)
    if (!traffic[k].is<GfxCommand::CreateWindow>()) out.push_back(gfx::command_name(traffic[k]));
  return out;
}

TEST_F(SpriteStatements, SetSpriteSendsANewSpriteHiddenAndConvertsItsOperands) {
  // 65537 wraps to sprite 1 and LAYER 260 to 4. The text "10" counts as 0 for x. Frames are
  // written from 1 and sent from 0, so 3 becomes 2, and both 1 and 0 become 0. SCALETO(64, 32)
  // replaces SCALE(2, 3) with 64 / 32 = 2 and 32 / 32 = 1.
  auto r = run_keeping(
      "SET SPRITE 1, 10.5, 20, \"hero\"\n"
      "SHOW SPRITE 1\n"
      "SET SPRITE 65537, \"10\", 20, \"hero\", 3 LAYER 260 SCALE(2, 3) ROTATE(45, 8, 8) FLIPY ZORDER -5 "
      "BBOX(1, 2, 3, 4) SCALETO(64, 32) MAXVELOCITY(3, 4) TAG \"boss\"\n"
      "BEGIN FRAME\n"
      "SET SPRITE 2, 0, 0, \"x\", 1 ALPHA(0.25) SOLID\n"
      "END FRAME\n"
      "SET SPRITE 2, 0, 0, \"x\", 0\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto sets = only<GfxCommand::SetSprite>(r.traffic);
  ASSERT_EQ(sets.size(), 4u);
  // A new sprite starts hidden, and operands that were not written stay absent instead of being
  // filled with defaults. The second command has vis=1 because SHOW SPRITE came between: setting a
  // sprite again keeps its visibility.
  EXPECT_EQ(sprite_text(sets[0]),
            "id=1 at=10.5,20 tex=hero frame=- alpha=- scale=- rot=- flip=00 layer=- z=- vis=0 solid=0 to=- "
            "origin=- bbox=-");
  EXPECT_EQ(sprite_text(sets[1]),
            "id=1 at=0,20 tex=hero frame=2 alpha=- scale=2,1 rot=45 flip=01 layer=4 z=-5 vis=1 solid=0 "
            "to=64,32 origin=8,8 bbox=1,2,3,4");  // SCALETO's scale, of the 32 x 32 the world assumes
  EXPECT_EQ(sprite_text(sets[2]),
            "id=2 at=0,0 tex=x frame=0 alpha=0.25 scale=- rot=- flip=00 layer=- z=- vis=0 solid=1 to=- "
            "origin=- bbox=-");
  // The main form never clears the solid flag in the world, and the command carries solid false.
  EXPECT_EQ(sprite_text(sets[3]),
            "id=2 at=0,0 tex=x frame=0 alpha=- scale=- rot=- flip=00 layer=- z=- vis=0 solid=0 to=- "
            "origin=- bbox=-");
  // Inside BEGIN FRAME ... END FRAME the statement adds no frame of its own.
  EXPECT_EQ(names_from<GfxCommand::SetSprite>(r.traffic),
            (Names{"SetSprite", "EndFrame", "BeginFrame", "ShowSprite", "EndFrame", "BeginFrame", "SetSprite",
                   "EndFrame", "BeginFrame", "SetSprite", "EndFrame", "BeginFrame", "SetSprite", "EndFrame"}));

  // The world must hold the converted values, not the written ones: layer 4 and frame 2, as in the
  // command.
  auto one = world().sprite_state(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->layer, 4);
  EXPECT_EQ(one->tag, "boss");
  EXPECT_FALSE(one->flip_x);
  EXPECT_TRUE(one->flip_y);
  // The maximum velocity is not part of the command's text above, so the world is the place to
  // check it.
  EXPECT_EQ(one->max_velocity_x, std::optional<double>(3.0));
  EXPECT_EQ(one->frame, std::optional<std::uint32_t>(2));
  EXPECT_TRUE(world().sprite_state(2)->solid);
}

TEST_F(SpriteStatements, TheModifierFormStartsFromTheSpritesOwnLook) {
  // Gives the sprite a value for most of its look, so that a modifier which loses one of them
  // shows up in the second command.
  const std::string base =
      "SET SPRITE 1, 5, 6, \"hero\", 3 SCALE(2, 3) ROTATE(45) FLIPX LAYER 3 SOLID\nSHOW SPRITE 1\n";
  struct Case {
    std::string statement, expected;
  };
  // Each modifier form sends the whole sprite again, not just the change. Naming one flip replaces
  // both, so FLIPY turns the base's FLIPX off, while a statement without a flip keeps it. In the
  // last case 300 wraps to layer 44 and SCALETO(9, 9) gives 9 / 32 = 0.28125.
  for (const auto& c : std::vector<Case>{
           {"SET SPRITE 1, ALPHA(0.5)",
            "id=1 at=5,6 tex=hero frame=2 alpha=0.5 scale=2,3 rot=45 flip=10 layer=3 z=- vis=1 solid=1 to=- "
            "origin=- bbox=-"},
           // ALPHA applies after RESET; RESET puts scale, rotation and flips back.
           {"SET SPRITE 1, ALPHA(0.3) RESET",
            "id=1 at=5,6 tex=hero frame=2 alpha=0.3 scale=1,1 rot=0 flip=00 layer=3 z=- vis=1 solid=1 to=- "
            "origin=- bbox=-"},
           {"SET SPRITE 1, FLIPY",
            "id=1 at=5,6 tex=hero frame=2 alpha=1 scale=2,3 rot=45 flip=01 layer=3 z=- vis=1 solid=1 to=- "
            "origin=- bbox=-"},
           {"SET SPRITE 65537, LAYER 300 LOCATION(7.5, 8) ZORDER 2 ROTATE(10, 1, 2) SCALETO(9, 9) "
            "BBOX(0, 0, 4, 4)",
            "id=1 at=7.5,8 tex=hero frame=2 alpha=1 scale=0.28125,0.28125 rot=10 flip=10 layer=44 z=2 vis=1 "
            "solid=1 to=9,9 origin=1,2 bbox=0,0,4,4"},
       }) {
    // Every case is a fresh run from the same base, so no case sees the changes of another.
    auto r = run_keeping(base + c.statement + "\n");
    ASSERT_TRUE(r.errors.empty()) << c.statement << ": " << r.errors[0].message;
    auto sets = only<GfxCommand::SetSprite>(r.traffic);
    // The first command comes from the base program, the second from the statement under test.
    ASSERT_EQ(sets.size(), 2u) << c.statement;
    EXPECT_EQ(sprite_text(sets[1]), c.expected) << c.statement;
    // The world holds what the command shows.
    auto s = world().sprite_state(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->layer, *sets[1].layer) << c.statement;
    EXPECT_EQ(s->flip_x, sets[1].flip_x) << c.statement;
    EXPECT_EQ(s->flip_y, sets[1].flip_y) << c.statement;
    // The world keeps doubles and the commands floats. A value such as 0.3 differs between the
    // two, so the world's value is narrowed before it is compared.
    EXPECT_FLOAT_EQ(static_cast<float>(s->alpha), *sets[1].alpha) << c.statement;
    EXPECT_FLOAT_EQ(static_cast<float>(s->x), sets[1].x) << c.statement;
    EXPECT_FLOAT_EQ(static_cast<float>(s->scale_x), sets[1].scale->first) << c.statement;
    EXPECT_FLOAT_EQ(static_cast<float>(s->scale_y), sets[1].scale->second) << c.statement;
  }
}

TEST_F(SpriteStatements, ModifiersAndResetOfAMissingSpriteAreErrors) {
  struct Case {
    std::string statement, keyword, message, hint;
  };
  // 65541 wraps to 5, and the message names the wrapped id. The escapes in the messages are the
  // UTF-8 bytes of a long dash.
  for (const auto& c : std::vector<Case>{
           {"SET SPRITE 65541, ALPHA(0.5)", "SET SPRITE",
            "Sprite 5 doesn't exist yet \xE2\x80\x94 you can't modify it with just modifiers",
            "Use `SET SPRITE id, x, y, \"image\"` first to create the sprite, then modify it"},
           {"SPRITE 9 RESET", "SPRITE RESET",
            "Sprite 9 doesn't exist yet \xE2\x80\x94 you can't reset a sprite that hasn't been created",
            "Use `SET SPRITE` to create the sprite first"},
       }) {
    // The error must end the program: neither a sprite command nor the PRINT may reach the engine.
    auto r = run(c.statement + "\nPRINT \"after\"\n");
    ASSERT_EQ(r.errors.size(), 1u) << c.statement;
    EXPECT_EQ(r.errors[0].keyword, c.keyword);
    EXPECT_EQ(r.errors[0].message, c.message);
    EXPECT_EQ(r.errors[0].hint, c.hint);
    EXPECT_TRUE(only<GfxCommand::SetSprite>(r.traffic).empty()) << c.statement;
    EXPECT_TRUE(only<GfxCommand::Print>(r.traffic).empty()) << c.statement;
  }
}

// The engine's copy of one sprite as the commands sent so far leave it (what a command leaves out keeps
// the value it had, starting from a new sprite's defaults).
struct EngineSprite {
  float x = 0, y = 0;
  std::string texture;
  std::optional<std::uint32_t> frame;
  // These defaults matter for the comparison with the world: a first SetSprite without alpha,
  // scale or rotation leaves them as they are here.
  float alpha = 1, rotation = 0;
  gfx::PairF scale{1, 1};
  bool flip_x = false, flip_y = false, visible = false;
  std::uint8_t layer = 0;
};

// Replays the commands in order. Kinds that are not handled are ignored, EnableSprite among them,
// so a sprite that is enabled again must come back through one of the handled commands or be
// absent from the world as well.
std::map<std::uint16_t, EngineSprite> engine_copy(const std::vector<GfxCommand>& traffic) {
  std::map<std::uint16_t, EngineSprite> out;
  for (const auto& c : traffic) {
    if (const auto* s = c.get<GfxCommand::SetSprite>()) {
      // Indexing creates the entry with its defaults when the id is new.
      EngineSprite& e = out[s->id];
      e.x = s->x;
      e.y = s->y;
      e.texture = s->texture;
      // Frame is copied even when it is absent, so SetSprite without a frame clears the old one;
      // alpha, scale, rotation and layer fall back to their previous values instead.
      e.frame = s->frame;
      e.alpha = s->alpha.value_or(e.alpha);
      e.scale = s->scale.value_or(e.scale);
      e.rotation = s->rotate.value_or(e.rotation);
      e.flip_x = s->flip_x;
      e.flip_y = s->flip_y;
      e.layer = s->layer.value_or(e.layer);
      e.visible = s->visible;
    } else if (const auto* m = c.get<GfxCommand::MoveSprite>()) {
      // Moving an id the copy does not know creates an entry, so a command sent for a sprite the
      // world lacks appears as a difference.
      out[m->id].x = m->x;
      out[m->id].y = m->y;
    } else if (const auto* show = c.get<GfxCommand::ShowSprite>()) {
      out[show->id].visible = true;
    } else if (const auto* hide = c.get<GfxCommand::HideSprite>()) {
      out[hide->id].visible = false;
    } else if (const auto* a = c.get<GfxCommand::SetSpriteAlpha>()) {
      out[a->id].alpha = a->alpha;
    } else if (const auto* d = c.get<GfxCommand::DisableSprite>()) {
      // A disabled sprite disappears from the copy, look included. If it returns, it starts again
      // from the defaults.
      out.erase(d->id);
    } else if (const auto* u = c.get<GfxCommand::SpriteStateUpdate>()) {
      // An update carries a position for each sprite and leaves the rest optional.
      for (const auto& entry : u->updates) {
        EngineSprite& e = out[entry.id];
        e.x = entry.x;
        e.y = entry.y;
        e.alpha = entry.alpha.value_or(e.alpha);
        e.scale = entry.scale.value_or(e.scale);
        e.rotation = entry.rotation.value_or(e.rotation);
        e.flip_x = entry.flip_x.value_or(e.flip_x);
        e.flip_y = entry.flip_y.value_or(e.flip_y);
        e.visible = entry.visible.value_or(e.visible);
        // Unlike in SetSprite, an absent frame here means that the frame did not change.
        if (entry.frame) e.frame = entry.frame;
        if (entry.texture) e.texture = *entry.texture;
      }
    }
  }
  return out;
}

// After every statement of each program (run again up to it), the sprite world and the engine's copy
// built from the commands sent hold the same sprites with the same look: a statement that changed one
// and not the other shows here.
TEST_F(SpriteStatements, AfterEachStatementTheWorldAndTheEnginesCopyAgree) {
  // The first program takes one sprite through its whole life, including enabling it after DISABLE
  // and enabling an id that was never set. The second frees a layer that holds both a sprite and a
  // particle, then uses the id again. The third ends a scene that created a sprite.
  const std::vector<std::vector<std::string>> programs{
      {"SET SPRITE 1, 10.5, 20, \"hero\", 3 ALPHA(0.5) SCALE(2, 3) ROTATE(45, 8, 8) FLIPX LAYER 260",
       "SHOW SPRITE 1", "MOVE SPRITE 1, 30, 40.25", "HIDE SPRITE 1", "SHOW SPRITE 1",
       "SET SPRITE 1, LOCATION(5, 6) ALPHA(0.75) SCALE(4, 5) ROTATE(10, 1, 2) FLIPY LAYER 7 SOLID",
       "SET SPRITE 1, ALPHA(0.25) RESET", "SET SPRITE 1, 1, 2, \"hero2\", 2 ROTATE(90) FLIPY",
       "SET SPRITE 1, ROTATE(30) FLIPX", "SET SPRITE 1, 3, 4, \"hero\"", "SET SPRITE 1, SCALETO(64, 16)",
       "SET SPRITE 1, 3, 4, \"hero\" SCALETO(16, 64) FLIPX", "SPRITE 1 RESET", "DISABLE SPRITE 1",
       "ENABLE SPRITE 1", "HIDE SPRITE 1", "DISABLE SPRITE 1", "ENABLE SPRITE 1", "ENABLE SPRITE 9"},
      {"SET SPRITE 2, 0, 0, \"a\" LAYER 2", "SET SPRITE 3, 5, 5, \"b\" LAYER 3", "SHOW SPRITE 2",
       "EMITPARTICLE (7, 8), \"spark\", \"fx\", \"\", 30 LAYER 2", "FREE LAYER 2", "SET SPRITE 2, 1, 1, \"a\""},
      {"BEGIN SCENE \"level\"", "SET SPRITE 4, 1, 1, \"a\"", "SHOW SPRITE 4", "END SCENE",
       "SET SPRITE 5, 2, 2, \"b\""},
  };
  for (const auto& program : programs) {
    std::string source;
    bool in_scene = false;
    for (const std::string& line : program) {
      source += line + "\n";
      if (line.starts_with("BEGIN SCENE")) in_scene = true;
      if (line == "END SCENE") in_scene = false;
      if (in_scene) continue;  // the block is not whole yet
      // The source grows by one line each time and runs from the start, so a mismatch is reported
      // with the statement that first caused it.
      auto r = run_keeping(source);
      ASSERT_TRUE(r.errors.empty()) << line << ": " << r.errors[0].message;
      const auto engine = engine_copy(r.traffic);
      // The range reaches past the ordinary ids to 2000, because emitted particles get ids from
      // 1000 up.
      for (std::uint16_t id = 0; id < 2001; ++id) {
        const auto w = world().sprite_state(id);
        const auto e = engine.find(id);
        // Checks both directions: a sprite that only the engine has is as wrong as one that only
        // the world has. Being fatal, it also guards the use of e below.
        ASSERT_EQ(w.has_value(), e != engine.end()) << line << ": sprite " << id;
        // Both sides lack the sprite here, so there is nothing to compare and e must not be
        // dereferenced.
        if (!w) continue;
        const EngineSprite& copy = e->second;
        SCOPED_TRACE(line + ": sprite " + std::to_string(id));
        EXPECT_FLOAT_EQ(static_cast<float>(w->x), copy.x);
        EXPECT_FLOAT_EQ(static_cast<float>(w->y), copy.y);
        EXPECT_EQ(w->image.str(), copy.texture);
        EXPECT_EQ(w->frame.value_or(0), copy.frame.value_or(0));  // no frame is the first
        EXPECT_FLOAT_EQ(static_cast<float>(w->alpha), copy.alpha);
        EXPECT_FLOAT_EQ(static_cast<float>(w->scale_x), copy.scale.first);
        EXPECT_FLOAT_EQ(static_cast<float>(w->scale_y), copy.scale.second);
        EXPECT_FLOAT_EQ(static_cast<float>(w->rotation), copy.rotation);
        EXPECT_EQ(w->flip_x, copy.flip_x);
        EXPECT_EQ(w->flip_y, copy.flip_y);
        EXPECT_EQ(w->layer, copy.layer);
        EXPECT_EQ(w->visible, copy.visible);
      }
    }
  }
}

// A sprite carrying a behaviour that has applied a shader: taking the behaviour off tells the engine the
// sprite's state and then removes the shader.
TEST_F(SpriteStatements, RemovingAShaderBehaviourTellsTheEngineBeforeAnythingElse) {
  // Builds the sprite by calling the world directly, which stands in for a game where the
  // behaviour has been running. Its look is set away from the defaults, so a later reset has
  // something to put back.
  auto prepare = [](interpreter::Interpreter& in) {
    auto& w = in.world();
    sprites::BehaviorAction::Shader glow;
    glow.shader = "glow";
    glow.param = sprites::SharedText("AMOUNT");
    // The behaviour has to be defined before add_behavior can find it by name.
    w.define_behavior("Glow", {sprites::BehaviorAction(glow)}, {});
    w.create_sprite(1, 4, 5, "hero", std::nullopt);
    w.set_alpha(1, 0.5);
    w.set_scale(1, 2, 2);
    w.set_rotation(1, 30);
    w.set_flip(1, true, true);
    ASSERT_TRUE(w.add_behavior(1, "Glow", {}));
    (void)w.step();  // the behaviour applies its shader
  };
  struct Case {
    std::string statement;
    Names expected;
  };
  // The first three statements end after the shader is removed. RESET then also sends the whole
  // sprite inside a frame of its own.
  for (const auto& c : std::vector<Case>{
           {"SET SPRITE 1 BEHAVIOR DELETE \"Glow\"", {"SpriteStateUpdate", "SetSpriteShader"}},
           {"SET SPRITE 1 BEHAVIOR NONE", {"SpriteStateUpdate", "SetSpriteShader"}},
           {"SET SPRITE 1 PATTERN DELETE", {"SpriteStateUpdate", "SetSpriteShader"}},
           {"SPRITE 1 RESET", {"SpriteStateUpdate", "SetSpriteShader", "BeginFrame", "SetSprite", "EndFrame"}},
       }) {
    auto r = run_keeping(c.statement + "\n", prepare);
    ASSERT_TRUE(r.errors.empty()) << c.statement << ": " << r.errors[0].message;
    // The list runs from the first state update to the end of the traffic, so an extra command
    // after it or a swapped order fails.
    EXPECT_EQ(names_from<GfxCommand::SpriteStateUpdate>(r.traffic), c.expected) << c.statement;
    auto updates = only<GfxCommand::SpriteStateUpdate>(r.traffic);
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].updates.size(), 1u);
    EXPECT_EQ(updates[0].updates[0].id, 1);
    auto shaders = only<GfxCommand::SetSpriteShader>(r.traffic);
    ASSERT_EQ(shaders.size(), 1u);
    EXPECT_EQ(shaders[0].id, 1);
    // A SetSpriteShader without a name is the removal.
    EXPECT_FALSE(shaders[0].shader) << c.statement;
    EXPECT_TRUE(world().behavior_names(1).empty()) << c.statement;
  }
  // SPRITE RESET keeps alpha and scale and puts rotation and flips back.
  auto r = run_keeping("SPRITE 1 RESET\n", prepare);
  // This differs from the RESET modifier of SET SPRITE, which also puts the scale back to 1,1.
  auto sets = only<GfxCommand::SetSprite>(r.traffic);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sprite_text(sets[0]),
            "id=1 at=4,5 tex=hero frame=- alpha=0.5 scale=2,2 rot=0 flip=00 layer=0 z=- vis=0 solid=0 to=- "
            "origin=- bbox=-");
  // The setup had turned the sprite by 30, so the reset has to reach the world as well as the
  // command.
  EXPECT_EQ(world().sprite_state(1)->rotation, 0.0);
}

TEST_F(SpriteStatements, EmitParticleShowsANewSpriteUnlessEveryIdIsTaken) {
  // LAYER 258 wraps to 2. Unlike SET SPRITE, the statement makes a visible sprite in one command,
  // with no ShowSprite after it.
  auto r = run_keeping("EMITPARTICLE (5.5, 6), \"spark\", \"fx\", \"\", 30 SOLID LAYER 258\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(names_from<GfxCommand::BeginFrame>(r.traffic), (Names{"BeginFrame", "SetSprite", "EndFrame"}));
  auto sets = only<GfxCommand::SetSprite>(r.traffic);
  ASSERT_EQ(sets.size(), 1u);
  // The first particle gets id 1000, and its whole look is written out: alpha, scale, rotation and
  // frame 0 are sent although the program gave none of them.
  EXPECT_EQ(sprite_text(sets[0]),
            "id=1000 at=5.5,6 tex=spark frame=0 alpha=1 scale=1,1 rot=0 flip=00 layer=2 z=- vis=1 solid=1 to=- "
            "origin=- bbox=-");
  EXPECT_EQ(world().sprite_state(1000)->tag, "fx");

  // The setup emits 1001 particles, i from 0 to 1000, which uses up the ids. The program's own
  // particle is then dropped without an error, and the PRINT after it still runs.
  auto full = run("EMITPARTICLE (1, 1), \"spark\", \"fx\", \"p\", 30\nPRINT \"after\"\n", {},
                  [](interpreter::Interpreter& in) {
                    for (int i = 0; i <= 1000; ++i)
                      ASSERT_TRUE(in.world().emit_particles(0, 0, "x", "", 100, false, 0));
                  });
  EXPECT_TRUE(full.errors.empty());
  EXPECT_TRUE(only<GfxCommand::SetSprite>(full.traffic).empty());
  EXPECT_EQ(only<GfxCommand::Print>(full.traffic).size(), 1u);
}

// In a networked game a sprite of another player is refused before anything after its id is evaluated.
TEST_F(SpriteStatements, ASpriteOfAnotherPlayerIsRefusedBeforeItsOperands) {
  // F prints when it is called, so a Print command in the traffic proves that an operand was
  // evaluated.
  const std::string define_f = "FUNCTION F()\n  PRINT \"evaluated\"\n  F = 1\nEND FUNCTION\n";
  struct Case {
    std::string statement, keyword;
  };
  // 65543 wraps to 7, so ownership is checked on the wrapped id; otherwise a large number would
  // get past it.
  for (const auto& c : std::vector<Case>{
           {"SET SPRITE 7, F(), 0, \"a\"", "SET SPRITE"},
           {"SET SPRITE 7, ALPHA(F())", "SET SPRITE"},
           {"MOVE SPRITE 65543, F(), 0", "MOVE SPRITE"},
           {"HIDE SPRITE 7", "HIDE SPRITE"},
           {"SHOW SPRITE 7", "SHOW SPRITE"},
           {"ENABLE SPRITE 7", "ENABLE SPRITE"},
           {"DISABLE SPRITE 7", "DISABLE SPRITE"},
           {"SPRITE 7 RESET", "SPRITE RESET"},
           {"SET SPRITE 7 TAG F()", "SET SPRITE TAG"},
           {"SET SPRITE 7 META \"k\", F()", "SET SPRITE META"},
           {"SET SPRITE 7 PARENT(F())", "SET SPRITE PARENT"},
           {"SET SPRITE 7 PATTERN \"p\", @a = F()", "SET SPRITE PATTERN"},
           {"SET SPRITE 7 BEHAVIOR \"b\", @a = F()", "SET SPRITE BEHAVIOR"},
       }) {
    auto r = run_keeping(define_f + c.statement + "\n", [](interpreter::Interpreter& in) {
      auto net = std::make_shared<interpreter::NetState>();
      // Sprite 7 belongs to player 2, while the program runs as player 3.
      net->sprite_owners.value[7] = std::uint8_t{2};
      in.set_net_state(net, std::uint8_t{3});
      // The sprite exists and is visible, so the refusal cannot come from a missing sprite, and a
      // HIDE that took effect would show in the checks below.
      in.world().create_sprite(7, 1, 1, "a", std::nullopt);
      in.world().set_visible(7, true);
    });
    ASSERT_EQ(r.errors.size(), 1u) << c.statement;
    EXPECT_EQ(r.errors[0].message, "Cannot modify sprite 7: not owned by this player") << c.statement;
    EXPECT_EQ(r.errors[0].keyword, c.keyword) << c.statement;
    EXPECT_EQ(
        r.errors[0].hint,
        "Sprites are assigned to players in multiplayer mode: each player changes only its own sprites.");
    EXPECT_TRUE(only<GfxCommand::Print>(r.traffic).empty()) << c.statement << ": an operand was evaluated";
    // The engine must hear nothing of the refused change, whichever command the statement would
    // have sent.
    for (const auto& cmd : r.traffic)
      EXPECT_FALSE(cmd.is<GfxCommand::SetSprite>() || cmd.is<GfxCommand::MoveSprite>() ||
                   cmd.is<GfxCommand::HideSprite>() || cmd.is<GfxCommand::ShowSprite>() ||
                   cmd.is<GfxCommand::EnableSprite>() || cmd.is<GfxCommand::DisableSprite>())
          << c.statement << " sent " << gfx::command_name(cmd);
    // The world's copy must be untouched too: x still 1, the sprite still visible, the tag still
    // empty.
    auto s = world().sprite_state(7);
    ASSERT_TRUE(s) << c.statement;
    EXPECT_EQ(s->x, 1.0);
    EXPECT_TRUE(s->visible);
    EXPECT_EQ(s->tag, "");
  }
  // A sprite nobody owns is everyone's.
  auto r = run(define_f + "MOVE SPRITE 8, F(), 0\n", {}, [](interpreter::Interpreter& in) {
    auto net = std::make_shared<interpreter::NetState>();
    // Owners are recorded, but sprite 8 has none, so the statement goes through and F is called.
    net->sprite_owners.value[7] = std::uint8_t{2};
    in.set_net_state(net, std::uint8_t{3});
  });
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(only<GfxCommand::MoveSprite>(r.traffic).size(), 1u);
}

TEST_F(SpriteStatements, IncludesOfUndefinedBehavioursAndPatternsAreErrors) {
  struct Case {
    std::string source, keyword, message, hint;
  };
  // Each definition names an include that was never defined. The message quotes both names, so the
  // player can see which one is missing.
  for (const auto& c : std::vector<Case>{
           {"BEHAVIOR \"Jump\" INCLUDES(\"Walk\")\n  BFLIPX ON\nEND BEHAVIOR\n", "BEHAVIOR",
            "BEHAVIOR \"Jump\" includes unknown behavior \"Walk\"",
            "Make sure the included behavior is defined before this one"},
           {"PATTERN \"b\" INCLUDES(\"a\")\n  SHOW\nEND PATTERN\n", "PATTERN",
            "PATTERN \"b\" includes unknown pattern \"a\"", "Make sure the included pattern is defined before this one"},
       }) {
    auto r = run_keeping(c.source);
    ASSERT_EQ(r.errors.size(), 1u) << c.source;
    EXPECT_EQ(r.errors[0].keyword, c.keyword);
    EXPECT_EQ(r.errors[0].message, c.message);
    EXPECT_EQ(r.errors[0].hint, c.hint);
  }
  EXPECT_FALSE(world().behavior_definition("Jump"));
  // A refused pattern must not stay behind with only its own steps.
  EXPECT_FALSE(shared_->patterns->lookup_steps("b"));
}

TEST_F(SpriteStatements, DefinitionsCopyTheirIncludesFirst) {
  auto r = run_keeping(
      "BEHAVIOR \"A\"\n  BFLIPX ON\n  BSHAKE AMPLITUDE @p = 1\nEND BEHAVIOR\n"
      "BEHAVIOR \"B\"\n  BBLINK @p = 2\nEND BEHAVIOR\n"
      "BEHAVIOR \"C\" INCLUDES(\"A\", \"B\")\n  ANIMATE \"img\", 3 TO 1, 5, 7 TO 7 EVENTSON(2, 4) FRAMERATE 8\nEND BEHAVIOR\n"
      "BEHAVIOR \"D\" INCLUDES(\"A\")\n  BMOVE @p = 4, 0\nEND BEHAVIOR\n"
      "PATTERN \"a\"\n  SHOW\nEND PATTERN\n"
      "PATTERN \"b\" INCLUDES(\"a\") LOOP\n  HIDE\n  FADE\nEND PATTERN\n"
      "PATTERN \"a\"\n  DISABLE\nEND PATTERN\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  // C takes the two actions of A, then the one of B, then its own ANIMATE, which makes four.
  auto c = world().behavior_definition("C");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->actions.size(), 4u);
  // These numbers are positions in the variant of behaviour actions. Adding an alternative before
  // them shifts them, and this test has to follow.
  EXPECT_EQ(c->actions[0].v.index(), 8u);   // FlipX
  EXPECT_EQ(c->actions[1].v.index(), 13u);  // Shake
  EXPECT_EQ(c->actions[2].v.index(), 14u);  // Blink
  const auto& animate = std::get<sprites::BehaviorAction::Animate>(c->actions[3].v);
  // Ranges run in either direction and include both ends: 3 TO 1 gives 3, 2, 1 and 7 TO 7 gives 7.
  // The numbers stay as written, not lowered by one as the frame of SET SPRITE is.
  EXPECT_EQ(animate.frames, (std::vector<std::uint32_t>{3, 2, 1, 5, 7}));
  EXPECT_EQ(animate.event_frames, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(animate.image.str(), "img");
  EXPECT_EQ(c->defaults, (std::map<std::string, double>{{"P", 2.0}}));  // the later include wins
  // D includes A, where P is 1, and sets it to 4 itself; a definition's own default beats an
  // included one.
  EXPECT_EQ(world().behavior_definition("D")->defaults, (std::map<std::string, double>{{"P", 4.0}}));
  // b keeps the steps a had when b was defined.
  auto b = shared_->patterns->lookup_steps("b");
  ASSERT_TRUE(b);
  // SHOW copied from a, followed by b's own HIDE and FADE. The later definition of a, with
  // DISABLE, changes nothing here.
  ASSERT_EQ(b->steps.size(), 3u);
  EXPECT_TRUE(b->looping);
  // std::get throws if a step is not a plain command, so this suits only patterns made of simple
  // actions, as these are.
  auto kind = [](const syntax::PatternStep& s) { return std::get<syntax::PatternStep::Command>(s.node).action.kind; };
  EXPECT_EQ(kind(b->steps[0]), syntax::PatternActionKind::Show);
  EXPECT_EQ(kind(b->steps[1]), syntax::PatternActionKind::Hide);
  EXPECT_EQ(kind(b->steps[2]), syntax::PatternActionKind::Fade);
}

// A frame range is counted before it is expanded: a huge one is refused, not allocated.
TEST_F(SpriteStatements, AnAnimateRangeAboveTheFrameLimitIsAnError) {
  // 1 TO 65536 is exactly 65536 frames and still allowed, while 0 TO 2000000000 would be
  // 2000000001.
  auto r = run_keeping(
      "BEHAVIOR \"ok\"\n  ANIMATE \"i\", 1 TO 65536 FRAMERATE 60\nEND BEHAVIOR\n"
      "BEHAVIOR \"huge\"\n  ANIMATE \"i\", 0 TO 2000000000 FRAMERATE 60\nEND BEHAVIOR\nPRINT \"after\"\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].keyword, "BEHAVIOR");
  // The message has to name the limit; the rest of its wording is left open.
  EXPECT_NE(r.errors[0].message.find("65536"), std::string::npos) << r.errors[0].message;
  EXPECT_TRUE(only<GfxCommand::Print>(r.traffic).empty());
  EXPECT_FALSE(world().behavior_definition("huge"));
  // The error stops the program but does not undo what ran earlier, so the first behaviour stays
  // defined.
  auto ok = world().behavior_definition("ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<sprites::BehaviorAction::Animate>(ok->actions[0].v).frames.size(), 65536u);
}

TEST_F(SpriteStatements, OnlyCreationAndTheBehaviourAndPatternStatementsBelongToAScene) {
  // Sprite 1 exists before the scene and sprite 2 is created inside it. The two behaviours are
  // attached by forms that differ only in a comma: the statement SET SPRITE 1 BEHAVIOR and the
  // modifier SET SPRITE 1, BEHAVIOR.
  auto r = run_keeping(
      "BEHAVIOR \"b1\"\n  BFLIPX ON\nEND BEHAVIOR\n"
      "BEHAVIOR \"b2\"\n  BFLIPY ON\nEND BEHAVIOR\n"
      "SET SPRITE 1, 0, 0, \"a\"\n"
      "BEGIN SCENE \"s\"\n"
      "  SET SPRITE 2, 0, 0, \"a\"\n"
      "  SET SPRITE 1, 0, 0, \"a\"\n"
      "  SET SPRITE 1 BEHAVIOR \"b1\"\n"
      "  SET SPRITE 1, BEHAVIOR \"b2\"\n"
      "END SCENE\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  // Setting an existing sprite again inside the scene does not make it the scene's, so END SCENE
  // removes sprite 2 only.
  EXPECT_TRUE(world().sprite_state(1));
  EXPECT_FALSE(world().sprite_state(2));
  // The behaviour added by the statement leaves with the scene; the one added by the modifier
  // stays.
  EXPECT_EQ(world().behavior_names(1), (std::vector<std::string>{"b2"}));
}

TEST_F(SpriteStatements, MutationPointsChangeTheVariableAndTellTheEngineOnlyWhenRegistered) {
  // The variable n changes without ever being registered, and m is registered by SET MUTATION
  // before its point changes. The indexes -1 and 2 lie outside m's two points, and k holds a plain
  // number; these are passed over without an error.
  auto r = run_keeping(
      "m = MUTATION((1, 2), (3, 4))\n"
      "n = MUTATION((5, 6))\n"
      "SET MUTATIONPOINT n, 0, 7, 8\n"
      "SET MUTATION m BEHAVIOR \"drift\"\n"
      "SET MUTATIONPOINT m, 1, 30, 40\n"
      "SET MUTATIONPOINT m, -1, 0, 0\n"
      "SET MUTATIONPOINT m, 2, 0, 0\n"
      "k = 5\nSET MUTATION k BEHAVIOR \"drift\"\n"
      "PRINT MUTATIONPOINTX(m, 1); MUTATIONPOINTX(n, 0)\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto regs = only<GfxCommand::RegisterMutationCoords>(r.traffic);
  // Just one command: registering m sends no coordinates of this kind, and neither do the change
  // to n or the indexes out of range.
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].var_name, "M");
  // The command carries the full list, the unchanged first point included, not only the point that
  // moved.
  EXPECT_EQ(regs[0].coords, (std::vector<gfx::Point2I>{{1, 2}, {30, 40}}));
  // The world's registered points stay as they were.
  EXPECT_EQ(world().mutation_coords("M"), (std::vector<core::Coord2D>{{1, 2}, {3, 4}}));
  EXPECT_FALSE(world().mutation_coords("K"));
  auto prints = only<GfxCommand::Print>(r.traffic);
  ASSERT_EQ(prints.size(), 1u);
  // Read back from the variables: 30 is the new x of m's second point and 7 the new x of n's only
  // point, since points are counted from 0.
  EXPECT_EQ(prints[0].text, "30 7");
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
