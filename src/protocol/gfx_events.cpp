#include "protocol/gfx_events.h"

#include <iterator>
#include <type_traits>
#include <utility>

#include "protocol/table_def.h"

namespace zv::protocol {

ZV_PROTO_TABLE(assets::CacheEntry, "CacheEntryProto", F(1, name), FN(2, type, "asset_type"), F(3, size),
               F(4, cached_at))
ZV_PROTO_TABLE(ReadyEvent, "ReadyEvent", F(1, width), F(2, height), F(3, is_mobile), F(4, cache_manifest))
ZV_PROTO_TABLE(WindowClosedEvent, "WindowClosedEvent")
ZV_PROTO_TABLE(WindowResizedEvent, "WindowResizedEvent", F(1, width), F(2, height))
ZV_PROTO_TABLE(MobileDetectedEvent, "MobileDetectedEvent", F(1, is_mobile))
ZV_PROTO_TABLE(KeyEvent, "KeyEvent", F(1, key), F(2, scancode), F(3, modifiers))
ZV_PROTO_TABLE(MouseMoveEvent, "MouseMoveEvent", F(1, x), F(2, y))
ZV_PROTO_TABLE(MouseButtonEvent, "MouseButtonEvent", F(1, button), F(2, x), F(3, y))
ZV_PROTO_TABLE(MouseWheelEvent, "MouseWheelEvent", F(1, delta_x), F(2, delta_y))
ZV_PROTO_TABLE(TypingStartedEvent, "TypingStartedEvent")
ZV_PROTO_TABLE(TypingFinishedEvent, "TypingFinishedEvent")
ZV_PROTO_TABLE(TransitionStartedEvent, "TransitionStartedEvent", F(1, layer), F(2, effect))
ZV_PROTO_TABLE(TransitionFinishedEvent, "TransitionFinishedEvent", F(1, layer))
ZV_PROTO_TABLE(GamepadConnectedEvent, "GamepadConnectedEvent", F(1, id))
ZV_PROTO_TABLE(GamepadDisconnectedEvent, "GamepadDisconnectedEvent", F(1, id))
ZV_PROTO_TABLE(GamepadAxisEvent, "GamepadAxisEvent", F(1, id), F(2, axis), F(3, value))
ZV_PROTO_TABLE(GamepadButtonEvent, "GamepadButtonEvent", F(1, id), F(2, button), F(3, pressed))
ZV_PROTO_TABLE(MutationUpdateEvent, "MutationUpdateEvent", F(1, var_name), F(2, coords))
ZV_PROTO_TABLE(CacheManifestEvent, "CacheManifestEvent", F(1, assets))
ZV_PROTO_TABLE(CacheMissEvent, "CacheMissEvent", F(1, hash))
ZV_PROTO_TABLE(ResourceLoadedEvent, "ResourceLoadedEvent", F(1, name), F(2, width), F(3, height))
ZV_PROTO_TABLE(LineInputCompleteEvent, "LineInputCompleteEvent", F(1, text))
ZV_PROTO_TABLE(LineInputCancelledEvent, "LineInputCancelledEvent")
ZV_PROTO_TABLE(GfxErrorEvent, "GfxErrorEvent", F(1, message), F(2, friendly_message), F(3, operation), F(4, hint))
ZV_PROTO_TABLE(PixelsReadyEvent, "PixelsReadyEvent", F(1, request_id), F(2, width), F(3, height), F(4, pixels))
ZV_PROTO_TABLE(AckEvent, "AckEvent")

const MessageInfo& MessageTraits<GfxEventProto>::info() {
  static constexpr auto table = numbered_oneof_table<&GfxEventProto::event>("event", std::make_index_sequence<27>{});
  static constexpr MessageInfo info_{"GfxEventProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

uint32_t gfx_event_field(size_t variant_index) {
#define ZV_GFX_EVENT_FIELD(name, arm) arm,
  static constexpr uint32_t kFields[] = {ZV_GFX_EVENTS(ZV_GFX_EVENT_FIELD)};
#undef ZV_GFX_EVENT_FIELD
  static_assert(std::size(kFields) == std::variant_size_v<gfx::GfxEvent::Variant>);
  return variant_index < std::size(kFields) ? kFields[variant_index] : static_cast<uint32_t>(variant_index + 1);
}

namespace {

using E = gfx::GfxEvent;

template <size_t N, typename... Args>
GfxEventProto make(Args&&... args) {
  GfxEventProto p;
  p.event.emplace<N>(std::variant_alternative_t<N, decltype(p.event)>{std::forward<Args>(args)...});
  return p;
}

GfxEventProto event_arm(E::Ready&& e) {
  GfxEventProto p;
  ReadyEvent& r = p.event.emplace<1>();
  r.width = e.width;
  r.height = e.height;
  r.is_mobile = e.is_mobile;
  if (e.cache_manifest) r.cache_manifest = std::move(*e.cache_manifest);
  return p;
}
GfxEventProto event_arm(E::WindowClosed&&) { return make<2>(); }
GfxEventProto event_arm(E::WindowResized&& e) { return make<3>(e.width, e.height); }
GfxEventProto event_arm(E::MobileDetected&& e) { return make<4>(e.is_mobile); }
GfxEventProto event_arm(E::KeyDown&& e) { return make<5>(std::move(e.key), e.scancode, e.modifiers); }
GfxEventProto event_arm(E::KeyUp&& e) { return make<6>(std::move(e.key), e.scancode, e.modifiers); }
GfxEventProto event_arm(E::MouseMove&& e) { return make<7>(e.x, e.y); }
GfxEventProto event_arm(E::MouseDown&& e) { return make<8>(uint32_t{e.button}, e.x, e.y); }
GfxEventProto event_arm(E::MouseUp&& e) { return make<9>(uint32_t{e.button}, e.x, e.y); }
GfxEventProto event_arm(E::MouseWheel&& e) { return make<10>(e.delta_x, e.delta_y); }
GfxEventProto event_arm(E::TypingStarted&&) { return make<11>(); }
GfxEventProto event_arm(E::TypingFinished&&) { return make<12>(); }
GfxEventProto event_arm(E::TransitionStarted&& e) { return make<13>(uint32_t{e.layer}, std::move(e.effect)); }
GfxEventProto event_arm(E::TransitionFinished&& e) { return make<14>(uint32_t{e.layer}); }
GfxEventProto event_arm(E::GamepadConnected&& e) { return make<15>(uint32_t{e.id}); }
GfxEventProto event_arm(E::GamepadDisconnected&& e) { return make<16>(uint32_t{e.id}); }
GfxEventProto event_arm(E::GamepadAxis&& e) { return make<17>(uint32_t{e.id}, uint32_t{e.axis}, e.value); }
GfxEventProto event_arm(E::GamepadButton&& e) { return make<18>(uint32_t{e.id}, uint32_t{e.button}, e.pressed); }
GfxEventProto event_arm(E::MutationUpdate&& e) { return make<19>(std::move(e.var_name), std::move(e.coords)); }
GfxEventProto event_arm(E::CacheManifest&& e) { return make<20>(std::move(e.assets)); }
GfxEventProto event_arm(E::CacheMiss&& e) { return make<21>(std::move(e.hash)); }
GfxEventProto event_arm(E::ResourceLoaded&& e) { return make<22>(std::move(e.name), e.width, e.height); }
GfxEventProto event_arm(E::LineInputComplete&& e) { return make<23>(std::move(e.text)); }
GfxEventProto event_arm(E::LineInputCancelled&&) { return make<24>(); }
GfxEventProto event_arm(E::Error&& e) {
  return make<25>(std::move(e.message), std::move(e.friendly_message), std::move(e.operation), std::move(e.hint));
}
GfxEventProto event_arm(E::PixelsReady&& e) { return make<26>(e.request_id, e.width, e.height, std::move(e.pixels)); }
GfxEventProto event_arm(E::Ack&&) { return make<27>(); }

}  // namespace

GfxEventProto gfx_event_to_proto(gfx::GfxEvent&& event) {
  return std::visit([](auto&& e) { return event_arm(std::move(e)); }, std::move(event.v));
}

std::vector<uint8_t> encode_gfx_event(const GfxEventProto& msg) { return encode_message(msg); }

Result<GfxEventProto, DecodeError> decode_gfx_event(std::span<const uint8_t> payload) {
  return decode_message<GfxEventProto>(payload);
}

}  // namespace zv::protocol
