// The graphics events and replies the player sends back in remote mode: GfxEventProto with its
// 27 arms, one per line of ZV_GFX_EVENTS, built from a GfxEvent and encoded (exact size, one
// allocation).
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// An event whose fields are the wire's is its own message (its table in gfx_events.cpp; KeyDown
// and KeyUp are both KeyEvent on the wire, MouseDown and MouseUp both MouseButtonEvent, their
// narrow numbers widened). Ready alone differs: its manifest is a map on the wire, where an
// empty one is none.
struct ReadyEvent {
  std::optional<uint32_t> width, height;
  std::optional<bool> is_mobile;
  std::map<std::string, CacheEntryProto> cache_manifest;
  ZV_MESSAGE(ReadyEvent, "ReadyEvent", ZV_FIELD(1, width), ZV_FIELD(2, height), ZV_FIELD(3, is_mobile),
             ZV_FIELD(4, cache_manifest))
};

template <>
struct WireMessage<gfx::GfxEvent::Ready> {
  using type = ReadyEvent;
};

// The arm numbers of ZV_GFX_EVENTS in list order (1 to 27 without a gap).
#define ZV_GFX_EVENT_NUMBER(name, arm) arm,
inline constexpr uint32_t kGfxEventNumbers[] = {ZV_GFX_EVENTS(ZV_GFX_EVENT_NUMBER)};
#undef ZV_GFX_EVENT_NUMBER

// Alternative n rides on field n.
struct GfxEventProto {
  decltype(arms_by_number<gfx::GfxEvent::Variant, kGfxEventNumbers>(
      std::make_index_sequence<std::size(kGfxEventNumbers)>{})) event;
};

// The field number that carries each GfxEvent variant: variants 0 to 23 ride one above their
// position, PixelsReady on 26, Ack on 27, Error on 25.
uint32_t gfx_event_field(size_t variant_index);

// Moves the event into its arm (Ready's manifest into the wire's map).
GfxEventProto gfx_event_to_proto(gfx::GfxEvent&& event);

std::vector<uint8_t> encode_gfx_event(const GfxEventProto& msg);
Result<GfxEventProto, DecodeError> decode_gfx_event(std::span<const uint8_t> payload);

ZV_PROTO_MESSAGE(assets::CacheEntry);
#define ZV_GFX_EVENT_DECLARE(name, arm) ZV_PROTO_MESSAGE(WireMessage<gfx::GfxEvent::name>::type);
ZV_GFX_EVENTS(ZV_GFX_EVENT_DECLARE)
#undef ZV_GFX_EVENT_DECLARE
ZV_PROTO_MESSAGE(GfxEventProto);

}  // namespace zv::protocol
