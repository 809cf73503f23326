// GfxEvent: everything the graphics engine tells the rest of the player (input, progress notices
// and the replies to graphics requests). The variant order is fixed: the tags and the field
// numbers on the wire follow it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "assets/cache_entry.h"
#include "util/tagged_variant.h"

namespace zv::gfx {

// The engine's cache manifests use the shared resource-cache entry.
using assets::CacheEntry;

struct Point2I {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const Point2I&, const Point2I&) = default;
};

// Every engine event, one a line, in the events' fixed tag order, with the field number of its
// arm in the remote protocol's event envelope GfxEventProto (never change a number: remote
// clients read it). The list makes GfxEvent::Variant, the envelope's arms and gfx_event_field
// (protocol/gfx_events.h). Each struct is its own message on the wire, its table in
// protocol/gfx_events.cpp (narrow numbers widen unchanged); Ready alone has a wire message of its
// own. Adding an event: its struct inside GfxEvent, its line here and its table line.
// clang-format off
#define ZV_GFX_EVENTS(X)            \
  X(Ready,                     1)   \
  X(WindowClosed,              2)   \
  X(WindowResized,             3)   \
  X(MobileDetected,            4)   \
  X(KeyDown,                   5)   \
  X(KeyUp,                     6)   \
  X(MouseMove,                 7)   \
  X(MouseDown,                 8)   \
  X(MouseUp,                   9)   \
  X(MouseWheel,               10)   \
  X(TypingStarted,            11)   \
  X(TypingFinished,           12)   \
  X(TransitionStarted,        13)   \
  X(TransitionFinished,       14)   \
  X(GamepadConnected,         15)   \
  X(GamepadDisconnected,      16)   \
  X(GamepadAxis,              17)   \
  X(GamepadButton,            18)   \
  X(MutationUpdate,           19)   \
  X(CacheManifest,            20)   \
  X(CacheMiss,                21)   \
  X(ResourceLoaded,           22)   \
  X(LineInputComplete,        23)   \
  X(LineInputCancelled,       24)   \
  X(PixelsReady,              26)   \
  X(Ack,                      27)   \
  X(Error,                    25)
// clang-format on

struct GfxEvent : TaggedVariant<GfxEvent> {
  struct Ready {
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<bool> is_mobile;
    std::optional<std::map<std::string, CacheEntry>> cache_manifest;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct WindowClosed {
    friend bool operator==(const WindowClosed&, const WindowClosed&) = default;
  };
  struct WindowResized {
    uint32_t width = 0, height = 0;
    friend bool operator==(const WindowResized&, const WindowResized&) = default;
  };
  struct MobileDetected {
    bool is_mobile = false;
    friend bool operator==(const MobileDetected&, const MobileDetected&) = default;
  };
  struct KeyDown {
    std::string key;
    uint32_t scancode = 0, modifiers = 0;
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
  };
  struct KeyUp {
    std::string key;
    uint32_t scancode = 0, modifiers = 0;
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
  };
  struct MouseMove {
    int32_t x = 0, y = 0;
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
  };
  struct MouseDown {
    uint8_t button = 0;
    int32_t x = 0, y = 0;
    friend bool operator==(const MouseDown&, const MouseDown&) = default;
  };
  struct MouseUp {
    uint8_t button = 0;
    int32_t x = 0, y = 0;
    friend bool operator==(const MouseUp&, const MouseUp&) = default;
  };
  struct MouseWheel {
    int32_t delta_x = 0, delta_y = 0;
    friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
  };
  struct TypingStarted {
    friend bool operator==(const TypingStarted&, const TypingStarted&) = default;
  };
  struct TypingFinished {
    friend bool operator==(const TypingFinished&, const TypingFinished&) = default;
  };
  struct TransitionStarted {
    uint8_t layer = 0;
    std::string effect;
    friend bool operator==(const TransitionStarted&, const TransitionStarted&) = default;
  };
  struct TransitionFinished {
    uint8_t layer = 0;
    friend bool operator==(const TransitionFinished&, const TransitionFinished&) = default;
  };
  struct GamepadConnected {
    uint8_t id = 0;
    friend bool operator==(const GamepadConnected&, const GamepadConnected&) = default;
  };
  struct GamepadDisconnected {
    uint8_t id = 0;
    friend bool operator==(const GamepadDisconnected&, const GamepadDisconnected&) = default;
  };
  struct GamepadAxis {
    uint8_t id = 0, axis = 0;
    float value = 0.0f;
    friend bool operator==(const GamepadAxis&, const GamepadAxis&) = default;
  };
  struct GamepadButton {
    uint8_t id = 0, button = 0;
    bool pressed = false;
    friend bool operator==(const GamepadButton&, const GamepadButton&) = default;
  };
  struct MutationUpdate {
    std::string var_name;
    std::vector<Point2I> coords;
    friend bool operator==(const MutationUpdate&, const MutationUpdate&) = default;
  };
  struct CacheManifest {
    std::map<std::string, CacheEntry> assets;
    friend bool operator==(const CacheManifest&, const CacheManifest&) = default;
  };
  struct CacheMiss {
    std::string hash;
    friend bool operator==(const CacheMiss&, const CacheMiss&) = default;
  };
  struct ResourceLoaded {
    std::string name;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    friend bool operator==(const ResourceLoaded&, const ResourceLoaded&) = default;
  };
  struct LineInputComplete {
    std::string text;
    friend bool operator==(const LineInputComplete&, const LineInputComplete&) = default;
  };
  struct LineInputCancelled {
    friend bool operator==(const LineInputCancelled&, const LineInputCancelled&) = default;
  };
  struct PixelsReady {
    uint64_t request_id = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    friend bool operator==(const PixelsReady&, const PixelsReady&) = default;
  };
  struct Ack {
    friend bool operator==(const Ack&, const Ack&) = default;
  };
  struct Error {
    std::string message;
    std::optional<std::string> friendly_message;
    std::optional<std::string> operation;
    std::optional<std::string> hint;
    friend bool operator==(const Error&, const Error&) = default;
  };

  // The events in the fixed order of ZV_GFX_EVENTS (tags 0 to 26).
#define ZV_GFX_EVENT_TYPE(name, arm) , name
  using Variant = VariantOfRest<void ZV_GFX_EVENTS(ZV_GFX_EVENT_TYPE)>;
#undef ZV_GFX_EVENT_TYPE

  Variant v;

  GfxEvent() : v(Ack{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, GfxEvent>>>
  GfxEvent(T&& alt) : v(std::forward<T>(alt)) {}
  // Defined once in commands.cpp, like the commands' (costly to compile for 27 alternatives).
  GfxEvent(const GfxEvent&);
  GfxEvent(GfxEvent&&) noexcept;
  GfxEvent& operator=(const GfxEvent&);
  GfxEvent& operator=(GfxEvent&&) noexcept;
  ~GfxEvent();

  friend bool operator==(const GfxEvent& a, const GfxEvent& b);
};

}  // namespace zv::gfx
