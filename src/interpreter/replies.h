// How an engine's reply reads when it is not its request's success, for the graphics bus and the audio
// bus alike: the refusal the request names, the engine's own Error, or an unexpected reply quoted by
// its debug text. Each statement's request judges its success itself and hands every other reply here.
#pragma once

#include <string>
#include <string_view>

#include "audio/commands.h"
#include "gfx/events.h"
#include "util/result.h"

namespace zv::interpreter {

// How a WindowClosed reply to a graphics request reads: as "Window closed", or as one more unexpected
// reply (SCREEN's window request, the acknowledged requests and an upload's resend take it so).
enum class ClosedWindow { Named, Unexpected };
// How a SoundLoadError reply to an audio request reads: as its message (a sound's load and its
// resend), or as one more unexpected reply (a tune).
enum class LoadError { Named, Unexpected };

// The failure of a reply that is not its request's success: "Window closed" or a sound's load error
// where the request names it, the engine's own message for an Error, else "Unexpected response to " +
// operation + ": " + the event's debug text.
Err<std::string> refused(const gfx::GfxEvent& reply, std::string_view operation, ClosedWindow closed);
Err<std::string> refused(const audio::AudioEvent& reply, std::string_view operation, LoadError load);

}  // namespace zv::interpreter
