// RuntimeErrorReport: one runtime error as it travels from the interpreter to the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv::core {

struct RuntimeErrorReport {
  std::string message;                          // the technical message, as raised
  std::optional<std::string> keyword;           // absent when the raiser gave an empty keyword
  std::optional<std::string> friendly_message;  // the player-facing markdown text
  std::optional<std::string> file;              // source file of the current location
  std::optional<std::string> hint;              // the raiser's tip
  uint64_t line = 0;                            // 0 when there is no current location
  uint64_t column = 0;
  friend bool operator==(const RuntimeErrorReport&, const RuntimeErrorReport&) = default;
};

}  // namespace zv::core
