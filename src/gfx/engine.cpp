#include "gfx/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace zv::gfx {

Palette default_palette() {
  Palette p{};
  static const std::uint8_t ega[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                          {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                          {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                          {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  for (int i = 0; i < 16; ++i) p[i] = {ega[i][0], ega[i][1], ega[i][2], 255};
  for (int i = 16; i < 32; ++i) {
    const auto g = static_cast<std::uint8_t>(17 * (i - 16));
    p[i] = {g, g, g, 255};
  }
  for (int i = 32; i < 216; ++i) {
    const int n = i - 32;
    p[i] = {static_cast<std::uint8_t>(51 * (n / 36)), static_cast<std::uint8_t>(51 * ((n / 6) % 6)),
            static_cast<std::uint8_t>(51 * (n % 6)), 255};
  }
  for (int i = 216; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(255 * (i - 216) / 39);
    p[i] = {g, g, g, 255};
  }
  return p;
}

Rgba palette_colour(const Palette& palette, std::int32_t index) {
  if (index < 0) return {0, 0, 0, 0};
  return palette[static_cast<std::uint32_t>(index) & 0xFF];
}

EngineState::EngineState() : sprites(kSpriteSlots), layer_shaders(kLayerShaderSlots) {}

GfxEngine::GfxEngine(std::unique_ptr<Renderer> renderer, NowFn now)
    : renderer_(std::move(renderer)),
      layers_(now),
      text_(std::make_unique<TextRenderer>()),
      palette_(default_palette()),
      now_(now ? std::move(now) : NowFn([] { return std::chrono::steady_clock::now(); })) {
  line_input_.blink_timer = now_();
}

GfxEngine::~GfxEngine() = default;

GfxEvent GfxEngine::gfx_error(const std::string& operation, const std::string& message,
                              std::optional<std::string> hint) const {
  GfxEvent::Error e;
  e.message = message;
  if (classify_) e.friendly_message = classify_(operation, message);
  e.operation = operation;
  e.hint = std::move(hint);
  return e;
}

GfxEvent GfxEngine::create_window(std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                                  const std::string& title, bool fullscreen) {
  auto made = renderer_->create_window(width, height, scale_x, scale_y, title, fullscreen);
  if (!made) {
    return gfx_error("CreateWindow", made.error(),
                     std::string("Check that your graphics drivers are up to date"));
  }
  state_.screen_width = width;
  state_.screen_height = height;
  layers_.reset_all(width, height, *renderer_);
  GfxEvent::Ready ready;
  ready.width = width;
  ready.height = height;
  ready.is_mobile = false;
  return ready;
}

// ---- Per-frame operations ----

std::vector<GfxEvent> GfxEngine::poll_events() {
  handle_window_events();
  take_virtual_gamepad_keys();
  poll_physical_gamepad();
  collect_pixel_reads();
  return std::exchange(events_, {});
}

std::pair<std::vector<GfxEvent>, std::optional<GfxEvent>> GfxEngine::handle_command(GfxCommand cmd) {
  auto reply = execute_command(std::move(cmd));
  return {std::exchange(events_, {}), std::move(reply)};
}

void GfxEngine::tick_shader_frames() {
  auto [sprites, layers] = state_.tick_shader_slots();
  for (auto [id, counter] : sprites) (void)renderer_->update_sprite_shader_params(id, {}, counter);
  for (auto [id, counter] : layers) (void)renderer_->update_layer_shader_params(id, {}, counter);
}

bool GfxEngine::animating() const {
  if (!layers_.transitions.empty() || !layers_.animations.empty()) return true;
  if (!typewriter_.empty() || typewriter_.active()) return true;
  for (const auto& s : state_.sprites)
    if (s.shader) return true;
  for (const auto& s : state_.layer_shaders)
    if (s.shader) return true;
  return false;
}

void GfxEngine::update_and_render() {
  frame_built_ = false;
  // The line-input cursor blinks twice a second: the picture changes only when it does.
  if (line_input_.active) {
    const auto t = now_();
    if (t - line_input_.blink_timer >= std::chrono::milliseconds(500)) {
      line_input_.cursor_visible = !line_input_.cursor_visible;
      line_input_.blink_timer = t;
      changed_ = true;
    }
  }
  const bool animate = animating();
  const bool settle = std::exchange(was_animating_, animate);  // the frame after an animation ends
  if (skip_unchanged_ && !changed_ && !animate && !settle) return;
  for (auto layer : layers_.step_transitions(*renderer_))
    events_.push_back(GfxEvent::TransitionFinished{layer});
  layers_.step_animations(*renderer_);
  step_typewriter();
  tick_shader_frames();
  // A frame is composed only outside a frame batch: while one is open nothing is presented, and
  // composing anyway would pile up draw lists that are never shown.
  if (state_.frame_depth == 0) {
    build_frame();
    frame_built_ = true;
  }
}

void GfxEngine::present() {
  if (state_.frame_depth != 0 || (skip_unchanged_ && !frame_built_)) {
    renderer_->release_finished_work();  // nothing to show; the GPU's finished work still goes
    return;
  }
  renderer_->render();
  changed_ = !renderer_->frame_presented() || std::exchange(gamepad_layer_fresh_, false);  // a frame the window refused is drawn again
}

std::vector<GfxEvent> GfxEngine::take_events() {
  collect_pixel_reads();
  return std::exchange(events_, {});
}

// ---- Dispatcher ----

void GfxEngine::switch_off_sprites_on_layer(std::uint8_t layer) {
  for (auto& s : state_.sprites) {
    if (s.active && s.layer == layer) {
      s.active = 0;
      s.visible = false;
    }
  }
}

std::optional<GfxEvent> GfxEngine::execute_command(GfxCommand cmd) {
  using C = GfxCommand;
  changed_ = true;
  return std::visit(
      [this](auto& c) -> std::optional<GfxEvent> {
        using T = std::decay_t<decltype(c)>;
        auto& R = *renderer_;
        auto& S = state_;
        // Window and frame.
        if constexpr (std::is_same_v<T, C::CreateWindow>) {
          return create_window(c.width, c.height, c.scale_x, c.scale_y, c.title, c.fullscreen);
        } else if constexpr (std::is_same_v<T, C::CreateTextWindow>) {
          return create_window(c.columns * kTextCellWidth, c.rows * kTextCellHeight, c.scale_x, c.scale_y,
                               "VarorARU Text Mode", false);
        } else if constexpr (std::is_same_v<T, C::SetWindowTitle>) {
          R.set_title(c.title);
        } else if constexpr (std::is_same_v<T, C::BeginFrame>) {
          ++S.frame_depth;
          S.points.clear();
        } else if constexpr (std::is_same_v<T, C::EndFrame>) {
          flush_points();
          if (S.frame_depth > 0) --S.frame_depth;
        } else if constexpr (std::is_same_v<T, C::Batch>) {
          std::optional<GfxEvent> first_error;
          for (auto& sub : c.commands) {
            auto reply = execute_command(std::move(sub));
            if (!reply) continue;
            if (!first_error && reply->template is<GfxEvent::Error>()) {
              first_error = std::move(reply);
            } else {
              events_.push_back(std::move(*reply));
            }
          }
          return first_error;
        } else if constexpr (std::is_same_v<T, C::ResetAllLayers>) {
          layers_.reset_all(S.screen_width, S.screen_height, R);
          for (const auto& name : textures_.image_names()) textures_.free(name, R);
          font_name_ = kDefaultFont;
          font_size_ = 8.0f;
          S.text_states.clear();
          // Text still being typed belonged to the program that ended; it is not typed into the next.
          typewriter_.clear();
          // Images and textures.
        } else if constexpr (std::is_same_v<T, C::LoadTexture>) {
          return load_texture(std::move(c.name), std::move(c.data), std::move(c.hash), std::nullopt,
                              std::nullopt, false);
        } else if constexpr (std::is_same_v<T, C::LoadSpriteSheet>) {
          return load_texture(std::move(c.name), std::move(c.data), std::move(c.hash), c.frame_width,
                              c.frame_height, true);
        } else if constexpr (std::is_same_v<T, C::CreateTexture> || std::is_same_v<T, C::GetImage> ||
                             std::is_same_v<T, C::TextToImage> || std::is_same_v<T, C::ToSpriteSheet>) {
          return exec(c);
        } else if constexpr (std::is_same_v<T, C::FreeTexture>) {
          for (auto& s : S.sprites) {
            if (s.active && s.texture == c.name) {
              s.active = 0;
              s.visible = false;
            }
          }
          textures_.free(c.name, R);
        } else if constexpr (std::is_same_v<T, C::SetTextureFrameSize>) {
          textures_.set_frame_size(c.name, c.frame_width, c.frame_height);
        } else if constexpr (std::is_same_v<T, C::SetRenderTarget>) {
          if (c.name && c.layer && *c.layer >= kFirstImageSlot) textures_.bind_slot(*c.layer, std::move(*c.name));
        } else if constexpr (std::is_same_v<T, C::Polygon>) {
          return exec(c);
        } else if constexpr (std::is_same_v<T, C::PutImage> || std::is_same_v<T, C::Pset> ||
                             std::is_same_v<T, C::Line> || std::is_same_v<T, C::Circle> ||
                             std::is_same_v<T, C::Cls> ||
                             std::is_same_v<T, C::SetSprite> || std::is_same_v<T, C::SpriteStateUpdate> ||
                             std::is_same_v<T, C::SetLayer> || std::is_same_v<T, C::CreateTilemap>) {
          exec(c);
          // Sprites.
        } else if constexpr (std::is_same_v<T, C::EnableSprite>) {
          if (c.id < kSpriteSlots) S.sprites[c.id].active = 1;
        } else if constexpr (std::is_same_v<T, C::DisableSprite>) {
          if (c.id < kSpriteSlots) S.sprites[c.id] = SpriteSlot{};
        } else if constexpr (std::is_same_v<T, C::MoveSprite>) {
          if (c.id < kSpriteSlots) {
            S.sprites[c.id].x = c.x;
            S.sprites[c.id].y = c.y;
          }
        } else if constexpr (std::is_same_v<T, C::HideSprite>) {
          if (c.id < kSpriteSlots) S.sprites[c.id].visible = false;
        } else if constexpr (std::is_same_v<T, C::ShowSprite>) {
          if (c.id < kSpriteSlots) S.sprites[c.id].visible = true;
        } else if constexpr (std::is_same_v<T, C::SetSpriteTag>) {
          if (c.id < kSpriteSlots) S.sprites[c.id].tag = std::move(c.tag);
        } else if constexpr (std::is_same_v<T, C::SetSpriteAlpha>) {
          if (c.id < kSpriteSlots) S.sprites[c.id].alpha = c.alpha;
        } else if constexpr (std::is_same_v<T, C::SetPalette>) {
          palette_[c.index] = {c.r, c.g, c.b, c.a};
          // Layers and tile maps.
        } else if constexpr (std::is_same_v<T, C::CreateLayer>) {
          layers_.create_layer(c.id, c.width, c.height, R);
        } else if constexpr (std::is_same_v<T, C::SetScroll>) {
          ensure(c.layer);
          if (auto* s = layers_.layer_settings(c.layer)) {
            s->scroll_x = c.x;
            s->scroll_y = c.y;
          }
        } else if constexpr (std::is_same_v<T, C::SetLayerAnimation>) {
          layers_.set_animation(c.layer_id, std::move(c.frame_layer_ids), c.frame_time);
        } else if constexpr (std::is_same_v<T, C::FreeLayer>) {
          switch_off_sprites_on_layer(c.id);
          if (c.id < kLayerShaderSlots) S.layer_shaders[c.id] = LayerShaderSlot{};
          layers_.settings.erase(c.id);
        } else if constexpr (std::is_same_v<T, C::ResetLayers>) {
          layers_.reset_all(S.screen_width, S.screen_height, R);
          for (auto& slot : S.layer_shaders) slot = LayerShaderSlot{};
          for (auto it = S.text_states.begin(); it != S.text_states.end();) {
            it = it->first == 0 ? std::next(it) : S.text_states.erase(it);
          }
          for (auto& s : S.sprites) {
            if (s.active && s.layer != 0) {
              s.active = 0;
              s.visible = false;
            }
          }
        } else if constexpr (std::is_same_v<T, C::DestroyLayer>) {
          layers_.destroy_layer(c.id, R);
        } else if constexpr (std::is_same_v<T, C::DestroyTilemap>) {
          if (auto tm = layers_.take_tilemap(c.layer_id); tm && tm->map_texture)
            R.free_texture(*tm->map_texture);
          // Shaders.
        } else if constexpr (std::is_same_v<T, C::CreateShader>) {
          auto done = R.create_shader(c.name, c.wgsl, c.param_slots, c.image_bindings, c.defaults);
          if (!done) {
            return gfx_error(
                "CreateShader", "Failed to create shader '" + c.name + "': " + done.error(),
                std::string("Check the SHADER block syntax."));
          }
          return GfxEvent::Ack{};
        } else if constexpr (std::is_same_v<T, C::SetSpriteShader>) {
          return exec_shader(c.id, true, std::move(c.shader), c.params, c.image_params);
        } else if constexpr (std::is_same_v<T, C::SetLayerShader>) {
          return exec_shader(c.id, false, std::move(c.shader), c.params, c.image_params);
        } else if constexpr (std::is_same_v<T, C::UpdateSpriteShaderParams>) {
          auto done = R.update_sprite_shader_params(c.id, c.params, c.tick);
          if (!done) return gfx_error("UpdateSpriteShaderParams", done.error(), std::nullopt);
          return GfxEvent::Ack{};
        } else if constexpr (std::is_same_v<T, C::UpdateLayerShaderParams>) {
          auto done = R.update_layer_shader_params(c.id, c.params, c.tick);
          if (!done) return gfx_error("UpdateLayerShaderParams", done.error(), std::nullopt);
          // Fonts, text, cursor, line input and gamepads.
        } else if constexpr (std::is_same_v<T, C::LoadFont> || std::is_same_v<T, C::SetFont>) {
          return exec(c);
        } else if constexpr (std::is_same_v<T, C::SetTextColor>) {
          LayerTextState& ts = S.text_state(layers_.current_layer);
          ts.fg = c.fg;
          ts.bg = c.bg;
        } else if constexpr (std::is_same_v<T, C::SetTextWindow>) {
          LayerTextState& ts = S.text_state(resolve(c.layer));
          ts.window = std::array<std::int32_t, 4>{c.x1, c.y1, c.x2, c.y2};
          ts.row = ts.col = 0;
        } else if constexpr (std::is_same_v<T, C::ResetTextWindow>) {
          S.text_state(resolve(c.layer)).window.reset();
        } else if constexpr (std::is_same_v<T, C::Locate>) {
          LayerTextState& ts = S.text_state(resolve(c.layer));
          if (c.row) ts.row = *c.row;
          if (c.col) ts.col = *c.col;
          if (c.cursor) ts.cursor = *c.cursor;
          if (c.origin_x) ts.origin_x = *c.origin_x;
          if (c.origin_y) ts.origin_y = *c.origin_y;
        } else if constexpr (std::is_same_v<T, C::Print> || std::is_same_v<T, C::PrintAt> ||
                             std::is_same_v<T, C::SetCursor> || std::is_same_v<T, C::StartLineInput> ||
                             std::is_same_v<T, C::CancelLineInput>) {
          exec(c);
          // Gamepads.
        } else if constexpr (std::is_same_v<T, C::VirtualGamepadVisible>) {
          if (c.visible) {
            virtual_gamepad_.show(S.screen_width, S.screen_height);
          } else {
            virtual_gamepad_.hide();
          }
        } else if constexpr (std::is_same_v<T, C::GamepadMapButton>) {
          virtual_gamepad_.map_button(c.button, c.key);
          physical_gamepad_.map_button(std::move(c.button), std::move(c.key));
        } else if constexpr (std::is_same_v<T, C::GamepadReset>) {
          virtual_gamepad_.reset_map();
          physical_gamepad_.reset_map();
        } else if constexpr (std::is_same_v<T, C::PhysicalGamepadEnabled>) {
          std::fprintf(stderr, "[tivragfx] Received PhysicalGamepadEnabled command: enabled=%s\n",
                       c.enabled ? "true" : "false");
          physical_gamepad_.set_enabled(c.enabled);
        } else if constexpr (std::is_same_v<T, C::GamepadDpadMode>) {
          virtual_gamepad_.set_dpad_mode(c.joystick);
        } else if constexpr (std::is_same_v<T, C::GamepadSetButtonImage>) {
          virtual_gamepad_.set_button_image(std::move(c.button), std::move(c.texture));
        } else if constexpr (std::is_same_v<T, C::GamepadSetAlpha>) {
          virtual_gamepad_.set_alpha(c.alpha);
        } else {
          // Commands simulated by the sprite world, and those of modules not present here:
          // accepted without effect.
        }
        return std::nullopt;
      },
      cmd.v);
}

std::optional<GfxEvent> GfxEngine::exec_shader(std::uint16_t id, bool sprite,
                                               std::optional<std::string> shader, const ShaderParams& params,
                                               const std::map<std::string, std::string>& image_params) {
  const char* op = sprite ? "SetSpriteShader" : "SetLayerShader";
  if (sprite) {
    state_.set_sprite_shader_slot(id, shader);
  } else {
    state_.set_layer_shader_slot(static_cast<std::uint8_t>(id), shader);
  }
  ShaderImages images;
  for (const auto& [param, image] : image_params) {
    auto tex = textures_.upload(image, *renderer_);
    if (!tex) {
      return gfx_error(op, "Image '" + image + "' not found for shader parameter '" + param + "'",
                       std::string("Load the image with LOADIMAGE before using it in a shader"));
    }
    images[param] = *tex;
  }
  auto done = sprite ? renderer_->set_sprite_shader(id, shader, params, images)
                     : renderer_->set_layer_shader(static_cast<std::uint8_t>(id), shader, params, images);
  if (!done) return gfx_error(op, done.error(), std::nullopt);
  return GfxEvent::Ack{};
}

// ---- Sprite and layer commands ----

namespace {
// Scale that makes the image's frame `scale_to` pixels, when the image and its frame size are known.
std::optional<PairF> scale_for(const TextureStore& store, const std::string& name, const PairF& scale_to) {
  const ImageData* img = store.image(name);
  if (!img) return std::nullopt;
  const std::uint32_t fw = img->fw(), fh = img->fh();
  if (fw == 0 || fh == 0) return std::nullopt;
  return PairF{scale_to.first / static_cast<float>(fw), scale_to.second / static_cast<float>(fh)};
}
}  // namespace

void GfxEngine::exec(GfxCommand::SetSprite& c) {
  if (c.id >= kSpriteSlots) return;
  std::optional<PairF> scale = c.scale;
  if (c.scale_to) {
    if (auto s = scale_for(textures_, c.texture, *c.scale_to)) scale = s;
  }
  SpriteSlot& s = state_.sprites[c.id];
  s.active = 1;
  s.x = c.x;
  s.y = c.y;
  s.texture = std::move(c.texture);
  if (c.frame) s.frame = *c.frame;
  if (c.alpha) s.alpha = *c.alpha;
  if (scale) s.scale = *scale;
  if (c.rotate) s.rotate = *c.rotate;
  if (c.rotate_origin) s.rotate_origin = *c.rotate_origin;
  if (c.layer) s.layer = *c.layer;
  if (c.z_order) s.z_order = *c.z_order;
  s.flip_x = c.flip_x;
  s.flip_y = c.flip_y;
  s.visible = c.visible;
  s.solid = c.solid;
  s.bbox = c.bbox;
}

void GfxEngine::exec(GfxCommand::SpriteStateUpdate& c) {
  for (auto& e : c.updates) {
    if (e.id >= kSpriteSlots) continue;
    SpriteSlot& s = state_.sprites[e.id];
    s.active = 1;
    s.x = e.x;
    s.y = e.y;
    if (e.alpha) s.alpha = *e.alpha;
    std::optional<PairF> scale;
    if (e.scale_to) scale = scale_for(textures_, e.texture ? *e.texture : s.texture, *e.scale_to);
    if (!scale) scale = e.scale;
    if (scale) s.scale = *scale;
    if (e.rotation) s.rotate = *e.rotation;
    if (e.flip_x) s.flip_x = *e.flip_x;
    if (e.flip_y) s.flip_y = *e.flip_y;
    if (e.visible) s.visible = *e.visible;
    if (e.frame) s.frame = *e.frame;
    if (e.texture) s.texture = std::move(*e.texture);
    if (e.origin) s.origin = *e.origin;
    if (e.rotate_origin) s.rotate_origin = *e.rotate_origin;
  }
}

void GfxEngine::exec(GfxCommand::SetLayer& c) {
  layers_.current_layer = c.id;
  if (c.alpha || c.wrap_x || c.wrap_y) ensure(c.id);
  if (auto* s = layers_.layer_settings(c.id)) {
    if (c.alpha) s->alpha = *c.alpha;
    if (c.wrap_x) s->wrap_x = *c.wrap_x;
    if (c.wrap_y) s->wrap_y = *c.wrap_y;
  }
}

void GfxEngine::exec(GfxCommand::CreateTilemap& c) {
  if (auto* old = layers_.tilemap(c.layer_id); old && old->map_texture) {
    renderer_->free_texture(*old->map_texture);
    old->map_texture.reset();
  }
  LayerTilemap tm;
  tm.tileset = c.tileset;
  tm.tiles = c.tiles;
  tm.animations = std::move(c.animations);
  tm.width = c.width;
  tm.height = c.height;
  tm.tile_width = c.tile_width;
  tm.tile_height = c.tile_height;
  tm.speed_fps = c.speed_fps;
  tm.wrap_x = c.wrap_x;
  tm.wrap_y = c.wrap_y;
  // The map texture holds one value per cell; a map whose size and tile list disagree, or that
  // is too large for a texture, is kept without one and drawn tile by tile.
  const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
  const bool texture_ok = cells > 0 && cells == c.tiles.size() && check_image_size(c.width, c.height).ok();
  layers_.set_tilemap(c.layer_id, std::move(tm));
  if (texture_ok) {
    auto made = renderer_->create_texture_from_colors(c.width, c.height, c.tiles);
    if (made) layers_.tilemap(c.layer_id)->map_texture = made.value();
  }
}

}  // namespace zv::gfx
