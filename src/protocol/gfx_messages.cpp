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

ZV_PROTO_TABLE(gfx::PointF64, "Point2D", F(1, x), F(2, y))
ZV_PROTO_TABLE(gfx::PairF, "Point2F", FN(1, first, "x"), FN(2, second, "y"))
ZV_PROTO_TABLE(gfx::Point2I, "Point2I", F(1, x), F(2, y))
ZV_PROTO_TABLE(gfx::BBoxF, "BBoxF", F(1, x1), F(2, y1), F(3, x2), F(4, y2))
ZV_PROTO_TABLE(gfx::Rect, "Rect", F(1, x1), F(2, y1), F(3, x2), F(4, y2))
ZV_PROTO_TABLE(gfx::Vertex, "VertexProto", F(1, x), F(2, y), F(3, u), F(4, v))
ZV_PROTO_TABLE(MapRowProto, "MapRowProto", F(1, tiles))
ZV_PROTO_TABLE(gfx::TilemapAnimation, "TilemapAnimationProto", F(1, base_tile), F(2, frames), F(3, frame_time_ms))
ZV_PROTO_TABLE(ShaderParamEntry, "ShaderParamEntry", F(1, name), F(2, value))
ZV_PROTO_TABLE(ShaderParamSlotEntry, "ShaderParamSlotEntry", F(1, name), F(2, slot))
ZV_PROTO_TABLE(ShaderImageBindingEntry, "ShaderImageBindingEntry", F(1, name), F(2, binding))
ZV_PROTO_TABLE(ShaderDefaultEntry, "ShaderDefaultEntry", F(1, name), F(2, value))
ZV_PROTO_TABLE(ShaderImageParamEntry, "ShaderImageParamEntry", F(1, name), F(2, image_name))

ZV_PROTO_TABLE(C::CreateWindow, "CreateWindowCmd", F(1, width), F(2, height), F(3, scale_x), F(4, scale_y),
               F(5, title), F(6, native), F(7, fullscreen))
ZV_PROTO_TABLE(C::CreateTextWindow, "CreateTextWindowCmd", F(1, columns), F(2, rows), F(3, scale_x),
               F(4, scale_y), F(5, modern))
ZV_PROTO_TABLE(C::SetWindowTitle, "SetWindowTitleCmd", F(1, title))
ZV_PROTO_TABLE(C::BeginFrame, "BeginFrameCmd")
ZV_PROTO_TABLE(C::EndFrame, "EndFrameCmd")
ZV_PROTO_TABLE(C::LoadTexture, "LoadTextureCmd", F(1, name), F(2, data), F(3, hash), F(4, slot))
ZV_PROTO_TABLE(C::LoadSpriteSheet, "LoadSpriteSheetCmd", F(1, name), F(2, data), F(3, frame_width),
               F(4, frame_height), F(5, hash), F(6, slot))
ZV_PROTO_TABLE(C::CreateTexture, "CreateTextureCmd", F(1, name), F(2, width), F(3, height), F(4, color))
ZV_PROTO_TABLE(C::FreeTexture, "FreeTextureCmd", F(1, name))
ZV_PROTO_TABLE(C::SetTextureFrameSize, "SetTextureFrameSizeCmd", F(1, name), F(2, frame_width),
               F(3, frame_height))
ZV_PROTO_TABLE(C::SetRenderTarget, "SetRenderTargetCmd", F(1, name), F(2, layer))

ZV_PROTO_TABLE(C::CreateLayer, "CreateLayerCmd", F(1, id), F(2, width), F(3, height))
ZV_PROTO_TABLE(C::SetLayer, "SetLayerCmd", F(1, id), F(2, alpha), F(3, wrap_x), F(4, wrap_y))
ZV_PROTO_TABLE(C::SetScroll, "SetScrollCmd", F(1, x), F(2, y), F(3, layer))
ZV_PROTO_TABLE(SetLayerAnimationCmd, "SetLayerAnimationCmd", F(1, layer_id), F(2, frame_layer_ids),
               F(3, frame_time))
ZV_PROTO_TABLE(C::ResetLayers, "ResetLayersCmd")
ZV_PROTO_TABLE(C::FreeLayer, "FreeLayerCmd", F(1, id))
ZV_PROTO_TABLE(C::DestroyLayer, "DestroyLayerCmd", F(1, id))
ZV_PROTO_TABLE(CreateTilemapCmd, "CreateTilemapCmd", F(1, layer_id), F(2, width), F(3, height), F(4, tile_width),
               F(5, tile_height), F(6, tileset), F(7, tiles), F(8, animations), F(9, speed_fps), F(10, wrap_x),
               F(11, wrap_y))
ZV_PROTO_TABLE(C::DestroyTilemap, "DestroyTilemapCmd", F(1, layer_id))
ZV_PROTO_TABLE(C::ResetAllLayers, "ResetAllLayersCmd")

ZV_PROTO_TABLE(C::Pset, "PsetCmd", F(1, x), F(2, y), F(3, color), F(4, layer))
ZV_PROTO_TABLE(C::Line, "LineCmd", F(1, x1), F(2, y1), F(3, x2), F(4, y2), F(5, color), F(6, is_box), F(7, fill),
               F(8, layer))
ZV_PROTO_TABLE(C::Circle, "CircleCmd", F(1, x), F(2, y), F(3, radius), F(4, color), F(5, fill), F(6, layer))
ZV_PROTO_TABLE(PolygonCmd, "PolygonCmd", F(1, vertices), F(2, color), F(3, fill), F(4, texture), F(5, layer),
               F(6, shader), F(7, shader_params))
ZV_PROTO_TABLE(ClsCmd, "ClsCmd", F(1, color), F(2, layer), F(3, effect), F(4, speed), F(5, custom_shader),
               F(6, target_image))
ZV_PROTO_TABLE(PutImageCmd, "PutImageCmd", F(1, x), F(2, y), F(3, texture), F(4, frame), F(5, alpha), F(6, scale),
               F(7, rotate), F(8, rotate_origin), F(9, flip_x), F(10, flip_y), F(11, region), F(12, layer),
               F(13, scale_to), F(14, map))
ZV_PROTO_TABLE(C::GetImage, "GetImageCmd", F(1, x1), F(2, y1), F(3, x2), F(4, y2), F(5, name), F(6, layer))
ZV_PROTO_TABLE(C::TextToImage, "TextToImageCmd", F(1, text), F(2, name), F(3, font_size), F(4, font_name))
ZV_PROTO_TABLE(C::ToSpriteSheet, "ToSpriteSheetCmd", F(1, output_name), F(2, source_images))
ZV_PROTO_TABLE(C::SetPalette, "SetPaletteCmd", F(1, index), F(2, r), F(3, g), F(4, b), F(5, a))

ZV_PROTO_TABLE(C::EnableSprite, "EnableSpriteCmd", F(1, id))
ZV_PROTO_TABLE(C::DisableSprite, "DisableSpriteCmd", F(1, id))
ZV_PROTO_TABLE(C::HideSprite, "HideSpriteCmd", F(1, id))
ZV_PROTO_TABLE(C::ShowSprite, "ShowSpriteCmd", F(1, id))
ZV_PROTO_TABLE(C::SetSprite, "SetSpriteCmd", F(1, id), F(2, x), F(3, y), F(4, texture), F(5, frame), F(6, alpha),
               F(7, scale), F(8, rotate), F(9, flip_x), F(10, flip_y), F(11, layer), F(12, z_order),
               F(13, visible), F(14, solid), F(15, bbox), F(16, scale_to), F(17, rotate_origin))
ZV_PROTO_TABLE(C::MoveSprite, "MoveSpriteCmd", F(1, id), F(2, x), F(3, y))
ZV_PROTO_TABLE(C::SetSpriteTag, "SetSpriteTagCmd", F(1, id), F(2, tag))
ZV_PROTO_TABLE(C::SetSpriteAlpha, "SetSpriteAlphaCmd", F(1, id), F(2, alpha))
ZV_PROTO_TABLE(gfx::SpriteStateUpdateEntry, "SpriteStateUpdateEntryProto", F(1, id), F(2, x), F(3, y), F(4, alpha),
               F(5, scale), F(6, rotation), F(7, rotate_origin), F(8, flip_x), F(9, flip_y), F(10, visible),
               F(11, frame), F(12, texture), F(13, origin))
ZV_PROTO_TABLE(C::SpriteStateUpdate, "SpriteStateUpdateCmd", F(1, updates))
ZV_PROTO_TABLE(C::AddBoundary, "AddBoundaryCmd", F(1, tag), F(2, x1), F(3, y1), F(4, x2), F(5, y2), F(6, layer),
               F(7, solid), F(8, enclosure))
ZV_PROTO_TABLE(C::DeleteBoundary, "DeleteBoundaryCmd", F(1, tag))
ZV_PROTO_TABLE(C::ClearBoundaries, "ClearBoundariesCmd")
ZV_PROTO_TABLE(C::SetMutationBehavior, "SetMutationBehaviorCmd", F(1, var_name), F(2, behavior_name),
               FN(3, delete_, "delete"))
ZV_PROTO_TABLE(C::RegisterMutationCoords, "RegisterMutationCoordsCmd", F(1, var_name), F(2, coords))
ZV_PROTO_TABLE(C::EmitParticle, "EmitParticleCmd", F(1, x), F(2, y), F(3, image), F(4, tag), F(5, pattern),
               F(6, ticks_to_live), F(7, solid))

ZV_PROTO_TABLE(C::LoadFont, "LoadFontCmd", F(1, name), F(2, data), F(3, hash), F(4, slot))
ZV_PROTO_TABLE(C::SetFont, "SetFontCmd", F(1, name), F(2, size))
ZV_PROTO_TABLE(C::SetTextColor, "SetTextColorCmd", F(1, fg), F(2, bg))
ZV_PROTO_TABLE(C::SetTextWindow, "SetTextWindowCmd", F(1, x1), F(2, y1), F(3, x2), F(4, y2), F(5, layer))
ZV_PROTO_TABLE(C::ResetTextWindow, "ResetTextWindowCmd", F(1, layer))
ZV_PROTO_TABLE(LocateCmd, "LocateCmd", F(1, row), F(2, col), F(3, cursor), F(4, origin_x), F(5, origin_y),
               F(6, layer))
ZV_PROTO_TABLE(C::Print, "PrintCmd", F(1, text), F(2, x), F(3, y), F(4, no_newline), F(5, word_wrap), F(6, rate),
               F(7, layer), F(8, window_x1), F(9, window_y1), F(10, window_x2), F(11, window_y2))
ZV_PROTO_TABLE(C::PrintAt, "PrintAtCmd", F(1, x), F(2, y), F(3, text), F(4, color), F(5, bg), F(6, layer))
ZV_PROTO_TABLE(SetCursorCmd, "SetCursorCmd", F(1, texture), F(2, hotspot_x), F(3, hotspot_y))
ZV_PROTO_TABLE(C::StartLineInput, "StartLineInputCmd", F(1, prompt), F(2, x), F(3, y), F(4, cursor_char),
               F(5, layer))
ZV_PROTO_TABLE(C::CancelLineInput, "CancelLineInputCmd")

ZV_PROTO_TABLE(C::VirtualGamepadVisible, "VirtualGamepadVisibleCmd", F(1, visible))
ZV_PROTO_TABLE(C::GamepadMapButton, "GamepadMapButtonCmd", F(1, button), F(2, key))
ZV_PROTO_TABLE(C::GamepadReset, "GamepadResetCmd")
ZV_PROTO_TABLE(C::PhysicalGamepadEnabled, "PhysicalGamepadEnabledCmd", F(1, enabled))
ZV_PROTO_TABLE(C::GamepadDpadMode, "GamepadDpadModeCmd", F(1, joystick))
ZV_PROTO_TABLE(C::GamepadSetButtonImage, "GamepadSetButtonImageCmd", F(1, button), F(2, texture))
ZV_PROTO_TABLE(C::GamepadSetAlpha, "GamepadSetAlphaCmd", F(1, alpha))

ZV_PROTO_TABLE(CreateShaderCmd, "CreateShaderCmd", F(1, name), F(2, wgsl), F(3, param_slots), F(4, image_bindings),
               F(5, defaults))
ZV_PROTO_TABLE(SetSpriteShaderCmd, "SetSpriteShaderCmd", F(1, id), F(2, shader), F(3, params), F(4, image_params))
ZV_PROTO_TABLE(SetLayerShaderCmd, "SetLayerShaderCmd", F(1, id), F(2, shader), F(3, params), F(4, image_params))
ZV_PROTO_TABLE(UpdateSpriteShaderParamsCmd, "UpdateSpriteShaderParamsCmd", F(1, id), F(2, params), F(3, tick))
ZV_PROTO_TABLE(UpdateLayerShaderParamsCmd, "UpdateLayerShaderParamsCmd", F(1, id), F(2, params), F(3, tick))

ZV_PROTO_TABLE(gfx::VariantValue::Fixed, "FixedValue", F(1, value))
ZV_PROTO_TABLE(gfx::VariantValue::Variance, "VarianceValue", F(1, base), F(2, low), F(3, high))
ZV_PROTO_TABLE(gfx::VariantValue::VarianceInt, "VarianceIntValue", F(1, base), F(2, low), F(3, high),
               F(4, nonzero))
ZV_PROTO_TABLE(gfx::VariantValue::ParamRef, "ParamRefValue", F(1, name), F(2, default_value))
ZV_PROTO_TABLE(VariantValueProto, "VariantValueProto", ARM(1, value, 1), ARM(2, value, 2), ARM(3, value, 3),
               ARM(4, value, 4))
ZV_PROTO_TABLE(AnimateCmd, "AnimateCmd", F(1, image), F(2, frames), F(3, framerate), F(4, events_on))
ZV_PROTO_TABLE(BMoveCmd, "BMoveCmd", F(1, x), F(2, y), F(3, absolute_x), F(4, absolute_y))
ZV_PROTO_TABLE(BVelocityCmd, "BVelocityCmd", F(1, vx), F(2, vy))
ZV_PROTO_TABLE(BAccelerationCmd, "BAccelerationCmd", F(1, dx), F(2, dy))
ZV_PROTO_TABLE(PathCmd, "PathCmd", F(1, absolute), F(2, points), F(3, speed), F(4, loop), F(5, pingpong))
ZV_PROTO_TABLE(BAlphaCmd, "BAlphaCmd", F(1, from), F(2, to), F(3, duration), F(4, loop))
ZV_PROTO_TABLE(BScaleCmd, "BScaleCmd", F(1, from_x), F(2, from_y), F(3, to_x), F(4, to_y), F(5, duration),
               F(6, loop))
ZV_PROTO_TABLE(BRotateCmd, "BRotateCmd", F(1, from), F(2, to), F(3, duration), F(4, origin), F(5, loop))
ZV_PROTO_TABLE(BFlipXCmd, "BFlipXCmd", F(1, on))
ZV_PROTO_TABLE(BFlipYCmd, "BFlipYCmd", F(1, on))
ZV_PROTO_TABLE(BFollowCmd, "BFollowCmd", F(1, target), F(2, distance), F(3, speed))
ZV_PROTO_TABLE(BOrbitCmd, "BOrbitCmd", F(1, center_x), F(2, center_y), F(3, center_sprite), F(4, distance),
               F(5, speed), F(6, clockwise), F(7, decay))
ZV_PROTO_TABLE(BOscillateCmd, "BOscillateCmd", F(1, amp_x), F(2, amp_y), F(3, speed), F(4, decay),
               F(5, persistent))
ZV_PROTO_TABLE(BShakeCmd, "BShakeCmd", F(1, amplitude))
ZV_PROTO_TABLE(BBlinkCmd, "BBlinkCmd", F(1, rate))
ZV_PROTO_TABLE(BImageCmd, "BImageCmd", F(1, image), F(2, frame))
ZV_PROTO_TABLE(BOriginCmd, "BOriginCmd", F(1, x), F(2, y))
ZV_PROTO_TABLE(BShaderCmd, "BShaderCmd", F(1, shader), F(2, param), F(3, from), F(4, to), F(5, duration),
               F(6, loop))
ZV_PROTO_TABLE(BehaviorCmdProto, "BehaviorCmdProto", ARM(1, command, 1), ARM(2, command, 2), ARM(3, command, 3),
               ARM(4, command, 4), ARM(5, command, 5), ARM(6, command, 6), ARM(7, command, 7),
               ARM(8, command, 8), ARM(9, command, 9), ARM(10, command, 10), ARM(11, command, 11),
               ARM(12, command, 12), ARM(13, command, 13), ARM(14, command, 14), ARM(15, command, 15),
               ARM(16, command, 16), ARM(17, command, 17), ARM(18, command, 18))
ZV_PROTO_TABLE(C::SetSpriteBehavior, "SetSpriteBehaviorCmd", F(1, id), F(2, behavior))
ZV_PROTO_TABLE(C::DeleteSpriteBehavior, "DeleteSpriteBehaviorCmd", F(1, id), F(2, behavior))
ZV_PROTO_TABLE(C::ClearSpriteBehaviors, "ClearSpriteBehaviorsCmd", F(1, id))
ZV_PROTO_TABLE(DefineBehaviorCmd, "DefineBehaviorCmd", F(1, name), F(2, commands))

ZV_PROTO_TABLE(gfx::PatternStepMode::Duration, "DurationMode", F(1, ticks))
ZV_PROTO_TABLE(gfx::PatternStepMode::UntilDone, "UntilDoneMode")
ZV_PROTO_TABLE(gfx::PatternStepMode::When, "WhenMode", F(1, condition))
ZV_PROTO_TABLE(PatternStepModeProto, "PatternStepModeProto", ARM(1, mode, 1), ARM(2, mode, 2), ARM(3, mode, 3))
ZV_PROTO_TABLE(PatternBehaviorStep, "PatternBehaviorStep", F(1, name), F(2, mode))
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
ZV_PROTO_TABLE(PatternCommandStep, "PatternCommandStep", F(1, cmd), F(2, when_condition))
ZV_PROTO_TABLE(PatternStepDefProto, "PatternStepDefProto", ARM(1, step, 1), ARM(2, step, 2))
ZV_PROTO_TABLE(DefinePatternCmd, "DefinePatternCmd", F(1, name), F(2, steps), F(3, is_loop))
ZV_PROTO_TABLE(C::SetSpritePattern, "SetSpritePatternCmd", F(1, id), F(2, pattern))
ZV_PROTO_TABLE(C::DeleteSpritePattern, "DeleteSpritePatternCmd", F(1, id))

ZV_PROTO_TABLE(BatchCmd, "BatchCmd", F(1, commands))

const MessageInfo& MessageTraits<GfxCommandProto>::info() {
  static constexpr auto table = oneof_table<&GfxCommandProto::command, kGfxArmNumbers>(
      "command", std::make_index_sequence<std::size(kGfxArmNumbers)>{});
  static constexpr MessageInfo info_{"GfxCommandProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

Result<GfxCommandProto, DecodeError> decode_gfx_command(std::span<const uint8_t> payload) {
  return decode_message<GfxCommandProto>(payload);
}

std::vector<uint8_t> encode_gfx_command(const GfxCommandProto& msg) { return encode_message(msg); }

}  // namespace zv::protocol
