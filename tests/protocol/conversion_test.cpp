// Converting decoded graphics messages into engine commands: narrowing, presence, the effect
// and speed rules, maps, batches, and the behaviour and pattern definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "protocol/gfx_conversion.h"

namespace zv::protocol {
namespace {

using gfx::GfxCommand;
using test::B;

// Runs decoding and conversion for a payload that must pass both. On a failure it records which
// stage refused and returns a default command, so the test goes on to its next check.
GfxCommand convert(const B& b) {
  auto d = decode_gfx_command(b);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().to_string());
  if (!d.ok()) return {};
  auto c = try_from_proto(std::move(d).value());
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return c.ok() ? std::move(c).value() : GfxCommand{};
}

// Returns the conversion's error text. Decoding has to succeed first, so a payload that is broken
// at the byte level fails the test instead of passing as a conversion error. If the conversion
// unexpectedly succeeds, the result is empty text, which no caller accepts.
std::string failure(const B& b) {
  auto d = decode_gfx_command(b);
  EXPECT_TRUE(d.ok());
  if (!d.ok()) return {};
  auto c = try_from_proto(std::move(d).value());
  EXPECT_FALSE(c.ok());
  return c.ok() ? std::string() : c.error();
}

// Returns the record by value because callers pass a temporary command; a pointer into it would
// dangle after the statement. For a different command it records a failure with the name of what
// arrived and returns a default T.
template <typename T>
T as(const GfxCommand& c) {
  const T* t = c.get<T>();
  EXPECT_NE(t, nullptr) << "got " << gfx::command_name(c);
  return t ? *t : T{};
}

TEST(GfxConversion, EmptyEnvelopeFails) { EXPECT_EQ(failure(B{}), "GfxCommandProto missing command"); }

// Wire numbers are wider than the engine's ids. A number that is too big is cut to its low bits,
// neither refused nor clamped: sprite ids keep 16 bits, layer ids and palette entries 8.
TEST(GfxConversion, NumbersNarrowToTheirLowBits) {
  EXPECT_EQ(as<GfxCommand::EnableSprite>(convert(B{}.msg(26, B{}.u(1, 65536)))).id, 0);
  EXPECT_EQ(as<GfxCommand::EnableSprite>(convert(B{}.msg(26, B{}.u(1, 65537)))).id, 1);
  // 70000 - 65536 = 4464.
  EXPECT_EQ(as<GfxCommand::SetSprite>(convert(B{}.msg(28, B{}.u(1, 70000)))).id, 4464);
  // 256 has its low 8 bits clear and becomes layer 0. The alpha that was not sent stays absent.
  auto layer = as<GfxCommand::SetLayer>(convert(B{}.msg(13, B{}.u(1, 256))));
  EXPECT_EQ(layer.id, 0);
  EXPECT_FALSE(layer.alpha);
  // Pset's layer is optional: left out it stays absent, and sent as 300 it becomes 300 - 256 = 44.
  EXPECT_FALSE(as<GfxCommand::Pset>(convert(B{}.msg(17, B{}.u(1, 1)))).layer);
  EXPECT_EQ(as<GfxCommand::Pset>(convert(B{}.msg(17, B{}.u(4, 300)))).layer, uint8_t{44});
  // A boundary's layer is wider than the other layer numbers and keeps 300 unchanged.
  EXPECT_EQ(as<GfxCommand::AddBoundary>(convert(B{}.msg(52, B{}.u(6, 300)))).layer, 300);
  // The index 256 wraps to 0 and red 511 to 255, its low 8 bits. A clamp would give the same red,
  // but it would turn the index into 255.
  auto pal = as<GfxCommand::SetPalette>(convert(B{}.msg(33, B{}.u(1, 256).u(2, 511).u(5, 0))));
  EXPECT_EQ(pal.index, 0);
  EXPECT_EQ(pal.r, 255);
  EXPECT_EQ(pal.a, 0);
  // Narrowing applies to each element of a list: 258 becomes 2 and its neighbours stay as they
  // are.
  auto anim = as<GfxCommand::SetLayerAnimation>(convert(B{}.msg(15, B{}.msg(2, B{}.varint(1).varint(258).varint(3)))));
  EXPECT_EQ(anim.frame_layer_ids, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(as<GfxCommand::SetRenderTarget>(convert(B{}.msg(11, B{}.u(2, 356)))).layer, uint8_t{100});
  EXPECT_EQ(as<GfxCommand::SetLayerShader>(convert(B{}.msg(73, B{}.u(1, 300)))).id, 44);
  EXPECT_EQ(as<GfxCommand::UpdateSpriteShaderParams>(convert(B{}.msg(72, B{}.u(1, 70000).u(3, 7)))).tick, 7u);
  EXPECT_EQ(as<GfxCommand::CreateTexture>(convert(B{}.msg(8, B{}.i32(4, -1)))).color, -1);
}

// A field left out of the message reads as the wire's zero, whatever the command's own default (a
// scale of 1, a visible sprite, an opaque palette entry, 8-point text, colour 15), in a batch too.
TEST(GfxConversion, AbsentFieldsAreTheWiresZeroNotTheCommandsDefaults) {
  // Both passes make the same checks, first on a lone command and then on one inside a batch, so
  // the two paths cannot drift apart on defaults.
  for (bool batched : {false, true}) {
    // Converts an envelope that holds the given arm with an empty body. In the batched pass the
    // same envelope becomes the single entry of a batch, arm 60, and is taken out again after the
    // conversion.
    auto empty_arm = [&](uint32_t arm) {
      const B one = B{}.msg(arm, B{});
      if (!batched) return convert(one);
      auto batch = as<GfxCommand::Batch>(convert(B{}.msg(60, B{}.msg(1, one))));
      return batch.commands.size() == 1 ? batch.commands[0] : GfxCommand{};
    };
    SCOPED_TRACE(batched ? "in a batch" : "alone");
    auto window = as<GfxCommand::CreateWindow>(empty_arm(1));
    EXPECT_EQ(window.scale_x, 0.0f);
    EXPECT_EQ(window.scale_y, 0.0f);
    EXPECT_EQ(as<GfxCommand::CreateTextWindow>(empty_arm(2)).scale_x, 0.0f);
    EXPECT_EQ(as<GfxCommand::TextToImage>(empty_arm(24)).font_size, 0u);
    EXPECT_FALSE(as<GfxCommand::SetSprite>(empty_arm(28)).visible);
    EXPECT_EQ(as<GfxCommand::SetPalette>(empty_arm(33)).a, 0);
    EXPECT_EQ(as<GfxCommand::SetSpriteAlpha>(empty_arm(37)).alpha, 0.0f);
    EXPECT_EQ(as<GfxCommand::SetFont>(empty_arm(44)).size, 0u);
    EXPECT_EQ(as<GfxCommand::SetTextColor>(empty_arm(45)).fg, 0);
    EXPECT_EQ(as<GfxCommand::GamepadSetAlpha>(empty_arm(80)).alpha, 0.0f);
  }
  // What is sent still counts, and a second occurrence of the arm merges into the first.
  auto window = as<GfxCommand::CreateWindow>(convert(B{}.msg(1, B{}.f32(3, 2.0f)).msg(1, B{}.u(1, 320))));
  EXPECT_EQ(window.scale_x, 2.0f);
  EXPECT_EQ(window.width, 320u);
  EXPECT_TRUE(as<GfxCommand::SetSprite>(convert(B{}.msg(28, B{}.u(13, 1)))).visible);
}

// The slot of the three load commands keeps its presence and its low 8 bits (absent, present 0,
// 300 -> 44).
TEST(GfxConversion, LoadSlotKeepsPresenceAndLowBits) {
  // An empty wire value means that the field is not sent at all, which must give an empty slot and
  // not slot 0.
  struct Case {
    std::optional<uint32_t> wire;
    std::optional<uint8_t> slot;
  };
  for (Case c : {Case{std::nullopt, std::nullopt}, Case{0, 0}, Case{255, 255}, Case{300, 44}}) {
    B tex = B{}.bytes(1, "t"), sheet = B{}.bytes(1, "s").u(3, 8), font = B{}.bytes(1, "f");
    // The slot has number 4 in the texture and font messages but 6 in the sprite sheet message.
    // The commas make the three writes one statement, so the condition covers all of them.
    if (c.wire) tex.u(4, *c.wire), sheet.u(6, *c.wire), font.u(4, *c.wire);
    auto t = as<GfxCommand::LoadTexture>(convert(B{}.msg(6, tex)));
    EXPECT_EQ(t.name, "t");
    EXPECT_EQ(t.slot, c.slot);
    auto sh = as<GfxCommand::LoadSpriteSheet>(convert(B{}.msg(7, sheet)));
    EXPECT_EQ(sh.frame_width, 8u);
    EXPECT_EQ(sh.slot, c.slot);
    EXPECT_EQ(as<GfxCommand::LoadFont>(convert(B{}.msg(43, font))).slot, c.slot);
  }
}

// Without the field the effect is 6. A sent value from 0 to 5 is kept, and anything larger becomes
// 0.
TEST(GfxConversion, ClsEffectRule) {
  struct Case {
    std::optional<uint64_t> wire;
    uint8_t effect;
  };
  // 6 is the telling row: it is the default when nothing is sent, yet a sent 6 is out of range and
  // becomes 0. The all-ones row checks that a full 64-bit varint is also out of range.
  for (Case c : {Case{std::nullopt, 6}, Case{3, 3}, Case{0, 0}, Case{5, 5}, Case{6, 0}, Case{100, 0},
                 Case{0xFFFFFFFFFFFFFFFFull, 0}}) {
    B body;
    if (c.wire) body.u(3, *c.wire);
    EXPECT_EQ(as<GfxCommand::Cls>(convert(B{}.msg(21, body))).effect, c.effect);
  }
  // A speed of -2 is carried over bit for bit into an unsigned number, 0xFFFFFFFE. The empty image
  // name was sent and is present; the colour was not.
  auto cls = as<GfxCommand::Cls>(convert(B{}.msg(21, B{}.i32(4, -2).bytes(6, ""))));
  EXPECT_EQ(cls.speed, 0xFFFFFFFEu);
  EXPECT_EQ(cls.target_image, std::string());
  EXPECT_FALSE(cls.color);
}

// A speed equal to zero, sent or not, means 60. Any other value passes unchanged, a negative one
// included.
TEST(GfxConversion, TilemapSpeedRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(as<GfxCommand::CreateTilemap>(convert(B{}.msg(76, B{}))).speed_fps, 60.0f);
  EXPECT_EQ(as<GfxCommand::CreateTilemap>(convert(B{}.msg(76, B{}.f32(9, 0.0f)))).speed_fps, 60.0f);
  // Negative zero compares equal to zero, so it also gives 60.
  EXPECT_EQ(as<GfxCommand::CreateTilemap>(convert(B{}.msg(76, B{}.f32(9, -0.0f)))).speed_fps, 60.0f);
  EXPECT_EQ(as<GfxCommand::CreateTilemap>(convert(B{}.msg(76, B{}.f32(9, 12.5f)))).speed_fps, 12.5f);
  EXPECT_EQ(as<GfxCommand::CreateTilemap>(convert(B{}.msg(76, B{}.f32(9, -3.0f)))).speed_fps, -3.0f);
  // NaN is unequal to zero and passes through. It needs isnan here because it is unequal to itself
  // as well.
  EXPECT_TRUE(std::isnan(as<GfxCommand::CreateTilemap>(convert(B{}.msg(76, B{}.f32(9, nan)))).speed_fps));
  // The layer 258 is cut to 2. Tiles and animation frames are packed lists, and field 8 holds one
  // animation message with its base tile, frames and time.
  auto t = as<GfxCommand::CreateTilemap>(
      convert(B{}.msg(76, B{}.u(1, 258).bytes(6, "tiles").msg(7, B{}.varint(1).varint(2)).msg(8, B{}.u(1, 4).msg(2, B{}.varint(5)).u(3, 100)))));
  EXPECT_EQ(t.layer_id, 2);
  EXPECT_EQ(t.tiles, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(t.animations.size(), 1u);
  EXPECT_EQ(t.animations[0].base_tile, 4u);
  EXPECT_EQ(t.animations[0].frames, (std::vector<int32_t>{5}));
  EXPECT_EQ(t.animations[0].frame_time_ms, 100u);
}

TEST(GfxConversion, PutImageMapAndOptionalShapes) {
  // No row was sent, so there is no map at all, which differs from a map with an empty row.
  EXPECT_FALSE(as<GfxCommand::PutImage>(convert(B{}.msg(22, B{}.bytes(3, "img")))).map);
  // One empty row message makes a map with one row and no cells.
  auto one = as<GfxCommand::PutImage>(convert(B{}.msg(22, B{}.msg(14, B{}))));
  ASSERT_TRUE(one.map);
  ASSERT_EQ(one.map->size(), 1u);
  EXPECT_TRUE((*one.map)[0].empty());
  // Field 6 sends only the first number of the scale, so the second reads as 0. Field 13 is an
  // empty message, and being there is enough to make scale_to present.
  auto p = as<GfxCommand::PutImage>(convert(B{}.msg(
      22, B{}.msg(6, B{}.f32(1, 2)).msg(11, B{}.i32(1, -1).u(4, 5)).msg(13, B{}).msg(14, B{}.msg(1, B{}.varint(7))))));
  EXPECT_EQ(p.scale, (gfx::PairF{2.0f, 0.0f}));
  EXPECT_FALSE(p.rotate_origin);
  ASSERT_TRUE(p.scale_to);
  ASSERT_TRUE(p.region);
  // The corner -1 keeps its bits in an unsigned field and becomes 0xFFFFFFFF.
  EXPECT_EQ(p.region->x1, 0xFFFFFFFFu);
  EXPECT_EQ(p.region->y2, 5u);
  EXPECT_EQ((*p.map)[0], (std::vector<int32_t>{7}));
}

// The shader name in field 6 and the two entries in field 7 do not stop the conversion, and the
// vertex arrives intact. Its u was sent and its v was not, so only v is absent.
TEST(GfxConversion, PolygonDropsItsShader) {
  auto poly = as<GfxCommand::Polygon>(convert(B{}.msg(
      20, B{}.msg(1, B{}.f32(1, 1).f32(3, 0.5f)).bytes(6, "glow").msg(7, B{}.bytes(1, "a")).msg(7, B{}.bytes(1, "b")))));
  ASSERT_EQ(poly.vertices.size(), 1u);
  EXPECT_EQ(poly.vertices[0].u, 0.5f);
  EXPECT_FALSE(poly.vertices[0].v);
}

// A map travels as repeated entry messages with the key in field 1 and the value in field 2. A
// repeated key overwrites the earlier value: speed is sent as 1 and then 2, and 2 remains.
TEST(GfxConversion, MapsLetTheLastEntryWin) {
  auto s = as<GfxCommand::CreateShader>(convert(
      B{}.msg(70, B{}.msg(3, B{}.bytes(1, "speed").u(2, 1)).msg(3, B{}.bytes(1, "speed").u(2, 2)).msg(5, B{}.bytes(1, "k").f32(2, 1.5f)))));
  EXPECT_EQ(s.param_slots, (std::map<std::string, uint64_t>{{"speed", 2}}));
  EXPECT_EQ(s.defaults.at("k"), 1.5f);
  auto sp = as<GfxCommand::SetSpriteShader>(convert(
      B{}.msg(71, B{}.u(1, 65541).msg(3, B{}.bytes(1, "a").f32(2, 1)).msg(3, B{}.bytes(1, "a").f32(2, 2)).msg(4, B{}.bytes(1, "tex").bytes(2, "hero")))));
  // 65541 - 65536 = 5, as for the other sprite ids.
  EXPECT_EQ(sp.id, 5);
  EXPECT_FALSE(sp.shader);
  EXPECT_EQ(sp.params, (std::map<std::string, float>{{"a", 2.0f}}));
  EXPECT_EQ(sp.image_params.at("tex"), "hero");
}

TEST(GfxConversion, TextAndInputCommands) {
  // Any nonzero number reads as true, so the cursor sent as 7 is on. The row was not sent and
  // stays absent, so it cannot be mistaken for row 0.
  auto loc = as<GfxCommand::Locate>(convert(B{}.msg(48, B{}.i32(2, 4).u(3, 7))));
  EXPECT_FALSE(loc.row);
  EXPECT_EQ(loc.col, 4);
  EXPECT_EQ(loc.cursor, true);
  EXPECT_EQ(as<GfxCommand::Locate>(convert(B{}.msg(48, B{}.u(3, 0)))).cursor, false);
  auto print = as<GfxCommand::Print>(convert(B{}.msg(49, B{}.bytes(1, "hi").u(6, 0).i32(8, -1))));
  EXPECT_EQ(print.text, "hi");
  // The rate was sent as 0 and must arrive as a present 0, while x was left out and stays absent.
  EXPECT_EQ(print.rate, 0u);
  EXPECT_FALSE(print.x);
  EXPECT_EQ(print.window_x1, -1);
  EXPECT_FALSE(as<GfxCommand::SetTextColor>(convert(B{}.msg(45, B{}.i32(1, 3)))).bg);
  EXPECT_FALSE(as<GfxCommand::SetCursor>(convert(B{}.msg(51, B{}))).texture);
  auto font = as<GfxCommand::LoadFont>(convert(B{}.msg(43, B{}.bytes(1, "f").bytes(3, "h").u(4, 300))));
  EXPECT_FALSE(font.data);
  EXPECT_EQ(font.hash, std::string("h"));
  auto mut = as<GfxCommand::SetMutationBehavior>(convert(B{}.msg(55, B{}.bytes(2, "").u(3, 1))));
  // The empty name was sent, so it has to arrive as a present, empty text.
  EXPECT_EQ(mut.behavior_name, std::string());
  EXPECT_TRUE(mut.delete_);
}

TEST(GfxConversion, SpriteStateEntries) {
  // The second entry is an empty message and still yields an update. The first narrows its id,
  // 70000 to 4464, and fills the missing half of its scale with 0.
  auto u = as<GfxCommand::SpriteStateUpdate>(convert(
      B{}.msg(61, B{}.msg(1, B{}.u(1, 70000).f32(2, 1).msg(5, B{}.f32(1, 2)).u(8, 0).bytes(12, "t")).msg(1, B{}))));
  ASSERT_EQ(u.updates.size(), 2u);
  EXPECT_EQ(u.updates[0].id, 4464);
  EXPECT_EQ(u.updates[0].scale, (gfx::PairF{2.0f, 0.0f}));
  // Sent as 0, flip_x is a present false. flip_y was not sent and stays absent, so an update can
  // tell "not flipped" from "not mentioned".
  EXPECT_EQ(u.updates[0].flip_x, false);
  EXPECT_FALSE(u.updates[0].flip_y);
  EXPECT_EQ(u.updates[0].texture, std::string("t"));
  for (const auto& e : u.updates) {
    EXPECT_FALSE(e.origin);
    EXPECT_FALSE(e.scale_to);  // no message field feeds it
  }
}

TEST(GfxConversion, BatchesConvertInOrderOrFailWhole) {
  // The outer batch holds a Pset and then another batch with two commands. The inner batch stays
  // nested: its commands are not lifted into the outer list, which is why the outer size is 2 and
  // not 3.
  auto b = as<GfxCommand::Batch>(convert(
      B{}.msg(60, B{}.msg(1, B{}.msg(17, B{}.u(1, 1))).msg(1, B{}.msg(60, B{}.msg(1, B{}.msg(4, B{})).msg(1, B{}.msg(5, B{})))))));
  ASSERT_EQ(b.commands.size(), 2u);
  EXPECT_TRUE(b.commands[0].is<GfxCommand::Pset>());
  ASSERT_TRUE(b.commands[1].is<GfxCommand::Batch>());
  EXPECT_EQ(b.commands[1].get<GfxCommand::Batch>()->commands.size(), 2u);
  // The first entry would convert, but the second is an envelope without a command. The batch
  // fails as a whole and passes on the entry's own error text.
  EXPECT_EQ(failure(B{}.msg(60, B{}.msg(1, B{}.msg(17, B{})).msg(1, B{}))), "GfxCommandProto missing command");
}

// The wire number of every arm and the engine command it becomes, written out by hand: remote
// servers send these bytes, so neither may move when commands are added or reordered. Each row is
// an envelope holding one empty arm; it decodes, converts and encodes back to the same bytes.
TEST(GfxConversion, EveryArmKeepsItsWireNumberAndCommand) {
  struct Case {
    const char* bytes;
    const char* command;
  };
  // A row is the key and the length 0 of an empty body. The key is number << 3 | 2 as a varint:
  // for 26 that is 210, written D2 01. Numbers 57 to 59 have no row, so the table goes from C2 03
  // (56) straight to E2 03 (60).
  const Case cases[] = {
      {"0A 00", "CreateWindow"}, {"12 00", "CreateTextWindow"}, {"1A 00", "SetWindowTitle"},
      {"22 00", "BeginFrame"}, {"2A 00", "EndFrame"}, {"32 00", "LoadTexture"}, {"3A 00", "LoadSpriteSheet"},
      {"42 00", "CreateTexture"}, {"4A 00", "FreeTexture"}, {"52 00", "SetTextureFrameSize"},
      {"5A 00", "SetRenderTarget"}, {"62 00", "CreateLayer"}, {"6A 00", "SetLayer"}, {"72 00", "SetScroll"},
      {"7A 00", "SetLayerAnimation"}, {"82 01 00", "ResetLayers"}, {"8A 01 00", "Pset"}, {"92 01 00", "Line"},
      {"9A 01 00", "Circle"}, {"A2 01 00", "Polygon"}, {"AA 01 00", "Cls"}, {"B2 01 00", "PutImage"},
      {"BA 01 00", "GetImage"}, {"C2 01 00", "TextToImage"}, {"CA 01 00", "ToSpriteSheet"},
      {"D2 01 00", "EnableSprite"}, {"DA 01 00", "DisableSprite"}, {"E2 01 00", "SetSprite"},
      {"EA 01 00", "MoveSprite"}, {"F2 01 00", "HideSprite"}, {"FA 01 00", "ShowSprite"},
      {"82 02 00", "SetSpriteTag"}, {"8A 02 00", "SetPalette"}, {"92 02 00", "SetSpriteBehavior"},
      {"9A 02 00", "DeleteSpriteBehavior"}, {"A2 02 00", "ClearSpriteBehaviors"},
      {"AA 02 00", "SetSpriteAlpha"}, {"B2 02 00", "DefineBehavior"}, {"BA 02 00", "DefinePattern"},
      {"C2 02 00", "SetSpritePattern"}, {"CA 02 00", "DeleteSpritePattern"}, {"D2 02 00", "EmitParticle"},
      {"DA 02 00", "LoadFont"}, {"E2 02 00", "SetFont"}, {"EA 02 00", "SetTextColor"},
      {"F2 02 00", "SetTextWindow"}, {"FA 02 00", "ResetTextWindow"}, {"82 03 00", "Locate"},
      {"8A 03 00", "Print"}, {"92 03 00", "PrintAt"}, {"9A 03 00", "SetCursor"}, {"A2 03 00", "AddBoundary"},
      {"AA 03 00", "DeleteBoundary"}, {"B2 03 00", "ClearBoundaries"}, {"BA 03 00", "SetMutationBehavior"},
      {"C2 03 00", "RegisterMutationCoords"}, {"E2 03 00", "Batch"}, {"EA 03 00", "SpriteStateUpdate"},
      {"F2 03 00", "VirtualGamepadVisible"}, {"FA 03 00", "GamepadMapButton"}, {"82 04 00", "GamepadReset"},
      {"8A 04 00", "PhysicalGamepadEnabled"}, {"92 04 00", "GamepadDpadMode"}, {"9A 04 00", "StartLineInput"},
      {"A2 04 00", "CancelLineInput"}, {"AA 04 00", "ResetAllLayers"}, {"B2 04 00", "CreateShader"},
      {"BA 04 00", "SetSpriteShader"}, {"C2 04 00", "UpdateSpriteShaderParams"},
      {"CA 04 00", "SetLayerShader"}, {"D2 04 00", "UpdateLayerShaderParams"}, {"DA 04 00", "DestroyLayer"},
      {"E2 04 00", "CreateTilemap"}, {"EA 04 00", "DestroyTilemap"}, {"F2 04 00", "GamepadSetButtonImage"},
      {"FA 04 00", "FreeLayer"}, {"82 05 00", "GamepadSetAlpha"},
  };
  // The numbers run from 1 to 80 without 57, 58 and 59, which leaves 77 rows.
  static_assert(std::size(cases) == 77);
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    // A byte is two digits and a space, so p moves on by 3. After the last byte p[2] is the
    // terminator, and a step of 2 lands exactly on it; a step of 3 would jump past the end and the
    // loop would not stop.
    for (const char* p = c.bytes; *p; p += p[2] ? 3 : 2)
      bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    auto decoded = decode_gfx_command(bytes);
    ASSERT_TRUE(decoded.ok()) << c.command;
    // Encoding has to come before the conversion below, which moves the message out of decoded.
    EXPECT_EQ(test::hex(encode_gfx_command(decoded.value())), c.bytes) << c.command;
    auto command = try_from_proto(std::move(decoded).value());
    ASSERT_TRUE(command.ok()) << c.command << ": " << command.error();
    EXPECT_STREQ(gfx::command_name(command.value()), c.command) << c.bytes;
  }
}

// ---- behaviours and patterns ---------------------------------------------------------------

B fixed(double v) { return B{}.msg(1, B{}.f64(1, v)); }
// Wraps one behaviour command in arm 38, a behaviour definition named b.
B define(const B& behaviour_cmd) { return B{}.msg(38, B{}.bytes(1, "b").msg(2, behaviour_cmd)); }

// Converts a single behaviour command by way of a whole definition, since the converter takes only
// complete envelopes, and returns the one command found in it.
gfx::BehaviorCmd behaviour(const B& behaviour_cmd) {
  auto d = as<GfxCommand::DefineBehavior>(convert(define(behaviour_cmd)));
  EXPECT_EQ(d.commands.size(), 1u);
  return d.commands.empty() ? gfx::BehaviorCmd{} : d.commands[0];
}

TEST(BehaviourConversion, ValuesKeepTheirKind) {
  // x is a fixed 2.5 and y an integer range, so the two axes of one command must arrive as
  // different alternatives of VariantValue.
  auto m = std::get<gfx::BehaviorCmd::Move>(
      behaviour(B{}.msg(2, B{}.msg(1, fixed(2.5)).msg(2, B{}.msg(3, B{}.f64(1, 1).i32(2, 10).u(3, 2).u(4, 1))).u(4, 1))).v);
  EXPECT_EQ(std::get<gfx::VariantValue::Fixed>(m.x.v).value, 2.5);
  const auto& vi = std::get<gfx::VariantValue::VarianceInt>(m.y.v);
  EXPECT_EQ(vi.low, 10);  // low above high passes unchanged
  EXPECT_EQ(vi.high, 2);
  EXPECT_TRUE(vi.nonzero);
  EXPECT_TRUE(m.absolute_y);
  auto r = std::get<gfx::BehaviorCmd::Rotate>(
      behaviour(B{}.msg(8, B{}.msg(2, B{}.msg(4, B{}.bytes(1, "spin").f64(2, 3))).msg(3, fixed(1)).msg(4, B{}.f64(1, 0.5)))).v);
  EXPECT_FALSE(r.from);
  EXPECT_EQ(std::get<gfx::VariantValue::ParamRef>(r.to.v).name, "spin");
  // The origin is a message of its own, so sending only its x makes the whole origin present.
  ASSERT_TRUE(r.origin);
  EXPECT_EQ(r.origin->x, 0.5);
}

TEST(BehaviourConversion, NarrowsSpritesAndKeepsOptionalParts) {
  // 65539 - 65536 = 3: sprite numbers inside behaviours are cut to 16 bits too.
  auto f = std::get<gfx::BehaviorCmd::Follow>(behaviour(B{}.msg(11, B{}.u(1, 65539).msg(2, fixed(4)))).v);
  EXPECT_EQ(f.target, 3);
  EXPECT_FALSE(f.speed);
  auto o = std::get<gfx::BehaviorCmd::Orbit>(behaviour(B{}.msg(12, B{}.msg(4, fixed(1)))).v);
  EXPECT_FALSE(o.center_sprite);
  EXPECT_FALSE(o.center_x);
  // The centre x goes out as a plain double but arrives as a Fixed value. Sent as 0.0 it is
  // present, unlike in the orbit above, which sent no centre at all.
  auto o2 = std::get<gfx::BehaviorCmd::Orbit>(behaviour(B{}.msg(12, B{}.f64(1, 0.0).u(3, 70000).msg(4, fixed(1)))).v);
  EXPECT_EQ(o2.center_sprite, uint16_t{4464});
  ASSERT_TRUE(o2.center_x);
  EXPECT_EQ(std::get<gfx::VariantValue::Fixed>(o2.center_x->v).value, 0.0);
  auto s = std::get<gfx::BehaviorCmd::Shader>(behaviour(B{}.msg(18, B{}.bytes(1, "glow").bytes(2, ""))).v);
  EXPECT_EQ(s.shader, "glow");
  // The parameter name was sent empty and yet counts as absent here, unlike the optional texts of
  // the graphics commands, where an empty text stays present.
  EXPECT_FALSE(s.param);
  EXPECT_FALSE(s.from);
  EXPECT_FALSE(s.to);
  EXPECT_FALSE(s.duration);
  auto s2 = std::get<gfx::BehaviorCmd::Shader>(
      behaviour(B{}.msg(18, B{}.bytes(2, "p").msg(3, fixed(0)).msg(5, fixed(2)))).v);
  EXPECT_EQ(s2.param, std::string("p"));
  ASSERT_TRUE(s2.from);  // present with the default value: not the same as absent
  EXPECT_EQ(std::get<gfx::VariantValue::Fixed>(s2.from->v).value, 0.0);
  EXPECT_FALSE(s2.to);
  EXPECT_TRUE(s2.duration);
  // Field 4 is there but holds no kind of value. An optional parameter may be left out, but once
  // it is sent it has to be complete.
  EXPECT_EQ(failure(B{}.msg(38, B{}.msg(2, B{}.msg(18, B{}.msg(4, B{}))))), "VariantValueProto missing value");
  auto img = std::get<gfx::BehaviorCmd::Image>(behaviour(B{}.msg(16, B{}.bytes(1, "i").i32(2, -2))).v);
  ASSERT_TRUE(img.frame);
  // The frame is a plain integer on the wire and becomes a Fixed value, a double that keeps its
  // sign.
  EXPECT_EQ(std::get<gfx::VariantValue::Fixed>(img.frame->v).value, -2.0);
  auto a = std::get<gfx::BehaviorCmd::Animate>(
      behaviour(B{}.msg(1, B{}.bytes(1, "sheet").msg(2, B{}.varint(1).varint(2)).msg(3, fixed(12)).u(4, 2))).v);
  EXPECT_EQ(a.frames, (std::vector<int32_t>{1, 2}));
  // Field 4 is sent as a single varint, not as a packed run, and is still read as a list of one.
  EXPECT_EQ(a.events_on, (std::vector<int32_t>{2}));
}

// Builds each listed command once complete, once without each required parameter, and once with
// each optional parameter left empty. A command that accepted a missing required value would reach
// the engine with a default in its place.
TEST(BehaviourConversion, Failures) {
  // Every required parameter of every command, in turn absent: 25 in all.
  struct Cmd {
    // The number of the command's arm, followed by the field numbers of its parameters that carry
    // a VariantValue.
    uint32_t arm;
    std::vector<uint32_t> required;
    std::vector<uint32_t> optional;
  };
  const std::vector<Cmd> cmds = {{1, {3}, {}},          {2, {1, 2}, {}},    {3, {1, 2}, {}},
                                 {4, {1, 2}, {}},       {5, {}, {3}},       {6, {1, 2, 3}, {}},
                                 {7, {1, 2, 3, 4, 5}, {}}, {8, {2, 3}, {1}}, {11, {2}, {3}},
                                 {12, {4}, {5, 7}},     {13, {1, 2}, {3, 4}}, {14, {1}, {}},
                                 {15, {1}, {}},         {17, {1, 2}, {}},   {18, {}, {3, 4, 5}}};
  // Counted while the loops run and checked at the end, so a row or a field dropped from the table
  // shows up as a wrong total.
  size_t required = 0, optional = 0;
  for (const Cmd& c : cmds) {
    SCOPED_TRACE(c.arm);
    B all;
    for (uint32_t f : c.required) all.msg(f, fixed(1));
    for (uint32_t f : c.optional) all.msg(f, fixed(1));
    // The control for the checks below: since the complete command converts, a later failure must
    // come from the one field that was taken out. behaviour() records the failure itself, so its
    // result is not needed.
    behaviour(B{}.msg(c.arm, all));  // everything present converts
    for (uint32_t missing : c.required) {
      ++required;
      B body;
      for (uint32_t f : c.required)
        if (f != missing) body.msg(f, fixed(1));
      // Checks only that there is some error text, whatever its wording; failure() has already
      // required the conversion to fail.
      EXPECT_FALSE(failure(define(B{}.msg(c.arm, body))).empty());
    }
    for (uint32_t f : c.optional) {
      ++optional;
      B body;
      for (uint32_t r : c.required) body.msg(r, fixed(1));
      // An empty message is not the same as an absent field: the value is present but has no kind,
      // and so it is refused.
      body.msg(f, B{});  // present without a kind
      EXPECT_EQ(failure(define(B{}.msg(c.arm, body))), "VariantValueProto missing value");
    }
  }
  EXPECT_EQ(required, 25u);
  EXPECT_EQ(optional, 10u);
  EXPECT_EQ(failure(define(B{}.msg(14, B{}.msg(1, B{})))), "VariantValueProto missing value");
  // Field 19 is not a command number here, so the entry decodes but has no command.
  EXPECT_EQ(failure(define(B{}.u(19, 1))), "BehaviorCmdProto missing command");
  // The second command fails: the whole definition fails.
  EXPECT_FALSE(failure(B{}.msg(38, B{}.msg(2, B{}.msg(14, B{}.msg(1, fixed(1)))).msg(2, B{}.msg(2, B{}.msg(1, fixed(1)))))).empty());
}

// Converts one step through a whole looping pattern named p and returns it. The loop flag is
// checked on the way, so each caller covers it too.
gfx::PatternStepDef step(const B& step_body) {
  auto d = as<GfxCommand::DefinePattern>(convert(B{}.msg(39, B{}.bytes(1, "p").msg(2, step_body).u(3, 1))));
  EXPECT_TRUE(d.is_loop);
  EXPECT_EQ(d.steps.size(), 1u);
  return d.steps.empty() ? gfx::PatternStepDef{} : d.steps[0];
}

TEST(PatternConversion, StepsAndFailures) {
  // A pattern without steps is valid and converts to an empty list.
  EXPECT_TRUE(as<GfxCommand::DefinePattern>(convert(B{}.msg(39, B{}.bytes(1, "p")))).steps.empty());
  auto until = std::get<gfx::PatternStepDef::Behavior>(step(B{}.msg(1, B{}.bytes(1, "walk").msg(2, B{}.msg(2, B{})))).v);
  EXPECT_EQ(until.name, "walk");
  EXPECT_TRUE(std::holds_alternative<gfx::PatternStepMode::UntilDone>(until.mode.v));
  auto dur = std::get<gfx::PatternStepDef::Behavior>(step(B{}.msg(1, B{}.msg(2, B{}.msg(1, B{}.i32(1, -5))))).v);
  // A negative duration passes through unchanged; the converter does not judge its range.
  EXPECT_EQ(std::get<gfx::PatternStepMode::Duration>(dur.mode.v).ticks, -5);
  auto when = std::get<gfx::PatternStepDef::Behavior>(step(B{}.msg(1, B{}.msg(2, B{}.msg(3, B{}.bytes(1, "x>1"))))).v);
  EXPECT_EQ(std::get<gfx::PatternStepMode::When>(when.mode.v).condition, "x>1");
  auto fade = std::get<gfx::PatternStepDef::Command>(step(B{}.msg(2, B{}.msg(1, B{}.msg(6, B{})))).v);
  // The fade speed and the condition were both left out, and both stay absent instead of becoming
  // 0 or empty text.
  EXPECT_FALSE(std::get<gfx::PatternCmd::Fade>(fade.command.v).speed);
  EXPECT_FALSE(fade.when_condition);
  auto retag = std::get<gfx::PatternStepDef::Command>(step(B{}.msg(2, B{}.msg(1, B{}.msg(7, B{}.bytes(1, "t"))).bytes(2, ""))).v);
  EXPECT_EQ(std::get<gfx::PatternCmd::Retag>(retag.command.v).tag, "t");
  // A condition that was sent empty is present, in contrast to the fade step above.
  EXPECT_EQ(retag.when_condition, std::string());
  // The engine's variant has no empty alternative in front, so command 1 sits at index 0. This
  // differs from the decoded messages, where index 0 means that nothing was sent.
  for (uint32_t a = 1; a <= 5; ++a) {
    auto c = std::get<gfx::PatternStepDef::Command>(step(B{}.msg(2, B{}.msg(1, B{}.msg(a, B{})))).v);
    EXPECT_EQ(c.command.v.index(), a - 1);
  }
  // The error names the level at which the chain breaks off: an empty step, a step whose command
  // message is empty, or one whose mode message is empty.
  auto fail = [](const B& s) { return failure(B{}.msg(39, B{}.msg(2, s))); };
  EXPECT_EQ(fail(B{}), "PatternStepDefProto missing step");
  EXPECT_EQ(fail(B{}.msg(2, B{}.msg(1, B{}))), "PatternCmdDefProto missing cmd");
  EXPECT_EQ(fail(B{}.msg(1, B{}.msg(2, B{}))), "PatternStepModeProto missing mode");
  // One level less than the case above: there the command message was present but empty, here it
  // is not sent at all. Only the failure is required, not its wording.
  EXPECT_FALSE(fail(B{}.msg(2, B{})).empty());  // no cmd message at all
  EXPECT_FALSE(fail(B{}.msg(1, B{})).empty());  // no mode message at all
}

}  // namespace
}  // namespace zv::protocol
