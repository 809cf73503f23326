// The tables of the graphics command messages: field number, wire name and member, once each.
// An engine command's table lists the members the wire carries; the rest are not sent.
#include "protocol/gfx_messages.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "protocol/table_def.h"

namespace zv::protocol {

namespace {
using C = gfx::GfxCommand;
}  // namespace

// Two forms of table follow. ZV_PROTO_TABLE spells out the wire name and fields here, while
// ZV_PROTO_TABLE_OF takes them from the list kept beside the struct, so a field of such a type is
// changed there. FN is for a member whose wire name differs: PairF's first travels as "x". ARM(n,
// member, i) ties field n to alternative i of a variant; i starts at 1 because alternative 0 is
// std::monostate, the unset state. Adding or reordering alternatives in one of those variants
// therefore means changing its ARM entries too, or a field number would select another type.
ZV_PROTO_TABLE(gfx::PointF64, "Point2D", F(1, x), F(2, y))
ZV_PROTO_TABLE(gfx::PairF, "Point2F", FN(1, first, "x"), FN(2, second, "y"))
ZV_PROTO_TABLE_OF(gfx::Point2I)
ZV_PROTO_TABLE_OF(gfx::BBoxF)
ZV_PROTO_TABLE_OF(gfx::Rect)
ZV_PROTO_TABLE_OF(gfx::Vertex)
ZV_PROTO_TABLE_OF(MapRowProto)
ZV_PROTO_TABLE_OF(gfx::TilemapAnimation)
ZV_PROTO_TABLE_OF(ShaderParamEntry)
ZV_PROTO_TABLE_OF(ShaderParamSlotEntry)
ZV_PROTO_TABLE_OF(ShaderImageBindingEntry)
ZV_PROTO_TABLE_OF(ShaderDefaultEntry)
ZV_PROTO_TABLE_OF(ShaderImageParamEntry)

ZV_PROTO_TABLE_OF(gfx::SpriteStateUpdateEntry)

ZV_PROTO_TABLE(gfx::VariantValue::Fixed, "FixedValue", F(1, value))
ZV_PROTO_TABLE(gfx::VariantValue::Variance, "VarianceValue", F(1, base), F(2, low), F(3, high))
ZV_PROTO_TABLE(gfx::VariantValue::VarianceInt, "VarianceIntValue", F(1, base), F(2, low), F(3, high),
               F(4, nonzero))
ZV_PROTO_TABLE(gfx::VariantValue::ParamRef, "ParamRefValue", F(1, name), F(2, default_value))
ZV_PROTO_TABLE(VariantValueProto, "VariantValueProto", ARM(1, value, 1), ARM(2, value, 2), ARM(3, value, 3),
               ARM(4, value, 4))
ZV_PROTO_TABLE_OF(AnimateCmd)
ZV_PROTO_TABLE_OF(BMoveCmd)
ZV_PROTO_TABLE_OF(BVelocityCmd)
ZV_PROTO_TABLE_OF(BAccelerationCmd)
ZV_PROTO_TABLE_OF(PathCmd)
ZV_PROTO_TABLE_OF(BAlphaCmd)
ZV_PROTO_TABLE_OF(BScaleCmd)
ZV_PROTO_TABLE_OF(BRotateCmd)
ZV_PROTO_TABLE_OF(BFlipXCmd)
ZV_PROTO_TABLE_OF(BFlipYCmd)
ZV_PROTO_TABLE_OF(BFollowCmd)
ZV_PROTO_TABLE_OF(BOrbitCmd)
ZV_PROTO_TABLE_OF(BOscillateCmd)
ZV_PROTO_TABLE_OF(BShakeCmd)
ZV_PROTO_TABLE_OF(BBlinkCmd)
ZV_PROTO_TABLE_OF(BImageCmd)
ZV_PROTO_TABLE_OF(BOriginCmd)
ZV_PROTO_TABLE_OF(BShaderCmd)
ZV_PROTO_TABLE(BehaviorCmdProto, "BehaviorCmdProto", ARM(1, command, 1), ARM(2, command, 2), ARM(3, command, 3),
               ARM(4, command, 4), ARM(5, command, 5), ARM(6, command, 6), ARM(7, command, 7),
               ARM(8, command, 8), ARM(9, command, 9), ARM(10, command, 10), ARM(11, command, 11),
               ARM(12, command, 12), ARM(13, command, 13), ARM(14, command, 14), ARM(15, command, 15),
               ARM(16, command, 16), ARM(17, command, 17), ARM(18, command, 18))

ZV_PROTO_TABLE(gfx::PatternStepMode::Duration, "DurationMode", F(1, ticks))
ZV_PROTO_TABLE(gfx::PatternStepMode::UntilDone, "UntilDoneMode")
ZV_PROTO_TABLE(gfx::PatternStepMode::When, "WhenMode", F(1, condition))
ZV_PROTO_TABLE(PatternStepModeProto, "PatternStepModeProto", ARM(1, mode, 1), ARM(2, mode, 2), ARM(3, mode, 3))
ZV_PROTO_TABLE_OF(PatternBehaviorStep)
ZV_PROTO_TABLE(gfx::PatternCmd::Show, "ShowCmd")
ZV_PROTO_TABLE(gfx::PatternCmd::Hide, "HideCmd")
ZV_PROTO_TABLE(gfx::PatternCmd::Disable, "DisableCmd")
ZV_PROTO_TABLE(gfx::PatternCmd::Solid, "SolidCmd")
ZV_PROTO_TABLE(gfx::PatternCmd::Ghost, "GhostCmd")
ZV_PROTO_TABLE(gfx::PatternCmd::Fade, "FadeCmd", F(1, speed))
ZV_PROTO_TABLE(gfx::PatternCmd::Retag, "RetagCmd", F(1, tag))
ZV_PROTO_TABLE(gfx::PatternCmd::GotoPattern, "GotoPatternCmd", F(1, name))
ZV_PROTO_TABLE(PatternCmdDefProto, "PatternCmdDefProto", ARM(1, cmd, 1), ARM(2, cmd, 2), ARM(3, cmd, 3),
               ARM(4, cmd, 4), ARM(5, cmd, 5), ARM(6, cmd, 6), ARM(7, cmd, 7), ARM(8, cmd, 8))
ZV_PROTO_TABLE_OF(PatternCommandStep)
ZV_PROTO_TABLE(PatternStepDefProto, "PatternStepDefProto", ARM(1, step, 1), ARM(2, step, 2))

// Each command's table, from the field list of the message it travels as.
#define ZV_GFX_COMMAND_TABLE(name, arm) ZV_PROTO_TABLE_OF(WireMessage<C::name>::type)
ZV_GFX_COMMANDS(ZV_GFX_COMMAND_TABLE)
#undef ZV_GFX_COMMAND_TABLE

const MessageInfo& MessageTraits<GfxCommandProto>::info() {
  // Field numbers come from kGfxArmNumbers and not from the position: index i pairs alternative i
  // + 1 with field kGfxArmNumbers[i], so index 0 describes alternative 1. The variant and the
  // numbers are both generated from ZV_GFX_COMMANDS, which keeps them in step when the list is
  // reordered. Changing an arm's number there changes the wire format.
  static constexpr auto table = oneof_table<&GfxCommandProto::command, kGfxArmNumbers>(
      "command", std::make_index_sequence<std::size(kGfxArmNumbers)>{});
  // info_ keeps bare pointers into table, so table has to be static as well; a plain local would
  // leave them dangling after the return.
  static constexpr MessageInfo info_{"GfxCommandProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

// Success does not mean that a command is present: an envelope with no arm set stays at
// std::monostate, and it is try_from_proto that refuses it, with kMissingCommand. Decoding errors
// come back in the Result as a DecodeError.
Result<GfxCommandProto, DecodeError> decode_gfx_command(std::span<const uint8_t> payload) {
  return decode_message<GfxCommandProto>(payload);
}

// Only reads the message, so the caller can still convert or compare it afterwards, unlike
// try_from_proto, which consumes it.
std::vector<uint8_t> encode_gfx_command(const GfxCommandProto& msg) { return encode_message(msg); }

}  // namespace zv::protocol
