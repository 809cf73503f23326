// The requests of SHADER, SET SPRITE ... SHADER and SET LAYER ... SHADER: each waits for the engine's
// Ack; its Error's message, or any other reply, is the failure. The end of a SCENE uses the two that
// take a shader off again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gfx/channel.h"
#include "util/result.h"

namespace zv::interpreter {
class GraphicsBus;
}

namespace zv::gfx_statements {

Status create_shader(const interpreter::GraphicsBus& bus, std::string name, std::string wgsl,
                     std::map<std::string, std::uint64_t> param_slots,
                     std::map<std::string, std::uint32_t> image_bindings,
                     std::map<std::string, float> defaults);
// No shader with empty maps takes the layer's (the sprite's) shader off.
Status set_layer_shader(const interpreter::GraphicsBus& bus, std::uint8_t layer,
                        std::optional<std::string> shader, std::map<std::string, float> params,
                        std::map<std::string, std::string> image_params);
Status set_sprite_shader(const interpreter::GraphicsBus& bus, std::uint16_t sprite,
                         std::optional<std::string> shader, std::map<std::string, float> params,
                         std::map<std::string, std::string> image_params);
Status set_sprite_shader(const interpreter::GraphicsBus& bus, gfx::GfxCommand::SetSpriteShader command);

}  // namespace zv::gfx_statements
