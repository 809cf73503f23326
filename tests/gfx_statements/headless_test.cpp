// Drawing programs in the headless runner (no engine): the window requests are accepted, drawing goes
// nowhere and text still reaches the output.
#include "interpreter/headless.h"

#include <gtest/gtest.h>

#include <sstream>

#include "gfx_statements/install.h"
#include "util/temp_dir.h"

namespace zv::gfx_statements {
namespace {

TEST(HeadlessDrawing, ProgramRunsToItsEndWithoutErrors) {
  install_graphics();
  auto dir = TempDir::create("zv-headless-");
  ASSERT_TRUE(dir.ok());
  auto program = interpreter::load_program(
      "SCREEN 320, 200, \"T\"\nSCREEN NATIVE\nPALETTE 200, 1, 2, 3\nCREATE LAYER 1, 320, 200\nSET LAYER 1\n"
      "BEGIN FRAME\nCLS -1\nPSET (1, 1), 4\nLINE (0, 0)-(9, 9), 2, BF\nCIRCLE (5, 5), 3\nEND FRAME\n"
      "PRINT \"done\"\n",
      "main.bas");
  ASSERT_TRUE(program.ok()) << program.error();
  std::istringstream in;
  std::ostringstream out, err;
  auto run = interpreter::run_headless(*program, dir->path(), in, out, err, {});
  EXPECT_TRUE(run.error_reports.empty()) << err.str();
  EXPECT_EQ(out.str(), "done\n");
}

// What a terminal shows of an image name that no load made: one note line, and the game goes on.
TEST(HeadlessDrawing, AnImageNoLoadMadeIsNotedOnStandardError) {
  install_graphics();
  auto dir = TempDir::create("zv-headless-");
  ASSERT_TRUE(dir.ok());
  auto program = interpreter::load_program(
      "FOR i = 1 TO 2\n  PUTIMAGE (1, 1), \"heor\"\nNEXT i\nPRINT \"done\"\n", "main.bas");
  ASSERT_TRUE(program.ok()) << program.error();
  std::istringstream in;
  std::ostringstream out, err;
  auto run = interpreter::run_headless(*program, dir->path(), in, out, err, {});
  EXPECT_TRUE(run.error_reports.empty()) << err.str();
  EXPECT_EQ(out.str(), "done\n");
  EXPECT_EQ(
      err.str(),
      "Note: main.bas, line 2: PUTIMAGE names \"heor\", an image that no load made, so nothing is drawn "
      "with it. No image is loaded.\n");
}

}  // namespace
}  // namespace zv::gfx_statements
