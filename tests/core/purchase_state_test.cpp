#include <gtest/gtest.h>

#include "core/purchase.h"

namespace zv::purchase {
namespace {

TEST(FormatPrice, SymbolsDecimalsAndCaseFolding) {
  const struct {
    std::uint64_t amount;
    std::string currency, text;
  } cases[] = {
      {499, "usd", "$4.99"},          {5, "EUR", "€0.05"},           {120000, "JPY", "¥120000"},
      {1999, "CHF", "CHF 19.99"},     {2500, "XYZ", "25.00"},        {0, "USD", "$0.00"},
      {7, "krw", "₩7"},               {7, "", "0.07"},               {100, " USD", "1.00"},
      {1234, "idr", "Rp 1234"},       {99, "sek", "kr 0.99"},        {10, "vnd", "₫10"},
      {18446744073709551615ull, "GBP", "£184467440737095516.15"},
      // Full Unicode upper-casing: the sharp s becomes two letters and matches no code.
      {100, "uß", "1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.currency);
    EXPECT_EQ(format_price(c.amount, c.currency), c.text);
  }
  EXPECT_EQ(currency_symbol("usd"), "");  // only format_price folds case
  EXPECT_EQ(currency_symbol("USDX"), "");
  EXPECT_EQ(currency_symbol("PLN"), "zł ");
}

TEST(PurchaseState, ListMarksAndLogin) {
  reset_for_tests();
  EXPECT_FALSE(is_available());
  EXPECT_EQ(product_count(), 0u);
  EXPECT_FALSE(is_logged_in());

  set_products({{"gem", "Gem", "", "$1.00", false}, {"gem", "Gem again", "", "$2.00", false},
                {"coin", "Coin", "d", "$0.10", true}});
  mark_purchased("gem");   // the first of two records with the same id
  mark_purchased("ge");    // a prefix is no match
  mark_purchased("none");  // nothing has it
  ASSERT_EQ(product_count(), 3u);
  EXPECT_TRUE(product_at(0)->purchased);
  EXPECT_FALSE(product_at(1)->purchased);
  EXPECT_TRUE(product_at(2)->purchased);
  EXPECT_FALSE(product_at(3));

  set_products({{"coin", "Coin", "", "", false}});  // marks are not carried over
  EXPECT_FALSE(product_at(0)->purchased);

  set_logged_in(true, "ann");
  set_logged_in(true, std::nullopt);  // an absent name removes the stored one
  EXPECT_TRUE(is_logged_in());
  EXPECT_EQ(user_name(), std::nullopt);
  set_logged_in(true, "bo");
  clear_login();
  EXPECT_FALSE(is_logged_in());
  EXPECT_EQ(user_name(), std::nullopt);
  reset_for_tests();
}

}  // namespace
}  // namespace zv::purchase
