// IMPORT expansion: combined source, line map and error texts.
#include "player/preprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/bounded.h"
#include "support/game_names.h"
#include "util/temp_dir.h"
#include "util/text.h"

namespace zv::player {
namespace {
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;
using MapRows = std::vector<std::pair<std::string, uint32_t>>;

// Runs each case inside a fresh folder that is the current directory.
class InFolder {
 public:
  // The order of the members matters: dir_ is declared first, so the folder exists before old_
  // records where the process was, and the constructor's body then moves into it. Tests can
  // therefore pass bare relative names such as "main.bas" to the loader. The current directory
  // belongs to the whole process, so two InFolder objects alive in different threads would disturb
  // one another.
  InFolder() : dir_(TempDir::create("zv-pre-").value()), old_(fs::current_path()) {
    fs::current_path(dir_.path());
  }
  // Goes back before the members are destroyed, so the process no longer stands in the folder when
  // dir_ goes.
  ~InFolder() { fs::current_path(old_); }
  // Creates parent folders on the way, so a row may name "lib/physics.bas" directly. Binary mode
  // keeps CR, LF and invalid UTF-8 bytes exactly as the table gives them, and the temporary stream
  // closes at the end of its statement, so the content is on disk before the loader runs.
  void write(const std::string& rel, const std::string& content) {
    fs::path p = dir_.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  TempDir dir_;
  fs::path old_;
};

// One row of the expansion table. The rows fill the fields by position, so a new field belongs at
// the end with a default, as want_error has.
struct Case {
  const char* name;
  Files files;
  std::string main = "main.bas";
  std::string want_source;
  // One entry per line of want_source, in order: the file the line came from and its line number
  // there, counted from 1.
  MapRows want_map;
  // Empty means that the load must succeed. When it is set, want_source and want_map are not
  // compared.
  std::string want_error = {};
};

// Flattens the map to plain pairs so that a mismatch prints readable text. An entry without a file
// shows as "<null>" and fails the comparison instead of crashing it.
MapRows rows(const LineMap& map) {
  MapRows out;
  for (const auto& e : map) out.emplace_back(e.file ? *e.file : "<null>", e.line);
  return out;
}

TEST(Preprocess, ExpansionTable) {
  std::vector<Case> cases = {
      {"CRLF endings",
       {{"main.bas", "A\r\nB\r\n"}},
       "main.bas",
       "A\nB\n",
       {{"main.bas", 1}, {"main.bas", 2}}},
      {"last line without ending keeps its CR",
       {{"main.bas", "A\nB\r"}},
       "main.bas",
       "A\nB\r\n",
       {{"main.bas", 1}, {"main.bas", 2}}},
      {"lone CR is not a line end", {{"main.bas", "A\rB\n"}}, "main.bas", "A\rB\n", {{"main.bas", 1}}},
      {"empty main", {{"main.bas", ""}}, "main.bas", "", {}},
      {"comments then an import",
       {{"main.tivra", "' one\n' two\nIMPORT \"a\"\nPRINT 1\n"}, {"a.bas", "X = 1\nY = 2\n"}},
       "main.tivra",
       "' one\n' two\nX = 1\nY = 2\nPRINT 1\n",
       {{"main.tivra", 1}, {"main.tivra", 2}, {"a.bas", 1}, {"a.bas", 2}, {"main.tivra", 4}}},
      {"blank, REM and two imports",
       {{"main.bas", "\n  REM header\n\timport \"a\"   ' the first\nImPoRt \"b.txt\"\nEND\n"},
        {"a.bas", "A\n"},
        {"b.txt", "B\n"}},
       "main.bas",
       "\n  REM header\nA\nB\nEND\n",
       {{"main.bas", 1}, {"main.bas", 2}, {"a.bas", 1}, {"b.txt", 1}, {"main.bas", 5}}},
      {"import after a statement stays",
       {{"main.bas", "PRINT 1\nIMPORT \"a\"\n"}, {"a.bas", "A\n"}},
       "main.bas",
       "PRINT 1\nIMPORT \"a\"\n",
       {{"main.bas", 1}, {"main.bas", 2}}},
      {"bare REM ends the head",
       {{"main.bas", "REM\nIMPORT \"a\"\n"}, {"a.bas", "A\n"}},
       "main.bas",
       "REM\nIMPORT \"a\"\n",
       {{"main.bas", 1}, {"main.bas", 2}}},
      {"IMPORT with a tab is no import",
       {{"main.bas", "IMPORT\t\"a\"\nIMPORT \"a\"\n"}, {"a.bas", "A\n"}},
       "main.bas",
       "IMPORT\t\"a\"\nIMPORT \"a\"\n",
       {{"main.bas", 1}, {"main.bas", 2}}},
      {"unicode space around the line",
       {{"main.bas", "\xc2\xa0IMPORT \"a\"\xe3\x80\x80\n"}, {"a.bas", "A\n"}},
       "main.bas",
       "A\n",
       {{"a.bas", 1}}},
      {"each file has its own head",
       {{"main.bas", "IMPORT \"a\"\nIMPORT \"b\"\n"},
        {"a.bas", "A\nIMPORT \"c\"\n"},
        {"b.bas", "IMPORT \"c\"\nB\n"},
        {"c.bas", "C1\nC2\n"}},
       "main.bas",
       "A\nIMPORT \"c\"\nC1\nC2\nB\n",
       {{"a.bas", 1}, {"a.bas", 2}, {"c.bas", 1}, {"c.bas", 2}, {"b.bas", 2}}},
      {"same file twice",
       {{"main.bas", "IMPORT \"a\"\nIMPORT \"b\"\nM\n"},
        {"a.bas", "IMPORT \"c\"\n"},
        {"b.bas", "IMPORT \"c\"\n"},
        {"c.bas", "C\n"}},
       "main.bas",
       "C\nC\nM\n",
       {{"c.bas", 1}, {"c.bas", 1}, {"main.bas", 3}}},
      {"imports relative to the importing file",
       {{"main.bas", "IMPORT \"lib/physics\"\nMAIN\n"},
        {"lib/physics.bas", "IMPORT \"vector\"\nPHYS\n"},
        {"lib/vector.bas", "VEC\n"}},
       "main.bas",
       "VEC\nPHYS\nMAIN\n",
       {{"lib/vector.bas", 1}, {"lib/physics.bas", 2}, {"main.bas", 2}}},
      {"empty imported file",
       {{"main.bas", "IMPORT \"empty\"\nM\n"}, {"empty.bas", ""}},
       "main.bas",
       "M\n",
       {{"main.bas", 2}}},
      {".bas removed for the second candidate",
       {{"main.bas", "IMPORT \"tools.bas.bas\"\n"}, {"tools.bas", "T\n"}},
       "main.bas",
       "T\n",
       {{"tools.bas", 1}}},
      {"first candidate wins",
       {{"main.bas", "IMPORT \"t.bas.bas\"\n"}, {"t.bas.bas", "DOUBLE\n"}, {"t.bas", "SINGLE\n"}},
       "main.bas",
       "DOUBLE\n",
       {{"t.bas.bas", 1}}},
      // Errors.
      {"missing main", {}, "main.bas", "", {}, "Cannot read 'main.bas': No such file or directory"},
      {"missing import",
       {{"main.bas", "IMPORT \"nope\"\n"}},
       "main.bas",
       "",
       {},
       "Import file not found: nope (tried nope.bas)"},
      {"missing import in a folder",
       {{"main.bas", "IMPORT \"lib/x\"\n"}, {"lib/y.bas", ""}},
       "main.bas",
       "",
       {},
       "Import file not found: lib/x (tried lib/x.bas)"},
      {"unquoted name",
       {{"main.bas", "   IMPORT physics   \n"}},
       "main.bas",
       "",
       {},
       "#IMPORT requires a quoted filename: IMPORT physics"},
      {"opening quote only",
       {{"main.bas", "import \"physics\n"}},
       "main.bas",
       "",
       {},
       "#IMPORT requires a quoted filename: import \"physics"},
      {"dotless i",
       {{"main.bas", "\xc4\xb1mport \"a\"\n"}},
       "main.bas",
       "",
       {},
       "Invalid IMPORT syntax: \xc4\xb1mport \"a\""},
      {"self import",
       {{"main.bas", "IMPORT \"main\"\n"}},
       "main.bas",
       "",
       {},
       "Circular import detected: main.bas"},
      {"mutual import",
       {{"main.bas", "IMPORT \"a\"\n"}, {"a.bas", "IMPORT \"b\"\n"}, {"b.bas", "IMPORT \"a\"\n"}},
       "main.bas",
       "",
       {},
       "Circular import detected: a.bas"},
      {"cycle under another spelling",
       {{"main.bas", "IMPORT \"./main\"\n"}},
       "main.bas",
       "",
       {},
       "Circular import detected: ./main.bas"},
      {"cycle through a folder",
       {{"main.bas", "IMPORT \"lib/a\"\n"}, {"lib/a.bas", "IMPORT \"./a\"\n"}},
       "main.bas",
       "",
       {},
       "Circular import detected: lib/./a.bas"},
      // Imports are read inside the game's folder only, by LOADTEXT's rule and with its messages.
      {"import out of the folder",
       {{"main.bas", "IMPORT \"../secret\"\n"}},
       "main.bas",
       "",
       {},
       "Invalid file name '../secret': its '..' climbs above the game folder"},
      {"\"..\" read from the importing file's folder, inside the game folder",
       {{"main.bas", "IMPORT \"lib/a\"\n"}, {"lib/a.bas", "IMPORT \"../b\"\n"}, {"b.bas", "B\n"}},
       "main.bas",
       "B\n",
       {{"lib/../b.bas", 1}}},
      {"\"..\" from a folder that climbs above the game folder",
       {{"main.bas", "IMPORT \"lib/a\"\n"}, {"lib/a.bas", "IMPORT \"../../b\"\n"}},
       "main.bas",
       "",
       {},
       "Invalid file name '../../b': its '..' climbs above the game folder"},
      {"absolute import",
       {{"main.bas", "IMPORT \"/etc/hostname\"\n"}},
       "main.bas",
       "",
       {},
       "Invalid file name '/etc/hostname': it is an absolute path"},
      {"home folder import",
       {{"main.bas", "IMPORT \"~/x\"\n"}},
       "main.bas",
       "",
       {},
       "Invalid file name '~/x': '~' at its start names a home folder, outside the game folder"},
      {"dots inside a name are fine",
       {{"main.bas", "IMPORT \"v1..2/lib\"\n"}, {"v1..2/lib.bas", "L\n"}},
       "main.bas",
       "L\n",
       {{"v1..2/lib.bas", 1}}},
      {"not UTF-8",
       {{"main.bas", "IMPORT \"a\"\n"}, {"a.bas", "PRINT \"\xff\"\n"}},
       "main.bas",
       "",
       {},
       "Cannot read 'a.bas': stream did not contain valid UTF-8"},
      {"main is a directory",
       {{"main.bas/x", ""}},
       "main.bas",
       "",
       {},
       "Cannot read 'main.bas': Is a directory"},
  };
  for (const auto& c : cases) {
    // A new folder for every row, so that files of an earlier row cannot satisfy an import that
    // should be missing.
    InFolder folder;
    for (const auto& [path, content] : c.files) folder.write(path, content);
    auto r = load_source_with_imports(c.main);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      // The whole message is compared, including the path as the import chain built it: the cycle
      // through "./main" is recognised as main.bas but reported as "./main.bas".
      EXPECT_EQ(r.error(), c.want_error) << c.name;
      continue;
    }
    // ASSERT and not EXPECT, because the next lines read the value, which a failed load does not
    // have. It also ends the test, so the rows after it are not run.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->source, c.want_source) << c.name;
    EXPECT_EQ(rows(r->line_map), c.want_map) << c.name;
  }
}

// The names of the one table through IMPORT, from the main file: an accepted name imports the file
// where it lands (".bas" added to a name without an extension), a refused one says why.
TEST(Preprocess, NamesOfTheTableThroughImport) {
  // This table is shared with other tests; here each name passes through the quoted text of an
  // IMPORT line. A row with an empty `lands` is a name to be refused, and `why` is then a part of
  // the expected reason.
  for (const auto& c : zv::testing::game_name_cases()) {
    // A line break cannot be written inside an IMPORT line; a name of 255 bytes is one too long with
    // ".bas" added.
    if (c.name.find('\n') != std::string::npos || c.name.size() == 255) continue;
    // Names may hold bytes that do not print, so the trace shows them in printable form; the
    // expected error below uses the same form.
    SCOPED_TRACE(util::printable(c.name));
    InFolder folder;
    folder.write("main.bas", "IMPORT \"" + c.name + "\"\n");
    std::string target = c.lands;
    // Repeats the loader's rule for a name without an extension: a row landing at "data/level"
    // needs its file at "data/level.bas".
    if (!target.empty() && !fs::path(target).has_extension()) target += ".bas";
    // Nothing is written for a refused name, so the test does not put a file where such a name
    // points.
    if (!target.empty()) folder.write(target, "X\n");
    auto r = load_source_with_imports("main.bas");
    if (c.lands.empty()) {
      ASSERT_FALSE(r.ok());
      // The start of the message is fixed up to the colon, and the reason is then looked for
      // anywhere in it, so the table can hold a fragment of the reason instead of the full
      // sentence.
      EXPECT_TRUE(r.error().starts_with("Invalid file name '" + util::printable(c.name) + "': ")) << r.error();
      EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->source, "X\n");
    }
  }
}

// Entries 0 and 1 come from the first import of a.bas, 2 and 3 from the second. Pointers are
// compared and not texts, since all four read "a.bas": lines of one expansion share a string
// object, and the second expansion has its own.
TEST(Preprocess, LineMapSharesOnePathTextPerExpansion) {
  InFolder folder;
  folder.write("main.bas", "IMPORT \"a\"\nIMPORT \"a\"\n");
  folder.write("a.bas", "1\n2\n");
  auto r = load_source_with_imports("main.bas");
  ASSERT_TRUE(r.ok()) << r.error();
  // Must hold before the entries are indexed below.
  ASSERT_EQ(r->line_map.size(), 4u);
  EXPECT_EQ(r->line_map[0].file.get(), r->line_map[1].file.get());
  EXPECT_NE(r->line_map[1].file.get(), r->line_map[2].file.get());
}

TEST(Preprocess, ImportChainDepthIsBounded) {
  // Builds main.bas and a chain of n files, f0 to f(n-1), each importing the next; the last holds
  // the single line LAST. With n = 1, f0 itself is the last. The folder is gone when the result
  // reaches the caller, so the result must own its text.
  auto chain = [](size_t n) {
    InFolder folder;
    folder.write("main.bas", "IMPORT \"f0\"\n");
    for (size_t i = 0; i < n; ++i)
      folder.write("f" + std::to_string(i) + ".bas",
                   i + 1 < n ? "IMPORT \"f" + std::to_string(i + 1) + "\"\n" : "LAST\n");
    return load_source_with_imports("main.bas");
  };
  auto shallow = chain(20);
  ASSERT_TRUE(shallow.ok()) << shallow.error();
  EXPECT_EQ(shallow->source, "LAST\n");
  // A chain over the limit is reported with the message for a circular import although no file
  // repeats. The expected text stops at "f", so the test does not depend on which file of the
  // chain is named.
  auto deep = chain(kMaxImportDepth + 5);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().rfind("Circular import detected: f", 0), 0u) << deep.error();
}

// An import is textual, so each import of a file counts, in the whole source: small files that each
// import the next twice expand 2^depth times, and past kMaxImportedFiles the load stops before it
// reads further, naming the file.
TEST(Preprocess, ImportsAreCountedInTheWholeSource) {
  // main.bas imports f1 twice and every level but the last imports the next twice, so level i is
  // expanded 2^i times and the total is 2^(depth+1) - 2 files. Only the last level holds a
  // statement.
  auto fan_out = [](int depth) {
    InFolder folder;
    folder.write("main.bas", "IMPORT \"f1\"\nIMPORT \"f1\"\nPRINT 1\n");
    for (int i = 1; i <= depth; ++i) {
      const std::string next = "f" + std::to_string(i + 1);
      folder.write("f" + std::to_string(i) + ".bas",
                   i < depth ? "IMPORT \"" + next + "\"\nIMPORT \"" + next + "\"\n" : "x = 1\n");
    }
    return load_source_with_imports("main.bas");
  };
  // 2 + 4 + ... + 2^8 = 510 files expanded: within the bound, every copy kept.
  auto within = fan_out(8);
  ASSERT_TRUE(within.ok()) << within.error();
  // The 2^8 = 256 copies of f8 give one line each, and PRINT 1 of main.bas adds one. The levels
  // between consist of imports alone and leave no line.
  EXPECT_EQ(within->line_map.size(), 256u + 1u);
  // 1,022 at nine deep; twenty deep would be two million.
  for (const int depth : {9, 20}) {
    // The bounded run yields just whether the load failed, along with its time and peak memory, so
    // the load is repeated below to read the message.
    const auto run = ::zv::testing::run_bounded([&] { return !fan_out(depth).ok(); }, 128, 10);
    EXPECT_TRUE(run.finished) << depth << ": " << run.why;
    auto r = fan_out(depth);
    ASSERT_FALSE(r.ok()) << depth;
    // The number of the file is left open: which copy passes the limit depends on the order of
    // expansion.
    EXPECT_TRUE(r.error().starts_with("Too many imports: expanding 'f")) << r.error();
    EXPECT_TRUE(r.error().ends_with(".bas' would make more than 1000 imported files in the game's source (a file "
                                    "imported twice counts twice)"))
        << r.error();
    RecordProperty("fan-out " + std::to_string(depth) + " deep",
                   std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }
}

// Source files that are not regular files, or too large, are refused at once; so is an expansion that
// grows past the limit (a file imported twice by each of a chain of files doubles at every step).
TEST(Preprocess, HostileSourceFilesAreRefusedAtOnce) {
  // Each row builds its own layout and expects one exact message. Opening a FIFO that has no
  // writer can block and /dev/zero has no end, so a loader that simply read them would hang or
  // grow; that is why the calls run under a bound.
  const struct Shape {
    const char* what;
    // Runs with the test folder as the current directory, which is why the rows can use bare
    // relative names. An ASSERT inside it leaves the lambda only, and the test goes on.
    std::function<void(InFolder&)> make;
    std::string error;
  } shapes[] = {
      {"a FIFO as the main file", [](InFolder&) { ASSERT_EQ(::mkfifo("main.bas", 0600), 0); },
       "Cannot read 'main.bas': not a regular file"},
      {"the main file a link to /dev/zero", [](InFolder&) { fs::create_symlink("/dev/zero", "main.bas"); },
       "Cannot read 'main.bas': not a regular file"},
      {"an import that is a FIFO",
       [](InFolder& f) {
         f.write("main.bas", "IMPORT \"pipe\"\n");
         ASSERT_EQ(::mkfifo("pipe.bas", 0600), 0);
       },
       "Cannot read 'pipe.bas': not a regular file"},
      {"an import through a folder link out of the game folder",
       [](InFolder& f) {
         // The name "lib/hostname" has no ".." and is not absolute, so its text passes; the
         // refusal has to come from where the link leads.
         f.write("main.bas", "IMPORT \"lib/hostname\"\n");
         fs::create_directory_symlink("/etc", "lib");
       },
       "Access denied: path 'lib/hostname.bas' is outside the game directory"},
      {"an import that is a link to a file outside",
       [](InFolder& f) {
         f.write("main.bas", "IMPORT \"secret\"\n");
         fs::create_symlink("/etc/hostname", "secret.bas");
       },
       "Access denied: path 'secret.bas' is outside the game directory"},
      {"a main file of 16 MiB and one byte",
       [](InFolder& f) {
         // Created empty and then extended, which sets the size without writing 16 MiB of content
         // from the test.
         f.write("main.bas", "");
         fs::resize_file("main.bas", kMaxSourceBytes + 1);
       },
       "Cannot read 'main.bas': the file is larger than 16 MiB"},
      {"imports that double forty times",
       [](InFolder& f) {
         f.write("main.bas", "IMPORT \"f0\"\n");
         // f0 is imported once and every later file twice by the one before it, so f39 would
         // appear 2^39 times. One copy is 65,541 bytes ("REM ", 65,536 letters, a line end), and
         // the 256th passes 16 MiB: 16,778,496 against 16,777,216 bytes. Taken in source order
         // that happens after 542 imported files, before the limit of 1000. The forty levels must
         // also fit within kMaxImportDepth, or the circular import message would come first.
         for (int i = 0; i < 40; ++i) {
           const std::string next = "f" + std::to_string(i + 1);
           f.write("f" + std::to_string(i) + ".bas", i < 39 ? "IMPORT \"" + next + "\"\nIMPORT \"" + next + "\"\n"
                                                                : "REM " + std::string(65536, 'x') + "\n");
         }
       },
       "The game's source with its imports is larger than 16 MiB"},
  };
  for (const Shape& s : shapes) {
    InFolder folder;
    s.make(folder);
    // Bounded first, then called again for the error text, as in the fan-out test.
    const auto run = ::zv::testing::run_bounded([] { return !load_source_with_imports("main.bas").ok(); }, 128, 10);
    EXPECT_TRUE(run.finished) << s.what << ": " << run.why;
    auto r = load_source_with_imports("main.bas");
    ASSERT_FALSE(r.ok()) << s.what;
    EXPECT_EQ(r.error(), s.error) << s.what;
    RecordProperty(s.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }
}

// Works on the text of the paths: no folder is set up and no file exists.
TEST(Preprocess, ResolveImportPath) {
  struct R {
    std::string from, name, want;
  };
  // The name is joined to the folder of `from`, and ".bas" is added when there is no extension. A
  // trailing dot counts as one ("a." stays), a leading dot does not (".hidden" becomes
  // ".hidden.bas"), and a dot in a folder name has no effect. ".." is kept unresolved, which is
  // why line maps can show "lib/../b.bas". An absolute name comes back whole; refusing it is left
  // to the load.
  std::vector<R> cases = {{"main.bas", "a", "a.bas"},
                          {"main.bas", "a.txt", "a.txt"},
                          {"main.bas", "a.", "a."},
                          {"main.bas", ".hidden", ".hidden.bas"},
                          {"lib/p.bas", "v", "lib/v.bas"},
                          {"lib/p.bas", "../v", "lib/../v.bas"},
                          {"main.bas", "/abs/x", "/abs/x.bas"},
                          {"", "a", "./a.bas"},
                          {"/", "a", "./a.bas"},
                          {"dir.v2/p", "x", "dir.v2/x.bas"}};
  for (const auto& c : cases)
    EXPECT_EQ(resolve_import_path(c.from, c.name), c.want) << c.from << " + " << c.name;
}

// The name is what stands between the first pair of quotes, spaces included, and text after the
// closing quote is ignored. An empty name gets through the parser. The two errors differ: the bare
// word IMPORT is a syntax error, while "importx" is told that a quoted filename is needed, even
// though quotes follow later in the line.
TEST(Preprocess, ParseImportLine) {
  EXPECT_EQ(parse_import_line("IMPORT \"a b.bas\" rest\"x\"").value(), "a b.bas");
  EXPECT_EQ(parse_import_line("IMPORT \"\"").value(), "");
  EXPECT_EQ(parse_import_line("importx \"a\"").error(), "#IMPORT requires a quoted filename: importx \"a\"");
  EXPECT_EQ(parse_import_line("IMPORT").error(), "Invalid IMPORT syntax: IMPORT");
}

}  // namespace
}  // namespace zv::player
