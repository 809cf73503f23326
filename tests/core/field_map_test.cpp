// The map of an object's fields: names stored once, in the order first stored, found the same way
// whether the map is searched in turn (a few fields) or through its index (many).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/value.h"

namespace zv::core {
namespace {

std::vector<std::string> names_of(const FieldMap& m) {
  std::vector<std::string> out;
  for (const auto& [name, value] : m) out.push_back(name);
  return out;
}

TEST(FieldMap, KeepsTheOrderFirstStoredAndEachNameOnce) {
  FieldMap m;
  EXPECT_TRUE(m.emplace("Y", Value(std::int64_t{1})).second);
  EXPECT_TRUE(m.emplace("X", Value(std::int64_t{2})).second);
  auto [it, added] = m.emplace("Y", Value(std::int64_t{3}));  // a stored name is not stored again
  EXPECT_FALSE(added);
  EXPECT_EQ(it->second.to_integer(), 1);
  EXPECT_FALSE(m.insert_or_assign("X", Value(std::int64_t{4})).second);
  EXPECT_TRUE(m.insert_or_assign("DX", Value(std::int64_t{5})).second);
  EXPECT_EQ(m["NEW"].to_integer(), 0);  // a missing name reads as a new Integer 0 field
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"Y", "X", "DX", "NEW"}));
  EXPECT_EQ(m.at("X").to_integer(), 4);
  EXPECT_THROW((void)m.at("Z"), std::out_of_range);
  EXPECT_EQ(m.find("x"), m.end());  // names are compared exactly
  EXPECT_EQ(m.find("D"), m.end());  // nor a prefix
}

TEST(FieldMap, NamesAlikeInTheirFirstBytesOrLengthAreToldApart) {
  // A few fields are searched by a word made of each name's first bytes and its length: names that
  // share that word, or differ only past it, are still told apart.
  using namespace std::string_literals;
  const std::vector<std::vector<std::string>> groups = {
      {"POSITION_X", "POSITION_Y", "POSITIO", "POSITION"},  // one first seven bytes
      {"A", "A\0"s, "\0"s, ""},                           // a zero byte is a byte like any other
      {"ABCDEFGH", "ABCDEFGI", "ABCDEFG", "BCDEFGH"},
      {"SPEEDX", "SPEEDY", "SPEED", "SPEEDXY", "PEEDX"},
      {std::string(300, 'N'), std::string(301, 'N'), std::string(299, 'N') + "M"},  // lengths past 255
  };
  for (const auto& names : groups) {
    FieldMap m;
    for (std::size_t i = 0; i < names.size(); ++i) m.emplace(names[i], Value(static_cast<std::int64_t>(i)));
    ASSERT_EQ(m.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto it = m.find(names[i]);
      ASSERT_NE(it, m.end()) << names[i].size() << " bytes: " << names[i];
      EXPECT_EQ(it->second.to_integer(), static_cast<std::int64_t>(i)) << names[i];
      EXPECT_EQ(m.find(names[i] + "Z"), m.end()) << names[i];
    }
  }
}

TEST(FieldMap, ManyFieldsAreFoundThroughTheIndexAlsoAfterACopyAndAClear) {
  // Across the size where the index is built, and through several rebuilds of it.
  for (int count : {1, 8, 9, 17, 1000}) {
    FieldMap m;
    for (int i = 0; i < count; ++i) m.emplace("F" + std::to_string(i), Value(std::int64_t{i}));
    m.emplace("F0", Value(std::int64_t{-1}));
    const FieldMap copy = m;
    for (const FieldMap* map : std::vector<const FieldMap*>{&m, &copy}) {
      ASSERT_EQ(map->size(), static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        auto it = map->find("F" + std::to_string(i));
        ASSERT_NE(it, map->end()) << count << " fields, F" << i;
        EXPECT_EQ(it->second.to_integer(), i);
      }
      EXPECT_EQ(map->find("F" + std::to_string(count)), map->end());
      EXPECT_EQ(map->find(""), map->end());
    }
    m.clear();
    EXPECT_EQ(m.find("F0"), m.end());
    m.emplace("F0", Value(std::int64_t{7}));
    EXPECT_EQ(m.at("F0").to_integer(), 7);
    EXPECT_EQ(m.size(), 1u);
  }
}

TEST(FieldMap, AnObjectShowsItsFieldsInTheOrderTheyWereSet) {
  Object o = Object::new_shared();
  o.set_field("name", Value(std::string("Bob")));
  o.set_field("hp", Value(std::int64_t{10}));
  o.set_field("Name", Value(std::string("Ann")));  // the same field: its place stays
  EXPECT_EQ(Value(o).display(), "{NAME: Ann, HP: 10}");
  EXPECT_EQ(o.field_names(), (std::vector<std::string>{"NAME", "HP"}));
}

}  // namespace
}  // namespace zv::core
