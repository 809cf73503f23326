#include "interpreter/gfx_event_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/value.h"

namespace zv::interpreter {

namespace {

using gfx::GfxEvent;

template <typename T>
std::string text_of(const std::optional<T>& o);
template <typename T>
std::string text_of(const std::vector<T>& list);
template <typename V>
std::string text_of(const std::map<std::string, V>& map);

std::string text_of(const std::string& s) { return core::debug_quote(s); }
std::string text_of(bool b) { return b ? "true" : "false"; }
std::string text_of(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  // Whole values keep ".0"; very small or large magnitudes take the exponent form.
  const float mag = std::fabs(f);
  if (mag != 0.0f && (mag < 1e-5f || mag >= 1e16f)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e+20" is written "1e20".
    if (auto p = s.find("e+"); p != std::string::npos) s.erase(p + 1, 1);
    return s;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}
template <typename T>
requires std::is_integral_v<T> std::string text_of(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return std::to_string(static_cast<unsigned>(v));
  else
    return std::to_string(v);
}
std::string text_of(const gfx::Point2I& p) {
  return "Point2I { x: " + std::to_string(p.x) + ", y: " + std::to_string(p.y) + " }";
}
std::string text_of(const gfx::CacheEntry& e) {
  return "CacheEntry { name: " + text_of(e.name) + ", type: " + text_of(e.type) +
         ", size: " + std::to_string(e.size) + ", cached_at: " + std::to_string(e.cached_at) + " }";
}
template <typename T>
std::string text_of(const std::optional<T>& o) {
  return o ? "Some(" + text_of(*o) + ")" : "None";
}
template <typename T>
std::string text_of(const std::vector<T>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) s += ", ";
    s += text_of(list[i]);
  }
  return s + "]";
}
template <typename V>
std::string text_of(const std::map<std::string, V>& map) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) s += ", ";
    first = false;
    s += text_of(k) + ": " + text_of(v);
  }
  return s + "}";
}

// Builds "Name { a: x, b: y }".
class Fields {
 public:
  explicit Fields(std::string_view name) : out_(name) {}
  template <typename T>
  Fields& add(std::string_view name, const T& value) {
    out_ += any_ ? ", " : " { ";
    any_ = true;
    out_ += name;
    out_ += ": ";
    out_ += text_of(value);
    return *this;
  }
  std::string str() const { return any_ ? out_ + " }" : out_; }

 private:
  std::string out_;
  bool any_ = false;
};

struct Describe {
  std::string operator()(const GfxEvent::Ready& e) const {
    return Fields("Ready")
        .add("width", e.width)
        .add("height", e.height)
        .add("is_mobile", e.is_mobile)
        .add("cache_manifest", e.cache_manifest)
        .str();
  }
  std::string operator()(const GfxEvent::WindowClosed&) const { return "WindowClosed"; }
  std::string operator()(const GfxEvent::WindowResized& e) const {
    return Fields("WindowResized").add("width", e.width).add("height", e.height).str();
  }
  std::string operator()(const GfxEvent::MobileDetected& e) const {
    return Fields("MobileDetected").add("is_mobile", e.is_mobile).str();
  }
  std::string operator()(const GfxEvent::KeyDown& e) const {
    return Fields("KeyDown")
        .add("key", e.key)
        .add("scancode", e.scancode)
        .add("modifiers", e.modifiers)
        .str();
  }
  std::string operator()(const GfxEvent::KeyUp& e) const {
    return Fields("KeyUp").add("key", e.key).add("scancode", e.scancode).add("modifiers", e.modifiers).str();
  }
  std::string operator()(const GfxEvent::MouseMove& e) const {
    return Fields("MouseMove").add("x", e.x).add("y", e.y).str();
  }
  std::string operator()(const GfxEvent::MouseDown& e) const {
    return Fields("MouseDown").add("button", e.button).add("x", e.x).add("y", e.y).str();
  }
  std::string operator()(const GfxEvent::MouseUp& e) const {
    return Fields("MouseUp").add("button", e.button).add("x", e.x).add("y", e.y).str();
  }
  std::string operator()(const GfxEvent::MouseWheel& e) const {
    return Fields("MouseWheel").add("delta_x", e.delta_x).add("delta_y", e.delta_y).str();
  }
  std::string operator()(const GfxEvent::TypingStarted&) const { return "TypingStarted"; }
  std::string operator()(const GfxEvent::TypingFinished&) const { return "TypingFinished"; }
  std::string operator()(const GfxEvent::TransitionStarted& e) const {
    return Fields("TransitionStarted").add("layer", e.layer).add("effect", e.effect).str();
  }
  std::string operator()(const GfxEvent::TransitionFinished& e) const {
    return Fields("TransitionFinished").add("layer", e.layer).str();
  }
  std::string operator()(const GfxEvent::GamepadConnected& e) const {
    return Fields("GamepadConnected").add("id", e.id).str();
  }
  std::string operator()(const GfxEvent::GamepadDisconnected& e) const {
    return Fields("GamepadDisconnected").add("id", e.id).str();
  }
  std::string operator()(const GfxEvent::GamepadAxis& e) const {
    return Fields("GamepadAxis").add("id", e.id).add("axis", e.axis).add("value", e.value).str();
  }
  std::string operator()(const GfxEvent::GamepadButton& e) const {
    return Fields("GamepadButton").add("id", e.id).add("button", e.button).add("pressed", e.pressed).str();
  }
  std::string operator()(const GfxEvent::MutationUpdate& e) const {
    return Fields("MutationUpdate").add("var_name", e.var_name).add("coords", e.coords).str();
  }
  std::string operator()(const GfxEvent::CacheManifest& e) const {
    return Fields("CacheManifest").add("assets", e.assets).str();
  }
  std::string operator()(const GfxEvent::CacheMiss& e) const {
    return Fields("CacheMiss").add("hash", e.hash).str();
  }
  std::string operator()(const GfxEvent::ResourceLoaded& e) const {
    return Fields("ResourceLoaded").add("name", e.name).add("width", e.width).add("height", e.height).str();
  }
  std::string operator()(const GfxEvent::LineInputComplete& e) const {
    return Fields("LineInputComplete").add("text", e.text).str();
  }
  std::string operator()(const GfxEvent::LineInputCancelled&) const { return "LineInputCancelled"; }
  std::string operator()(const GfxEvent::PixelsReady& e) const {
    return Fields("PixelsReady")
        .add("request_id", e.request_id)
        .add("width", e.width)
        .add("height", e.height)
        .add("pixels", e.pixels)
        .str();
  }
  std::string operator()(const GfxEvent::Ack&) const { return "Ack"; }
  std::string operator()(const GfxEvent::Error& e) const {
    return Fields("Error")
        .add("message", e.message)
        .add("friendly_message", e.friendly_message)
        .add("operation", e.operation)
        .add("hint", e.hint)
        .str();
  }
};

}  // namespace

std::string event_debug_text(const gfx::GfxEvent& event) { return std::visit(Describe{}, event.v); }

}  // namespace zv::interpreter
