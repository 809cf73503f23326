#include "gfx/engine.h"

#include <variant>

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

core::CommandOutcome<GfxEvent> GfxEngine::handle_command(GfxCommand cmd) {
  auto reply = execute_command(std::move(cmd));
  return {std::exchange(events_, {}), std::move(reply), std::exchange(later_, std::nullopt)};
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
  // composing anyway would pile up draw lists that are never shown. While a line input waits inside
  // a batch, what the batch has drawn so far is shown with the prompt and the typed text.
  if (!frames_held()) {
    build_frame();
    frame_built_ = true;
  }
}

void GfxEngine::present() {
  if (frames_held() || (skip_unchanged_ && !frame_built_)) {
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

// Each command goes to its own handler, `exec` (gfx/engine_commands.cpp and the engine's files by
// subject); one is declared for every command of ZV_GFX_COMMANDS.
std::optional<GfxEvent> GfxEngine::execute_command(GfxCommand cmd) {
  if (cmd.is<GfxCommand::BeginFrame>() && state_.frame_depth == 0) changed_before_frame_ = changed_;
  changed_ = true;
  return std::visit([this](auto& c) { return exec(c); }, cmd.v);
}

}  // namespace zv::gfx
