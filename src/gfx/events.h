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
#include "util/field_list.h"
#include "util/tagged_variant.h"

namespace zv::gfx {

// The engine's cache manifests use the shared resource-cache entry.
using assets::CacheEntry;

struct Point2I {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const Point2I&, const Point2I&) = default;
  ZV_MESSAGE(Point2I, "Point2I", ZV_FIELD(1, x), ZV_FIELD(2, y))
};

// Every engine event, one a line, in the events' fixed tag order, with the field number of its
// arm in the remote protocol's event envelope GfxEventProto (never change a number: remote
// clients read it). The list makes GfxEvent::Variant, the envelope's arms and gfx_event_field
// (protocol/gfx_events.h) and, through each struct's field list (ZV_MESSAGE, util/field_list.h),
// its wire table (protocol/gfx_events.cpp; narrow numbers widen unchanged) and its debug text;
// Ready alone has a wire message of its own. Adding an event: its struct with its field list
// inside GfxEvent and its line here.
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
    // On the wire as ReadyEvent (protocol/gfx_events.h), whose manifest is a map where an empty
    // one is none.
    ZV_MESSAGE(Ready, "ReadyEvent", ZV_FIELD(1, width), ZV_FIELD(2, height), ZV_FIELD(3, is_mobile),
               ZV_FIELD(4, cache_manifest))
  };
  struct WindowClosed {
    friend bool operator==(const WindowClosed&, const WindowClosed&) = default;
    ZV_MESSAGE(WindowClosed, "WindowClosedEvent")
  };
  struct WindowResized {
    uint32_t width = 0, height = 0;
    friend bool operator==(const WindowResized&, const WindowResized&) = default;
    ZV_MESSAGE(WindowResized, "WindowResizedEvent", ZV_FIELD(1, width), ZV_FIELD(2, height))
  };
  struct MobileDetected {
    bool is_mobile = false;
    friend bool operator==(const MobileDetected&, const MobileDetected&) = default;
    ZV_MESSAGE(MobileDetected, "MobileDetectedEvent", ZV_FIELD(1, is_mobile))
  };
  struct KeyDown {
    std::string key;
    uint32_t scancode = 0, modifiers = 0;
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
    ZV_MESSAGE(KeyDown, "KeyEvent", ZV_FIELD(1, key), ZV_FIELD(2, scancode), ZV_FIELD(3, modifiers))
  };
  struct KeyUp {
    std::string key;
    uint32_t scancode = 0, modifiers = 0;
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
    ZV_MESSAGE(KeyUp, "KeyEvent", ZV_FIELD(1, key), ZV_FIELD(2, scancode), ZV_FIELD(3, modifiers))
  };
  struct MouseMove {
    int32_t x = 0, y = 0;
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
    ZV_MESSAGE(MouseMove, "MouseMoveEvent", ZV_FIELD(1, x), ZV_FIELD(2, y))
  };
  struct MouseDown {
    uint8_t button = 0;
    int32_t x = 0, y = 0;
    friend bool operator==(const MouseDown&, const MouseDown&) = default;
    ZV_MESSAGE(MouseDown, "MouseButtonEvent", ZV_FIELD(1, button), ZV_FIELD(2, x), ZV_FIELD(3, y))
  };
  struct MouseUp {
    uint8_t button = 0;
    int32_t x = 0, y = 0;
    friend bool operator==(const MouseUp&, const MouseUp&) = default;
    ZV_MESSAGE(MouseUp, "MouseButtonEvent", ZV_FIELD(1, button), ZV_FIELD(2, x), ZV_FIELD(3, y))
  };
  struct MouseWheel {
    int32_t delta_x = 0, delta_y = 0;
    friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
    ZV_MESSAGE(MouseWheel, "MouseWheelEvent", ZV_FIELD(1, delta_x), ZV_FIELD(2, delta_y))
  };
  struct TypingStarted {
    friend bool operator==(const TypingStarted&, const TypingStarted&) = default;
    ZV_MESSAGE(TypingStarted, "TypingStartedEvent")
  };
  struct TypingFinished {
    friend bool operator==(const TypingFinished&, const TypingFinished&) = default;
    ZV_MESSAGE(TypingFinished, "TypingFinishedEvent")
  };
  struct TransitionStarted {
    uint8_t layer = 0;
    std::string effect;
    friend bool operator==(const TransitionStarted&, const TransitionStarted&) = default;
    ZV_MESSAGE(TransitionStarted, "TransitionStartedEvent", ZV_FIELD(1, layer), ZV_FIELD(2, effect))
  };
  struct TransitionFinished {
    uint8_t layer = 0;
    friend bool operator==(const TransitionFinished&, const TransitionFinished&) = default;
    ZV_MESSAGE(TransitionFinished, "TransitionFinishedEvent", ZV_FIELD(1, layer))
  };
  struct GamepadConnected {
    uint8_t id = 0;
    friend bool operator==(const GamepadConnected&, const GamepadConnected&) = default;
    ZV_MESSAGE(GamepadConnected, "GamepadConnectedEvent", ZV_FIELD(1, id))
  };
  struct GamepadDisconnected {
    uint8_t id = 0;
    friend bool operator==(const GamepadDisconnected&, const GamepadDisconnected&) = default;
    ZV_MESSAGE(GamepadDisconnected, "GamepadDisconnectedEvent", ZV_FIELD(1, id))
  };
  struct GamepadAxis {
    uint8_t id = 0, axis = 0;
    float value = 0.0f;
    friend bool operator==(const GamepadAxis&, const GamepadAxis&) = default;
    ZV_MESSAGE(GamepadAxis, "GamepadAxisEvent", ZV_FIELD(1, id), ZV_FIELD(2, axis), ZV_FIELD(3, value))
  };
  struct GamepadButton {
    uint8_t id = 0, button = 0;
    bool pressed = false;
    friend bool operator==(const GamepadButton&, const GamepadButton&) = default;
    ZV_MESSAGE(GamepadButton, "GamepadButtonEvent", ZV_FIELD(1, id), ZV_FIELD(2, button), ZV_FIELD(3, pressed))
  };
  struct MutationUpdate {
    std::string var_name;
    std::vector<Point2I> coords;
    friend bool operator==(const MutationUpdate&, const MutationUpdate&) = default;
    ZV_MESSAGE(MutationUpdate, "MutationUpdateEvent", ZV_FIELD(1, var_name), ZV_FIELD(2, coords))
  };
  struct CacheManifest {
    std::map<std::string, CacheEntry> assets;
    friend bool operator==(const CacheManifest&, const CacheManifest&) = default;
    ZV_MESSAGE(CacheManifest, "CacheManifestEvent", ZV_FIELD(1, assets))
  };
  struct CacheMiss {
    std::string hash;
    friend bool operator==(const CacheMiss&, const CacheMiss&) = default;
    ZV_MESSAGE(CacheMiss, "CacheMissEvent", ZV_FIELD(1, hash))
  };
  struct ResourceLoaded {
    std::string name;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    friend bool operator==(const ResourceLoaded&, const ResourceLoaded&) = default;
    ZV_MESSAGE(ResourceLoaded, "ResourceLoadedEvent", ZV_FIELD(1, name), ZV_FIELD(2, width), ZV_FIELD(3, height))
  };
  struct LineInputComplete {
    std::string text;
    friend bool operator==(const LineInputComplete&, const LineInputComplete&) = default;
    ZV_MESSAGE(LineInputComplete, "LineInputCompleteEvent", ZV_FIELD(1, text))
  };
  struct LineInputCancelled {
    friend bool operator==(const LineInputCancelled&, const LineInputCancelled&) = default;
    ZV_MESSAGE(LineInputCancelled, "LineInputCancelledEvent")
  };
  struct PixelsReady {
    uint64_t request_id = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    friend bool operator==(const PixelsReady&, const PixelsReady&) = default;
    ZV_MESSAGE(PixelsReady, "PixelsReadyEvent", ZV_FIELD(1, request_id), ZV_FIELD(2, width), ZV_FIELD(3, height),
               ZV_FIELD(4, pixels))
  };
  struct Ack {
    friend bool operator==(const Ack&, const Ack&) = default;
    ZV_MESSAGE(Ack, "AckEvent")
  };
  struct Error {
    std::string message;
    std::optional<std::string> friendly_message;
    std::optional<std::string> operation;
    std::optional<std::string> hint;
    friend bool operator==(const Error&, const Error&) = default;
    ZV_MESSAGE(Error, "GfxErrorEvent", ZV_FIELD(1, message), ZV_FIELD(2, friendly_message),
               ZV_FIELD(3, operation), ZV_FIELD(4, hint))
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
