// The engine's side of the gamepads: their key changes and axes become events once per poll, and
// the on-screen gamepad is drawn into layer 255.
#include "gfx/engine.h"

namespace zv::gfx {

// Empties the on-screen pad's pending keys into the event queue. They carry no key code or
// modifiers and bypass state_.pressed_keys.
void GfxEngine::take_virtual_gamepad_keys() {
  for (GamepadKey& k : virtual_gamepad_.take_pending_keys()) {
    if (k.down) {
      events_.push_back(GfxEvent::KeyDown{std::move(k.key), 0, 0});
    } else {
      events_.push_back(GfxEvent::KeyUp{std::move(k.key), 0, 0});
    }
  }
}

// Pending keys are taken before the enabled test, so those left by a pad that is no longer enabled
// still reach the program. While it is enabled, every axis is reported on each poll, changed or
// not.
void GfxEngine::poll_physical_gamepad() {
  physical_gamepad_.poll();
  for (GamepadKey& k : physical_gamepad_.take_pending_keys()) {
    if (k.down) {
      events_.push_back(GfxEvent::KeyDown{std::move(k.key), 0, 0});
    } else {
      events_.push_back(GfxEvent::KeyUp{std::move(k.key), 0, 0});
    }
  }
  if (!physical_gamepad_.enabled()) return;
  const auto& axes = physical_gamepad_.axes();
  for (std::uint8_t a = 0; a < kPadAxes; ++a) events_.push_back(GfxEvent::GamepadAxis{0, a, axes[a]});
}

// Rebuilds layer 255 only when its key differs from the one last drawn. Hiding the pad destroys
// the layer and forgets the key, so showing it again forces a redraw.
void GfxEngine::draw_gamepad_layer() {
  Renderer& R = *renderer_;
  if (!virtual_gamepad_.visible()) {
    layers_.destroy_layer(255, R);
    gamepad_layer_drawn_.reset();
    return;
  }
  LayerSettings& ls = layers_.settings[255];
  // The settings start from their defaults on every call, so nothing else set on layer 255 lasts.
  ls = LayerSettings{};
  ls.width = state_.screen_width;
  ls.height = state_.screen_height;
  ls.alpha = 1.0f;
  ensure(255);
  auto target = layers_.render_target(255);
  if (!target) return;

  // The layer keeps its picture while nothing that is drawn into it changed.
  GamepadLayerKey key;
  key.target = *target;
  key.revision = virtual_gamepad_.revision();
  std::vector<GamepadButtonImage> images = virtual_gamepad_.button_images();
  for (auto& img : images) {
    // A button whose image has no texture copy is left out of the key and so is not drawn.
    if (auto tex = textures_.gpu_copy(img.texture)) key.images.emplace_back(*tex, std::move(img));
  }
  if (gamepad_layer_drawn_ == key) return;

  std::optional<TextureId> overlay;
  if (const std::vector<std::uint8_t>* px = virtual_gamepad_.render_overlay()) {
    auto made = R.create_texture(virtual_gamepad_.width(), virtual_gamepad_.height(), *px);
    if (made) {
      overlay = made.value();
      R.set_texture_flag(*overlay, true);
    }
  }
  for (const auto& [tex, img] : key.images) {
    R.set_texture_flag(tex, true);
    // A pressed button is drawn partly see-through.
    R.set_texture_alpha(tex, img.pressed ? 180 : 255);
  }
  const auto& images_drawn = key.images;
  const std::uint32_t ow = virtual_gamepad_.width(), oh = virtual_gamepad_.height();
  const bool drawn = R.draw_to_texture(*target, [&](DrawRecorder& d) {
                        d.set_color(0, 0, 0, 0);
                        d.clear();
                        if (overlay) {
                          d.draw_texture(*overlay, std::nullopt, 0, 0, static_cast<std::int32_t>(ow),
                                         static_cast<std::int32_t>(oh));
                        }
                        for (const auto& [tex, img] : images_drawn) {
                          // A button's x and y are its centre: size 64 at x = 100 spans 68 to 132.
                          const std::int32_t half = img.size / 2;
                          d.draw_texture(tex, std::nullopt, img.x - half, img.y - half, img.size, img.size);
                        }
                      }).ok();
  // The overlay texture serves this one drawing and is freed whether or not that succeeded.
  if (overlay) R.free_texture(*overlay);
  if (drawn) {
    gamepad_layer_drawn_ = std::move(key);
  } else {
    // Without a stored key the next call cannot match, so a failed drawing is tried again.
    gamepad_layer_drawn_.reset();
  }
  // The overlay is composed from the next frame on: make sure that frame is built.
  gamepad_layer_fresh_ = true;
}

}  // namespace zv::gfx
