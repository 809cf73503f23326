// Every engine message (graphics and audio commands and events) has one field list beside its
// struct; its wire table and its debug text are both made from it. Per message: the table holds
// the list's numbers and wire names in order, filled samples survive the wire, and the debug text
// names the list's fields in order and reads the same after the trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include "bytes.h"
#include "core/message_text.h"
#include "protocol/audio_messages.h"
#include "protocol/gfx_events.h"
#include "protocol/gfx_messages.h"

namespace zv::protocol {
namespace {

using test::hex;

// The fields' names as the list gives them, in order.
template <typename M>
std::vector<std::string> listed_names() {
  std::vector<std::string> names;
  const M probe{};
  for_each_field(probe, [&](const auto& field, const auto&) { names.push_back(field.name); });
  return names;
}

// The wire's own oneof records (behaviour and pattern steps, a batch's commands) have tables of
// their own and no debug text: the messages that carry them are checked on the wire alone.
template <typename M>
constexpr bool kHasText =
    !std::is_same_v<M, DefineBehaviorCmd> && !std::is_same_v<M, DefinePatternCmd> && !std::is_same_v<M, BatchCmd>;

template <typename M>
void check_message() {
  SCOPED_TRACE(M::kMessageName);
  const MessageInfo& info = MessageTraits<M>::info();
  EXPECT_STREQ(info.name, M::kWireName);

  // The table is the list: numbers and wire names, in order.
  ASSERT_EQ(info.count, kFieldCount<M>);
  size_t i = 0;
  const M probe{};
  for_each_field(probe, [&](const auto& field, const auto&) {
    EXPECT_EQ(info.fields[i].number, field.number);
    EXPECT_STREQ(info.fields[i].name, field.wire_name);
    ++i;
  });

  for (uint32_t seed : {1u, 2u, 3u}) {
    const M sample = sample_message<M>(seed);
    const std::vector<uint8_t> bytes = encode_message(sample);
    auto back = decode_message<M>(bytes);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_TRUE(messages_equal(sample, back.value())) << "seed " << seed;

    if constexpr (kHasText<M>) {
      // The debug text: the name, then each listed field by name in the list's order.
      const std::string text = core::text_of(sample);
      EXPECT_EQ(core::text_of(back.value()), text) << "seed " << seed;
      EXPECT_EQ(text.rfind(M::kMessageName, 0), 0u) << text;
      size_t at = 0;
      for (const std::string& name : listed_names<M>()) {
        const size_t found = text.find(name + ": ", at);
        ASSERT_NE(found, std::string::npos) << name << " in " << text;
        at = found + name.size();
      }
      if (kFieldCount<M> == 0) {
        EXPECT_EQ(text, M::kMessageName);
      }
    }
  }
}

// Every arm of an envelope's oneof (alternative 0 is no arm).
template <typename Oneof>
void check_arms() {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (check_message<std::variant_alternative_t<I + 1, Oneof>>(), ...);
  }(std::make_index_sequence<std::variant_size_v<Oneof> - 1>{});
}

TEST(MessageFieldLists, EveryMessageMakesItsTableAndItsText) {
  check_arms<decltype(GfxCommandProto::command)>();
  check_arms<decltype(GfxEventProto::event)>();
  check_arms<decltype(AudioCommandProto::command)>();
  check_arms<decltype(AudioEventProto::event)>();
}

// An engine event reads the same in its debug text before and after the wire.
TEST(MessageFieldLists, EngineEventTextSurvivesTheWire) {
  for (uint32_t seed = 0; seed < 27 * 3; ++seed) {
    const GfxEventProto sample = sample_message<GfxEventProto>(seed);
    auto back = decode_gfx_event(encode_gfx_event(sample));
    ASSERT_TRUE(back.ok());
    std::visit(
        [&](const auto& arm) {
          using A = std::decay_t<decltype(arm)>;
          if constexpr (!std::is_same_v<A, std::monostate> && !std::is_same_v<A, ReadyEvent>) {
            EXPECT_EQ(core::variant_text(gfx::GfxEvent(arm).v), core::text_of(*std::get_if<A>(&sample.event)));
          }
        },
        back.value().event);
  }
}

// The bytes of a few commands, the names the wire gives otherwise than the code.
TEST(MessageFieldLists, WireBytesAndNamesPinned) {
  using C = gfx::GfxCommand;
  using A = audio::AudioCommand;
  EXPECT_EQ(hex(encode_message(C::Pset{3, 4, 5, uint8_t{2}})), "08 03 10 04 18 05 20 02");
  EXPECT_EQ(hex(encode_message(C::SetMutationBehavior{"w", "b", true})), "0A 01 77 12 01 62 18 01");
  EXPECT_EQ(hex(encode_message(A::PlayNote{"C", 0.5f, 0, 100, 1})), "0A 01 43 15 00 00 00 3F 20 64 28 01");
  EXPECT_EQ(hex(encode_message(audio::AudioEvent::MusicLength{"s", 300})), "0A 01 73 10 AC 02");

  EXPECT_STREQ(MessageTraits<assets::CacheEntry>::info().fields[1].name, "asset_type");
  EXPECT_STREQ(MessageTraits<C::SetMutationBehavior>::info().fields[2].name, "delete");
  EXPECT_EQ(core::text_of(C::SetMutationBehavior{"w", "b", true}),
            "SetMutationBehavior { var_name: \"w\", behavior_name: Some(\"b\"), delete_: true }");
  EXPECT_EQ(core::text_of(audio::AudioEvent::Mp3Cue{"c", 2.0f}), "Mp3Cue { name: \"c\", timestamp: 2.0 }");
}

}  // namespace
}  // namespace zv::protocol
