/*
 * Carries graphics events between the engine and the wire. gfx_event_to_proto moves an event into
 * its arm, encode_gfx_event turns that message into bytes, and decode_gfx_event rebuilds the
 * message from a payload. The constant field tables set up here describe each message's layout,
 * and they are the only state the functions share.
 */
#include "protocol/gfx_events.h"

#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>


namespace zv::protocol {

ZV_PROTO_TABLE_OF(assets::CacheEntry)
namespace {
using E = gfx::GfxEvent;
}  // namespace

// Each event's table, from the field list of the message it travels as.
#define ZV_GFX_EVENT_TABLE(name, arm) ZV_PROTO_TABLE_OF(WireMessage<E::name>::type)
ZV_GFX_EVENTS(ZV_GFX_EVENT_TABLE)
#undef ZV_GFX_EVENT_TABLE

const MessageInfo& MessageTraits<GfxEventProto>::info() {
  // Alternative 0 has no field, hence the minus one: 27 arms make 28 alternatives and the indexes
  // 0 to 26.
  static constexpr auto table = numbered_oneof_table<&GfxEventProto::event>(
      "event", std::make_index_sequence<std::variant_size_v<decltype(GfxEventProto::event)> - 1>{});
  static constexpr MessageInfo info_{"GfxEventProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

uint32_t gfx_event_field(size_t variant_index) {
  static_assert(std::size(kGfxEventNumbers) == std::variant_size_v<gfx::GfxEvent::Variant>);
  // An index past the list falls back to position plus one, so 27 gives 28, and std::variant_npos
  // wraps to 0.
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
          // An absent manifest leaves the map empty, so the receiver cannot tell it from a present
          // but empty one.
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
