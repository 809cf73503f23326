#include "builtins/filehandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "util/temp_dir.h"
#include "support/peak_memory.h"
#include "support/slurp.h"

namespace zv::builtins {
namespace {

namespace fs = std::filesystem;

using ::zv::testing::slurp;
void put_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-handles-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    sfs_ = std::make_shared<SandboxFs>(tmp_->path());
  }
  std::optional<TempDir> tmp_;
  std::shared_ptr<SandboxFs> sfs_;
  FileHandleTable table_;
};

TEST(SplitLines, LineEndings) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}}, {"a\nb", {"a", "b"}}, {"a\r\nb\r\n", {"a", "b"}}, {"\n", {""}}, {"a\n\nb", {"a", "", "b"}}};
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_file_lines(text), lines) << text;
}

TEST_F(HandleTest, OutputTakesTheFilesPlaceAtClose) {
  put_file(tmp_->path() / "out.txt", "old\n");
  ASSERT_TRUE(table_.open_file(1, "out.txt", FileMode::Output, *sfs_).ok());
  ASSERT_TRUE(table_.write_line(1, "a").ok());
  ASSERT_TRUE(table_.write_line(1, "").ok());  // an empty line is a line
  ASSERT_TRUE(table_.write_line(1, "b").ok());
  EXPECT_EQ(table_.length(1), 3);
  EXPECT_EQ(slurp(tmp_->path() / "out.txt"), "old\n");  // the old file stays until CLOSE
  ASSERT_TRUE(table_.close(1).ok());
  EXPECT_EQ(slurp(tmp_->path() / "out.txt"), "a\n\nb\n");
  EXPECT_TRUE(table_.close(1).ok());  // a number not in use: nothing to do
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_->path()), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(HandleTest, OpenAndCloseShapeTheFile) {
  struct Case {
    const char* name;
    FileMode mode;
    std::optional<std::string> before;  // nothing: no file
    std::vector<std::string> printed;
    std::optional<std::string> after;   // nothing: still no file
  };
  const std::vector<Case> cases = {
      {"output without print empties", FileMode::Output, "scores\n", {}, ""},
      {"output without print makes an empty file", FileMode::Output, std::nullopt, {}, ""},
      {"append to a missing file", FileMode::Append, std::nullopt, {"x"}, "x\n"},
      {"append never printed to leaves no file", FileMode::Append, std::nullopt, {}, std::nullopt},
      {"append keeps the last line break", FileMode::Append, "a\nb\n", {"c"}, "a\nb\nc\n"},
      {"append adds the missing line break", FileMode::Append, "a\nb", {"c"}, "a\nb\nc\n"},
      {"append keeps CRLF", FileMode::Append, "a\r\nb\r\n", {"c", ""}, "a\r\nb\r\nc\r\n\r\n"},
      {"append untouched stays as it was", FileMode::Append, "a\r\nb", {}, "a\r\nb"},
  };
  for (const auto& c : cases) {
    const fs::path p = tmp_->path() / "f.txt";
    fs::remove(p);
    if (c.before) put_file(p, *c.before);
    ASSERT_TRUE(table_.open_file(4, "f.txt", c.mode, *sfs_).ok()) << c.name;
    for (const auto& line : c.printed) ASSERT_TRUE(table_.write_line(4, line).ok()) << c.name;
    ASSERT_TRUE(table_.close(4).ok()) << c.name;
    ASSERT_EQ(fs::exists(p), c.after.has_value()) << c.name;
    if (c.after) {
      EXPECT_EQ(slurp(p), *c.after) << c.name;
    }
  }
}

TEST_F(HandleTest, AppendRefusesAFileItCannotRead) {
  const fs::path p = tmp_->path() / "latin1.txt";
  put_file(p, "caf\xe9\n");  // one Latin-1 byte: not UTF-8
  auto st = table_.open_file(2, "latin1.txt", FileMode::Append, *sfs_);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("Cannot read 'latin1.txt': stream did not contain valid UTF-8"), std::string::npos)
      << st.error();
  EXPECT_NE(st.error().find("APPEND keeps what a file holds"), std::string::npos) << st.error();
  EXPECT_FALSE(table_.is_open(2));
  EXPECT_EQ(slurp(p), "caf\xe9\n");
}

TEST_F(HandleTest, ARefusedNameIsRefusedAtOpen) {
  EXPECT_EQ(table_.open_file(1, "../out.txt", FileMode::Output, *sfs_).error(),
            "Invalid file name '../out.txt': its '..' climbs above the game folder");
  EXPECT_FALSE(table_.is_open(1));
}

TEST_F(HandleTest, OutputOfAllOpenFilesIsBounded) {
  FileHandleTable table(1024);  // the run's table has kMaxOpenOutputBytes
  put_file(tmp_->path() / "kept.txt", std::string(199, 'k') + "\n");
  ASSERT_TRUE(table.open_file(1, "a.txt", FileMode::Output, *sfs_).ok());
  ASSERT_TRUE(table.open_file(2, "kept.txt", FileMode::Append, *sfs_).ok());  // what it keeps counts
  const std::string line(411, 'x');  // with its line break: 412 bytes
  ASSERT_TRUE(table.write_line(1, line).ok());
  ASSERT_TRUE(table.write_line(2, line).ok());
  auto st = table.write_line(1, "y");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "The files open for output would hold more than 1 KiB together; close one first");
  ASSERT_TRUE(table.close(2).ok());
  EXPECT_TRUE(table.write_line(1, "y").ok());  // closing gives the room back
  EXPECT_TRUE(table.close_all(RunEnd::Normal).failures.empty());
  EXPECT_EQ(fs::file_size(tmp_->path() / "a.txt"), 412u + 2u);
  EXPECT_EQ(fs::file_size(tmp_->path() / "kept.txt"), 200u + 412u);
}

// The files still open at the end of a run: written at the program's own end; at a stop part-way an
// OUTPUT file keeps what it held (and is named), an APPEND file takes the lines printed after its old
// text.
TEST_F(HandleTest, FilesStillOpenAtTheEndOfARun) {
  struct Case {
    RunEnd end;
    std::string output, appended;  // the files afterwards
    bool output_named;
  };
  for (const Case& c : {Case{RunEnd::Normal, "new\n", "old\nx\n", false},
                        Case{RunEnd::Stopped, "old\n", "old\nx\n", true}}) {
    put_file(tmp_->path() / "out.txt", "old\n");
    put_file(tmp_->path() / "log.txt", "old\n");
    FileHandleTable table;
    ASSERT_TRUE(table.open_file(3, "out.txt", FileMode::Output, *sfs_).ok());
    ASSERT_TRUE(table.open_file(4, "log.txt", FileMode::Append, *sfs_).ok());
    ASSERT_TRUE(table.open_file(5, "log.txt", FileMode::Input, *sfs_).ok());
    ASSERT_TRUE(table.write_line(3, "new").ok());
    ASSERT_TRUE(table.write_line(4, "x").ok());
    const ClosedAtEnd closed = table.close_all(c.end);
    EXPECT_TRUE(closed.failures.empty());
    EXPECT_EQ(slurp(tmp_->path() / "out.txt"), c.output);
    EXPECT_EQ(slurp(tmp_->path() / "log.txt"), c.appended);
    using Named = std::vector<std::pair<std::uint8_t, std::string>>;
    EXPECT_EQ(closed.unwritten, (c.output_named ? Named{{3, "out.txt"}} : Named{}));
    EXPECT_FALSE(table.is_open(3));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_->path()), fs::directory_iterator()), 2);  // no leftovers
  }
}

// Each handle belongs to the context that opened it. The end of a context closes its handles as a
// stop does (OUTPUT left as it was and named, APPEND's lines kept) and leaves the others open; the
// end of the run writes the main program's files at a normal end and closes a handle of any other
// context still open as a stop.
TEST_F(HandleTest, AContextsEndClosesItsOwnHandles) {
  constexpr ContextId kThread = 7, kOther = 8;
  for (const char* f : {"main.txt", "out.txt", "log.txt", "late.txt"}) put_file(tmp_->path() / f, "old\n");
  FileHandleTable table;
  ASSERT_TRUE(table.open_file(1, "main.txt", FileMode::Output, *sfs_).ok());
  ASSERT_TRUE(table.open_file(2, "out.txt", FileMode::Output, *sfs_, kThread).ok());
  ASSERT_TRUE(table.open_file(3, "log.txt", FileMode::Append, *sfs_, kThread).ok());
  ASSERT_TRUE(table.open_file(4, "late.txt", FileMode::Output, *sfs_, kOther).ok());
  table.register_data_block("level", {core::Value(std::int64_t{1})});
  ASSERT_TRUE(table.open_data(5, "level", kThread).ok());
  for (std::uint8_t h : {1, 2, 3, 4}) ASSERT_TRUE(table.write_line(h, "new").ok());
  const ClosedAtEnd closed = table.close_owned(kThread);
  using Named = std::vector<std::pair<std::uint8_t, std::string>>;
  EXPECT_EQ(closed.unwritten, (Named{{2, "out.txt"}}));
  EXPECT_TRUE(closed.failures.empty());
  EXPECT_EQ(slurp(tmp_->path() / "out.txt"), "old\n");
  EXPECT_EQ(slurp(tmp_->path() / "log.txt"), "old\nnew\n");
  for (std::uint8_t h : {2, 3, 5}) EXPECT_FALSE(table.is_open(h)) << int(h);
  EXPECT_TRUE(table.is_open(1));
  EXPECT_TRUE(table.is_open(4));
  // The numbers are free for anyone again.
  ASSERT_TRUE(table.open_file(2, "out.txt", FileMode::Input, *sfs_, kOther).ok());
  const ClosedAtEnd at_end = table.close_all(RunEnd::Normal);
  EXPECT_EQ(at_end.unwritten, (Named{{4, "late.txt"}}));
  EXPECT_EQ(slurp(tmp_->path() / "main.txt"), "new\n");
  EXPECT_EQ(slurp(tmp_->path() / "late.txt"), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_->path()), fs::directory_iterator()), 4);  // no leftovers
}

// A file system whose text reads wait until the test lets them go.
class HeldReadFs : public SandboxFs {
 public:
  using SandboxFs::SandboxFs;
  Result<std::string> read_text(std::string_view path) override {
    reading.set_value();
    go.get_future().wait();
    return SandboxFs::read_text(path);
  }
  std::promise<void> reading, go;
};

// No lock of the table is held while OPEN reads (and for APPEND copies) its file: closing every file,
// as a forced end does, and any other handle's statement go on meanwhile, and the number is looked at
// again once the file is read.
TEST_F(HandleTest, NothingWaitsForAFileBeingOpened) {
  put_file(tmp_->path() / "big.txt", "a\nb\n");
  for (FileMode mode : {FileMode::Input, FileMode::Append}) {
    SCOPED_TRACE(static_cast<int>(mode));
    HeldReadFs held(tmp_->path());
    FileHandleTable table;
    ASSERT_TRUE(table.open_file(2, "out.txt", FileMode::Output, *sfs_).ok());
    auto opening = std::async(std::launch::async, [&] { return table.open_file(1, "big.txt", mode, held); });
    held.reading.get_future().wait();
    auto others = std::async(std::launch::async, [&] {
      EXPECT_FALSE(table.is_open(1));
      EXPECT_TRUE(table.write_line(2, "x").ok());
      EXPECT_TRUE(table.open_data(1, "none").error().find("not found") != std::string::npos);
      return table.close_all(RunEnd::Stopped);
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a statement waited";
    EXPECT_EQ(others.get().unwritten.size(), 1u);
    held.go.set_value();
    ASSERT_TRUE(opening.get().ok());
    EXPECT_TRUE(table.is_open(1));
    EXPECT_EQ(table.length(1), 2);
  }
  // A number taken while the file was read is refused then, and the file is left.
  HeldReadFs held(tmp_->path());
  FileHandleTable table;
  auto opening = std::async(std::launch::async, [&] { return table.open_file(1, "big.txt", FileMode::Append, held); });
  held.reading.get_future().wait();
  ASSERT_TRUE(table.open_file(1, "other.txt", FileMode::Output, *sfs_).ok());
  held.go.set_value();
  EXPECT_EQ(opening.get().error(), "Handle #1 already in use");
  EXPECT_TRUE(table.close_all(RunEnd::Normal).failures.empty());
  EXPECT_EQ(slurp(tmp_->path() / "big.txt"), "a\nb\n");
}

// A file opened FOR INPUT is read line by line from its text: the lines, LOC, LOF and EOF as the
// lines were kept one by one, and about the file's size in memory however many lines it has.
TEST_F(HandleTest, InputIsReadLineByLineFromItsText) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{{"", {}},
                                         {"a", {"a"}},
                                         {"a\r\nb\r\n", {"a", "b"}},
                                         {"\n\n", {"", ""}},
                                         {"a\n\nb\r", {"a", "", "b\r"}},  // a last "\r" without "\n" stays
                                         {"\r\n", {""}}}) {
    put_file(tmp_->path() / "in.txt", c.text);
    ASSERT_TRUE(table_.open_file(1, "in.txt", FileMode::Input, *sfs_).ok());
    EXPECT_EQ(table_.length(1), static_cast<std::int64_t>(c.lines.size()));
    EXPECT_EQ(count_file_lines(c.text), split_file_lines(c.text).size());
    std::vector<std::string> read;
    while (!table_.eof(1)) {
      EXPECT_EQ(table_.position(1), static_cast<std::int64_t>(read.size()));
      read.push_back(**table_.read_line(1));
    }
    EXPECT_EQ(read, c.lines);
    EXPECT_FALSE(table_.read_line(1)->has_value());
    ASSERT_TRUE(table_.close(1).ok());
  }
  // Four MiB of line breaks: four million lines, kept as the text alone.
  put_file(tmp_->path() / "breaks.txt", std::string(std::size_t{4} << 20, '\n'));
  const auto growth = zv::testing::peak_growth_kib([&] {
    ASSERT_TRUE(table_.open_file(2, "breaks.txt", FileMode::Input, *sfs_).ok());
  });
  EXPECT_EQ(table_.length(2), std::int64_t{4} << 20);
  if (growth) {
    EXPECT_LT(*growth, 3u * 4096u) << "KiB for a file of 4 MiB";
  }
}

TEST_F(HandleTest, ErrorsNameTheHandle) {
  ASSERT_TRUE(sfs_->write_text("in.txt", "l1\r\nl2\n").ok());
  ASSERT_TRUE(table_.open_file(1, "in.txt", FileMode::Input, *sfs_).ok());
  EXPECT_EQ(table_.open_file(1, "in.txt", FileMode::Input, *sfs_).error(), "Handle #1 already in use");
  EXPECT_EQ(table_.write_line(1, "x").error(), "Handle #1 not open for output");
  EXPECT_EQ(table_.write_line(7, "x").error(), "Handle #7 not open");
  EXPECT_EQ(**table_.read_line(1), "l1");
  EXPECT_EQ(**table_.read_line(1), "l2");
  EXPECT_FALSE(table_.read_line(1)->has_value());
  EXPECT_TRUE(table_.eof(1));
  EXPECT_EQ(table_.position(9), -1);
  EXPECT_EQ(table_.length(9), -1);
  EXPECT_TRUE(table_.eof(9));
}

TEST_F(HandleTest, DataBlocksReadRestoreAndIgnoreCase) {
  table_.register_data_block("Levels", {core::Value(1.0), core::Value("two")});
  EXPECT_EQ(table_.open_data(2, "nothing").error(), "DATA block 'nothing' not found");
  ASSERT_TRUE(table_.open_data(2, "LEVELS").ok());
  EXPECT_EQ(table_.read_value(2)->display(), "1");
  EXPECT_EQ(table_.read_value(2)->display(), "two");
  EXPECT_EQ(table_.read_value(2).error(), "Read past end of DATA");
  table_.restore(std::nullopt);
  EXPECT_EQ(table_.read_value(2)->display(), "1");
  EXPECT_EQ(table_.write_line(2, "x").error(), "Cannot write to DATA block handle #2");
  EXPECT_EQ(table_.read_line(2).error(), "Use read_value for DATA blocks");
}

}  // namespace
}  // namespace zv::builtins
