// Extraction: the extracted tree equals the packed one, and nothing is written outside the
// destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player/vurorizar.h"
#include "player/vurorizar_writer.h"
#include "support/game_names.h"
#include "util/temp_dir.h"
#include "util/text.h"

namespace zv::player {
namespace {
namespace fs = std::filesystem;
using test_bundle::WriterFile;
using test_bundle::file;
using test_bundle::open_bundle;

using Tree = std::map<std::string, std::string>;

// Keys are paths relative to the root with forward slashes, and the map sorts them, so two trees
// compare with == whatever order the directory walk takes. Folders are not recorded, so an empty
// one goes unnoticed. The iterator throws when the root does not exist.
Tree read_tree(const fs::path& root) {
  Tree t;
  for (const auto& it : fs::recursive_directory_iterator(root)) {
    if (it.is_directory()) continue;
    // Binary mode keeps line ends such as "\r\n" as they are stored.
    std::ifstream in(it.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    t[fs::relative(it.path(), root).generic_string()] = ss.str();
  }
  return t;
}

void write_tree(const fs::path& root, const Tree& t) {
  for (const auto& [rel, content] : t) {
    // An ofstream does not create folders, so the parents have to exist before the file is opened.
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. The
// directory sits behind a pointer because it is only created in SetUp; root() must not be called
// before that.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override { work_ = std::make_unique<TempDir>(TempDir::create("zv-ext-").value()); }
  fs::path root() const { return work_->path(); }
  std::unique_ptr<TempDir> work_;
};

TEST_F(Extract, TreeRoundTrips) {
  std::string binary;
  // A fixed formula gives the same 20,000 bytes in each run, with values from 0 to 250, so NUL
  // bytes and bytes above 127 are covered.
  for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>((i * 7919) % 251));
  Tree game = {{"main.bas", "IMPORT \"lib/util\"\r\nPRINT 1\n"},
               {"lib/util.bas", "X = 1\n"},
               {"img/sprite.png", binary},
               {"sounds/empty.wav", ""},
               {"a/b/c/d/deep.json", "{\"k\": [1, 2, 3]}"}};
  write_tree(root() / "src", game);
  for (bool zstd : {false, true}) {
    VurorIzar bundle = open_bundle(test_bundle::files_from_folder(root() / "src", zstd));
    // Neither "nested" nor its parent exists yet, so extract_all has to create both. Each pass has
    // its own folder, so files from the raw pass cannot make the zstd pass succeed.
    fs::path out = root() / (zstd ? "out_zstd" : "out_raw") / "nested";
    auto r = bundle.extract_all(out);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(read_tree(out), game) << (zstd ? "zstd" : "raw");
  }
}

TEST_F(Extract, PathsAreStrippedSkippedAndOverwritten) {
  // Leading slashes are dropped, "levels/../x.png" resolves to "x.png", and the dots in "a..b.png"
  // are plain characters of a name. Only "../up.txt" climbs out of the root. The length 8 keeps
  // the NUL inside the string, which would otherwise end at "nul".
  VurorIzar bundle =
      open_bundle({file("/levels/one.json", "1"), file("///top.txt", "top"), file("levels/../x.png", "x"),
                   file("a..b.png", "ab"), file("../up.txt", "up"), file(std::string("nul\0name", 8), "n"),
                   file("dup.txt", "first"), file("/dup.txt", "second")});
  fs::path out = root() / "out";
  ::testing::internal::CaptureStderr();
  auto r = bundle.extract_all(out);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Skipped names do not make the extraction fail; the lines on stderr are their only trace.
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(read_tree(out), (Tree{{"levels/one.json", "1"},
                                  {"top.txt", "top"},
                                  {"x.png", "x"},
                                  {"a..b.png", "ab"},
                                  {"dup.txt", "second"}}));
  EXPECT_EQ(err,
            "[vurorizar] Skipping file with path traversal: ../up.txt\n"
            "[vurorizar] Skipping file with unsafe path: nul\\x00name (it holds a NUL character)\n");  // escaped
  // read_tree(out) cannot see files beside the destination, so the place "../up.txt" would reach
  // is checked separately.
  EXPECT_FALSE(fs::exists(root() / "up.txt"));
  EXPECT_FALSE(fs::exists(root() / "nul"));
}

// The names of the one table as a bundle's entries: each lands where the game's own reads find it, or
// is skipped with a line saying why. A bundle's names may start with "/", its root, so "/x" is "x".
TEST_F(Extract, NamesOfTheTableAsEntries) {
  for (const auto& c : zv::testing::game_name_cases()) {
    SCOPED_TRACE(util::printable(c.name));
    const std::string lands = c.name == "/x" ? "x" : c.lands;
    VurorIzar bundle = open_bundle({file(c.name, "content")});
    const fs::path out = root() / "table";
    // Every name uses the same destination, so a file left by the name before would spoil the
    // comparison.
    fs::remove_all(out);
    ::testing::internal::CaptureStderr();
    auto r = bundle.extract_all(out);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().display();
    // An empty `lands` marks a name that must be skipped. The destination is still created then,
    // or read_tree would throw.
    if (lands.empty()) {
      EXPECT_EQ(read_tree(out), Tree{});
      // Only the start is compared, since the reason and the name differ from case to case.
      EXPECT_TRUE(err.starts_with("[vurorizar] Skipping file with ")) << err;
    } else {
      EXPECT_EQ(read_tree(out), (Tree{{lands, "content"}}));
      EXPECT_EQ(err, "");
    }
  }
  // This reads the whole work directory, "table" included, so it holds only when the last name of
  // the table is one that is skipped.
  EXPECT_EQ(read_tree(root()), Tree{});  // nothing beside the destination
}

TEST_F(Extract, EmptyListOnlyCreatesTheDestination) {
  VurorIzar bundle = open_bundle({});
  // Both levels are missing, so success with no files still has to create the parent too.
  fs::path out = root() / "x" / "y";
  ASSERT_TRUE(bundle.extract_all(out).ok());
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Extract, LinksInTheDestinationAreNeverFollowed) {
  fs::path outside = root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "target.txt") << "keep";
  fs::path out = root() / "out";
  fs::create_directories(out);
  // Both links lead to things that exist, so following either would work and leave a mark:
  // out/dirlink/x.txt would appear as outside/x.txt, and writing to out/filelink would replace
  // "keep".
  fs::create_directory_symlink(outside, out / "dirlink");
  fs::create_symlink(outside / "target.txt", out / "filelink");

  auto through_dir = open_bundle({file("dirlink/x.txt", "x")}).extract_all(out);
  ASSERT_FALSE(through_dir.ok());
  EXPECT_EQ(through_dir.error().kind, VurorIzarError::Kind::Io);
  EXPECT_EQ(through_dir.error().display(), "IO error: Not a directory");
  EXPECT_FALSE(fs::exists(outside / "x.txt"));

  auto onto_file = open_bundle({file("filelink", "overwritten")}).extract_all(out);
  ASSERT_FALSE(onto_file.ok());
  EXPECT_EQ(onto_file.error().kind, VurorIzarError::Kind::Io);
  // The error alone does not show that the target was spared, as a file can be truncated before a
  // write fails, so its content is read back.
  std::ifstream in(outside / "target.txt");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST_F(Extract, FailureKeepsEarlierFilesAndStops) {
  WriterFile bad = file("b.txt", "b");
  bad.checksum_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // The damaged file stands between two good ones to show both sides of the failure: a.txt stays,
  // as nothing is rolled back, and c.txt is not reached.
  VurorIzar bundle = open_bundle({file("a.txt", "a"), bad, file("c.txt", "c")});
  fs::path out = root() / "out";
  auto r = bundle.extract_all(out);
  ASSERT_FALSE(r.ok());
  // The text appears twice because display() puts the kind of error before the message.
  EXPECT_EQ(r.error().display(), "Checksum mismatch: Checksum mismatch for file: b.txt");
  EXPECT_EQ(read_tree(out), (Tree{{"a.txt", "a"}}));
}

TEST_F(Extract, FileWhereAFolderIsNeededIsAnIoError) {
  // The order matters: "a" is written first as a file, so the folder that "a/b.txt" needs cannot
  // be created.
  VurorIzar bundle = open_bundle({file("a", "file"), file("a/b.txt", "b")});
  auto r = bundle.extract_all(root() / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VurorIzarError::Kind::Io);
}

}  // namespace
}  // namespace zv::player
