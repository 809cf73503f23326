#include "gfx/commands.h"

#include <array>

namespace zv::gfx {

GfxCommand::GfxCommand(const GfxCommand&) = default;
GfxCommand::GfxCommand(GfxCommand&&) noexcept = default;
GfxCommand& GfxCommand::operator=(const GfxCommand&) = default;
GfxCommand& GfxCommand::operator=(GfxCommand&&) noexcept = default;
GfxCommand::~GfxCommand() = default;

GfxEvent::GfxEvent(const GfxEvent&) = default;
GfxEvent::GfxEvent(GfxEvent&&) noexcept = default;
GfxEvent& GfxEvent::operator=(const GfxEvent&) = default;
GfxEvent& GfxEvent::operator=(GfxEvent&&) noexcept = default;
GfxEvent::~GfxEvent() = default;
bool operator==(const GfxEvent& a, const GfxEvent& b) { return a.v == b.v; }

static_assert(std::variant_size_v<GfxCommand::Variant> == 77);
static_assert(std::is_same_v<std::variant_alternative_t<0, GfxCommand::Variant>, GfxCommand::CreateWindow>);
static_assert(std::is_same_v<std::variant_alternative_t<20, GfxCommand::Variant>, GfxCommand::Pset>);
static_assert(std::is_same_v<std::variant_alternative_t<36, GfxCommand::Variant>, GfxCommand::SetPalette>);
static_assert(std::is_same_v<std::variant_alternative_t<46, GfxCommand::Variant>, GfxCommand::CreateShader>);
static_assert(std::is_same_v<std::variant_alternative_t<65, GfxCommand::Variant>, GfxCommand::Batch>);
static_assert(
    std::is_same_v<std::variant_alternative_t<76, GfxCommand::Variant>, GfxCommand::ResetAllLayers>);

std::string polygon_vertices_error(std::size_t count) {
  return "Polygon has " + std::to_string(count) + " vertices; at most " + std::to_string(kMaxPolygonVertices) +
         " can be drawn";
}

namespace {
constexpr std::array<const char*, 77> kNames = {"CreateWindow",
                                                "CreateTextWindow",
                                                "SetWindowTitle",
                                                "BeginFrame",
                                                "EndFrame",
                                                "LoadTexture",
                                                "LoadSpriteSheet",
                                                "CreateTexture",
                                                "FreeTexture",
                                                "SetTextureFrameSize",
                                                "SetRenderTarget",
                                                "CreateLayer",
                                                "SetLayer",
                                                "SetScroll",
                                                "SetLayerAnimation",
                                                "FreeLayer",
                                                "ResetLayers",
                                                "DestroyLayer",
                                                "CreateTilemap",
                                                "DestroyTilemap",
                                                "Pset",
                                                "Line",
                                                "Circle",
                                                "Polygon",
                                                "Cls",
                                                "PutImage",
                                                "GetImage",
                                                "TextToImage",
                                                "ToSpriteSheet",
                                                "EnableSprite",
                                                "DisableSprite",
                                                "SetSprite",
                                                "MoveSprite",
                                                "HideSprite",
                                                "ShowSprite",
                                                "SetSpriteTag",
                                                "SetPalette",
                                                "SetSpriteBehavior",
                                                "DeleteSpriteBehavior",
                                                "ClearSpriteBehaviors",
                                                "SetSpriteAlpha",
                                                "DefineBehavior",
                                                "DefinePattern",
                                                "SetSpritePattern",
                                                "DeleteSpritePattern",
                                                "EmitParticle",
                                                "CreateShader",
                                                "SetSpriteShader",
                                                "UpdateSpriteShaderParams",
                                                "SetLayerShader",
                                                "UpdateLayerShaderParams",
                                                "LoadFont",
                                                "SetFont",
                                                "SetTextColor",
                                                "SetTextWindow",
                                                "ResetTextWindow",
                                                "Locate",
                                                "Print",
                                                "PrintAt",
                                                "SetCursor",
                                                "AddBoundary",
                                                "DeleteBoundary",
                                                "ClearBoundaries",
                                                "SetMutationBehavior",
                                                "RegisterMutationCoords",
                                                "Batch",
                                                "SpriteStateUpdate",
                                                "VirtualGamepadVisible",
                                                "GamepadMapButton",
                                                "GamepadReset",
                                                "PhysicalGamepadEnabled",
                                                "GamepadDpadMode",
                                                "GamepadSetButtonImage",
                                                "GamepadSetAlpha",
                                                "StartLineInput",
                                                "CancelLineInput",
                                                "ResetAllLayers"};
}  // namespace

const char* command_name(const GfxCommand& cmd) { return kNames[cmd.tag()]; }

}  // namespace zv::gfx
