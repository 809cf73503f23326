// The graphics events and replies the player sends back in remote mode: GfxEventProto with its
// 27 arms, built from a GfxEvent and encoded (exact size, one allocation).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assets/cache_entry.h"
#include "gfx/events.h"
#include "protocol/gfx_messages.h"
#include "protocol/schema.h"

namespace zv::protocol {

// CacheEntryProto is assets::CacheEntry: 1 name, 2 asset_type ("type" in the cache index's
// JSON), 3 size, 4 cached_at ("cachedAt").
using CacheEntryProto = assets::CacheEntry;

struct ReadyEvent {
  std::optional<uint32_t> width, height;
  std::optional<bool> is_mobile;
  std::map<std::string, CacheEntryProto> cache_manifest;
};
struct WindowClosedEvent {};
struct WindowResizedEvent {
  uint32_t width = 0, height = 0;
};
struct MobileDetectedEvent {
  bool is_mobile = false;
};
struct KeyEvent {
  std::string key;
  uint32_t scancode = 0, modifiers = 0;
};
struct MouseMoveEvent {
  int32_t x = 0, y = 0;
};
struct MouseButtonEvent {
  uint32_t button = 0;
  int32_t x = 0, y = 0;
};
struct MouseWheelEvent {
  int32_t delta_x = 0, delta_y = 0;
};
struct TypingStartedEvent {};
struct TypingFinishedEvent {};
struct TransitionStartedEvent {
  uint32_t layer = 0;
  std::string effect;
};
struct TransitionFinishedEvent {
  uint32_t layer = 0;
};
struct GamepadConnectedEvent {
  uint32_t id = 0;
};
struct GamepadDisconnectedEvent {
  uint32_t id = 0;
};
struct GamepadAxisEvent {
  uint32_t id = 0, axis = 0;
  float value = 0.0f;
};
struct GamepadButtonEvent {
  uint32_t id = 0, button = 0;
  bool pressed = false;
};
struct MutationUpdateEvent {
  std::string var_name;
  std::vector<gfx::Point2I> coords;
};
struct CacheManifestEvent {
  std::map<std::string, CacheEntryProto> assets;
};
struct CacheMissEvent {
  std::string hash;
};
struct ResourceLoadedEvent {
  std::string name;
  std::optional<uint32_t> width, height;
};
struct LineInputCompleteEvent {
  std::string text;
};
struct LineInputCancelledEvent {};
struct GfxErrorEvent {
  std::string message;
  std::optional<std::string> friendly_message, operation, hint;
};
struct PixelsReadyEvent {
  uint64_t request_id = 0;
  uint32_t width = 0, height = 0;
  Bytes pixels;
};
struct AckEvent {};

// The arms by field number: alternative n rides on field n (KeyEvent on 5 for a key going down
// and 6 for one going up, MouseButtonEvent on 8 and 9).
struct GfxEventProto {
  std::variant<std::monostate, ReadyEvent, WindowClosedEvent, WindowResizedEvent, MobileDetectedEvent, KeyEvent,
               KeyEvent, MouseMoveEvent, MouseButtonEvent, MouseButtonEvent, MouseWheelEvent, TypingStartedEvent,
               TypingFinishedEvent, TransitionStartedEvent, TransitionFinishedEvent, GamepadConnectedEvent,
               GamepadDisconnectedEvent, GamepadAxisEvent, GamepadButtonEvent, MutationUpdateEvent,
               CacheManifestEvent, CacheMissEvent, ResourceLoadedEvent, LineInputCompleteEvent,
               LineInputCancelledEvent, GfxErrorEvent, PixelsReadyEvent, AckEvent>
      event;
};

// The field number that carries each GfxEvent variant: variants 0 to 23 ride one above their
// position, PixelsReady on 26, Ack on 27, Error on 25.
uint32_t gfx_event_field(size_t variant_index);

// Moves every field of the event into the arm of the same name; 8-bit fields widen unchanged.
GfxEventProto gfx_event_to_proto(gfx::GfxEvent&& event);

std::vector<uint8_t> encode_gfx_event(const GfxEventProto& msg);  // GfxEventProto::encode_to_vec
Result<GfxEventProto, DecodeError> decode_gfx_event(std::span<const uint8_t> payload);

ZV_PROTO_MESSAGE(assets::CacheEntry);
ZV_PROTO_MESSAGE(ReadyEvent);
ZV_PROTO_MESSAGE(WindowClosedEvent);
ZV_PROTO_MESSAGE(WindowResizedEvent);
ZV_PROTO_MESSAGE(MobileDetectedEvent);
ZV_PROTO_MESSAGE(KeyEvent);
ZV_PROTO_MESSAGE(MouseMoveEvent);
ZV_PROTO_MESSAGE(MouseButtonEvent);
ZV_PROTO_MESSAGE(MouseWheelEvent);
ZV_PROTO_MESSAGE(TypingStartedEvent);
ZV_PROTO_MESSAGE(TypingFinishedEvent);
ZV_PROTO_MESSAGE(TransitionStartedEvent);
ZV_PROTO_MESSAGE(TransitionFinishedEvent);
ZV_PROTO_MESSAGE(GamepadConnectedEvent);
ZV_PROTO_MESSAGE(GamepadDisconnectedEvent);
ZV_PROTO_MESSAGE(GamepadAxisEvent);
ZV_PROTO_MESSAGE(GamepadButtonEvent);
ZV_PROTO_MESSAGE(MutationUpdateEvent);
ZV_PROTO_MESSAGE(CacheManifestEvent);
ZV_PROTO_MESSAGE(CacheMissEvent);
ZV_PROTO_MESSAGE(ResourceLoadedEvent);
ZV_PROTO_MESSAGE(LineInputCompleteEvent);
ZV_PROTO_MESSAGE(LineInputCancelledEvent);
ZV_PROTO_MESSAGE(GfxErrorEvent);
ZV_PROTO_MESSAGE(PixelsReadyEvent);
ZV_PROTO_MESSAGE(AckEvent);
ZV_PROTO_MESSAGE(GfxEventProto);

}  // namespace zv::protocol
