/*
 * Tells whether an upper-cased name is a key and, for a name that is not, suggests up to three
 * that are. Both questions read constant tables, the named keys and the foreign spellings mapped
 * onto them, so no state passes between calls. Table names are compared exactly, so a lower-case
 * spelling matches no entry and callers must upper-case first.
 */
#include "builtins/key_names.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.h"
#include "util/utf8.h"

namespace zv::builtins {

namespace {

// The declared size must equal the number of names: a spare slot would hold an empty view, and the
// empty name would then count as a key. The order also settles ties in nearest_key_names.
constexpr std::array<std::string_view, 31> kNamedKeys = {
    "LEFT",   "RIGHT",  "UP",        "DOWN",   "SPACE",    "ENTER",  "ESCAPE", "TAB",
    "SHIFT",  "CONTROL", "ALT",      "CAPSLOCK", "BACKSPACE", "DELETE", "INSERT", "HOME",
    "END",    "PAGEUP", "PAGEDOWN",  "F1",     "F2",       "F3",     "F4",     "F5",
    "F6",     "F7",     "F8",        "F9",     "F10",      "F11",    "F12"};

// Names other systems give keys that are named differently here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kOtherNames = {{
    {"RETURN", "ENTER"},       {"ESC", "ESCAPE"},         {"CTRL", "CONTROL"},     {"LCTRL", "CONTROL"},
    {"RCTRL", "CONTROL"},      {"LSHIFT", "SHIFT"},       {"RSHIFT", "SHIFT"},     {"LALT", "ALT"},
    {"RALT", "ALT"},           {"DEL", "DELETE"},         {"INS", "INSERT"},       {"PGUP", "PAGEUP"},
    {"PGDN", "PAGEDOWN"},      {"BKSP", "BACKSPACE"},     {"ARROWUP", "UP"},       {"ARROWDOWN", "DOWN"},
    {"ARROWLEFT", "LEFT"},     {"ARROWRIGHT", "RIGHT"},   {"SPACEBAR", "SPACE"},   {"CAPS", "CAPSLOCK"},
}};

}  // namespace

std::span<const std::string_view> named_keys() { return kNamedKeys; }

bool is_key_name(std::string_view upper) {
  if (std::find(kNamedKeys.begin(), kNamedKeys.end(), upper) != kNamedKeys.end()) return true;
  // One character, whatever its length in bytes: a letter, a digit, a sign, a typed accent.
  if (upper.empty()) return false;
  // Decoding moves `at` past one character, so reaching the end means there was exactly one: "AB"
  // stops at 1 of 2 bytes and is refused.
  std::size_t at = 0;
  (void)utf8::decode(upper, at);
  return at == upper.size();
}

std::vector<std::string> nearest_key_names(std::string_view upper) {
  std::vector<std::string> out;
  for (const auto& [other, ours] : kOtherNames)
    if (other == upper) out.emplace_back(ours);
  // Names a letter or two away (one for short names), nearest first.
  std::vector<std::pair<std::size_t, std::string_view>> near;
  // The length is in bytes. With a reach of two, any two-letter name would match both UP and F1.
  // F13 has reach 1 and is offered F1, F3 and F10.
  const std::size_t reach = upper.size() <= 3 ? 1 : 2;
  for (std::string_view key : kNamedKeys) {
    const std::size_t d = util::edit_distance(upper, key);
    if (d <= reach) near.emplace_back(d, key);
  }
  // The stable sort keeps names at equal distance in table order, so the answer is the same on
  // every run.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A name already given by the other-names table is skipped: LSHIFT maps to SHIFT and is also one
  // edit away from it.
  for (const auto& [d, key] : near)
    if (out.size() < 3 && std::find(out.begin(), out.end(), key) == out.end()) out.emplace_back(key);
  return out;
}

}  // namespace zv::builtins
