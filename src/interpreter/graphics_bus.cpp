#include "interpreter/graphics_bus.h"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "assets/content_hash.h"
#include "gfx/channel.h"
#include "interpreter/gfx_event_text.h"

namespace zv::interpreter {

using gfx::GfxCommand;
using gfx::GfxEvent;

namespace {

constexpr std::string_view kClosed = "sending on a closed channel";
constexpr std::string_view kEnded = "The program has ended";

// How a WindowClosed reply reads: as "Window closed", or as one more unexpected reply (SCREEN's window
// request, the acknowledged requests and an upload's resend take it so).
enum class ClosedWindow { Named, Unexpected };

// The failure of a reply that is not its request's success: "Window closed", the engine's own message,
// or "Unexpected response to " + operation + ": " + the event's debug text.
Err<std::string> refused(const GfxEvent& reply, std::string_view operation, ClosedWindow closed) {
  if (closed == ClosedWindow::Named && reply.is<GfxEvent::WindowClosed>()) return err("Window closed");
  if (const auto* e = reply.get<GfxEvent::Error>()) return err(e->message);
  std::string s = "Unexpected response to ";
  s += operation;
  s += ": ";
  s += event_debug_text(reply);
  return err(std::move(s));
}

// The size a ResourceLoaded reply gives for the resource `name` (for any name when `name` is absent);
// none for any other reply.
std::optional<GraphicsBus::ImageSize> loaded_size(const GfxEvent& reply, std::optional<std::string_view> name) {
  const auto* loaded = reply.get<GfxEvent::ResourceLoaded>();
  if (!loaded || (name && loaded->name != *name)) return std::nullopt;
  return GraphicsBus::ImageSize{loaded->width, loaded->height};
}

// Judges the reply of a request that succeeds on Ack.
Status expect_ack(const Result<GfxEvent>& reply, std::string_view operation) {
  if (!reply.ok()) return err(reply.error());
  if (reply->is<GfxEvent::Ack>()) return {};
  return refused(*reply, operation, ClosedWindow::Unexpected);
}

// The "[json.exception.parse_error.101] " prefix names the library, not the problem.
std::string json_error_description(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

// A picture load the bus carries, under way from its start to its end. `made` records the image's name
// while the load still counts, so that no other thread finds the name neither made nor loading.
class GraphicsBus::LoadUnderWay {
 public:
  LoadUnderWay(GraphicsBus& bus, std::string_view name) : bus_(bus), name_(name) {
    std::lock_guard lock(bus_.resource_mu_);
    ++bus_.loads_;
  }
  ~LoadUnderWay() {
    std::lock_guard lock(bus_.resource_mu_);
    --bus_.loads_;
  }
  LoadUnderWay(const LoadUnderWay&) = delete;
  LoadUnderWay& operator=(const LoadUnderWay&) = delete;
  void made() { bus_.add_image(name_); }
  // The result as it is, the name recorded when it is a success.
  template <typename T>
  T outcome(T result) {
    if (result.ok()) made();
    return result;
  }

 private:
  GraphicsBus& bus_;
  std::string_view name_;
};

GraphicsBus::GraphicsBus(std::shared_ptr<core::GfxChannel> channel, builtins::FileSystemRef fs)
    : channel_(std::move(channel)), fs_(std::move(fs)), palette_(default_palette_colours()) {}

Status GraphicsBus::send(GfxCommand command) const {
  if (is_closed()) return {};
  if (!channel_) return err("GfxChannel send failed: " + std::string(kClosed));
  sent_.fetch_add(1, std::memory_order_relaxed);
  return channel_->send(std::move(command));
}

Status GraphicsBus::may_request() const {
  if (is_closed()) return err(std::string(kEnded));
  if (!channel_) return err("GfxChannel send_blocking failed: " + std::string(kClosed));
  return {};
}

Result<GfxEvent> GraphicsBus::request(GfxCommand command) const {
  if (auto may = may_request(); !may.ok()) return err(std::move(may).error());
  return channel_->send_blocking(std::move(command));
}

bool GraphicsBus::in_frame() const {
  std::lock_guard lock(depth_mu_);
  return depth_ != 0;
}

Status GraphicsBus::begin_auto_frame() {
  if (!has_window()) return err("Screen not initialized");
  // The lock is held across the send so that no other thread opens a frame in between.
  std::lock_guard lock(depth_mu_);
  const std::uint32_t old = depth_;
  depth_ = old + 1;
  if (old == 0) return send(GfxCommand::BeginFrame{});
  return {};
}

Status GraphicsBus::end_auto_frame() {
  {
    std::lock_guard lock(depth_mu_);
    if (depth_ == 0) return err("Not in a frame");
    if (--depth_ != 0) return {};
  }
  return send(GfxCommand::EndFrame{});
}

Status GraphicsBus::end_explicit_frame(const std::function<bool()>& stop) {
  {
    std::lock_guard lock(depth_mu_);
    if (depth_ == 0) return err("Not in a frame");
    if (--depth_ != 0) return {};
  }
  auto shown = std::make_shared<gfx::FrameShown>();
  if (Status sent = send(GfxCommand::EndFrame{std::make_shared<gfx::FrameTicket>(shown)}); !sent.ok()) return sent;
  std::shared_ptr<gfx::FrameShown> before;
  {
    std::lock_guard lock(paced_mu_);
    before = std::exchange(last_paced_, std::move(shown));
  }
  if (!before) return {};
  while (!before->wait_for(std::chrono::milliseconds(10)))
    if (stop && stop()) break;
  return {};
}

Status GraphicsBus::init_default_screen() {
  if (has_window()) return {};
  GfxCommand::CreateWindow cw;
  cw.title = "DododIDAVU";
  cw.width = kDefaultScreenWidth;
  cw.height = kDefaultScreenHeight;
  auto reply = request(std::move(cw));
  if (!reply.ok()) return err(reply.error());
  set_has_window(true);
  note_screen_size(kDefaultScreenWidth, kDefaultScreenHeight);
  load_default_palette();
  return {};
}

void GraphicsBus::window_ready(const GfxEvent& reply, const GfxEvent::Ready& ready, std::uint32_t& width,
                               std::uint32_t& height) {
  if (ready.width && ready.height) {
    width = *ready.width;
    height = *ready.height;
  }
  handle_event(reply);
  set_has_window(true);
  if (width != 0 && height != 0) note_screen_size(width, height);
  load_default_palette();
}

Status GraphicsBus::create_window(std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                                  std::string title, bool native) {
  GfxCommand::CreateWindow cw;
  cw.title = std::move(title);
  cw.width = width;
  cw.height = height;
  cw.scale_x = scale_x;
  cw.scale_y = scale_y;
  cw.native = native;
  auto reply = request(std::move(cw));
  if (!reply.ok()) return err(reply.error());
  const auto* ready = reply->get<GfxEvent::Ready>();
  if (!ready) return refused(*reply, "CreateWindow", ClosedWindow::Unexpected);
  window_ready(*reply, *ready, width, height);
  return {};
}

Result<std::pair<std::uint32_t, std::uint32_t>> GraphicsBus::create_text_window(std::uint32_t columns,
                                                                                std::uint32_t rows,
                                                                                float scale_x, float scale_y,
                                                                                bool modern) {
  GfxCommand::CreateTextWindow tw;
  tw.columns = columns;
  tw.rows = rows;
  tw.scale_x = scale_x;
  tw.scale_y = scale_y;
  tw.modern = modern;
  auto reply = request(std::move(tw));
  if (!reply.ok()) return err(reply.error());
  if (const auto* ready = reply->get<GfxEvent::Ready>()) {
    std::uint32_t width = columns * gfx::kTextCellWidth, height = rows * gfx::kTextCellHeight;
    window_ready(*reply, *ready, width, height);
    return std::pair{width, height};
  }
  return refused(*reply, "CreateTextWindow", ClosedWindow::Named);
}

void GraphicsBus::handle_event(const GfxEvent& event) {
  if (const auto* r = event.get<GfxEvent::Ready>()) {
    if (r->is_mobile) mobile_.store(*r->is_mobile, std::memory_order_release);
    if (r->cache_manifest) assets_.replace_all(*r->cache_manifest);
  } else if (const auto* m = event.get<GfxEvent::MobileDetected>()) {
    mobile_.store(m->is_mobile, std::memory_order_release);
  } else if (const auto* c = event.get<GfxEvent::CacheManifest>()) {
    assets_.replace_all(c->assets);
  } else if (const auto* u = event.get<GfxEvent::MutationUpdate>()) {
    std::vector<core::Coord2D> coords;
    coords.reserve(u->coords.size());
    for (const auto& p : u->coords) coords.push_back(core::Coord2D{p.x, p.y});
    std::lock_guard lock(mutation_mu_);
    mutation_coords_.insert_or_assign(u->var_name, std::move(coords));
  }
}

Status GraphicsBus::create_shader(std::string name, std::string wgsl,
                                  std::map<std::string, std::uint64_t> param_slots,
                                  std::map<std::string, std::uint32_t> image_bindings,
                                  std::map<std::string, float> defaults) {
  GfxCommand::CreateShader c;
  c.name = std::move(name);
  c.wgsl = std::move(wgsl);
  c.param_slots = std::move(param_slots);
  c.image_bindings = std::move(image_bindings);
  c.defaults = std::move(defaults);
  return expect_ack(request(std::move(c)), "CreateShader");
}

Status GraphicsBus::set_layer_shader(std::uint8_t layer, std::optional<std::string> shader,
                                     std::map<std::string, float> params,
                                     std::map<std::string, std::string> image_params) {
  return expect_ack(request(GfxCommand::SetLayerShader{layer, std::move(shader), std::move(params),
                                                       std::move(image_params)}),
                    "SetLayerShader");
}

Status GraphicsBus::set_sprite_shader(std::uint16_t sprite, std::optional<std::string> shader,
                                      std::map<std::string, float> params,
                                      std::map<std::string, std::string> image_params) {
  return set_sprite_shader(
      GfxCommand::SetSpriteShader{sprite, std::move(shader), std::move(params), std::move(image_params)});
}

Status GraphicsBus::set_sprite_shader(GfxCommand::SetSpriteShader command) {
  return expect_ack(request(std::move(command)), "SetSpriteShader");
}

Result<GraphicsBus::ImageSize> GraphicsBus::load_texture(std::string name, std::string data) {
  LoadUnderWay load(*this, name);
  return load.outcome(upload(Upload::Texture, name, std::move(data), std::nullopt, 0, 0));
}

Result<GraphicsBus::ImageSize> GraphicsBus::load_sprite_sheet(std::string name, std::string data,
                                                              std::uint32_t frame_width, std::uint32_t frame_height,
                                                              std::optional<std::string> hash) {
  LoadUnderWay load(*this, name);
  return load.outcome(
      upload(Upload::SpriteSheet, name, std::move(data), std::move(hash), frame_width, frame_height));
}

Result<GraphicsBus::ImageSize> GraphicsBus::upload(Upload kind, std::string name, std::string data,
                                                   std::optional<std::string> hash, std::uint32_t frame_width,
                                                   std::uint32_t frame_height) {
  const std::string_view operation = kind == Upload::Texture ? "LoadTexture" : "LoadSpriteSheet";
  if (kind != Upload::SpriteSheet || !hash) hash = assets::content_hash_of_base64(data);
  const bool cached = hash && assets_.contains(*hash);
  auto build = [&](bool with_data) -> GfxCommand {
    std::optional<std::string> payload;
    if (with_data) payload = data;
    if (kind == Upload::Texture) return GfxCommand::LoadTexture{name, std::move(payload), hash};
    return GfxCommand::LoadSpriteSheet{name, std::move(payload), hash, frame_width, frame_height};
  };

  auto reply = request(build(!cached));
  if (!reply.ok()) return err(reply.error());
  if (auto size = loaded_size(*reply, name)) return *size;
  const bool resend = reply->is<GfxEvent::CacheMiss>() && (kind != Upload::SpriteSheet || cached);
  if (resend) {
    auto again = request(build(true));
    if (!again.ok()) return err(again.error());
    // The resend names nothing else to load: whichever name its answer carries, it is this one.
    if (auto size = loaded_size(*again, std::nullopt)) return *size;
    return refused(*again, std::string(operation) + " retry", ClosedWindow::Unexpected);
  }
  return refused(*reply, operation, ClosedWindow::Named);
}

Result<GraphicsBus::ImageSize> GraphicsBus::load_local_picture(
    std::string name, std::shared_ptr<gfx::LocalPicture> picture,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size, const std::function<bool()>& stop) {
  LoadUnderWay load(*this, name);
  const std::string_view operation = frame_size ? "LoadSpriteSheet" : "LoadTexture";
  GfxCommand command =
      frame_size ? GfxCommand(GfxCommand::LoadSpriteSheet{name, std::nullopt, std::nullopt, frame_size->first,
                                                          frame_size->second, std::nullopt, std::move(picture)})
                 : GfxCommand(GfxCommand::LoadTexture{name, std::nullopt, std::nullopt, std::nullopt,
                                                      std::move(picture)});
  return load.outcome(await_local_load(std::move(command), name, operation, stop));
}

Status GraphicsBus::load_local_font(std::string name, std::shared_ptr<gfx::LocalFont> font,
                                    const std::function<bool()>& stop) {
  auto loaded = await_local_load(GfxCommand::LoadFont{name, std::nullopt, std::nullopt, std::nullopt, std::move(font)},
                                 name, "LoadFont", stop);
  if (!loaded.ok()) return err(std::move(loaded).error());
  return {};
}

Result<GraphicsBus::ImageSize> GraphicsBus::await_local_load(GfxCommand command, const std::string& name,
                                                             std::string_view operation,
                                                             const std::function<bool()>& stop) {
  if (auto may = may_request(); !may.ok()) return err(std::move(may).error());
  auto sent = channel_->send_request(std::move(command));
  if (!sent.ok()) return err(sent.error());
  auto reply = core::GfxChannel::await_reply_until(sent.value(), stop, kEnded);
  if (!reply.ok()) return err(reply.error());
  if (auto size = loaded_size(*reply, name)) return *size;
  return refused(*reply, operation, ClosedWindow::Named);
}

Result<std::pair<std::uint32_t, std::uint32_t>> GraphicsBus::text_to_image(
    std::string text, std::string name, std::uint32_t font_size, std::optional<std::string> font_name) {
  LoadUnderWay load(*this, name);
  GfxCommand::TextToImage c;
  c.text = std::move(text);
  c.name = name;
  c.font_size = font_size;
  c.font_name = std::move(font_name);
  auto reply = request(std::move(c));
  if (!reply.ok()) return err(reply.error());
  if (auto size = loaded_size(*reply, name)) {
    load.made();
    return std::pair{size->first.value_or(font_size), size->second.value_or(font_size)};
  }
  return refused(*reply, "TextToImage", ClosedWindow::Named);
}

Result<GraphicsBus::ImageSize> GraphicsBus::to_sprite_sheet(std::string output_name,
                                                            std::vector<std::string> source_images) {
  LoadUnderWay load(*this, output_name);
  GfxCommand::ToSpriteSheet c;
  c.output_name = output_name;
  c.source_images = std::move(source_images);
  auto reply = request(std::move(c));
  if (!reply.ok()) return err(reply.error());
  if (auto size = loaded_size(*reply, output_name)) {
    load.made();
    return *size;
  }
  return refused(*reply, "ToSpriteSheet", ClosedWindow::Named);
}

// ---- registries ----

void GraphicsBus::add_resource(std::string_view name) {
  std::string key = core::to_upper(name);
  std::lock_guard lock(resource_mu_);
  resources_.insert(std::move(key));
  images_.emplace(name);
}

bool GraphicsBus::resource_exists(std::string_view name) const {
  const std::string key = core::to_upper(name);
  std::lock_guard lock(resource_mu_);
  return resources_.count(key) != 0;
}

void GraphicsBus::set_frame_count(std::string_view name, std::uint32_t count) {
  std::string key = core::to_upper(name);
  std::lock_guard lock(frame_count_mu_);
  frame_counts_.insert_or_assign(std::move(key), count);
}

std::uint32_t GraphicsBus::frame_count(std::string_view name) const {
  const std::string key = core::to_upper(name);
  std::lock_guard lock(frame_count_mu_);
  auto it = frame_counts_.find(key);
  return it == frame_counts_.end() ? 1 : it->second;
}

void GraphicsBus::forget_image(std::string_view name) {
  const std::string key = core::to_upper(name);
  {
    std::lock_guard lock(resource_mu_);
    resources_.erase(key);
    if (auto it = images_.find(name); it != images_.end()) images_.erase(it);
  }
  std::lock_guard lock(frame_count_mu_);
  frame_counts_.erase(key);
}

void GraphicsBus::add_image(std::string_view name) {
  std::lock_guard lock(resource_mu_);
  images_.emplace(name);
}

void GraphicsBus::drop_image(std::string_view name) {
  std::lock_guard lock(resource_mu_);
  if (auto it = images_.find(name); it != images_.end()) images_.erase(it);
}

bool GraphicsBus::has_image(std::string_view name) const {
  std::lock_guard lock(resource_mu_);
  return images_.find(name) != images_.end();
}

std::vector<std::string> GraphicsBus::image_names() const {
  std::lock_guard lock(resource_mu_);
  return {images_.begin(), images_.end()};
}

bool GraphicsBus::loads_under_way() const {
  std::lock_guard lock(resource_mu_);
  return loads_ != 0;
}

std::optional<std::size_t> GraphicsBus::first_note_of(std::string_view name, std::size_t limit) {
  std::lock_guard lock(resource_mu_);
  if (noted_.size() >= limit || noted_.find(name) != noted_.end()) return std::nullopt;
  noted_.emplace(name);
  return noted_.size();
}

void GraphicsBus::store_scroll(std::uint8_t layer, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(scroll_mu_);
  scrolls_.insert_or_assign(layer, std::pair{x, y});
}

std::pair<std::int32_t, std::int32_t> GraphicsBus::scroll(std::uint8_t layer) const {
  std::lock_guard lock(scroll_mu_);
  auto it = scrolls_.find(layer);
  return it == scrolls_.end() ? std::pair<std::int32_t, std::int32_t>{0, 0} : it->second;
}

std::optional<core::Coord2D> GraphicsBus::mutation_point(std::string_view name, std::uint64_t index) const {
  std::lock_guard lock(mutation_mu_);
  auto it = mutation_coords_.find(name);
  if (it == mutation_coords_.end() || index >= it->second.size()) return std::nullopt;
  return it->second[index];
}

std::optional<std::vector<core::Coord2D>> GraphicsBus::mutation_coords(std::string_view name) const {
  std::lock_guard lock(mutation_mu_);
  auto it = mutation_coords_.find(name);
  if (it == mutation_coords_.end()) return std::nullopt;
  return it->second;
}

// ---- palette ----

void GraphicsBus::load_default_palette() {
  if (!fs_ || !fs_->exists("default.tvp")) return;
  if (auto st = load_palette_file("default.tvp"); !st.ok())
    std::cerr << "[GraphicsBus] Warning: Failed to load default.tvp: " << st.error() << std::endl;
}

Status GraphicsBus::load_palette_file(std::string_view path) {
  if (!fs_) return err("Failed to read palette file '" + std::string(path) + "': no file system");
  auto text = fs_->read_text(path);
  if (!text.ok())
    return err("Failed to read palette file '" + std::string(path) + "': " + builtins::read_failure_reason(text.error(), path));
  return apply_palette_json(*text);
}

Status GraphicsBus::apply_palette_json(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err("Failed to parse palette JSON: " + json_error_description(e));
  }
  const nlohmann::json* colours = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("colors");
    if (it != doc.end() && it->is_array()) colours = &*it;
  }
  if (!colours) return err("Palette file must have a 'colors' array");
  std::size_t i = 0;
  for (const auto& element : *colours) {
    if (i >= 256) break;
    const std::uint32_t c = palette_file_colour(element);
    palette_.set_entry(static_cast<std::uint32_t>(i), c);
    (void)send(GfxCommand::SetPalette{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(c >> 16),
                                      static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c),
                                      static_cast<std::uint8_t>(c >> 24)});
    ++i;
  }
  return {};
}

void GraphicsBus::restore_palette(const PaletteColours& saved) {
  for (std::uint8_t i : palette_.restore(saved)) {
    const std::uint32_t c = saved[i];
    (void)send(GfxCommand::SetPalette{i, static_cast<std::uint8_t>(c >> 16),
                                      static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c),
                                      static_cast<std::uint8_t>(c >> 24)});
  }
}

// ---- input state ----

void GraphicsBus::set_input_hooks(InputHooks hooks) {
  std::lock_guard lock(screen_mu_);
  hooks_ = std::move(hooks);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> GraphicsBus::screen_size() const {
  std::lock_guard lock(screen_mu_);
  return screen_size_;
}

void GraphicsBus::note_screen_size(std::uint32_t width, std::uint32_t height) {
  std::function<void(std::uint32_t, std::uint32_t)> hook;
  {
    std::lock_guard lock(screen_mu_);
    screen_size_ = std::pair{width, height};
    hook = hooks_.set_screen_size;
  }
  if (hook) hook(width, height);
}

void GraphicsBus::note_transition(std::uint8_t layer, std::optional<std::string> effect) {
  std::function<void(std::uint8_t, std::optional<std::string>)> hook;
  {
    std::lock_guard lock(screen_mu_);
    hook = hooks_.set_transition;
  }
  if (hook) hook(layer, std::move(effect));
}

}  // namespace zv::interpreter
