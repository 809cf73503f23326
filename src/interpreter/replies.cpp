#include "interpreter/replies.h"

#include <optional>
#include <utility>

#include "interpreter/gfx_event_text.h"

namespace zv::interpreter {

namespace {

// The refusal a request may name besides Error: a closed window, a sound that did not load.
std::optional<std::string> named_refusal(const gfx::GfxEvent& reply) {
  if (reply.is<gfx::GfxEvent::WindowClosed>()) return "Window closed";
  return std::nullopt;
}
std::optional<std::string> named_refusal(const audio::AudioEvent& reply) {
  if (const auto* e = reply.get<audio::AudioEvent::SoundLoadError>()) return e->message;
  return std::nullopt;
}

std::string debug_text_of(const gfx::GfxEvent& reply) { return event_debug_text(reply); }
std::string debug_text_of(const audio::AudioEvent& reply) { return audio::debug_text(reply); }

// The one reading of a refusal, whichever engine gave it.
template <typename Event>
Err<std::string> read_refusal(const Event& reply, std::string_view operation, bool named) {
  if (named)
    if (auto own = named_refusal(reply)) return err(std::move(*own));
  if (const auto* e = reply.template get<typename Event::Error>()) return err(e->message);
  std::string s = "Unexpected response to ";
  s += operation;
  s += ": ";
  s += debug_text_of(reply);
  return err(std::move(s));
}

}  // namespace

Err<std::string> refused(const gfx::GfxEvent& reply, std::string_view operation, ClosedWindow closed) {
  return read_refusal(reply, operation, closed == ClosedWindow::Named);
}

Err<std::string> refused(const audio::AudioEvent& reply, std::string_view operation, LoadError load) {
  return read_refusal(reply, operation, load == LoadError::Named);
}

}  // namespace zv::interpreter
