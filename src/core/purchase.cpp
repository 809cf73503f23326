/*
 * Holds the product list, the availability flag and the login in one object shared by the whole
 * process. Writers replace values under an exclusive lock and readers copy them out under a shared
 * one, so no caller is left with a reference into the state. The last functions need no state:
 * they answer purchase messages with fixed replies and turn minor units into price text.
 */
#include "core/purchase.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/value.h"

namespace zv::purchase {

namespace {

// The flag and the user name change together under login_mu, but is_logged_in and user_name lock
// separately, so a change may fall between two such calls.
struct State {
  std::shared_mutex products_mu;
  std::vector<ProductRecord> products;
  std::shared_mutex available_mu;
  bool available = false;
  std::shared_mutex login_mu;
  bool logged_in = false;
  std::optional<std::string> user;
};

// Never destroyed: the purchase client's thread may still write while the process exits.
State& state() {
  // Initialisation of a function's static runs once even when several threads arrive together.
  static State* s = new State();
  return *s;
}

}  // namespace

void set_products(std::vector<ProductRecord> products) {
  // Receives the previous list and is declared outside the locked block, so its records are freed
  // after readers can enter again.
  std::vector<ProductRecord> old;
  {
    std::unique_lock lock(state().products_mu);
    old = std::exchange(state().products, std::move(products));
  }
}

std::size_t product_count() {
  std::shared_lock lock(state().products_mu);
  return state().products.size();
}

// The bounds check and the copy share one lock: an index taken from an earlier product_count gives
// nothing if the list has shrunk since.
std::optional<ProductRecord> product_at(std::size_t index) {
  std::shared_lock lock(state().products_mu);
  if (index >= state().products.size()) return std::nullopt;
  return state().products[index];
}

void mark_purchased(std::string_view product_id) {
  std::unique_lock lock(state().products_mu);
  for (ProductRecord& p : state().products)
    if (p.id == product_id) {
      p.purchased = true;
      return;
    }
}

void set_available(bool available) {
  std::unique_lock lock(state().available_mu);
  state().available = available;
}

bool is_available() {
  std::shared_lock lock(state().available_mu);
  return state().available;
}

void set_logged_in(bool logged_in, std::optional<std::string> user_name) {
  std::unique_lock lock(state().login_mu);
  state().logged_in = logged_in;
  state().user = std::move(user_name);
}

void clear_login() { set_logged_in(false, std::nullopt); }

bool is_logged_in() {
  std::shared_lock lock(state().login_mu);
  return state().logged_in;
}

std::optional<std::string> user_name() {
  std::shared_lock lock(state().login_mu);
  return state().user;
}

// Takes the three locks one after another, so another thread can see a partly reset state.
void reset_for_tests() {
  set_products({});
  set_available(false);
  clear_login();
}

std::optional<core::SystemEvent> reply_without_client(const core::SystemMessage& message) {
  using core::SystemEvent;
  using core::SystemMessage;
  if (const auto* p = message.get<SystemMessage::Purchase>())
    return SystemEvent::PurchaseComplete{false, "In-app purchases not available", p->product_id};
  if (message.is<SystemMessage::Restore>())
    return SystemEvent::RestoreComplete{false, "Purchase restoration not available", {}};
  if (message.is<SystemMessage::Login>())
    return SystemEvent::LoginComplete{false, std::nullopt, "IAP Server login not available"};
  if (message.is<SystemMessage::Logout>()) return SystemEvent::LogoutComplete{true};
  return std::nullopt;
}

std::string_view currency_symbol(std::string_view code) {
  // A trailing space belongs to the symbol, as format_price adds none: 1250 in SEK gives "kr
  // 12.50".
  static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
      {"USD", "$"},    {"EUR", "€"},   {"GBP", "£"},   {"JPY", "¥"},    {"CNY", "¥"},  {"KRW", "₩"},
      {"INR", "₹"},    {"BRL", "R$"},  {"CAD", "CA$"}, {"AUD", "A$"},   {"MXN", "MX$"}, {"CHF", "CHF "},
      {"SEK", "kr "},  {"NOK", "kr "}, {"DKK", "kr "}, {"PLN", "zł "},  {"ZAR", "R "}, {"NZD", "NZ$"},
      {"RUB", "₽"},    {"TRY", "₺"},   {"THB", "฿"},   {"VND", "₫"},    {"IDR", "Rp "}, {"SGD", "S$"},
      {"HKD", "HK$"},  {"TWD", "NT$"}};
  for (const auto& [c, s] : kSymbols)
    if (c == code) return s;
  // An unlisted code leaves the price without a symbol: 1999 gives "19.99".
  return "";
}

std::string format_price(std::uint64_t amount, std::string_view currency) {
  const std::string code = core::to_upper(currency);
  std::string out(currency_symbol(code));
  // These amounts are not divided: 500 in JPY gives "¥500".
  if (code == "JPY" || code == "KRW" || code == "VND" || code == "IDR") return out + std::to_string(amount);
  const std::uint64_t cents = amount % 100;
  out += std::to_string(amount / 100);
  out += '.';
  // Writing both digits keeps the leading zero: 1905 has 5 cents, so '0' and '5' follow the point,
  // "19.05".
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
  return out;
}

}  // namespace zv::purchase
