#include "builtins/filehandle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "util/temp_dir.h"
#include "support/slurp.h"

namespace zv::builtins {
namespace {

namespace fs = std::filesystem;

using ::zv::testing::slurp;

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

TEST_F(HandleTest, OutputIsWrittenOnCloseOnlyWhenPrinted) {
  ASSERT_TRUE(table_.open_file(1, "out.txt", FileMode::Output, *sfs_).ok());
  ASSERT_TRUE(table_.write_line(1, "a").ok());
  ASSERT_TRUE(table_.write_line(1, "b").ok());
  EXPECT_FALSE(fs::exists(tmp_->path() / "out.txt"));
  EXPECT_TRUE(table_.close(1, *sfs_));
  EXPECT_EQ(slurp(tmp_->path() / "out.txt"), "a\nb");
  ASSERT_TRUE(table_.open_file(2, "untouched.txt", FileMode::Output, *sfs_).ok());
  table_.close(2, *sfs_);
  EXPECT_FALSE(fs::exists(tmp_->path() / "untouched.txt"));
  EXPECT_FALSE(table_.close(2, *sfs_));
}

TEST_F(HandleTest, CloseAllWritesOpenOutput) {
  ASSERT_TRUE(table_.open_file(3, "late.txt", FileMode::Append, *sfs_).ok());
  ASSERT_TRUE(table_.write_line(3, "x").ok());
  table_.close_all(*sfs_);
  EXPECT_EQ(slurp(tmp_->path() / "late.txt"), "x");
  EXPECT_FALSE(table_.is_open(3));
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
