/*
 * Checks that a Result carries either a value or an error text, and that err() converts to both a
 * Result and a Status.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/result.h"

namespace zv {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return err("not positive");
  return v;
}

TEST(Result, CarriesValueOrError) {
  auto good = parse_positive(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  auto bad = parse_positive(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not positive");
  EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(5));
  // The pointer is moved out of the result, as a unique_ptr cannot be copied.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 5);
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = err("boom");
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "boom");
}

}  // namespace
}  // namespace zv
