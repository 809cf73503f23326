// End-to-end: game folders that exercise the string and file builtins through the tivra-run binary and
// write their results to a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/game_folder.h"

namespace zv {
namespace {

// Runs scripts that print builtin results to out.txt through channel 1, then compares the whole
// file with a literal. Each PRINT # statement gives one line of that literal in the same order, so
// a statement added to a script needs its line at the matching place. Values parted by a semicolon
// come out with one space between them, while + joins texts with nothing between. Scripts that end
// in an error are checked by exit code and by the first report on standard error.
class TextBuiltinGame : public testing::GameFolderTest {};

// Besides plain uses, the calls probe edges: numbers given where a text is expected, empty texts,
// zero or negative counts, and characters of more than one byte. A number is first turned into its
// text, so LEN(12.5) is 4 and REPLACE$(123, 2, 9) is 193.
TEST_F(TextBuiltinGame, StringBuiltinsWriteTheExpectedFile) {
  // The literal is split after \x9F because a C++ hex escape takes in every hex digit that
  // follows, and the next letter, e, is one.
  auto r = run_game(
      "OPEN \"out.txt\" FOR OUTPUT AS #1\n"
      "w$ = \"h\xC3\xA9llo\"\n"
      "PRINT #1, LEN(w$); LEN(12.5)\n"
      "PRINT #1, LEFT$(w$, 2) + \"|\" + RIGHT$(w$, 3) + \"|\" + MID$(w$, 2, 1) + \"|\" + MID$(\"hello\", 0, "
      "2)\n"
      "PRINT #1, CHR$(65) + CHR$(8364) + \"[\" + CHR$(55296) + CHR$(-1) + \"]\" + CHR$(4294967361)\n"
      "PRINT #1, ASC(\"\xE2\x82\xAC\"); ASC(\"\"); ASC(7)\n"
      "PRINT #1, INSTR(w$, \"l\"); INSTR(\"abc\", \"\"); INSTR(\"\", \"a\")\n"
      "PRINT #1, \"[\" + TRIM$(CHR$(160) + \" a b\" + CHR$(12288)) + \"][\" + LTRIM$(\"  a \") + \"][\" + "
      "RTRIM$(\"  a \") + \"]\"\n"
      "PRINT #1, UCASE$(\"stra\xC3\x9F"
      "e\") + \" \" + LCASE$(\"\xCE\xA3\xCE\x91\xCE\xA3\")\n"
      "PRINT #1, \"[\" + SPACE$(3) + SPACE$(-3) + \"]\" + STRING$(3, \"xyz\") + STRING$(2, 66) + STRING$(2, "
      "66.9) "
      "+ \"[\" + STRING$(2, -1) + \"]\"\n"
      "PRINT #1, REPLACE$(\"aaa\", \"aa\", \"b\") + \" \" + REPLACE$(\"ab\", \"\", \"-\") + \" \" + "
      "REPLACE$(123, 2, 9)\n"
      "PRINT #1, STR$(2.0) + \" \" + STR$(0.1) + \" \" + STR$(\"s\")\n"
      "PRINT #1, VAL(\" 42 \") + 1; VAL(\"+7\"); VAL(\"3.5\"); VAL(\"1e3\"); VAL(\"12abc\"); VAL(\"0x1F\"); "
      "VAL(\"-\")\n"
      "PRINT #1, HEX$(255) + \" \" + HEX$(-1) + \" \" + HEX$(0) + \" \" + OCT$(8) + \" \" + OCT$(-1)\n"
      "parts = SPLIT$(\"a,b,,c\", \",\")\n"
      "PRINT #1, JOIN$(parts, \"|\") + \" \" + JOIN$(SPLIT$(w$, \"\"), \".\") + \" \" + JOIN$(\"abc\", "
      "\",\")\n"
      "PRINT #1, MATCH(\"hello\", \"h*o\"); MATCH(\"hello\", \"H*\"); MATCH(\"hello\", \"h?llo\"); "
      "MATCH(\"\", \"*\"); MATCH(\"a*b\", \"a*b\")\n"
      "PRINT #1, REGEX(\"abc123\", \"[0-9]+\"); REGEX(\"abc\", \"^b\"); REGEX(\"ABC\", \"(?i)abc\"); "
      "REGEX(\"x\", \"(\"); REGEX(\"aa\", \"(a)\\1\")\n"
      "PRINT #1, SERIALIZE$(parts) + \" \" + SERIALIZE$(\"q\" + CHR$(34)) + \" \" + "
      "JOIN$(DESERIALIZE$(\" [1, 2.5, \"\"x\"\"] \"), \"|\") + \" \" + DESERIALIZE$(\"not json\")\n"
      "CLOSE #1\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // CHR$ gives an empty text for the surrogate 55296 and for -1, but 4294967361 is 2^32 + 65 and
  // prints A. MID$ from position 0 starts at the first letter. STRING$ repeats only the first
  // letter of "xyz", cuts 66.9 to 66, and gives spaces for -1. VAL yields 0 for "12abc" instead of
  // reading the leading digits. HEX$(-1) shows all 64 bits. The malformed pattern "(" and the
  // back-reference both make REGEX answer 0, without an error.
  EXPECT_EQ(file("out.txt"),
            "5 4\n"  // letters: é is one
            "h\xC3\xA9|llo|\xC3\xA9|he\n"
            "A\xE2\x82\xAC[]A\n"
            "8364 0 55\n"
            "3 1 0\n"
            "[a b][a ][  a]\n"
            "STRASSE \xCF\x83\xCE\xB1\xCF\x82\n"
            "[   ]xxxBBBB[  ]\n"
            "ba -a-b- 193\n"
            "2 0.1 s\n"
            "43 7 3.5 1000 0 0 0\n"
            "FF FFFFFFFFFFFFFFFF 0 10 1777777777777777777777\n"
            "a|b||c h.\xC3\xA9.l.l.o abc\n"
            "1 0 1 1 1\n"
            "1 0 1 0 0\n"
            "[\"a\",\"b\",\"\",\"c\"] \"q\\\"\" 1|2.5|x not json\n");
}

TEST_F(TextBuiltinGame, FileBuiltinsWriteTheExpectedFile) {
  // One CRLF ending among LF endings: LOADTEXT must keep the carriage return, so the length is 5 +
  // 4 + 6 = 15 and INSTR finds CHR$(13) at 4.
  write("notes.txt", "one\r\ntwo\nthree\n");
  // A folder counts as existing for FILEEXISTS, hence the second 1 in the first expected line.
  std::filesystem::create_directories(game_ / "levels");
  auto r = run_game(
      "DATA \"Items\"\n1, \"two\", 3.5\nEND DATA\n"
      "OPEN \"out.txt\" FOR OUTPUT AS #1\n"
      "PRINT #1, FILEEXISTS(\"notes.txt\"); FILEEXISTS(\"levels\"); FILEEXISTS(\"nope.txt\")\n"
      "PRINT #1, ISOPEN(2); EOF(2); LOC(2); LOF(2)\n"
      "OPEN \"notes.txt\" FOR INPUT AS #2\n"
      "PRINT #1, ISOPEN(2); ISOPEN(2); EOF(2); LOC(2); LOF(2)\n"
      "LINE INPUT #2, a$\nLINE INPUT #2, b$\n"
      "PRINT #1, LOC(2); EOF(2)\n"
      "LINE INPUT #2, c$\n"
      "PRINT #1, LOC(2); EOF(2)\n"
      "CLOSE #2\n"
      "PRINT #1, ISOPEN(2)\n"
      "OPEN DATA \"items\" AS #3\n"
      "READ #3, x, y\n"
      "PRINT #1, LOC(3); LOF(3); EOF(3)\n"
      "READ #3, z\n"
      "PRINT #1, LOC(3); EOF(3)\n"
      "PRINT #1, LOF(1); LOC(1); EOF(1)\n"
      "arr = ASARRAY(\"iTeMs\")\n"
      "arr(0) = \"changed\"\n"
      "RESTORE #3\nREAD #3, first\n"
      "PRINT #1, JOIN$(arr, \",\") + \" \" + STR$(first)\n"
      "t$ = LOADTEXT(\"notes.txt\")\n"
      "PRINT #1, LEN(t$); INSTR(t$, CHR$(13))\n"
      "CLOSE #1\n"
      "x = ASARRAY(\"Missing\")\n"
      "PRINT \"not reached\"\n");
  // The last ASARRAY names a block that was never defined, which ends the run before the final
  // PRINT. Channel 1 is closed by then, so out.txt is complete despite the error.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // A channel that is not open answers 0 for ISOPEN, 1 for EOF and -1 for LOC and LOF. On an input
  // file LOC and LOF count lines, on a DATA channel values: after READ #3, x, y they are 2 and 3.
  // For the output channel LOF is 8, the lines printed so far. Changing arr(0) leaves the block
  // alone, so the READ after RESTORE still gets 1.
  EXPECT_EQ(file("out.txt"),
            "1 1 0\n"
            "0 1 -1 -1\n"
            "1 1 0 0 3\n"
            "2 0\n"
            "3 1\n"
            "0\n"
            "2 3 0\n"
            "3 1\n"
            "8 0 0\n"
            "changed,two,3.5 1\n"
            "15 4\n");
  auto report = first_report(r.err);
  // Stops the test here when no report was found, so the field checks below work on a real object.
  ASSERT_TRUE(report.is_object()) << r.err;
  EXPECT_EQ(report["keyword"], "ASARRAY");
  EXPECT_EQ(report["message"], "DATA block 'Missing' not found");
}

TEST_F(TextBuiltinGame, LoadTextOfAMissingFileEndsTheProgram) {
  auto r = run_game("t$ = LOADTEXT(\"gone.txt\")\nPRINT \"not reached\"\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  auto report = first_report(r.err);
  ASSERT_TRUE(report.is_object()) << r.err;
  EXPECT_EQ(report["keyword"], "LOADTEXT");
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(report["message"].get<std::string>().rfind("Cannot read 'gone.txt'", 0), 0u) << report.dump();
}

// SAVEJSON writes what LOADJSON reads back: kinds, nesting, escaped texts and field names.
TEST_F(TextBuiltinGame, SaveJsonAndLoadJsonRoundTrip) {
  // The title mixes quotes, a line feed and backslashes, which JSON has to escape. The script's
  // text holds two backslashes, as the C++ literal halves the four, so its length is 4 + 4 + 1 + 2
  // = 11.
  auto r = run_game(
      "DIM p AS Thing\n"
      "p.title = \"say \" + CHR$(34) + \"hi\" + CHR$(34) + CHR$(10) + \"\\\\\"\n"
      "p.count = 3\n"
      "p.ratio = 0.25\n"
      "DIM a(2) AS INTEGER\n"
      "a(0) = 1\n"
      "a(1) = 300\n"

      "p.items = a\n"
      "SAVEJSON \"p.json\", p\n"
      "q = LOADJSON(\"p.json\")\n"
      "OPEN \"out.txt\" FOR OUTPUT AS #1\n"
      "PRINT #1, q.title = p.title; q.count; q.ratio; LEN(q.title)\n"
      "PRINT #1, SERIALIZE$(q) = SERIALIZE$(p); q.items(1)\n"
      "CLOSE #1\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file("out.txt"), "1 3 0.25 11\n1 300\n");
}

// A hand-written JSON file reads by any letter case of its names, at every depth; SAVEJSON writes the
// document's names back; names differing only in case resolve to the exact upper-case one, else the
// first written; DESERIALIZE$ reads names the same way.
TEST_F(TextBuiltinGame, OutsideJsonNamesReadByAnyCase) {
  // Three spellings of mode include the all-upper-case one, which wins for every lookup; Color and
  // color have no such form, so the earlier Color answers for both.
  write("config.json",
        "{\"name\": \"Ada\", \"Level\": 3, \"items\": [{\"id\": 1, \"tags\": [\"a\", \"b\"]}, {\"Id\": 2}],\n"
        " \"nested\": {\"innerKey\": {\"deepValue\": 7}},\n"
        " \"mode\": \"lower\", \"MODE\": \"upper\", \"Mode\": \"mixed\", \"Color\": \"first\", \"color\": "
        "\"second\"}\n");
  auto r = run_game(
      "cfg = LOADJSON(\"config.json\")\n"
      "OPEN \"out.txt\" FOR OUTPUT AS #1\n"
      "PRINT #1, cfg.name + cfg.Name + cfg.NAME\n"
      "PRINT #1, cfg.level; cfg.LEVEL; cfg.items(0).id; cfg.ITEMS(1).id; cfg.Nested.innerkey.DEEPVALUE\n"
      "first = cfg.items(0)\n"
      "PRINT #1, first.Tags(1) + cfg.mode + cfg.Mode + cfg.color + cfg.COLOR\n"
      "d = DESERIALIZE$(\"{\"\"hp\"\": 5, \"\"Max_Hp\"\": 9}\")\n"
      "PRINT #1, d.HP; d.max_hp\n"
      "CLOSE #1\n"
      "SAVEJSON \"back.json\", cfg\n"
      "cfg.Name = \"Bob\"\n"
      "d.MAX_HP = 10\n"
      "SAVEJSON \"changed.json\", d\n"
      "PRINT cfg.name\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Bob\n");
  EXPECT_EQ(file("out.txt"), "AdaAdaAda\n3 3 1 2 7\nbupperupperfirstfirst\n5 9\n");
  // Names come out in byte order, capitals before small letters, not in the order of config.json.
  // The name is still Ada because the script saves before it assigns Bob.
  EXPECT_EQ(file("back.json"),
            "{\"Color\":\"first\",\"Level\":3,\"MODE\":\"upper\",\"Mode\":\"mixed\",\"color\":\"second\","
            "\"items\":[{\"id\":1,\"tags\":[\"a\",\"b\"]},{\"Id\":2}],\"mode\":\"lower\",\"name\":\"Ada\","
            "\"nested\":{\"innerKey\":{\"deepValue\":7}}}");
  // Assigning through d.MAX_HP changes the existing Max_Hp field and keeps its spelling, instead
  // of adding a second name.
  EXPECT_EQ(file("changed.json"), "{\"Max_Hp\":10,\"hp\":5}");
}

}  // namespace
}  // namespace zv
