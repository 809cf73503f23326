// The launcher's choices without a window, and the relay's handling of a chosen source file.
#include <gtest/gtest.h>

#include <fstream>

#include "player/cli.h"
#include "player/launcher.h"
#include "util/temp_dir.h"

namespace zv::player {
namespace {

// With no path chosen, launch() must leave both the choice and the close request unset; index 0 is
// already in force although nobody has touched the size list.
TEST(LauncherState, StartsWithNothingChosenAndLaunchDisabled) {
  LauncherState s;
  EXPECT_FALSE(s.selected_path());
  EXPECT_EQ(s.window_size_index(), 0u);
  EXPECT_FALSE(s.fullscreen());
  EXPECT_FALSE(s.launch_enabled());
  EXPECT_EQ(s.game_label(), "No file selected");
  s.launch();  // disabled: nothing happens
  EXPECT_FALSE(s.choice());
  EXPECT_FALSE(s.close_requested());
}

// Each case runs on a fresh state in the order choose, size, full screen, launch, so no setting
// carries over from the case before. The size is an optional in the result: with index 5 and full
// screen on, the expected choice holds no size instead of 1920x1080.
TEST(LauncherState, LaunchReturnsPathSizeAndFullScreen) {
  struct Case {
    std::optional<size_t> index;  // nothing: the list is never touched
    bool fullscreen;
    LaunchChoice expected;
  };
  const Case cases[] = {
      {std::nullopt, false, {"games/space", WindowSize{640, 480}, false}},
      {3, false, {"games/space", WindowSize{1280, 720}, false}},
      {5, false, {"games/space", WindowSize{1920, 1080}, false}},
      {5, true, {"games/space", std::nullopt, true}},  // full screen drops the size
      {std::nullopt, true, {"games/space", std::nullopt, true}},
  };
  for (const Case& c : cases) {
    LauncherState s;
    s.choose("games/space");
    EXPECT_TRUE(s.launch_enabled());
    if (c.index) s.set_window_size_index(*c.index);
    s.set_fullscreen(c.fullscreen);
    s.launch();
    ASSERT_TRUE(s.choice());
    // The 99 only labels an untouched list in the failure message; it is never passed to the
    // state.
    EXPECT_EQ(*s.choice(), c.expected) << c.index.value_or(99) << " " << c.fullscreen;
    EXPECT_TRUE(s.close_requested());
  }
}

// An empty drop keeps the earlier choice, and a drop of two paths takes the first and overwrites
// the chosen one. An index past the list leaves the old value standing and is not clamped to the
// last entry.
TEST(LauncherState, OnlyTheFirstDroppedItemCountsAndDroppingReplacesTheDialogsChoice) {
  LauncherState s;
  s.choose("/home/p/a.vurorizar");
  s.drop({});
  EXPECT_EQ(s.selected_path(), "/home/p/a.vurorizar");
  s.drop({"/home/p/games/rocket", "/home/p/other.vurorizar"});
  EXPECT_EQ(s.selected_path(), "/home/p/games/rocket");
  EXPECT_EQ(s.game_label(), "rocket");  // a folder is shown by its name
  s.set_window_size_index(6);           // past the list: ignored
  EXPECT_EQ(s.window_size_index(), 0u);
}

// None of these paths is created here, so the label has to come from the path text. A trailing
// slash or "/." is skipped to reach "rocket", while "/" and ".." yield no name and show the
// placeholder, yet Launch stays enabled. In the last case each of the three surrogate bytes
// becomes its own U+FFFD and the x survives.
TEST(LauncherState, GameBoxShowsTheLastComponent) {
  struct Case {
    std::string path, label;
  };
  const Case cases[] = {
      {"/home/p/space.vurorizar", "space.vurorizar"},
      {"/home/p/games/rocket/", "rocket"},
      {"/home/p/games/rocket/.", "rocket"},
      {"main.bas", "main.bas"},
      {"/", "No file selected"},
      {"/home/p/..", "No file selected"},
      {"/home/p/caf\xe9.bas", "caf\xef\xbf\xbd.bas"},  // a Latin-1 byte: U+FFFD
      {"/home/p/\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    LauncherState s;
    s.choose(c.path);
    EXPECT_EQ(s.game_label(), c.label) << c.path;
    EXPECT_TRUE(s.launch_enabled()) << c.path;
    s.launch();
    ASSERT_TRUE(s.choice());
    EXPECT_EQ(s.choice()->game_path, c.path);  // returned unchanged
  }
}

TEST(LauncherRelay, ASourceFileStartsItsFolderEveryOtherPathIsPassedUnchanged) {
  auto dir = TempDir::create("zv-relay-");
  ASSERT_TRUE(dir.ok());
  const auto root = dir.value().path();
  std::filesystem::create_directories(root / "game");
  // A directory with a source file's extension shows that the extension alone does not decide.
  std::filesystem::create_directories(root / "folder.bas");
  // These files have to exist before the checks: missing.bas has the same extension as main.bas
  // but is passed on unchanged. The mixed-case names check that the extension matches in either
  // case.
  for (const char* name : {"game/main.bas", "game/Main.TIVRA", "game/x.Bas", "game/pack.vurorizar", "game/notes.txt"})
    std::ofstream(root / name) << "PRINT 1\n";
  const std::string game = (root / "game").string();
  struct Case {
    std::string chosen, passed;
  };
  const Case cases[] = {
      {game + "/main.bas", game},
      {game + "/Main.TIVRA", game},
      {game + "/x.Bas", game},
      {game + "/pack.vurorizar", game + "/pack.vurorizar"},
      {game + "/notes.txt", game + "/notes.txt"},
      {(root / "folder.bas").string(), (root / "folder.bas").string()},  // a folder, not a file
      {game + "/missing.bas", game + "/missing.bas"},                    // nothing there: the player reports it
      {game, game},
  };
  for (const Case& c : cases) EXPECT_EQ(relay_game_path(c.chosen), c.passed) << c.chosen;

  // The rule is the relay's: the arguments of the relaunch carry the folder.
  EXPECT_EQ(relaunch_arguments({game + "/main.bas", WindowSize{800, 600}, false}),
            (std::vector<std::string>{game, "--window-size", "800x600"}));
}

}  // namespace
}  // namespace zv::player
