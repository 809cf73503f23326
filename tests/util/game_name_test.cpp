#include "util/game_name.h"

#include <gtest/gtest.h>

#include "support/game_names.h"
#include "util/text.h"

namespace zv::util {
namespace {

TEST(GameName, EveryNameOfTheTableLandsOrIsRefusedWithItsReason) {
  for (const auto& c : zv::testing::game_name_cases()) {
    SCOPED_TRACE(printable(c.name));
    auto parts = judge_game_name(c.name);
    if (c.lands.empty()) {
      ASSERT_FALSE(parts.ok()) << join_name_parts(*parts);
      EXPECT_NE(parts.error().reason.find(c.why), std::string::npos) << parts.error().reason;
      // The text every door gives names the name on one line, and its tip says what to change.
      const std::string text = refused_name_text(c.name, parts.error());
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      EXPECT_FALSE(refused_name_tip("Cannot write 'x': " + text).empty()) << text;
    } else {
      ASSERT_TRUE(parts.ok()) << parts.error().reason;
      EXPECT_EQ(join_name_parts(*parts), c.lands);
    }
  }
}

// A name read from the folder of the file that gives it (an import, a tileset): its ".." may go back
// into that folder's parents, never above the game folder.
TEST(GameName, ReadFromAFolderOfTheGame) {
  const std::vector<std::string> lib = {"lib", "sub"};
  struct Case {
    std::string name, lands;  // lands empty: climbs out
  };
  for (const auto& c : std::vector<Case>{{"../common.bas", "lib/common.bas"},
                                         {"../../common.bas", "common.bas"},
                                         {"../../../common.bas", ""},
                                         {"x.bas", "lib/sub/x.bas"},
                                         {"..", "lib"}}) {
    auto parts = judge_game_name(c.name, lib);
    if (c.lands.empty()) {
      ASSERT_FALSE(parts.ok()) << c.name;
      EXPECT_EQ(parts.error().fault, NameFault::ClimbsOut);
    } else {
      ASSERT_TRUE(parts.ok()) << c.name;
      EXPECT_EQ(join_name_parts(*parts), c.lands);
    }
  }
  // A name that only steps back to the game folder names the folder itself: no parts.
  EXPECT_TRUE(judge_game_name("a/..")->empty());
}

TEST(GameName, AWholeNamePastTheSystemsLengthIsRefused) {
  std::string deep;
  while (deep.size() <= kMaxNameBytes) deep += "abcdefgh/";
  auto parts = judge_game_name(deep);
  ASSERT_FALSE(parts.ok());
  EXPECT_EQ(parts.error().fault, NameFault::TooLong);
  EXPECT_EQ(parts.error().reason, "it is longer than the 4095 bytes a whole name may have on this system");
  // A long part is named by its start only.
  auto part = judge_game_name(std::string(300, 'p'));
  ASSERT_FALSE(part.ok());
  EXPECT_EQ(part.error().reason, "'" + std::string(24, 'p') +
                                     "...' is longer than the 255 bytes a file or folder name may have on this system");
}

TEST(GameName, TipsFollowTheirRefusalWhateverTheNameHolds) {
  EXPECT_TRUE(refused_name_tip("Cannot read 'x.txt': No such file or directory").empty());
  // A name that itself reads like another reason does not mislead the lookup.
  auto parts = judge_game_name("it is an absolute path': /../../x");
  ASSERT_FALSE(parts.ok());
  const std::string tip(refused_name_tip(refused_name_text("it is an absolute path': /../../x", parts.error())));
  EXPECT_NE(tip.find("drop the `..`"), std::string::npos) << tip;
}

}  // namespace
}  // namespace zv::util
