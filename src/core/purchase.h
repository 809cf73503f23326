// The process-wide purchase state: the products a game can buy, whether purchases are available
// and whether the player is logged in to the purchase server. The local runner fills it from the
// game's iap.json, the purchase client applies the server's events, the purchase statements apply
// the main thread's replies, and games read it through PURCHASE and FOR PURCHASE.
//
// Each of the three values has its own reader-writer lock; every accessor takes exactly one of them
// and copies in and out under it. The values are made on first use and never destroyed, so a
// thread still running while the process exits never touches a destroyed object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system_messages.h"

namespace zv::purchase {

using core::ProductRecord;

// Replaces the whole product list (ownership marks of the old list are not carried over).
void set_products(std::vector<ProductRecord> products);
std::size_t product_count();
// A copy of the record at `index`, or nothing past the end.
std::optional<ProductRecord> product_at(std::size_t index);
// Marks the first record with exactly this id as owned; no match changes nothing.
void mark_purchased(std::string_view product_id);

void set_available(bool available);
bool is_available();

// Stores the flag and replaces the user name (an absent name removes the stored one).
void set_logged_in(bool logged_in, std::optional<std::string> user_name);
void clear_login();
bool is_logged_in();
std::optional<std::string> user_name();

// The main thread's answer to a purchase request when no purchase server client runs: failure
// texts for purchase, restore and login, success for logout; nothing for other messages.
std::optional<core::SystemEvent> reply_without_client(const core::SystemMessage& message);

// Puts the state back to its initial values: no products, unavailable, logged out. For tests.
void reset_for_tests();

// The display price of `amount` minor units in `currency` (upper-cased first): the symbol, then
// the whole amount for JPY, KRW, VND and IDR, else units "." and two digits of hundredths.
std::string format_price(std::uint64_t amount, std::string_view currency);
// The symbol of an upper-case ISO 4217 code from a fixed table; "" for any other text.
std::string_view currency_symbol(std::string_view code);

}  // namespace zv::purchase
