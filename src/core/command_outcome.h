// What an engine on the main thread gives back for one command, the same shape for the graphics
// and the audio engine, so that the frame loop and its test fakes take either as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zv::core {

// The events an engine produced for one command, and the reply for its sender, if any; a reply
// that comes later is announced by its ticket instead, and given with it by the engine's
// `take_late_replies` (as a `LateReply`).
template <typename Event>
struct CommandOutcome {
  std::vector<Event> events;
  std::optional<Event> reply;
  std::optional<std::uint64_t> later = std::nullopt;
};

// A reply that came later, with the ticket its command's outcome announced.
template <typename Event>
using LateReply = std::pair<std::uint64_t, Event>;

}  // namespace zv::core
