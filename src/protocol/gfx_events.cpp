#include "protocol/gfx_events.h"

#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/table_def.h"

namespace zv::protocol {

ZV_PROTO_TABLE(assets::CacheEntry, "CacheEntryProto", F(1, name), FN(2, type, "asset_type"), F(3, size),
               F(4, cached_at))
namespace {
using E = gfx::GfxEvent;
}  // namespace

ZV_PROTO_TABLE(ReadyEvent, "ReadyEvent", F(1, width), F(2, height), F(3, is_mobile), F(4, cache_manifest))
ZV_PROTO_TABLE(E::WindowClosed, "WindowClosedEvent")
ZV_PROTO_TABLE(E::WindowResized, "WindowResizedEvent", F(1, width), F(2, height))
ZV_PROTO_TABLE(E::MobileDetected, "MobileDetectedEvent", F(1, is_mobile))
ZV_PROTO_TABLE(E::KeyDown, "KeyEvent", F(1, key), F(2, scancode), F(3, modifiers))
ZV_PROTO_TABLE(E::KeyUp, "KeyEvent", F(1, key), F(2, scancode), F(3, modifiers))
ZV_PROTO_TABLE(E::MouseMove, "MouseMoveEvent", F(1, x), F(2, y))
ZV_PROTO_TABLE(E::MouseDown, "MouseButtonEvent", F(1, button), F(2, x), F(3, y))
ZV_PROTO_TABLE(E::MouseUp, "MouseButtonEvent", F(1, button), F(2, x), F(3, y))
ZV_PROTO_TABLE(E::MouseWheel, "MouseWheelEvent", F(1, delta_x), F(2, delta_y))
ZV_PROTO_TABLE(E::TypingStarted, "TypingStartedEvent")
ZV_PROTO_TABLE(E::TypingFinished, "TypingFinishedEvent")
ZV_PROTO_TABLE(E::TransitionStarted, "TransitionStartedEvent", F(1, layer), F(2, effect))
ZV_PROTO_TABLE(E::TransitionFinished, "TransitionFinishedEvent", F(1, layer))
ZV_PROTO_TABLE(E::GamepadConnected, "GamepadConnectedEvent", F(1, id))
ZV_PROTO_TABLE(E::GamepadDisconnected, "GamepadDisconnectedEvent", F(1, id))
ZV_PROTO_TABLE(E::GamepadAxis, "GamepadAxisEvent", F(1, id), F(2, axis), F(3, value))
ZV_PROTO_TABLE(E::GamepadButton, "GamepadButtonEvent", F(1, id), F(2, button), F(3, pressed))
ZV_PROTO_TABLE(E::MutationUpdate, "MutationUpdateEvent", F(1, var_name), F(2, coords))
ZV_PROTO_TABLE(E::CacheManifest, "CacheManifestEvent", F(1, assets))
ZV_PROTO_TABLE(E::CacheMiss, "CacheMissEvent", F(1, hash))
ZV_PROTO_TABLE(E::ResourceLoaded, "ResourceLoadedEvent", F(1, name), F(2, width), F(3, height))
ZV_PROTO_TABLE(E::LineInputComplete, "LineInputCompleteEvent", F(1, text))
ZV_PROTO_TABLE(E::LineInputCancelled, "LineInputCancelledEvent")
ZV_PROTO_TABLE(E::Error, "GfxErrorEvent", F(1, message), F(2, friendly_message), F(3, operation), F(4, hint))
ZV_PROTO_TABLE(E::PixelsReady, "PixelsReadyEvent", F(1, request_id), F(2, width), F(3, height), F(4, pixels))
ZV_PROTO_TABLE(E::Ack, "AckEvent")

const MessageInfo& MessageTraits<GfxEventProto>::info() {
  static constexpr auto table = numbered_oneof_table<&GfxEventProto::event>(
      "event", std::make_index_sequence<std::variant_size_v<decltype(GfxEventProto::event)> - 1>{});
  static constexpr MessageInfo info_{"GfxEventProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

uint32_t gfx_event_field(size_t variant_index) {
  static_assert(std::size(kGfxEventNumbers) == std::variant_size_v<gfx::GfxEvent::Variant>);
  return variant_index < std::size(kGfxEventNumbers) ? kGfxEventNumbers[variant_index]
                                                     : static_cast<uint32_t>(variant_index + 1);
}

GfxEventProto gfx_event_to_proto(gfx::GfxEvent&& event) {
  return std::visit(
      [](auto&& e) {
        using T = std::decay_t<decltype(e)>;
        GfxEventProto p;
        if constexpr (std::is_same_v<T, E::Ready>) {
          ReadyEvent& r = p.event.emplace<ReadyEvent>();
          r.width = e.width;
          r.height = e.height;
          r.is_mobile = e.is_mobile;
          if (e.cache_manifest) r.cache_manifest = std::move(*e.cache_manifest);
        } else {
          p.event.template emplace<T>(std::move(e));
        }
        return p;
      },
      std::move(event.v));
}

std::vector<uint8_t> encode_gfx_event(const GfxEventProto& msg) { return encode_message(msg); }

Result<GfxEventProto, DecodeError> decode_gfx_event(std::span<const uint8_t> payload) {
  return decode_message<GfxEventProto>(payload);
}

}  // namespace zv::protocol
