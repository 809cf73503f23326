// The one writer of JSON string literals. JSON leaves two choices open that this system's writers make
// differently, each kept by what reads them: what becomes of text that is not well-formed UTF-8, and
// whether backspace and form feed take their short escapes. Everything else is fixed: the quote and
// the backslash escaped, line feed, carriage return and tab as \n, \r and \t, every other character
// below U+0020 as \u00xx (lower-case hex), all else (DEL and every well-formed character) as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::util {

struct JsonStringStyle {
  // Malformed UTF-8: each byte that starts no well-formed character written as U+FFFD (the output
  // is then valid UTF-8), or every byte passed on as it is.
  enum class BadUtf8 : std::uint8_t { Replace, PassOn };
  // Backspace and form feed: as \b and \f, or as \u0008 and \u000c like the other control characters.
  enum class BackspaceFormFeed : std::uint8_t { Short, Unicode };
  BadUtf8 bad_utf8 = BadUtf8::Replace;
  BackspaceFormFeed backspace_form_feed = BackspaceFormFeed::Short;
};

// The player's own messages (the error report, the debug adapter's messages): valid UTF-8 always.
inline constexpr JsonStringStyle kMessageJson{JsonStringStyle::BadUtf8::Replace,
                                              JsonStringStyle::BackspaceFormFeed::Short};
// A game's data (SAVEJSON, SERIALIZE$): the game's bytes as they are, so that a text read back is the
// text written, and every control character but line feed, carriage return and tab as \u00xx.
inline constexpr JsonStringStyle kGameDataJson{JsonStringStyle::BadUtf8::PassOn,
                                               JsonStringStyle::BackspaceFormFeed::Unicode};

// Appends `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text, JsonStringStyle style);

}  // namespace zv::util
