/*
 * Holds the single compiled copy of the special members of GfxCommand and GfxEvent, and the name
 * table, built from ZV_GFX_COMMANDS, that command_name indexes by tag.
 */
#include "gfx/commands.h"

#include <iterator>
#include <string>

namespace zv::gfx {

// Copies strings and lists, nested Batch commands included, but shares what a shared_ptr holds,
// such as EndFrame's ticket.
GfxCommand::GfxCommand(const GfxCommand&) = default;
// Being noexcept lets a growing std::vector of commands move its elements instead of copying them.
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

std::string polygon_vertices_error(std::size_t count) {
  return "Polygon has " + std::to_string(count) + " vertices; at most " + std::to_string(kMaxPolygonVertices) +
         " can be drawn";
}

namespace {
// Drops the arm number: FreeLayer has arm 79 but sits at index 15.
#define ZV_GFX_COMMAND_NAME(name, arm) #name,
constexpr const char* kNames[] = {ZV_GFX_COMMANDS(ZV_GFX_COMMAND_NAME)};
#undef ZV_GFX_COMMAND_NAME
static_assert(std::size(kNames) == std::variant_size_v<GfxCommand::Variant>);
}  // namespace

const char* command_name(const GfxCommand& cmd) { return kNames[cmd.tag()]; }

}  // namespace zv::gfx
