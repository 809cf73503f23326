// Games that make, move and ask about sprites, run by the tivra-run binary; each writes what it saw to
// a file, compared byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/game_folder.h"

namespace zv {
namespace {

// Runs sprite games and checks the values their query functions return. Most tests pass a script
// body to saved(), which sets up nl$ and s$, runs the game and hands back the text that the script
// collected in s$. One string thus covers many queries, and a changed value shows up beside its
// label. The error test calls run_game itself and reads the JSON report from standard error
// instead, since its games are meant to fail.
class TivraRunSprites : public testing::GameFolderTest {
 protected:
  // Runs `body` (which adds lines to s$ with nl$ between them) and returns the file it saved.
  std::string saved(const std::string& body) {
    // SAVETEXT is joined straight onto the body, so a body must end with a newline or its last
    // statement runs into it. The save comes last, so the file holds what s$ has gathered by the
    // end of the script.
    auto r = run_game("nl$ = CHR$(10)\ns$ = \"\"\n" + body + "SAVETEXT \"out.txt\", s$\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("runtime_error"), std::string::npos) << r.err;
    return file("out.txt");
  }
};

TEST_F(TivraRunSprites, CollisionsTagsCountsAndIds) {
  // Ids wrap at 65536: 65540 is stored as sprite 4 and 65543 asks about sprite 7. The tag "7" on
  // sprite 5 is deliberate, as sprite 5 lies far from sprite 1 while the sprite with id 7 overlaps
  // it, so a string argument read as an id would answer 1 instead of 0.
  const std::string out = saved(
      "SET SPRITE 1, 10, 10, \"a\" TAG \"enemy\"\n"
      "SET SPRITE 2, 20, 40, \"a\" TAG \"enemy\"\n"
      "SET SPRITE 65540, 35, 0, \"a\" TAG \"Hero\"\n"
      "SET SPRITE 5, 500, 500, \"a\" TAG \"7\"\n"
      "SET SPRITE 7, 12, 12, \"a\" TAG \"rock\"\n"
      "s$ = s$ + \"count \" + SPRITECOUNT(\"*\") + \" \" + SPRITECOUNT(\"\") + \" \" + SPRITECOUNT(\"enemy\") + \" \" + "
      "SPRITECOUNT(\"hero\") + \" \" + SPRITECOUNT(\"Hero\") + nl$\n"
      "s$ = s$ + \"pair \" + SPRITECOLLISION(1, 2) + \" \" + SPRITECOLLISION(1, 5) + \" \" + SPRITECOLLISION(1, 1) + "
      "\" \" + SPRITECOLLISION(1, 7) + \" \" + SPRITECOLLISION(1, 65543) + nl$\n"
      "s$ = s$ + \"tag \" + SPRITECOLLISION(1, \"7\") + \" \" + SPRITECOLLISION(4, \"enemy\") + \" \" + "
      "SPRITECOLLISION(5, \"enemy\") + nl$\n"
      "s$ = s$ + \"id \" + SPRITECOLLISIONID(4, \"enemy\") + \" \" + SPRITECOLLISIONID(5, \"enemy\") + \" \" + "
      "SPRITECOLLISIONID(99, \"enemy\") + nl$\n"
      "s$ = s$ + \"tagof \" + SPRITETAG$(65540) + \"|\" + SPRITETAG$(99) + nl$\n"
      "s$ = s$ + \"new \" + SPRITEVISIBLE(1) + \" \" + SPRITEENABLED(1) + nl$\n"
      "SHOW SPRITE 1\n"
      "s$ = s$ + \"shown \" + SPRITEVISIBLE(1) + nl$\n"
      "HIDE SPRITE 1\n"
      "s$ = s$ + \"hidden \" + SPRITEVISIBLE(1) + \" \" + SPRITEENABLED(1) + nl$\n"
      "DISABLE SPRITE 2\n"
      "s$ = s$ + \"disabled \" + SPRITEENABLED(2) + \" \" + SPRITECOUNT(\"enemy\") + \" \" + SPRITECOUNT(\"*\") + nl$\n"
      "s$ = s$ + \"free \" + NEXTFREESPRITE() + nl$\n"
      "FOR i = 0 TO 999\n  SET SPRITE i, 0, 0, \"a\"\nNEXT i\n"
      "SET SPRITE 1500, 0, 0, \"a\"\n"
      "s$ = s$ + \"full \" + NEXTFREESPRITE() + \" \" + SPRITECOUNT(\"*\") + nl$\n");
  // Tags match by exact case, so "hero" counts 0 and "Hero" 1. Sprite 4 overlaps sprite 1 but not
  // sprite 2, hence id 1; no hit and a missing sprite both give -1. New sprites are hidden yet
  // enabled, and they collide while hidden. Disabling sprite 2 drops it from the counts, and
  // setting it again in the loop brings it back: 1000 sprites plus number 1500 make 1001. With 0
  // to 999 taken, NEXTFREESPRITE gives -1 although higher ids still work.
  EXPECT_EQ(out,
            "count 5 5 2 0 1\n"
            "pair 1 0 1 1 1\n"
            "tag 0 1 0\n"
            "id 1 -1 -1\n"
            "tagof Hero|\n"
            "new 0 1\n"
            "shown 1\n"
            "hidden 0 1\n"
            "disabled 0 1 4\n"
            "free 0\n"
            "full -1 1001\n");
}

// A child's SPRITEX is its world position; collisions use the position it stores.
TEST_F(TivraRunSprites, GeometryParentsAndRounding) {
  // Order matters here: sprite 11 is adopted at world x 5 and stays there, and the later MOVE to 5
  // is then measured from the parent at 100, which puts it at 105. Sprite 12 sits at the origin to
  // meet the child's stored position, while sprite 10 would meet its world position.
  const std::string out = saved(
      "NEWIMAGE 16, 8, 0, \"img\"\n"
      "SET SPRITE 10, 100, 0, \"img\"\n"
      "SET SPRITE 11, 5, 5, \"img\"\n"
      "SET SPRITE 11 PARENT(10)\n"  // keeps its place on the screen
      "s$ = s$ + \"adopted \" + SPRITEX(11) + nl$\n"
      "MOVE SPRITE 11, 5, 5\n"  // a position relative to its parent
      "SET SPRITE 12, 0, 0, \"img\"\n"
      "SET SPRITE 1, 10, 20, \"img\" SCALE(2, 2)\n"
      "s$ = s$ + \"box \" + SPRITEX(1) + \" \" + SPRITEX(1, 0.5) + \" \" + SPRITEX(1, 1) + \" \" + SPRITEY(1, 1) + "
      "\" \" + SPRITEWIDTH(1) + \" \" + SPRITEHEIGHT(1) + nl$\n"
      "s$ = s$ + \"child \" + SPRITEX(11) + \" \" + SPRITEY(11) + \" \" + SPRITECOLLISION(11, 12) + \" \" + "
      "SPRITECOLLISION(11, 10) + nl$\n"
      "SET SPRITE 11 PARENT NONE\n"
      "s$ = s$ + \"orphan \" + SPRITEX(11) + nl$\n"
      "s$ = s$ + \"dist \" + SPRITEDIST(10, 12) + \" \" + SPRITEDIST(10, 99) + nl$\n"
      "SET SPRITE 2, 12.5, -12.5, \"img\"\n"
      "s$ = s$ + \"round \" + SPRITEX(2) + \" \" + SPRITEY(2) + \" \" + SPRITEX() + \" \" + SPRITEX(99) + nl$\n"
      "s$ = s$ + \"still \" + SPRITEVELOCITYX(1) + \" \" + SPRITEVELOCITYX(99, \"direction\") + \" \" + "
      "SPRITEDIRECTION(1) + nl$\n");
  // The 16x8 image scaled by 2 gives a 32x16 box, so from x 10 the middle is 26 and the right edge
  // 42, and from y 20 the bottom is 36. Dropping the parent keeps the world x of 105. Halves round
  // away from zero, 12.5 to 13 and -12.5 to -13, and a missing sprite or argument reads as 0.
  EXPECT_EQ(out,
            "adopted 5\n"
            "box 10 26 42 36 32 16\n"
            "child 105 5 1 0\n"
            "orphan 105\n"
            "dist 100 0\n"
            "round 13 -13 0 0\n"
            "still 0 0 0\n");
}

TEST_F(TivraRunSprites, BehaviourBookkeeping) {
  const std::string out = saved(
      "BEHAVIOR \"Walk\"\n  BVELOCITY 1, 0\nEND BEHAVIOR\n"
      "BEHAVIOR \"spin\":\n  BROTATE 90 DURATION 30\n\"Hop\":\n  BMOVE 0, -1\nEND BEHAVIOR\n"
      "PATTERN \"p\"\n  SHOW\nEND PATTERN\n"
      "SET SPRITE 1, 0, 0, \"a\"\n"
      "SET SPRITE 1 BEHAVIOR \"Walk\"\n"
      "SET SPRITE 1 BEHAVIOR \"spin\"\n"
      "SET SPRITE 1 BEHAVIOR \"Missing\"\n"
      "s$ = s$ + \"names \" + SPRITEBEHAVIORS$(1) + nl$\n"
      "s$ = s$ + \"has \" + HASBEHAVIOR(1, \"walk\") + \" \" + HASBEHAVIOR(1, \"SPIN\") + \" \" + "
      "HASBEHAVIOR(1, \"missing\") + \" \" + HASBEHAVIOR(2, \"walk\") + nl$\n"
      "SET SPRITE 1 BEHAVIOR DELETE \"walk\"\n"
      "s$ = s$ + \"delete \" + SPRITEBEHAVIORS$(1) + nl$\n"
      "SET SPRITE 1 BEHAVIOR DELETE \"Walk\"\n"
      "s$ = s$ + \"deleted \" + SPRITEBEHAVIORS$(1) + nl$\n"
      "SET SPRITE 1, BEHAVIOR \"Hop\"\n"
      "s$ = s$ + \"modifier \" + SPRITEBEHAVIORS$(1) + nl$\n"
      "SET SPRITE 1 PATTERN \"p\"\n"
      "s$ = s$ + \"pattern \" + SPRITEBEHAVIORS$(1) + \"|\" + HASPATTERN(1) + \" \" + SPRITEPATTERN$(1) + nl$\n"
      "SET SPRITE 1 PATTERN NONE\n"
      "s$ = s$ + \"none \" + HASPATTERN(1) + nl$\n"
      "SET SPRITE 1 META \"hp\", 3\n"
      "SET SPRITE 1 META \"name\", \"Bob\"\n"
      "SET SPRITE 1 META 2.5\n"
      "s$ = s$ + \"meta \" + GETSPRITEMETA(1, \"hp\") + \" \" + GETSPRITEMETA(1, \"name\") + \" \" + "
      "GETSPRITEMETA(1, \"HP\") + \" \" + GETSPRITEMETA(1) + \" \" + GETSPRITEMETA() + nl$\n");
  // HASBEHAVIOR ignores case but DELETE does not: "walk" leaves the list alone and "Walk" removes
  // the entry. Assigning the undefined "Missing" adds nothing and raises no error. Setting a
  // pattern empties the behavior list. Metadata keys are case-sensitive, so "HP" reads 0, and the
  // value stored without a key is read back by a call without one.
  EXPECT_EQ(out,
            "names Walk,spin\n"
            "has 1 1 0 0\n"
            "delete Walk,spin\n"
            "deleted spin\n"
            "modifier spin,Hop\n"
            "pattern |1 p\n"
            "none 0\n"
            "meta 3 Bob 0 2.5 0\n");
}

// Once a screen exists the playback ticks move the sprites: after a wait every motion has settled.
TEST_F(TivraRunSprites, BehavioursMoveSpritesAfterScreen) {
  // The handler is attached before any sprite animates, so the first reported frame is not lost.
  // Its length test keeps the log fixed however long the animation runs: "8:2," has 4 characters
  // and lets one more entry in, and the resulting 8 shut out the rest. The "emitted" line must be
  // built before DELAY, because the particles have gone by the time it ends.
  const std::string out = saved(
      "frames$ = \"\"\n"
      "SUB ONFRAME(ID, F)\n  IF LEN(frames$) < 6 THEN frames$ = frames$ + ID + \":\" + F + \",\"\nEND SUB\n"
      "CALL EVENT ONFRAME() AS \"walker_FRAME\"\n"
      "SCREEN 640, 480\n"
      "BEHAVIOR \"path\":\n  PATH ABSOLUTE (0, 0), (30, 0), (30, 20) SPEED 5\n"
      "\"follow\":\n  BFOLLOW 3 DISTANCE 10 SPEED 4\n"
      "\"jump\":\n  BMOVE ABSOLUTEX 100, ABSOLUTEY 50\n"
      "\"push\":\n  BACCELERATION 0.5, 0\n"
      "\"fall\":\n  BVELOCITY 0, 3\n"
      "\"anim\":\n  ANIMATE \"walker\", 1 TO 3 EVENTSON(2, 3) FRAMERATE 60\n"
      "END BEHAVIOR\n"
      "BOUNDARY ADD \"floor\", (0, 100)-(640, 120) SOLID\n"
      "SET SPRITE 1, 0, 0, \"a\"\nSET SPRITE 1 BEHAVIOR \"path\"\n"
      "SET SPRITE 3, 300, 100, \"a\"\n"
      "SET SPRITE 2, 300, 0, \"a\"\nSET SPRITE 2 BEHAVIOR \"follow\"\n"
      "SET SPRITE 4, 7, 7, \"a\"\nSET SPRITE 4 BEHAVIOR \"jump\"\n"
      "SET SPRITE 5, 0, 200, \"a\" MAXVELOCITY(2, 2)\nSET SPRITE 5 BEHAVIOR \"push\"\n"
      "SET SPRITE 6, 400, 0, \"a\" SOLID\nSET SPRITE 6 BEHAVIOR \"fall\"\n"
      "SET SPRITE 8, 0, 0, \"a\"\nSET SPRITE 8 BEHAVIOR \"anim\"\n"
      "EMITPARTICLE (1, 2), \"spark\", \"fx\", \"\", 3\n"
      "EMITPARTICLE (1, 2), \"spark\", \"fx\", \"\", 3\n"
      "s$ = s$ + \"emitted \" + SPRITEENABLED(1000) + \" \" + SPRITEVISIBLE(1001) + \" \" + SPRITECOUNT(\"fx\") + nl$\n"
      "DELAY 2000\n"
      "s$ = s$ + \"path \" + SPRITEX(1) + \" \" + SPRITEY(1) + nl$\n"
      "s$ = s$ + \"follow \" + SPRITEX(2) + \" \" + SPRITEY(2) + nl$\n"
      "s$ = s$ + \"jump \" + SPRITEX(4) + \" \" + SPRITEY(4) + nl$\n"
      "s$ = s$ + \"push \" + SPRITEVELOCITYX(5) + \" \" + SPRITEVELOCITYX(5, \"Direction\") + \" \" + "
      "SPRITEDIRECTION(5) + nl$\n"
      "s$ = s$ + \"fall \" + SPRITEX(6) + \" \" + SPRITEY(6) + \" \" + SPRITETOUCHING$(6, \"bottom\") + \"|\" + "
      "SPRITETOUCHING$(6, \"TOP\") + \"|\" + SPRITETOUCHING$(6, \"middle\") + nl$\n"
      "s$ = s$ + \"expired \" + SPRITEENABLED(1000) + \" \" + SPRITECOUNT(\"fx\") + nl$\n"
      "s$ = s$ + \"frames \" + frames$ + nl$\n");
  // The follower starts at y 0 and stops 10 short of its target at 100, so at 90. The falling
  // sprite is 32 high and lands on the floor at 100 with its top at 68, which is no multiple of
  // its speed 3, so the last step is cut to fit. Acceleration stops at the cap of 2, while
  // "Direction" gives 1. The particles took ids 1000 and 1001.
  EXPECT_EQ(out,
            "emitted 1 1 2\n"
            "path 30 20\n"
            "follow 300 90\n"
            "jump 100 50\n"
            "push 2 1 0\n"
            "fall 400 68 floor||\n"
            "expired 0 0\n"
            "frames 8:2,8:3,\n");
}

// Runtime errors of the sprite statements reach standard error as their JSON report.
TEST_F(TivraRunSprites, ErrorReports) {
  struct Case {
    std::string source, keyword, message, hint;
    int line;
  };
  for (const auto& c : std::vector<Case>{
           {"PRINT 1\nSET SPRITE 65541, ALPHA(0.5)\n", "SET SPRITE",
            "Sprite 5 doesn't exist yet \xE2\x80\x94 you can't modify it with just modifiers",
            "Use `SET SPRITE id, x, y, \"image\"` first to create the sprite, then modify it", 2},
           {"SPRITE 3 RESET\n", "SPRITE RESET",
            "Sprite 3 doesn't exist yet \xE2\x80\x94 you can't reset a sprite that hasn't been created",
            "Use `SET SPRITE` to create the sprite first", 1},
           {"BEHAVIOR \"b\" INCLUDES(\"a\")\n  BFLIPX ON\nEND BEHAVIOR\n", "BEHAVIOR",
            "BEHAVIOR \"b\" includes unknown behavior \"a\"", "Make sure the included behavior is defined before this one",
            1},
           {"PATTERN \"q\" INCLUDES(\"z\")\n  SHOW\nEND PATTERN\n", "PATTERN", "PATTERN \"q\" includes unknown pattern \"z\"",
            "Make sure the included pattern is defined before this one", 1},
       }) {
    // Going through saved() would expect exit code 0 and put two lines in front of the source,
    // shifting each reported line number.
    auto r = run_game(c.source);
    EXPECT_EQ(r.exit_code, 1) << c.source;  // a runtime error
    // The report is a JSON object on a single line among other output, so the text is cut from its
    // opening brace to the next newline before parsing.
    const auto start = r.err.find("{\"");
    ASSERT_NE(start, std::string::npos) << r.err;
    auto report = nlohmann::json::parse(r.err.substr(start, r.err.find('\n', start) - start));
    EXPECT_EQ(report["type"], "runtime_error");
    EXPECT_EQ(report["keyword"], c.keyword) << c.source;
    EXPECT_EQ(report["message"], c.message) << c.source;
    EXPECT_EQ(report["hint"], c.hint) << c.source;
    EXPECT_EQ(report["line"], c.line) << c.source;
    EXPECT_NE(r.err.find("[tivraplayer] Program exited with code 1"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zv
