// Decoding graphics command envelopes: arm dispatch and merging, scalar rules, presence, packed
// lists, nesting budget and the error path of every kind of fault.
#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "bytes.h"
#include "protocol/gfx_messages.h"

namespace zv::protocol {
namespace {

using test::B;
using C = gfx::GfxCommand;
using Kind = DecodeError::Kind;
using Path = std::vector<std::pair<std::string, std::string>>;

// A failed decode is reported without stopping the test: the caller gets a default message, whose
// command holds no arm, so later reads still work on a valid object. The error text is built only
// when there is an error.
GfxCommandProto ok(const B& b) {
  auto r = decode_gfx_command(b);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : GfxCommandProto{};
}

// Compares the whole path, not just its first step, so a missing or extra level fails as well. The
// steps are copied into strings to compare them by content with the literals in the tests. If the
// decode succeeds, the ASSERT leaves this helper before error() is read, but the calling test goes
// on.
void expect_error(const B& b, Kind kind, const Path& path) {
  auto r = decode_gfx_command(b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kind) << r.error().to_string();
  Path got;
  for (const auto& s : r.error().path) got.emplace_back(std::string(s.message), std::string(s.field));
  EXPECT_EQ(got, path) << r.error().to_string();
}

// Returns a reference into `p`, or to a static default when another arm is held, so a mismatch is
// recorded once and the caller reads defaults instead of a null pointer. Where `p` is a temporary
// such as ok(...), copy the result with `auto` or use it within the same expression; a kept
// reference would dangle.
template <typename T>
const T& arm(const GfxCommandProto& p) {
  static const T empty{};
  const T* a = std::get_if<T>(&p.command);
  EXPECT_NE(a, nullptr) << "held arm index " << p.command.index();
  return a ? *a : empty;
}

// The outermost step of a path that starts in the top-level envelope. Paths run innermost first,
// so the expected lists below end with kEnv[0]; kEnv alone is the path of a fault met at the arm
// itself.
const Path kEnv = {{"GfxCommandProto", "command"}};

TEST(GfxDecode, EmptyAndUnknownFieldsGiveNoCommand) {
  EXPECT_EQ(ok(B{}).command.index(), 0u);
  EXPECT_EQ(ok(B{}.u(57, 5)).command.index(), 0u);
  // With the varint above, these cover the fixed64, fixed32 and length-delimited wire types: an
  // unknown field is stepped over by its wire type alone.
  EXPECT_EQ(ok(B{}.f64(58, 1.0).f32(59, 2.0f).bytes(90, "x")).command.index(), 0u);
  // A group of an unknown number is skipped whole.
  EXPECT_EQ(ok(B{}.key(57, 3).u(1, 7).key(57, 4)).command.index(), 0u);
  // Unknown fields next to an arm are skipped.
  auto p = ok(B{}.u(57, 1).msg(17, B{}.u(1, 3)).bytes(58, "zz"));
  EXPECT_EQ(arm<C::Pset>(p).x, 3);
}

TEST(GfxDecode, EveryArmNumberDecodesToItsArm) {
  // Ties the order of kGfxArmNumbers to the order of the variant's alternatives: the number at
  // position i must give index i + 1, because index 0 means no arm. An arm added to one and not at
  // the same place in the other fails here.
  for (size_t i = 0; i < std::size(kGfxArmNumbers); ++i) {
    // An empty body is enough to select an arm; no field inside it has to be present.
    auto p = ok(B{}.msg(kGfxArmNumbers[i], B{}));
    EXPECT_EQ(p.command.index(), i + 1) << "field " << kGfxArmNumbers[i];
  }
}

TEST(GfxDecode, EmptyMessagesSkipTheirFields) {
  // The arm has no use for these three fields, yet their varint, bytes and fixed32 bodies must be
  // read past without an error.
  auto p = ok(B{}.msg(4, B{}.u(1, 5).bytes(2, "abc").f32(3, 1.0f)));
  EXPECT_TRUE(std::holds_alternative<C::BeginFrame>(p.command));
}

TEST(GfxDecode, SameArmMergesAnotherArmReplaces) {
  // The second occurrence of field 1 writes into the arm already held: it brings only the width,
  // 640, and the title "t" from the first one must survive.
  auto p = ok(B{}.msg(1, B{}.bytes(5, "t")).msg(1, B{}.u(1, 640)));
  EXPECT_EQ(arm<C::CreateWindow>(p).title, "t");
  EXPECT_EQ(arm<C::CreateWindow>(p).width, 640u);
  // Field 5 after field 1 switches the arm, so the window command is dropped rather than kept
  // beside the new one.
  EXPECT_TRUE(std::holds_alternative<C::EndFrame>(ok(B{}.msg(1, B{}.u(1, 640)).msg(5, B{})).command));
  // Nested messages merge too: the second scale carries only y.
  auto q = ok(B{}.msg(22, B{}.msg(6, B{}.f32(1, 2.0f).f32(2, 3.0f)).msg(6, B{}.f32(2, 5.0f))));
  // The ASSERT guards the dereferences below it: with no scale the test ends here instead of
  // reading an absent value.
  ASSERT_TRUE(arm<PutImageCmd>(q).scale);
  EXPECT_EQ(arm<PutImageCmd>(q).scale->first, 2.0f);
  EXPECT_EQ(arm<PutImageCmd>(q).scale->second, 5.0f);
  // The second box carries only field 3, so x2 goes from 3 to 9 while x1 keeps the 1 of the first
  // box.
  auto s = ok(B{}.msg(28, B{}.msg(15, B{}.f32(1, 1).f32(2, 2).f32(3, 3).f32(4, 4)).msg(15, B{}.f32(3, 9))));
  ASSERT_TRUE(arm<C::SetSprite>(s).bbox);
  EXPECT_EQ(arm<C::SetSprite>(s).bbox->x1, 1.0f);
  EXPECT_EQ(arm<C::SetSprite>(s).bbox->x2, 9.0f);
}

TEST(GfxDecode, ScalarsKeepLowBitsAndTheLastValue) {
  // -16 as a ten-byte varint and as the five-byte form of the same 32 bits.
  EXPECT_EQ(arm<C::SetScroll>(ok(B{}.msg(14, B{}.i32(1, -16)))).x, -16);
  // 0xFFFFFFF0 is 2^32 - 16, which read as a signed 32-bit number is -16, so both encodings must
  // agree.
  EXPECT_EQ(arm<C::SetScroll>(ok(B{}.msg(14, B{}.u(1, 0xFFFFFFF0u)))).x, -16);
  // Over 32 bits: the low 32 stay; a Point2I keeps all 64.
  EXPECT_EQ(arm<C::Pset>(ok(B{}.msg(17, B{}.u(1, 0x1'0000'0007ull)))).x, 7);
  auto m = ok(B{}.msg(56, B{}.msg(2, B{}.u(1, 0x1'0000'0007ull).i32(2, -1))));
  ASSERT_EQ(arm<C::RegisterMutationCoords>(m).coords.size(), 1u);
  EXPECT_EQ(arm<C::RegisterMutationCoords>(m).coords[0].x, 0x1'0000'0007ll);
  EXPECT_EQ(arm<C::RegisterMutationCoords>(m).coords[0].y, -1);
  EXPECT_EQ(arm<C::CreateWindow>(ok(B{}.msg(1, B{}.u(1, 1).u(1, 2)))).width, 2u);
  // 2 has a clear lowest bit, so this fails if a bool is taken from that bit instead of from the
  // value being non-zero.
  EXPECT_TRUE(arm<C::VirtualGamepadVisible>(ok(B{}.msg(62, B{}.u(1, 2)))).visible);
  EXPECT_EQ(arm<C::GamepadSetAlpha>(ok(B{}.msg(80, B{}.f32(1, 0.5f).f32(1, 0.5f).f32(1, 0.25f)))).alpha, 0.25f);
  EXPECT_EQ(arm<C::CreateTexture>(ok(B{}.msg(8, B{}.i32(4, -1)))).color, -1);
}

TEST(GfxDecode, PresenceIsKept) {
  auto absent = arm<C::Pset>(ok(B{}.msg(17, B{}.u(1, 1))));
  EXPECT_FALSE(absent.layer);
  // Field 4 is sent with the value 0, which must stay distinct from the absent layer above.
  auto zero = arm<C::Pset>(ok(B{}.msg(17, B{}.u(4, 0))));
  ASSERT_TRUE(zero.layer);
  EXPECT_EQ(*zero.layer, 0u);
  // A zero-length data field counts as present and empty, while the hash, which was not sent,
  // stays absent.
  auto tex = arm<C::LoadTexture>(ok(B{}.msg(6, B{}.bytes(2, "").u(4, 300))));
  ASSERT_TRUE(tex.data);
  EXPECT_EQ(*tex.data, "");
  EXPECT_FALSE(tex.hash);
  // 300 is 256 + 44, so slot 44 is expected.
  EXPECT_EQ(tex.slot, uint8_t{300 & 0xFF});  // a slot is 8 bits
  auto layer = arm<C::SetLayer>(ok(B{}.msg(13, B{}.u(1, 2).u(3, 0))));
  EXPECT_FALSE(layer.alpha);
  EXPECT_EQ(layer.wrap_x, false);
  EXPECT_FALSE(layer.wrap_y);
  auto sprite = arm<C::SetSprite>(ok(B{}.msg(28, B{}.u(1, 70000))));
  // 70000 is 65536 + 4464, so id 4464 is expected.
  EXPECT_EQ(sprite.id, 70000u & 0xFFFF);  // a sprite id is 16 bits
  EXPECT_FALSE(sprite.frame || sprite.alpha || sprite.scale || sprite.bbox || sprite.layer || sprite.z_order);
  auto vertex = arm<PolygonCmd>(ok(B{}.msg(20, B{}.msg(1, B{}.f32(1, 1.0f)))));
  ASSERT_EQ(vertex.vertices.size(), 1u);
  EXPECT_FALSE(vertex.vertices[0].u || vertex.vertices[0].v);
  auto shader = arm<SetSpriteShaderCmd>(ok(B{}.msg(71, B{}.bytes(2, ""))));
  ASSERT_TRUE(shader.shader);
  EXPECT_EQ(*shader.shader, "");
}

TEST(GfxDecode, PackedAndSingleValuesMix) {
  B packed;
  // Three values in four bytes, since 258 takes two (0x82 0x02): the run's length counts bytes,
  // not entries.
  packed.varint(1).varint(258).varint(3);
  // Field 7 arrives as a run, a single varint and another run; each adds to the list where the
  // last one stopped, giving 1, 258, 3, then 4, then 5.
  auto t = arm<CreateTilemapCmd>(ok(B{}.msg(76, B{}.msg(7, packed).u(7, 4).msg(7, B{}.varint(5)))));
  EXPECT_EQ(t.tiles, (std::vector<int32_t>{1, 258, 3, 4, 5}));
  // The reverse order, single value first: the run that follows must append and not replace the 3.
  auto a = arm<SetLayerAnimationCmd>(ok(B{}.msg(15, B{}.u(2, 3).msg(2, B{}.varint(258).varint(4)))));
  EXPECT_EQ(a.frame_layer_ids, (std::vector<uint32_t>{3, 258, 4}));
  // A packed run that ends inside a varint.
  expect_error(B{}.msg(76, B{}.msg(7, B{0x81})), Kind::Truncated, {{"CreateTilemapCmd", "tiles"}, kEnv[0]});
}

TEST(GfxDecode, RepeatedEntriesAppendInWireOrder) {
  // Both entries are named "a" and both are kept: the list is not keyed by name, so a duplicate
  // neither merges nor overwrites.
  auto s = arm<SetSpriteShaderCmd>(
      ok(B{}.msg(71, B{}.msg(3, B{}.bytes(1, "a").f32(2, 1.0f)).msg(3, B{}.bytes(1, "a").f32(2, 2.0f)))));
  ASSERT_EQ(s.params.size(), 2u);
  EXPECT_EQ(s.params[1].value, 2.0f);
  // Each entry starts from defaults. The first sends only a name, so its binding is 0; the second
  // sends only a binding, so its name is empty and not the "img" of the entry before.
  auto e = arm<CreateShaderCmd>(ok(B{}.msg(70, B{}.msg(4, B{}.bytes(1, "img")).msg(4, B{}.u(2, 3)))));
  ASSERT_EQ(e.image_bindings.size(), 2u);
  EXPECT_EQ(e.image_bindings[0].binding, 0u);
  EXPECT_EQ(e.image_bindings[1].name, "");
  auto u = arm<C::SpriteStateUpdate>(ok(B{}.msg(61, B{}.msg(1, B{}.u(1, 1)).msg(1, B{}.u(1, 2)).msg(1, B{}.u(1, 3)))));
  ASSERT_EQ(u.updates.size(), 3u);
  EXPECT_EQ(u.updates[2].id, 3u);
  // A zero-length entry still adds an element, here an animation with no frames.
  auto anim = arm<CreateTilemapCmd>(ok(B{}.msg(76, B{}.msg(8, B{}))));
  ASSERT_EQ(anim.animations.size(), 1u);
  EXPECT_TRUE(anim.animations[0].frames.empty());
}

TEST(GfxDecode, BehaviourAndPatternOneofs) {
  // BMoveCmd then BAlphaCmd in one BehaviorCmdProto: the alpha arm alone.
  auto d = arm<DefineBehaviorCmd>(ok(B{}.msg(38, B{}.msg(2, B{}.msg(2, B{}).msg(6, B{})))));
  ASSERT_EQ(d.commands.size(), 1u);
  // The list keeps one element, because both arms came inside the same entry; index 6 is the arm
  // sent last.
  EXPECT_EQ(d.commands[0].command.index(), 6u);
  // Only an unknown field: no arm, no error.
  auto none = arm<DefineBehaviorCmd>(ok(B{}.msg(38, B{}.msg(2, B{}.u(19, 1)))));
  EXPECT_EQ(none.commands[0].command.index(), 0u);
  // frames: a packed run then a single varint.
  auto f = arm<DefineBehaviorCmd>(ok(B{}.msg(38, B{}.msg(2, B{}.msg(1, B{}.msg(2, B{}.varint(1).varint(2).varint(3)).u(2, 4))))));
  EXPECT_EQ(std::get<AnimateCmd>(f.commands[0].command).frames, (std::vector<int32_t>{1, 2, 3, 4}));
  // A value holding FixedValue then ParamRefValue is a ParamRefValue; VarianceIntValue low -3.
  auto v = arm<DefineBehaviorCmd>(ok(B{}.msg(38, B{}.msg(2, B{}.msg(14, B{}.msg(1, B{}.msg(1, B{}.f64(1, 2.0)).msg(4, B{}.bytes(1, "p"))))))));
  const auto& shake = std::get<BShakeCmd>(v.commands[0].command);
  // Index 4 is the alternative sent as field 4; the fixed value 2.0 sent before it is gone.
  EXPECT_EQ(shake.amplitude->value.index(), 4u);
  auto vi = arm<DefineBehaviorCmd>(ok(B{}.msg(38, B{}.msg(2, B{}.msg(14, B{}.msg(1, B{}.msg(3, B{}.i32(2, -3))))))));
  // Only `low` is sent, as field 2. std::get<3> also checks the arm, since it throws when another
  // alternative is held.
  EXPECT_EQ(std::get<3>(std::get<BShakeCmd>(vi.commands[0].command).amplitude->value).low, -3);
  // BOrbitCmd center_x present and 0.0 differs from absent.
  auto o = arm<DefineBehaviorCmd>(ok(B{}.msg(38, B{}.msg(2, B{}.msg(12, B{}.f64(1, 0.0))))));
  EXPECT_TRUE(std::get<BOrbitCmd>(o.commands[0].command).center_x.has_value());
  EXPECT_FALSE(std::get<BOrbitCmd>(o.commands[0].command).center_y.has_value());
  // Pattern steps: command then behaviour step in one element; the behaviour step wins.
  auto s = arm<DefinePatternCmd>(ok(B{}.msg(39, B{}.msg(2, B{}.msg(2, B{}).msg(1, B{}.bytes(1, "walk"))))));
  ASSERT_EQ(s.steps.size(), 1u);
  // Index 1 is the step sent as field 1. It wins because it comes later on the wire; field 2 was
  // written first.
  EXPECT_EQ(s.steps[0].step.index(), 1u);
  // An empty mode body: present, without an arm. A hide arm with fields in its body.
  auto m = arm<DefinePatternCmd>(ok(B{}.msg(39, B{}.msg(2, B{}.msg(1, B{}.msg(2, B{}))))));
  const auto& bs = std::get<PatternBehaviorStep>(m.steps[0].step);
  // Two separate states are checked: the mode message is present, while the choice inside it is
  // still at index 0.
  ASSERT_TRUE(bs.mode);
  EXPECT_EQ(bs.mode->mode.index(), 0u);
  auto h = arm<DefinePatternCmd>(ok(B{}.msg(39, B{}.msg(2, B{}.msg(2, B{}.msg(1, B{}.msg(2, B{}.u(1, 1))))))));
  EXPECT_EQ(std::get<PatternCommandStep>(h.steps[0].step).cmd->cmd.index(), 2u);
  auto fade = arm<DefinePatternCmd>(ok(B{}.msg(39, B{}.msg(2, B{}.msg(2, B{}.msg(1, B{}.msg(6, B{}.f64(1, 0.0))))))));
  // The speed was sent as 0.0, so the test is for presence; its value is not compared.
  EXPECT_TRUE(std::get<gfx::PatternCmd::Fade>(std::get<PatternCommandStep>(fade.steps[0].step).cmd->cmd).speed);
}

TEST(GfxDecode, ErrorPathsNameEveryLevelInnermostFirst) {
  struct Case {
    const char* what;
    B bytes;
    Kind kind;
    Path path;
  };
  // Worked bytes: 0x8A 0x01 is the key 138 = 17 * 8 + 2, field 17 with a length. In "field past
  // the arm's end" the length 2 covers 0x08 0x80, so the varint's last byte lies outside the arm
  // and may not be borrowed. Nine varint bytes carry 63 bits, so a tenth may add only one more:
  // 0x01 fits, 0x02 overflows. A fault in a key names no field of its own message, since no field
  // is known yet.
  const std::vector<Case> cases = {
      {"arm with wire type 0", B{}.u(1, 5), Kind::WrongWireType, kEnv},
      {"bad title", B{}.msg(1, B{}.bytes(5, "\xFF")), Kind::InvalidUtf8, {{"CreateWindowCmd", "title"}, kEnv[0]}},
      {"scale_x as varint", B{}.msg(1, B{}.u(3, 1)), Kind::WrongWireType, {{"CreateWindowCmd", "scale_x"}, kEnv[0]}},
      {"is_box as bytes", B{}.msg(18, B{}.bytes(6, "")), Kind::WrongWireType, {{"LineCmd", "is_box"}, kEnv[0]}},
      {"bad data text", B{}.msg(6, B{}.bytes(2, "\xC0\x80")), Kind::InvalidUtf8, {{"LoadTextureCmd", "data"}, kEnv[0]}},
      {"Point2F in PutImageCmd", B{}.msg(22, B{}.msg(6, B{}.u(1, 1))), Kind::WrongWireType,
       {{"Point2F", "x"}, {"PutImageCmd", "scale"}, kEnv[0]}},
      {"BBoxF in SetSpriteCmd", B{}.msg(28, B{}.msg(15, B{}.u(1, 1))), Kind::WrongWireType,
       {{"BBoxF", "x1"}, {"SetSpriteCmd", "bbox"}, kEnv[0]}},
      {"entry alpha", B{}.msg(61, B{}.msg(1, B{}.u(4, 1))), Kind::WrongWireType,
       {{"SpriteStateUpdateEntryProto", "alpha"}, {"SpriteStateUpdateCmd", "updates"}, kEnv[0]}},
      {"Point2I x", B{}.msg(56, B{}.msg(2, B{}.bytes(1, ""))), Kind::WrongWireType,
       {{"Point2I", "x"}, {"RegisterMutationCoordsCmd", "coords"}, kEnv[0]}},
      {"shader default value", B{}.msg(70, B{}.msg(5, B{}.u(2, 1))), Kind::WrongWireType,
       {{"ShaderDefaultEntry", "value"}, {"CreateShaderCmd", "defaults"}, kEnv[0]}},
      {"animation frames", B{}.msg(76, B{}.msg(8, B{}.f32(2, 1))), Kind::WrongWireType,
       {{"TilemapAnimationProto", "frames"}, {"CreateTilemapCmd", "animations"}, kEnv[0]}},
      {"gamepad alpha as varint", B{}.msg(80, B{}.u(1, 1)), Kind::WrongWireType,
       {{"GamepadSetAlphaCmd", "alpha"}, kEnv[0]}},
      {"BMOVE x fixed value", B{}.msg(38, B{}.msg(2, B{}.msg(2, B{}.msg(1, B{}.msg(1, B{}.u(1, 1)))))),
       Kind::WrongWireType,
       {{"FixedValue", "value"},
        {"VariantValueProto", "value"},
        {"BMoveCmd", "x"},
        {"BehaviorCmdProto", "command"},
        {"DefineBehaviorCmd", "commands"},
        kEnv[0]}},
      {"pattern ticks", B{}.msg(39, B{}.msg(2, B{}.msg(1, B{}.msg(2, B{}.msg(1, B{}.f64(1, 1.0)))))),
       Kind::WrongWireType,
       {{"DurationMode", "ticks"},
        {"PatternStepModeProto", "mode"},
        {"PatternBehaviorStep", "mode"},
        {"PatternStepDefProto", "step"},
        {"DefinePatternCmd", "steps"},
        kEnv[0]}},
      {"inside a batch", B{}.msg(60, B{}.msg(1, B{}.msg(17, B{}.bytes(1, "")))), Kind::WrongWireType,
       {{"PsetCmd", "x"}, kEnv[0], {"BatchCmd", "commands"}, kEnv[0]}},
      {"batch element as varint", B{}.msg(60, B{}.u(1, 1)), Kind::WrongWireType, {{"BatchCmd", "commands"}, kEnv[0]}},
      // Framing faults inside a message carry only the enclosing levels.
      {"bad key inside an arm", B{}.msg(17, B{}.raw({0x00})), Kind::InvalidFieldNumber, kEnv},
      {"wire type 6 inside an arm", B{}.msg(17, B{}.raw({0x0E})), Kind::InvalidWireType, kEnv},
      {"field past the arm's end", B{}.raw({0x8A, 0x01, 0x02, 0x08, 0x80, 0x01}), Kind::Truncated,
       {{"PsetCmd", "x"}, kEnv[0]}},
      {"arm length past the payload", B{}.raw({0x8A, 0x01, 0x05, 0x08}), Kind::Truncated, kEnv},
      {"key at top level: field 0", B{}.raw({0x00}), Kind::InvalidFieldNumber, {}},
      {"wire type 7", B{}.raw({0x0F}), Kind::InvalidWireType, {}},
      {"key over 32 bits", B{}.varint(0x1'0000'0000ull | 2), Kind::InvalidKey, {}},
      {"eleven-byte varint",
       B{}.raw({0x08 | 0x80 | 0x00}).raw({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
       Kind::InvalidVarint, {}},
      {"eleven-byte varint in a field", B{}.msg(17, B{}.key(1, 0).raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
       Kind::InvalidVarint, {{"PsetCmd", "x"}, kEnv[0]}},
      {"tenth varint byte above 1", B{}.msg(17, B{}.key(1, 0).raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})),
       Kind::InvalidVarint, {{"PsetCmd", "x"}, kEnv[0]}},
      {"end group without start", B{}.key(57, 4), Kind::UnexpectedEndGroup, {}},
      {"truncated fixed64", B{}.key(58, 1).raw({1, 2, 3}), Kind::Truncated, {}},
  };
  for (const auto& c : cases) {
    // Failures inside expect_error point at the helper's own lines; the trace adds the name of the
    // row. It ends with the iteration, and a failed row does not stop the ones after it.
    SCOPED_TRACE(c.what);
    expect_error(c.bytes, c.kind, c.path);
  }
}

// Wraps a Pset envelope in `n` batches, working from the inside out. Each round adds two levels of
// messages, the batch and the envelope around it, so the Pset body ends up 2n + 1 levels below the
// outermost envelope.
B nested_batches(int n) {
  B inner = B{}.msg(17, B{}.u(1, 1));
  for (int i = 0; i < n; ++i) inner = B{}.msg(60, B{}.msg(1, inner));
  return inner;
}

// With 49 batches the Pset body is 99 levels down and decodes; with 50 it is 101 down and is
// refused. The refusal comes on entering that body, as the innermost envelope at level 100 is
// still accepted.
TEST(GfxDecode, NestingBudget) {
  auto p = ok(nested_batches(49));
  // Walks down by pointer into `p`, which owns the whole tree. The ASSERTs in the loop stop the
  // test before a missing batch or element is followed.
  const GfxCommandProto* cur = &p;
  for (int i = 0; i < 49; ++i) {
    const auto* b = std::get_if<BatchCmd>(&cur->command);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->commands.size(), 1u);
    cur = &b->commands[0];
  }
  EXPECT_EQ(std::get<C::Pset>(cur->command).x, 1);
  auto r = decode_gfx_command(nested_batches(50));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::NestingLimit);
  // Two steps for each of the 50 batches, plus the innermost envelope's own "command" step, which
  // is why the front of the path names GfxCommandProto and not PsetCmd.
  EXPECT_EQ(r.error().path.size(), 101u);  // every level it passed
  EXPECT_EQ(r.error().path.front().message, "GfxCommandProto");
  // An empty batch and a batch element without a command are no decode errors.
  EXPECT_TRUE(arm<BatchCmd>(ok(B{}.msg(60, B{}))).commands.empty());
  EXPECT_EQ(arm<BatchCmd>(ok(B{}.msg(60, B{}.msg(1, B{})))).commands.size(), 1u);
}

}  // namespace
}  // namespace zv::protocol
