// Table tests of single statements of every family: which form matched and
// what its node holds, or that the line does not parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/parse_tree.h"

namespace zv::grammar {
namespace {

// Names the rules that only group statements of one family, so that signature() can step through
// them to the form that matched. A rule left out of this list ends the descent and becomes the
// reported form. That is wanted for if_stmt: it may hold a single if_singleline child, yet the
// tables expect "if_stmt(if_singleline)". A new family rule has to be added here before its
// statements can be listed by their own form.
bool is_family_wrapper(Rule r) {
  switch (r) {
    case Rule::statement:
    case Rule::control_stmt:
    case Rule::io_stmt:
    case Rule::function_stmt:
    case Rule::runtime_stmt:
    case Rule::data_stmt:
    case Rule::graphics_stmt:
    case Rule::audio_stmt:
    case Rule::net_stmt:
    case Rule::gamepad_stmt:
    case Rule::purchase_stmt:
    case Rule::behavior_stmt:
    case Rule::pattern_stmt:
    case Rule::shader_stmt:
    case Rule::boundary_stmt:
    case Rule::free_stmt:
      return true;
    default:
      return false;
  }
}

// "form(child,child,...)" for the first statement of a program.
std::string signature(const ParseTree& tree) {
  // Takes the first child of the root, so the tree must come from a successful parse of a source
  // with at least one statement; statements after the first are not looked at. The loop below goes
  // down while the node is a family wrapper with exactly one child. It therefore never asks a
  // childless node for a child and never drops siblings: a chain of statement, graphics_stmt and
  // cls_stmt ends at cls_stmt.
  Node n = tree.root().child(0);
  while (is_family_wrapper(n.rule()) && n.child_count() == 1) n = n.child(0);
  // Only the names of the direct children are written, not their text or what lies below them. Two
  // lines that differ deeper down can share a signature.
  std::string out(n.name());
  out += '(';
  // Puts a comma before each child but the first, so a form without children comes out as
  // "cls_stmt()".
  bool first = true;
  for (Node c : n.children()) {
    if (!first) out += ',';
    first = false;
    out += c.name();
  }
  return out + ')';
}

// One table row. A signature has at least a name and a pair of parentheses, so the empty string
// can mark a rejected source without clashing with a real result.
struct StatementCase {
  std::string source;
  std::string expect;  // signature, or "" when the source must not parse
};

// Runs a table row by row. It has to return void, because the fatal ASSERT_TRUE below returns from
// the function when it fails. Such a failure skips the remaining rows of that table, while a wrong
// signature or an unexpected success lets them run.
void check(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    // Sources in the tables leave out the final line end, which is added here.
    auto r = parse_program(c.source + "\n");
    if (c.expect.empty()) {
      // When a line parses against expectation, the outline of its tree goes into the message and
      // shows what it was read as.
      EXPECT_FALSE(r.ok()) << c.source << "\n" << (r.ok() ? r->outline() : "");
    } else {
      // Fatal, because the next line needs a tree. The streamed text is evaluated only when the
      // assertion fails, so error() is asked for only when there is one.
      ASSERT_TRUE(r.ok()) << c.source << "\n" << r.error().render();
      EXPECT_EQ(signature(r.value()), c.expect) << c.source;
    }
  }
}

// Rows often come in pairs, an accepted line beside a close variant that must fail. SCREEN with
// five values parses and with six does not; SCREEN(640) is fine because the parenthesis ends the
// keyword, while SCREEN640 runs on into a longer word.
TEST(Statements, ScreenTextAndDrawing) {
  // Some rows fix which role a word or value gets. LOCATE with a leading comma has no row, so its
  // first child is locate_col; CLS SPEED 2 is a speed clause, not a colour called SPEED. The last
  // two rows differ in the closing words: ENDSCENE ends the scene, END and SCENE with two spaces
  // between them do not.
  check({
      {"SCREEN TEXT 80, 25, 8, 16 WITH MODERN",
       "screen_text_stmt(expression,expression,expression,expression,screen_text_mode)"},
      {"SCREENTEXT 80, 25", "screen_text_stmt(expression,expression)"},
      {"SCREEN NATIVE, 2", "screen_stmt(expression)"},
      {"SCREEN 640, 480, 1, 2, 3",
       "screen_stmt(kw_screen,expression,expression,expression,expression,expression)"},
      {"SCREEN 640, 480, 1, 2, 3, 4", ""},
      {"SCREEN640, 480", ""},
      {"SCREEN(640), 480", "screen_stmt(kw_screen,expression,expression)"},
      {"PRESET(x)", "preset_stmt(kw_preset,expression)"},
      {"PRESETx", ""},
      {"CIRCLE x, y, r, c", "circle_stmt(expression,expression,expression,expression)"},
      {"CIRCLE x", ""},
      {"LINE 1, 2, BF", "line_stmt(expression,expression,line_style)"},
      {"CLS", "cls_stmt()"},
      {"CLS 3 EFFECT(FADE) SPEED 2", "cls_stmt(cls_color,cls_effect,cls_speed)"},
      {"CLS SPEED 2", "cls_stmt(cls_speed)"},
      {"LOCATE , 10, 2", "gfx_locate_stmt(locate_col,expression)"},
      {"LOCATE 5 ORIGIN", "gfx_locate_stmt(locate_row,origin_mod)"},
      {"LOCATE 5 ORIGIN(1)", ""},
      {"COLOR 15, 0", "gfx_color_stmt(expression,expression)"},
      {"WINDOW RESET", "gfx_window_stmt()"},
      {"GPRINT WORDS RATE(3) a; b;", "gfx_print_stmt(gfx_print_words,gfx_print_rate,gfx_print_list)"},
      {"GPRINT a, b", ""},
      {"FONT RESET", "font_reset_stmt()"},
      {"FONT a, b", "setfont_stmt(expression,expression)"},
      {"PALETTE a, b , c, d", "palette_stmt(expression,expression,expression,expression)"},
      {"BEGIN SCENE s\n  x = 1\nENDSCENE", "scene_stmt(expression,block,end_scene)"},
      {"BEGIN SCENE s\nEND  SCENE", ""},
  });
}

// Shows where a modifier may stand and when a word counts as one. For PUTIMAGE the frame comes
// before the modifiers, so "2, ALPHA(0.5)" parses and "ALPHA(0.5), 2" does not, and the comma
// between modifiers is optional.
TEST(Statements, PolygonsAndImages) {
  // After P, N the name SCALEFACTOR is a frame, a bare SCALE is an error, and FLIPXFLIPY is two
  // modifiers, so the flip words need no gap after them. The SCALE inside UV(0, 1 SCALE(2, 2))
  // belongs to the UV node, which is why that row has a single polygon_modifier. In SET LAYER the
  // shader comes last; a modifier after it is rejected.
  check({
      {"POLYGON (a, b, c), 15", "polygon_stmt(polygon_vertex_list,expression)"},
      {"POLYGON pts, 15, f, t", "polygon_stmt(ident,expression,polygon_opt_fill_texture)"},
      {"POLYGON pts, 15 SCALE(2, 2) ROTATE(30)",
       "polygon_stmt(ident,expression,polygon_modifier,polygon_modifier)"},
      // A name that begins with a modifier's word is a name: here the fill.
      {"POLYGON pts, 15, uvMode", "polygon_stmt(ident,expression,polygon_opt_fill_texture)"},
      {"POLYGON pts, 15, UV", ""},
      {"POLYGON pts, 15, UV(0, 1 SCALE(2, 2))", "polygon_stmt(ident,expression,polygon_modifier)"},
      {"POLYGON pts, 15, UV(ua, va)", ""},
      {"LOADPNG F$, N$ AS SPRITESHEET(16, 16)", "loadimg_stmt(expression,expression,spritesheet_clause)"},
      {"PUTIMAGE P, N, 2, ALPHA(0.5) ROTATE(45)",
       "putimage_stmt(expression,expression,putimage_frame,putimage_modifier,putimage_modifier)"},
      {"PUTIMAGE P, N ALPHA(0.5), SCALE(2, 2)",
       "putimage_stmt(expression,expression,putimage_modifier,putimage_modifier)"},
      {"PUTIMAGE P, N, ALPHA(0.5), 2", ""},
      {"PUTIMAGE P, N, SCALEFACTOR", "putimage_stmt(expression,expression,putimage_frame)"},
      {"PUTIMAGE P, N, ORIGINAL FLIPX",
       "putimage_stmt(expression,expression,putimage_frame,putimage_modifier)"},
      {"PUTIMAGE P, N, FLIPXFLIPY",
       "putimage_stmt(expression,expression,putimage_modifier,putimage_modifier)"},
      {"PUTIMAGE P, N, SCALE", ""},
      {"CREATE MAP(F$, T$) AS LAYER 2, SPEED 8, WRAPX, WRAPY",
       "create_map_stmt(expression,expression,expression,create_map_speed,create_map_wrapx,create_map_"
       "wrapy)"},
      {"CREATE MAP F$ AS LAYER 2", ""},
      {"SET LAYER 1, ALPHA(0.5), WRAPX OFF, WRAPY SHADER NONE",
       "set_layer_stmt(expression,set_layer_modifier,set_layer_modifier,set_layer_modifier,set_layer_"
       "shader)"},
      {"SET LAYER 1 SHADER NONE, ALPHA(0.5)", ""},
      {"SET SCROLL X", "set_scroll_stmt(expression)"},
      {"SET CURSOR C$, 4", ""},
      {"FREE   MP3 s", "free_mp3_stmt(expression)"},
  });
}

// SET SPRITE has a short form, a number followed directly by clauses, and a long form with at
// least four values. "1, X, Y" fits neither. A trailing comma after the fourth value is accepted
// and adds no child.
TEST(Statements, Sprites) {
  // Parameters such as @strength stay inside the shader or behaviour clause, so that clause counts
  // as one child. Some keywords leave no node: in the EMITPARTICLE row SOLID is missing from the
  // signature and the last expression is the layer number. In BOUNDARY ADD a comma after the
  // second value calls for a third, so "A, B, SOLID ENCLOSURE" fails while "A, B SOLID" parses.
  check({
      {"SET SPRITE 0, 0, 0, L$ LAYER 0",
       "set_sprite_stmt(expression,expression,expression,expression,sprite_modifier)"},
      {"SET SPRITE 1, X, Y, E$, 2, ALPHA(0.8)",
       "set_sprite_stmt(expression,expression,expression,expression,expression,sprite_modifier)"},
      {"SET SPRITE 1, X, Y, E$,", "set_sprite_stmt(expression,expression,expression,expression)"},
      {"SET SPRITE 1, X, Y", ""},
      {"SET SPRITE 1 ALPHA(0.5)FLIPXFLIPY",
       "set_sprite_stmt(expression,sprite_modifier,sprite_modifier,sprite_modifier)"},
      {"SET SPRITE 1 TAG T$", "set_sprite_stmt(expression,set_sprite_tag)"},
      {"SET SPRITE 1 META K$", "set_sprite_stmt(expression,set_sprite_meta)"},
      {"SET SPRITE 1 PARENT 5", ""},
      {"SET SPRITE 1 SHADER S$, @strength = 0.5, @speed = 2",
       "set_sprite_stmt(expression,set_sprite_shader)"},
      {"SET SPRITE 1 BEHAVIOR B$, @speed = 2", "set_sprite_stmt(expression,set_sprite_behavior)"},
      {"MOVE SPRITE 0, PX", ""},
      {"SPRITE 3 RESET", "sprite_reset_stmt(expression)"},
      {"EMITPARTICLE x, y, a, b, c, d, @life = 2 SOLID LAYER 2",
       "emit_particle_stmt(expression,expression,expression,expression,expression,expression,behavior_params,"
       "expression)"},
      {"BOUNDARY ADD A, B, SOLID ENCLOSURE", ""},
      {"BOUNDARY ADD A, B, C SOLID ENCLOSURE",
       "boundary_add_stmt(expression,expression,expression,boundary_modifier,boundary_modifier)"},
      {"BOUNDARY ADD A, B SOLID", "boundary_add_stmt(expression,expression,boundary_modifier)"},
      {"BOUNDARY", ""},
      {"SET MUTATION m BEHAVIOR DELETE b", "set_mutation_stmt(ident,expression)"},
  });
}

// Covers the block statements, whose signature shows the header clauses, the body and the closing
// rule but not the commands inside. For those commands a row proves only that they parse.
TEST(Statements, BehavioursPatternsShaders) {
  // The two long BEHAVIOR rows share the same body and differ only in the closer, so the failure
  // of the first is due to the two spaces in its END BEHAVIOR. A behaviour split into labels holds
  // one behavior_named_block for each label, in place of a name and a body. Clause order counts
  // for patterns: INCLUDES goes before LOOP.
  check({
      {"BEHAVIOR b\nEND BEHAVIOR", "behavior_def(expression,behavior_body,end_behavior)"},
      {"BEHAVIOUR b\nEND BEHAVIOR", ""},
      {"BEHAVIOR walk:\n  BMOVE 1, 2\nrun:\n  BVELOCITY @vx = 1, 0 VARIANCE(0, 1)\n  ' note\nEND BEHAVIOR",
       "behavior_def(behavior_named_block,behavior_named_block,end_behavior)"},
      {"BEHAVIOR b INCLUDES(a, c)\n  ANIMATE s, 1 TO 4, 6 EVENTSON(\"x\") FRAMERATE 12\n"
       "  BROTATE 0 TO 90 DURATION 1 ORIGIN LOOP\n  BORBIT SPRITE 2 DISTANCE 5 CLOCKWISE\nEND  BEHAVIOR",
       ""},
      {"BEHAVIOR b INCLUDES(a, c)\n  ANIMATE s, 1 TO 4, 6 EVENTSON(\"x\") FRAMERATE 12\n"
       "  BROTATE 0 TO 90 DURATION 1 ORIGIN LOOP\n  BORBIT SPRITE 2 DISTANCE 5 CLOCKWISE\nENDBEHAVIOR",
       "behavior_def(expression,includes_clause,behavior_body,end_behavior)"},
      {"PATTERN p INCLUDES(a) LOOP\n  SHOW : HIDE\n  STEP FADE SPEED 2 WHEN x > 1\n  walk DURATION 3\nEND "
       "PATTERN",
       "pattern_def(expression,includes_clause,pattern_loop_mod,pattern_body,end_pattern)"},
      {"PATTERN p LOOP INCLUDES(a)\nEND PATTERN", ""},
      {"SHADER s\n  USE NUMBER speed DEFAULT 1.5\n  USE COLOR tint DEFAULT RGB(1, 0, 0)\n  USE IMAGE mask\n"
       "  WHEN DRAWING\n    SET COLOR = SAMPLE(IMAGE, UV) * tint\n    c = (a + b).xy\n  END WHEN\nEND SHADER",
       "shader_def(expression,shader_body,end_shader)"},
      {"SHADER s\n  USE NUMBER speed DEFAULT -1\nEND SHADER", ""},
      {"SHADER s\n  WHEN DRAWING\n    X = A ^ B\n  END WHEN\nEND SHADER", ""},
      {"SHADER s\n  WHEN DRAWING\n  END WHEN\n  ' late\nEND SHADER", ""},
  });
}

// The prompt may end with ";" or ",", as the keyword help writes it; a variable is still required.
TEST(Statements, InputPrompt) {
  // The comma inside "x, y: " belongs to the string, so that row still has one prompt and two
  // variables. Without a separator after the prompt, or with a second string where a variable is
  // due, the line is rejected.
  check({
      {"INPUT \"Name? \"; n$", "input_stmt(input_prompt,ident)"},
      {"INPUT \"Enter your name: \", name$", "input_stmt(input_prompt,ident)"},
      {"INPUT \"x, y: \", x, y", "input_stmt(input_prompt,ident,ident)"},
      {"INPUT WITH CURSOR(\"_\") \"Name\", n$", "input_stmt(input_with_cursor,input_prompt,ident)"},
      {"INPUT a, b", "input_stmt(ident,ident)"},
      {"INPUT \"Name\" n$", ""},
      {"INPUT \"Name\",", ""},
      {"INPUT \"Name\", \"Other\", n$", ""},
      {"IF a THEN INPUT \"Again? \", a$", "if_stmt(if_singleline)"},
  });
}

// Keywords match in either case, as the lower-case fademp3 row shows. PLAYMP3 with nothing after
// its value still gets a playmp3_modifiers child, so that node being there does not mean a
// modifier was written.
TEST(Statements, AudioNetworkGamepadPurchase) {
  // The stopwav rows show how far a keyword reaches. In stopwavCount and stopwav1 a letter or
  // digit continues the word, so both are assignments. With a space, STOPWAV is the command and
  // "Count = 1" becomes its single expression.
  check({
      {"PLAYWAV s, v, p AT (10, 20)", "playwav_stmt(expression,expression,expression,playwav_at)"},
      {"PLAYMP3 s", "playmp3_stmt(expression,playmp3_modifiers)"},
      {"PLAYMP3 s, 1, 2", "playmp3_stmt(expression,playmp3_positional)"},
      {"PLAYMP3 s VOLUME(0.5) LOOP", ""},
      {"fademp3 out s duration 2", "fademp3_stmt(fade_direction,expression,expression)"},
      {"PLAY BACKGROUND m", "play_stmt(play_background,expression)"},
      {"PLAY m", "play_stmt(kw_play,expression)"},
      {"STOP PLAY", "stop_play_stmt()"},
      {"BEEP", "beep_stmt(word_boundary)"},
      {"BEEP 3", ""},
      {"stopwavCount = 1", "assignment(lvalue,expression)"},
      {"stopwav1 = 1", "assignment(lvalue,expression)"},
      {"STOPWAV Count = 1", "stopwav_stmt(expression)"},
      {"IF a THEN stopwavCount = 1", "if_stmt(if_singleline)"},
      {"TIVRANET\n  PLAYER SPRITES 1 TO 4 COUNT 2\n  PARTICLES\n  PLAYER DATA\n    hp AS INTEGER\n"
       "  END PLAYER DATA\nEND TIVRANET",
       "tivranet_block(word_boundary,tivranet_item,tivranet_item,tivranet_item,end_tivranet)"},
      {"TIVRANET X\nEND TIVRANET", ""},
      {"CALL PLAYER Move(1) AS \"m\"", "call_player_stmt(ident,arg_list,string)"},
      {"CALL PLAYER Move(1)", ""},
      {"GAMEPADON", "gamepad_on(word_boundary)"},
      {"GAMEPAD MAP a", ""},
      {"FOR PURCHASE\n  x = 1\nNEXT PURCHASE", "for_purchase_stmt(block)"},
      {"PURCHASE NEW \"sku\"", "purchase_new_stmt(expression)"},
  });
}

// A word that may stand where a name could is that word only where it ends; otherwise the name is read.
TEST(Statements, ClauseWordsEndWhereTheirWordEnds) {
  // Most rows pair a name with the keyword it begins with: wordsLeft is printed, while WORDS left
  // gives a print_words child and prints left. The noneSuch and NONE rows share one signature, so
  // they show that both parse, not how they differ inside the clause.
  check({
      {"PRINT wordsLeft", "print_stmt(kw_print,print_list)"},
      {"PRINT WORDS left", "print_stmt(kw_print,print_words,print_list)"},
      {"GPRINT wordsLeft", "gfx_print_stmt(gfx_print_list)"},
      {"WINDOW resetX", "gfx_window_stmt(expression)"},
      {"WINDOW RESET", "gfx_window_stmt()"},
      {"SET CURSOR offsetX, 4, 5", "set_cursor_stmt(expression,expression,expression)"},
      {"SET CURSOR OFF", "set_cursor_stmt()"},
      {"CLS sizeColor", "cls_stmt(cls_color)"},
      {"CLS SIZE 2", "cls_stmt(cls_size)"},
      {"SET SPRITE 1 BEHAVIOR noneSuch", "set_sprite_stmt(expression,set_sprite_behavior)"},
      {"SET SPRITE 1 BEHAVIOR NONE", "set_sprite_stmt(expression,set_sprite_behavior)"},
      {"SET SPRITE 1, x, y, img, layerOf",
       "set_sprite_stmt(expression,expression,expression,expression,expression)"},
      {"DECLARE SUB f(byvalue, BYVAL byrefCount)", "declare_sub_stmt(ident,param_list)"},
      {"LINE p, blue", "line_stmt(expression,expression)"},
      {"LINE p, B", "line_stmt(expression,line_style)"},
      {"BOUNDARY ADD a, b, solidLayer", "boundary_add_stmt(expression,expression,expression)"},
      {"gamepadAlphaX(1) = 2", "assignment(lvalue,expression)"},
      {"GAMEPADALPHA 0.5", "gamepad_alpha(expression)"},
      {"x = uvMap + falsehood", "assignment(lvalue,expression)"},
      {"PATTERN \"p\"\n  showcase\n  SHOW\n  fader DURATION 2\nEND PATTERN",
       "pattern_def(expression,pattern_body,end_pattern)"},
      {"SHADER \"s\"\nWHEN DRAWING\n  SET COLOR = uv2 * timescale + UV.x\nEND WHEN\nEND SHADER",
       "shader_def(expression,shader_body,end_shader)"},
  });
}

// Compares exact error text, so a renamed rule or a change in the layout of rendered errors has to
// be carried over here.
TEST(Statements, ErrorsNameTheRulesOfEveryFamily) {
  // A failure inside a look-ahead rule is reported as unexpected.
  auto r = parse_program("POLYGON pts, 15, uv\n");
  ASSERT_FALSE(r.ok());
  // Column 18, counted from 1, is the u of uv: "POLYGON pts, 15, " takes up 17 characters. The
  // word is refused as a fill because it is a modifier keyword, and it is no modifier either
  // without its parentheses, so both rules are named.
  EXPECT_EQ(r.error().render(),
            " --> 1:18\n  |\n1 | POLYGON pts, 15, uv\n  |                  ^---\n  |\n"
            "  = unexpected polygon_modifier_kw; expected polygon_modifier");
  // Here the parser stops after a, which could still continue as an expression. The message
  // therefore lists what may extend that expression and does not say what GAMEPAD MAP lacks.
  auto s = parse_program("GAMEPAD MAP a\n");
  ASSERT_FALSE(s.ok());
  // Checks the message alone, without position or source excerpt. The names stand in ascending
  // rule number, from kw_or at 20 to postfix_op at 35.
  EXPECT_EQ(s.error().message, "expected kw_or, kw_and, kw_mod, comparison_op, add_op, or postfix_op");
}

}  // namespace
}  // namespace zv::grammar
