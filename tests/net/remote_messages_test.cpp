// The session's decoding of server messages and the ready message's exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/remote_client.h"
#include "support/remote_frames.h"

namespace zv::net {
namespace {

using testing::server_audio_frame;
using testing::server_gfx_frame;
using Bytes = std::vector<uint8_t>;

// The x of 3 is what the graphics branch of the table checks to see that the payload came through.
protocol::GfxCommandProto pset_proto() { return {gfx::GfxCommand::Pset{3, 4, 5, std::nullopt}}; }

struct DecodeCase {
  const char* name;
  Bytes message;
  // This is the expected outcome, not the kind byte of the frame. For 0 the two fields below are
  // not compared.
  int kind;  // 0 dropped, 1 graphics, 2 audio
  uint32_t request_id;
  bool expects_reply;
};

// The reply expectation follows bit 0x02 of the flags alone: 0x02 and 0xFF set it, 0x00 and 0x01
// do not. Kinds 3 and 6 make valid frames but are still dropped here; the kind 6 row carries a
// well-formed graphics command, so it is the kind that rules it out.
TEST(DecodeRemoteMessage, Table) {
  // The frame around these bytes is well formed, so the drop has to come from decoding the
  // payload.
  Bytes not_a_command = RemoteFrame{0x02, kKindGfx, 1, {0xFF, 0xFF, 0xFF}}.encode();
  // A zero-length payload is legal for a frame; what is missing here is the command inside it.
  Bytes empty_envelope = RemoteFrame{0x02, kKindGfx, 1, {}}.encode();
  const DecodeCase cases[] = {
      {"graphics, flags 0x02", server_gfx_frame(pset_proto(), 0x02, 9), 1, 9, true},
      {"graphics, flags 0x00", server_gfx_frame(pset_proto(), 0x00, 9), 1, 9, false},
      {"graphics, flags 0x01", server_gfx_frame(pset_proto(), 0x01, 9), 1, 9, false},
      {"graphics, flags 0xFF", server_gfx_frame(pset_proto(), 0xFF, 1), 1, 1, true},
      {"audio, flags 0x02", server_audio_frame({audio::AudioCommand::QueryMmlPlaying{}}, 0x02, 7), 2, 7, true},
      {"payload that does not decode", not_a_command, 0, 0, false},
      {"envelope without a command", empty_envelope, 0, 0, false},
      {"kind 3", RemoteFrame{0, 3, 0, {}}.encode(), 0, 0, false},
      {"kind 6", RemoteFrame{0x02, 6, 4, protocol::encode_gfx_command(pset_proto())}.encode(), 0, 0, false},
      {"garbage", Bytes{'h', 'e', 'l', 'l', 'o'}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode_remote_message(c.message.data(), c.message.size());
    // Dropped rows leave the loop early, since there is no value to dereference below.
    if (c.kind == 0) {
      EXPECT_FALSE(m.has_value());
      continue;
    }
    ASSERT_TRUE(m.has_value());
    if (c.kind == 1) {
      // get_if yields null when the message holds the other alternative, so the assertion has to
      // come before any use of the pointer. A failed ASSERT ends the whole test, leaving later
      // rows unrun.
      auto* g = std::get_if<RemoteGfx>(&*m);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->request_id, c.request_id);
      EXPECT_EQ(g->expects_reply, c.expects_reply);
      auto* pset = g->command.get<gfx::GfxCommand::Pset>();
      ASSERT_NE(pset, nullptr);
      EXPECT_EQ(pset->x, 3);
    } else {
      auto* a = std::get_if<RemoteAudio>(&*m);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->request_id, c.request_id);
      EXPECT_EQ(a->expects_reply, c.expects_reply);
      EXPECT_TRUE(a->command.is<audio::AudioCommand::QueryMmlPlaying>());
    }
  }
}

struct ReadyCase {
  const char* name;
  // Absent and empty differ in the text: nullopt is written as null, an empty manifest as {}.
  std::optional<assets::CacheManifest> index;
  std::optional<std::string> game_id, version;
  std::string text;
};

TEST(ReadyMessage, ExactTexts) {
  // The manifest row lists h2 before h1, yet the expected text has the "a" hash first, so output
  // order must not depend on the order given.
  const std::string h1(64, 'a'), h2(64, 'b');
  const ReadyCase cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt,
       R"({"cache_manifest":null,"cart_game_id":null,"cart_version":null,"type":"ready"})"},
      {"empty index, id and version", assets::CacheManifest{}, "game.one", "1.2",
       R"({"cache_manifest":{},"cart_game_id":"game.one","cart_version":"1.2","type":"ready"})"},
      {"entries sorted by hash, members by key",
       assets::CacheManifest{{h2, {"music/a.Mp3", "audio", 0, 0}}, {h1, {"img/\"q\".png", "image", 300, 1700000000}}},
       "g", std::nullopt,
       R"({"cache_manifest":{")" + std::string(64, 'a') +
           R"(":{"cachedAt":1700000000,"name":"img/\"q\".png","size":300,"type":"image"},")" +
           std::string(64, 'b') +
           R"(":{"cachedAt":0,"name":"music/a.Mp3","size":0,"type":"audio"}},"cart_game_id":"g","cart_version":null,"type":"ready"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole string is compared, so member order, the lack of spaces, the escaped quotes in a
    // name and the explicit nulls are all part of the contract.
    EXPECT_EQ(ready_message_json(c.index, c.game_id, c.version), c.text);
  }
}

}  // namespace
}  // namespace zv::net
