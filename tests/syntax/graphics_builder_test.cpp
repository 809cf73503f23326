// Statement builders of the graphics, sprite, behaviour, pattern, shader, audio, network, gamepad and
// purchase statements, checked through the canonical dump of the first statement.
#include <fstream>
#include <sstream>

#include "syntax_test_util.h"

namespace zv::syntax {
namespace {

using testing::head;

// The tests here are tables that pair a source text with a piece of dump text. expect_cases, or a
// loop of the same shape where a row must first be wrapped in a block, passes the source to head
// and searches the returned string for the wanted piece. The match is by substring, so a row
// proves just the fields it spells out, yet spacing, letter case and field order must agree
// exactly. In the dumps "-" stands for a part that was not written. The last two tests leave the
// tables: one calls the parser and the builder directly, the other builds a whole fixture file.
struct Case {
  // Borrowed, not owned. Some rows pass c_str() of a temporary string, which lives until the full
  // expression with the expect_cases call ends, so a Case must not be kept after that call.
  const char* source;
  const char* expected;  // a part of the statement's dump
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    const std::string got = head(c.source);
    // EXPECT rather than ASSERT, so a failing row prints its source and dump and the rows after it
    // still run. A wanted text without the statement's name can match anywhere in the dump, so it
    // has to be long enough to fit one place.
    EXPECT_NE(got.find(c.expected), std::string::npos)
        << c.source << "\n  dump: " << got << "\n  wanted: " << c.expected;
  }
}

TEST(GraphicsBuilders, ScreenForms) {
  // The number of expressions picks the form: one is the mode, two are width and height, four add
  // both scales, and a fifth is the title. NATIVE counts as the flag only as a bare word right
  // after SCREEN; native$ and "native" further on are ordinary titles and leave native=false.
  expect_cases({
      {"SCREEN 13", "Screen {mode=13 width=- height=- scale_x=- scale_y=- title=- native=false}"},
      {"SCREEN 320, 200", "{mode=- width=320 height=200 scale_x=- scale_y=- title=- native=false}"},
      // Three expressions are width, height and title.
      {"SCREEN 640, 480, t$", "{mode=- width=640 height=480 scale_x=- scale_y=- title=T$ native=false}"},
      {"SCREEN 640, 480, 2, 2", "width=640 height=480 scale_x=2 scale_y=2 title=- native=false"},
      {"SCREEN 640, 480, 2, 2, \"G\"", "scale_x=2 scale_y=2 title=\"G\" native=false"},
      {"SCREEN NATIVE", "{mode=- width=- height=- scale_x=- scale_y=- title=- native=true}"},
      {"screen native, \"T\"", "title=\"T\" native=true"},
      {"SCREEN 800, 600, 1, 1, native$", "title=NATIVE$ native=false"},
      {"SCREEN 800, 600, \"native\"", "title=\"native\" native=false"},
  });
}

TEST(GraphicsBuilders, KeywordsAreWordsInPlaceNotSubstrings) {
  // Rows come in pairs that differ only in how a word is written. Bare none clears or removes,
  // while "none" in quotes is a name to attach. Names that merely contain a keyword, such as
  // cannoneer, deleter and noneLeft, stay whole. Likewise "solid" and "layer" as quoted arguments
  // of EMITPARTICLE leave solid=false and layer=-, and only the bare words after the last argument
  // set them.
  expect_cases({
      {"SET LAYER 3 SHADER \"bone_glow_NONE\"", "shader=(Set name=\"bone_glow_NONE\" params=[])"},
      {"SET LAYER 3 SHADER none", "shader=(Remove)"},
      {"SET LAYER 2", "wrap_x=Unchanged wrap_y=Unchanged shader=(Keep)"},
      {"SET LAYER 2, WRAPX OFF, WRAPY ON", "wrap_x=Off wrap_y=On"},
      {"SET SPRITE 1 BEHAVIOR cannoneer", "action=(Attach name=CANNONEER params=-)"},
      {"SET SPRITE 1 BEHAVIOR \"none\"", "action=(Attach name=\"none\" params=-)"},
      {"SET SPRITE 1 BEHAVIOR none", "action=(Clear)"},
      {"SET SPRITE 1 BEHAVIOR DELETE deleter", "action=(Delete name=DELETER)"},
      {"SET SPRITE 1 PATTERN delete", "action=(Delete)"},
      {"SET SPRITE 1 SHADER \"s\", @x = noneLeft",
       "action=(Set name=\"s\" params=[{name=\"X\" value=NONELEFT}])"},
      {"SET SPRITE 1 PARENT none", "SetSpriteParent {id=1 parent=-}"},
      {"SET SPRITE 1 PARENT(2)", "SetSpriteParent {id=1 parent=2}"},
      {"SET MUTATION wave BEHAVIOR \"none\"", "action=(Attach name=\"none\" params=-)"},
      {"SET MUTATION wave BEHAVIOR None", "action=(Clear)"},
      {"EMITPARTICLE (1, 2), \"solid\", \"layer\", \"p\", 30",
       "ticks_to_live=30 params=[] solid=false layer=-"},
      {"EMITPARTICLE x, y, \"img\", \"t\", \"p\", 9 SOLID LAYER 2",
       "position=(Coord X Y) image=\"img\" tag=\"t\" pattern=\"p\" ticks_to_live=9 params=[] solid=true "
       "layer=2"},
      {"SET CURSOR OFF", "SetCursor {image=- hotspot_x=- hotspot_y=-}"},
      {"SET CURSOR \"off\"", "SetCursor {image=\"off\" hotspot_x=- hotspot_y=-}"},
  });
}

TEST(GraphicsBuilders, WrittenZeroIsNotUnset) {
  // A 0 in the source must appear as 0 in the dump and not as "-", so a builder can't use zero to
  // mean absent. In the second LINE row the lone b after the comma is taken as the box style, not
  // as a variable holding the colour, so color stays "-".
  expect_cases({
      {"LINE 0, 5", "Line {endpoints=0 color=5 style=Plain}"},
      {"LINE (0, 0)-(9, 9), b", "endpoints=(Range (0 0) (9 9)) color=- style=Box"},
      {"POLYGON (0 UV 1, 0 UV 0), 15", "points=[{position=0 uv=1} {position=0 uv=0}]"},
      {"POLYGON pts, 15", "vertices=(Variable name=\"PTS\")"},
  });
}

TEST(SpriteBuilders, SetSpriteForms) {
  // The comma after the id matters: "SET SPRITE 1 TAG t" is a tag statement, but "SET SPRITE 1,
  // TAG t" is a modifier list. When a modifier is repeated the last one wins, so ALPHA(0.8)
  // ALPHA(0.3) gives 0.3 and BEHAVIOR "a" BEHAVIOR "b" attaches b. MAXVELOCITY NONE is a written
  // value of its own, distinct from the "-" of a limit that was left out.
  expect_cases({
      {"SET SPRITE 0, 100, 100, \"h\", 1",
       "SetSprite {id=0 x=100 y=100 image=\"h\" frame=1 modifiers={alpha=-"},
      {"SET SPRITE 1, x, y, \"h\" ALPHA(0.8)", "frame=- modifiers={alpha=0.8"},
      {"SET SPRITE 1, x, y, \"h\", 2 ALPHA(0.8) ALPHA(0.3)", "frame=2 modifiers={alpha=0.3"},
      {"SET SPRITE 1, FLIPX SOLID", "flip_x=true flip_y=false layer=- zorder=- solid=true"},
      {"SET SPRITE 1 TAG t", "SetSpriteTag {id=1 tag=T}"},
      {"SET SPRITE 1, TAG t", "SetSpriteModifiers {id=1"},
      {"SET SPRITE 1 META k, v", "SetSpriteMeta {id=1 key=K value=V}"},
      {"SET SPRITE 1 BEHAVIOR \"b\", @speed = 2", "(Attach name=\"b\" params=[{name=\"SPEED\" value=2}])"},
      {"SET SPRITE 1, MAXVELOCITY NONE", "max_velocity=NONE max_acceleration=-"},
      {"SET SPRITE 1, MAXVELOCITY(4, 4)", "max_velocity={first=4 second=4}"},
      {"SET SPRITE 1, ROTATE(45, 8, 8)", "rotate={angle=45 pivot={first=8 second=8}}"},
      {"SET SPRITE 1, BEHAVIOR \"a\" BEHAVIOR \"b\"", "behavior=(Attach name=\"b\" params=-)"},
      {"MOVE SPRITE 0, px, py", "MoveSprite {id=0 x=PX y=PY}"},
      {"sprite 2 reset", "SpriteReset {id=2}"},
  });
}

// Builds BEHAVIOR "b" with one command line and returns its dump.
std::string behavior(const std::string& command) {
  // The command gets a line of its own between header and END BEHAVIOR, so callers pass it without
  // a line break.
  return "BEHAVIOR \"b\"\n  " + command + "\nEND BEHAVIOR\n";
}

TEST(BehaviorBuilders, Commands) {
  struct BCase {
    std::string command, expected;
  };
  // A plain value is dumped as Fixed, one followed by VARIANCE as a base with its bounds, and
  // "@speed = 4" as a parameter reference with its default. A single BROTATE angle is the target,
  // so from stays "-"; with "0 TO 90" both are set. An orbit is clockwise unless COUNTERCLOCKWISE
  // is written. In VARIANCEINT nonzero counts only as a separate third argument: nonzeroLow as the
  // first one is a variable, and the flag stays false.
  for (const auto& c : std::vector<BCase>{
           {"ANIMATE \"img\", 0, 2 TO 5 EVENTSON(5) FRAMERATE 8",
            "(Animate image=\"img\" frames=[(Single frame=0) (Range from=2 to=5)] events_on=[5] "
            "framerate=(Fixed "
            "expr=8))"},
           {"BMOVE ABSOLUTEX 10, 0",
            "(BMove absolute_x=true absolute_y=false x=(Fixed expr=10) y=(Fixed expr=0))"},
           {"PATH ABSOLUTE (0, 0) SPEED 2 LOOP PINGPONG",
            "(Path absolute=true points=[{first=0 second=0}] speed=(Fixed expr=2) loop=true pingpong=true)"},
           {"BROTATE 90 DURATION 30",
            "(BRotate origin=- from=- to=(Fixed expr=90) duration=(Fixed expr=30) loop=false)"},
           {"BROTATE 0 TO 90 DURATION 30 ORIGIN(8, 8) LOOP",
            "(BRotate origin={first=8 second=8} from=(Fixed expr=0) to=(Fixed expr=90)"},
           {"bflipx off", "(BFlipX on=false)"},
           {"BFlipX On", "(BFlipX on=true)"},
           {"BORBIT (SPRITEX(1), SPRITEY(1)) DISTANCE 40",
            "center=(Point x=(Call SPRITEX 1) y=(Call SPRITEY 1))"},
           {"BORBIT SPRITE 2 DISTANCE 30 DECAY 0.5",
            "center=(Sprite sprite=2) distance=(Fixed expr=30) speed=- clockwise=true decay=(Fixed "
            "expr=0.5)"},
           {"BORBIT SPRITE 2 DISTANCE 30 SPEED 3 COUNTERCLOCKWISE",
            "speed=(Fixed expr=3) clockwise=false decay=-"},
           {"BOSCILLATE AMPLITUDE 4, 6 DECAY 0.9 PERSISTENT",
            "(BOscillate amp_x=(Fixed expr=4) amp_y=(Fixed expr=6) speed=- decay=(Fixed expr=0.9) "
            "persistent=true)"},
           {"BSHADER \"glow\"", "(BShader shader=\"glow\" param=- from=- to=- duration=- loop=false)"},
           {"BSHADER \"glow\" @intensity = 0 TO 1 DURATION 60 LOOP", "param=\"INTENSITY\""},
           {"BIMAGE \"i\"", "(BImage image=\"i\" frame=-)"},
           {"BSHAKE AMPLITUDE 5 VARIANCEINT(-1, 1)", "nonzero=false"},
           {"BSHAKE AMPLITUDE 5 VARIANCEINT(-1, 1, nonzero)", "nonzero=true"},
           {"BSHAKE AMPLITUDE 5 VARIANCEINT(nonzeroLow, 1)", "nonzero=false"},
           {"BBLINK 10 VARIANCE(2, 3)", "(Variance base=10 low=2 high=3)"},
           {"BBLINK @speed = 4", "(ParamRef name=\"SPEED\" default_value=4)"},
       }) {
    const std::string got = head(behavior(c.command));
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.command << "\n  dump: " << got;
  }
}

TEST(BehaviorBuilders, DefinitionsAndParameterDefaults) {
  // Parameter names ignore case, so @speed and @SPEED are one parameter. The first default is
  // kept: 2 from BBLINK stands although BSHAKE writes 5 later, the reverse of repeated sprite
  // modifiers, where the last wins. In the third row each quoted name followed by a colon starts a
  // new block inside the same BEHAVIOR.
  expect_cases({
      {"BEHAVIOR \"c\" INCLUDES(\"w\", \"j\")\n  BBLINK @speed = 2\n  ' note\n  BSHAKE AMPLITUDE @SPEED = "
       "5\nEND "
       "BEHAVIOR\n",
       "includes=[\"w\" \"j\"]"},
      {"BEHAVIOR \"c\"\n  BBLINK @speed = 2\n  BSHAKE AMPLITUDE @SPEED = 5\nEND BEHAVIOR\n",
       "param_defaults=[{name=\"SPEED\" default_value=2}]"},
      {"BEHAVIOR \"Idle\":\n  BFLIPX ON\n\"Run\":\n  BFLIPY OFF\nEND BEHAVIOR\n",
       "blocks=[{name=\"Idle\" includes=[] commands=[(BFlipX on=true)] param_defaults=[]} {name=\"Run\""},
  });
}

TEST(PatternBuilders, Steps) {
  // STEP is optional, so "STEP SHOW" and "SHOW" give equal steps. A quoted name makes a behaviour
  // step, whose mode is "-" without a DURATION, and a bare word makes a command step. A pattern
  // with no steps still builds.
  expect_cases({
      {"PATTERN \"p\"\nEND PATTERN\n", "PatternDef {name=\"p\" includes=[] steps=[] is_loop=false}"},
      {"PATTERN \"p\" LOOP\n  STEP SHOW\n  SHOW\nEND PATTERN\n",
       "steps=[(Command action={kind=Show value=-} when_condition=-) (Command action={kind=Show value=-} "
       "when_condition=-)] is_loop=true"},
      {"PATTERN \"p\"\n  \"walk\" DURATION 30\n  \"run\"\n  FADE\n  HIDE WHEN hp < 1\nEND PATTERN\n",
       "(Behavior behavior=\"walk\" mode={kind=Duration value=30}) (Behavior behavior=\"run\" mode=-) "
       "(Command "
       "action={kind=Fade value=-} when_condition=-) (Command action={kind=Hide value=-} "
       "when_condition=(Less HP 1))"},
  });
}

// The body must end in a line break, because END SHADER is appended directly; without it the last
// line and END would run together.
std::string shader(const std::string& body) { return "SHADER \"s\"\n" + body + "END SHADER\n"; }

TEST(ShaderBuilders, ExpressionsGroupStrictlyFromTheLeft) {
  struct SCase {
    std::string line, expected;
  };
  // Shader arithmetic has no operator precedence: 1 + 2 * 3 is built as (1 + 2) * 3, which is 9
  // and not 7. Only parentheses change the grouping, as in the second row. Function and builtin
  // names are recognised in any of the letter cases used here: sin, time and Smoothstep.
  for (const auto& c : std::vector<SCase>{
           {"SET COLOR = 1 + 2 * 3",
            "(SetColor value=(Binary op=Mul left=(Binary op=Add left=(Number value=1) right=(Number "
            "value=2)) "
            "right=(Number value=3)))"},
           {"SET COLOR = 1 + (2 * 3)",
            "(Binary op=Add left=(Number value=1) right=(Binary op=Mul left=(Number value=2) right=(Number "
            "value=3)))"},
           {"v = a - b - c",
            "(Assign name=\"V\" value=(Binary op=Sub left=(Binary op=Sub left=(Variable name=\"A\") "
            "right=(Variable name=\"B\")) right=(Variable name=\"C\")))"},
           {"v = --x", "(Negate operand=(Negate operand=(Variable name=\"X\")))"},
           {"v = sin(time)", "(Call function=Sin args=[(Builtin builtin=Time)])"},
           {"v = uv.xy", "(Swizzle base=(Builtin builtin=Uv) components=\"xy\")"},
           {"v = screen_size", "(Builtin builtin=ScreenSize)"},
           {"v = rgba()", "(Call function=Rgba args=[])"},
           {"v = Smoothstep(0, 1, x)", "(Call function=Smoothstep args=[(Number value=0) (Number value=1) "},
       }) {
    // The line is placed inside a WHEN DRAWING block, so the wanted text is found within the dump
    // of the whole shader.
    const std::string got = head(shader("  WHEN DRAWING\n    " + c.line + "\n  END WHEN\n"));
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.line << "\n  dump: " << got;
  }
}

TEST(ShaderBuilders, ParametersAndDefaults) {
  // Colour components are kept as written, with no scaling between the two ranges: RGB(255, 200,
  // 0) stays 255, 200, 0 and rgba(1, 0.5, 0, 0.25) stays as it is. RGB has no alpha, so a is
  // filled in as 1.
  expect_cases({
      {shader("  USE NUMBER strength DEFAULT 0.5\n  USE COLOR tint DEFAULT RGB(255, 200, 0)\n").c_str(),
       "params=[{name=\"STRENGTH\" param_type=Number default_value=(Number value=0.5)} {name=\"TINT\" "
       "param_type=Color default_value=(Color r=255 g=200 b=0 a=1)}] statements=[]"},
      {shader("  use color Tint default rgba(1, 0.5, 0, 0.25)\n").c_str(), "(Color r=1 g=0.5 b=0 a=0.25)"},
      {shader("  USE IMAGE mask\n  USE NUMBER speed\n").c_str(),
       "{name=\"MASK\" param_type=Image default_value=-} {name=\"SPEED\" param_type=Number default_value=-}"},
  });
}

TEST(AudioBuilders, BothArgumentStyles) {
  // The positional and the keyword style must give the same dump: LOOP is stored as looping=1,
  // just like a written 1. An argument left out is "-", not 0. A negative pan is a Negate node
  // around 1, not a number below zero.
  expect_cases({
      {"PLAYMP3 m$, 1, 0.8", "PlayMp3 {name=M$ looping=1 volume=0.8 event_times=[]}"},
      {"PLAYMP3 m$ LOOP VOLUME(0.8)", "PlayMp3 {name=M$ looping=1 volume=0.8 event_times=[]}"},
      {"PLAYMP3 m$ LOOP", "looping=1 volume=- event_times=[]"},
      {"PLAYWAV s$, 1, 0.5 AT (-1, 0)",
       "PlayWav {name=S$ looping=1 volume=0.5 pan={first=(Negate 1) second=0}}"},
      {"PLAYWAV s$", "PlayWav {name=S$ looping=- volume=- pan=-}"},
      {"FADEMP3 IN s$ DURATION 2", "FadeMp3 {name=S$ duration=2 fade_out=false}"},
      {"FADEMUSIC out s$ DURATION 2", "fade_out=true"},
      {"PLAY \"CDE\"", "Play {mml=\"CDE\" background=false}"},
      {"FREE MP3 \"m\"", "Free {kind=Mp3 target=\"m\"}"},
      {"FREE LAYER 2", "Free {kind=Layer target=2}"},
  });
}

TEST(NetBuilders, TivranetItemsClamp) {
  // Each item must bring its own line break, since END TIVRANET follows directly.
  auto block = [](const std::string& items) { return "TIVRANET\n" + items + "END TIVRANET\n"; };
  // Numbers that can't be used are replaced, not reported: an end of 70000 becomes 0, a count of
  // 2.5 becomes 1, and tick rates of 300 and 7.5 become 20, while 30 is kept. With no TICK RATE
  // line the rate is "-", not 20. A repeated HOST SPRITES line replaces the earlier one. Field
  // names keep their case, but the type is lowered and a called sub's name is raised.
  expect_cases({
      {block("").c_str(),
       "{player_data=[] host_data=[] player_sprites=- host_sprites=- tick_rate=- particles=false}"},
      {block("PLAYER SPRITES 1 TO 70000 COUNT 2.5\n").c_str(), "player_sprites={start=1 end=0 count=1}"},
      {block("TICK RATE 30\n").c_str(), "tick_rate=30"},
      {block("TICK RATE 300\n").c_str(), "tick_rate=20"},
      {block("TICK RATE 7.5\n").c_str(), "tick_rate=20"},
      {block("HOST SPRITES 1 TO 2\nHOST SPRITES 3 TO 4\nPARTICLES\n").c_str(),
       "host_sprites={start=3 end=4} tick_rate=- particles=true"},
      {block("HOST DATA\nTag AS String\nEND HOST DATA\n").c_str(),
       "host_data=[{name=\"Tag\" field_type=\"string\"}]"},
      {"CALL PLAYER onMove() AS \"m\"", "CallPlayer {sub_name=\"ONMOVE\" args=[] id=\"m\"}"},
      {"STOP PLAYER \"a\"\"b\"", "StopPlayer {id=\"a\"\"b\"}"},
  });
}

TEST(GraphicsBuilders, DeepShaderNestingIsACleanError) {
  // 5000 levels are meant to go past what recursion over the expression is allowed to reach, so
  // the input has to end in an error value and not in an exhausted stack.
  std::string deep(5000, '(');
  std::string src = "SHADER \"s\"\n  WHEN DRAWING\n    v = " + deep + "1" + std::string(5000, ')') +
                    "\n  END WHEN\nEND SHADER\n";
  auto tree = grammar::parse_program(src);
  if (!tree) return;  // the parser's own guard refused it: also clean
  auto program = build_program(*tree);
  // Reached only if the parser accepted the nesting; the builder must then refuse it, and a
  // successful build fails the test.
  EXPECT_FALSE(program.ok());
}

// One program that uses every statement form the builders here make.
TEST(GraphicsBuilders, EveryStatementFixtureBuilds) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/syntax/fixtures/every_statement.bas");
  std::stringstream text;
  text << in.rdbuf();
  // A missing or unreadable fixture leaves the text empty, so this stops the test before an empty
  // program gives a misleading count below.
  ASSERT_FALSE(text.str().empty());
  Program p = testing::build(text.str());
  // The count is tied to the fixture, so adding a top-level statement there means raising this
  // number too.
  EXPECT_EQ(p.statements.size(), 65u);
}

}  // namespace
}  // namespace zv::syntax
