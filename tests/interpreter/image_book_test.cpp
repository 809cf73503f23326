// The book of image names: one key per name, whatever its case, for what EXISTS and FRAMECOUNT answer;
// the spellings the engine holds, exactly as written, for what a drawing statement may name.
#include "interpreter/image_book.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::interpreter {
namespace {

using Names = std::vector<std::string>;

// Where the two rules part: "Hero" and "HERO" are one name to EXISTS and FRAMECOUNT, two images to the
// engine. Forgetting one spelling leaves the other drawable; only a forget of the records clears what
// EXISTS and FRAMECOUNT know, for every spelling.
TEST(ImageBook, OneKeyForEveryCaseButDrawingIsExact) {
  ImageBook book;
  book.record("Hero", {true, 4});
  book.record("HERO", {false, std::nullopt});
  book.record("straße", {false, 2});
  struct Case {
    const char* name;
    bool exists;
    std::uint32_t frames;
    bool may_draw;
  };
  auto check = [&book](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(book.exists(c.name), c.exists) << c.name;
      EXPECT_EQ(book.frame_count(c.name), c.frames) << c.name;
      EXPECT_EQ(book.may_draw(c.name), c.may_draw) << c.name;
    }
  };
  check({{"Hero", true, 4, true},
         {"HERO", true, 4, true},
         {"hero", true, 4, false},
         {"STRASSE", false, 2, false},
         {"straße", false, 2, true},
         {"nothing", false, 1, false}});
  EXPECT_EQ(book.drawable_names(), (Names{"HERO", "Hero", "straße"})) << "in byte order";

  book.forget("HERO", {false});  // as the end of a SCENE forgets
  check({{"Hero", true, 4, true}, {"HERO", true, 4, false}});
  book.forget("hero", {true});  // as FREE IMAGE forgets: no such spelling, but the name's records go
  check({{"Hero", false, 1, true}, {"HERO", false, 1, false}});
  book.forget("Hero", {true});
  EXPECT_EQ(book.drawable_names(), (Names{"straße"}));
}

// A load counts as under way from its start to its end on whatever thread; the name it made is drawable
// before the count drops, so no other thread sees it neither made nor loading.
TEST(ImageBook, LoadsUnderWayAndNotes) {
  ImageBook book;
  {
    ImageBook::LoadUnderWay load(book, "a");
    std::thread([&book] { EXPECT_TRUE(book.loads_under_way()); }).join();
    load.made();
    EXPECT_TRUE(book.may_draw("a"));
    EXPECT_FALSE(book.exists("a")) << "EXISTS hears of it from the statement's record";
  }
  EXPECT_FALSE(book.loads_under_way());
  { ImageBook::LoadUnderWay failed(book, "b"); }
  EXPECT_FALSE(book.may_draw("b"));

  EXPECT_EQ(book.first_note_of("x", 2), std::optional<std::size_t>(1));
  EXPECT_FALSE(book.first_note_of("x", 2)) << "each name once";
  EXPECT_EQ(book.first_note_of("X", 2), std::optional<std::size_t>(2)) << "noted as written";
  EXPECT_FALSE(book.first_note_of("y", 2)) << "at most the limit";
}

}  // namespace
}  // namespace zv::interpreter
