// GfxEngine: the main-thread object that executes graphics commands, keeps every piece of
// graphics state (layers, images, sprites, palette, text states) and builds each frame through
// the Renderer it owns. It never blocks; it consumes commands and hands back events.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_outcome.h"
#include "gfx/commands.h"
#include "gfx/events.h"
#include "gfx/image_decoder.h"
#include "gfx/layer_manager.h"
#include "gfx/physical_gamepad.h"
#include "gfx/renderer.h"
#include "gfx/sprite_sheet.h"
#include "gfx/text_renderer.h"
#include "gfx/texture_store.h"
#include "gfx/typewriter.h"
#include "gfx/virtual_gamepad.h"
#include "util/late_replies.h"

namespace zv::gfx {

using Rgba = std::array<std::uint8_t, 4>;
using Palette = std::array<Rgba, 256>;

inline constexpr std::size_t kSpriteSlots = 2048;
inline constexpr std::size_t kLayerShaderSlots = 100;

// The one way a picture reaches its decoder, whatever brought it: a local game's file (`local`: an
// image file, or an Aseprite file made into its sheet), else the Base64 of an image file from the wire
// (`base64`). `held` is the pixels the other images take, which the picture must fit beside; `stop`,
// when given, ends a long decode early. Runs on any thread.
Result<DecodedImage> decode_picture(const LocalPicture* local, std::string_view base64, std::uint64_t held,
                                    const std::atomic<bool>* stop);

// The built-in 256-entry palette: EGA colours, a grey ramp, a 6x6x6 colour cube, a second ramp.
Palette default_palette();
// Colour rule: a negative index is transparent black, any other the entry at index AND 255.
Rgba palette_colour(const Palette& palette, std::int32_t index);
// The four bytes of a colour as one value, red in the lowest byte.
inline std::uint32_t pack_rgba(const Rgba& c) {
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}

struct SpriteSlot {
  std::string texture;
  std::string tag;
  std::optional<std::string> shader;
  std::uint32_t shader_frame = 0;
  PairF origin{0.0f, 0.0f};
  PairF rotate_origin{0.5f, 0.5f};
  std::optional<BBoxF> bbox;
  float x = 0.0f, y = 0.0f;
  std::uint32_t frame = 0;
  float alpha = 1.0f;
  PairF scale{1.0f, 1.0f};
  float rotate = 0.0f;
  std::int32_t z_order = 0;
  std::uint8_t active = 0;
  bool visible = true;
  bool flip_x = false, flip_y = false;
  bool solid = false;
  std::uint8_t layer = 0;
};

struct LayerShaderSlot {
  std::optional<std::string> shader;
  std::uint32_t frame = 0;
};

struct QueuedPoint {
  std::int32_t x = 0, y = 0;
  std::int32_t colour = 0;
  std::uint8_t layer = 0;  // a layer id below 100 or an image slot of 100 and above
};

struct LineInputState {
  // Inactive: no line is typed, the key is the program's. Passed: a line is typed, but the key is
  // handled as the program's key would be (Escape, when it opens the exit prompt).
  enum class KeyOutcome { Inactive, Passed, Consumed, Completed, Cancelled };
  // The editor's handling of one key press: Enter ends the line (its text becomes `completed`),
  // Escape cancels it (or is passed, with `escape_passes`), Backspace removes the last character;
  // every other key is consumed. While no line is typed, Enter and Backspace are kept ahead.
  KeyOutcome handle_key(std::string_view key);
  // The text a key press typed: the line's while one is typed, else kept ahead.
  void handle_text(std::string_view typed);
  // A line starts: empty, then the keys typed ahead are typed into it in order. An Enter among them
  // ends it at once (`completed`); the keys after that Enter wait for the next line.
  void start();
  // The keys typed ahead are dropped, and none is kept until a line ends with Enter again.
  void forget_typed_ahead();

  // Keys typed after a line ended with Enter and before the next line starts (while the program
  // answers): the next lines get them, so a quick typist loses nothing. Up to kMaxTypedAheadLetters
  // letters and Backspaces are kept, and the rest dropped; every Enter is kept (Enters in a row are
  // one entry with their count), so no line is ever glued onto the next and what is kept stays bounded.
  struct TypedKey {
    enum class Kind { Text, Backspace, Enter } kind = Kind::Text;
    std::string text;
    std::size_t enters = 0;  // of an Enter entry: how many in a row
  };
  static constexpr std::size_t kMaxTypedAheadLetters = 4096;
  std::vector<TypedKey> typed_ahead;
  std::size_t typed_ahead_letters = 0;  // the letters and Backspaces in typed_ahead
  bool typing_ahead = false;  // a line ended with Enter and no line has been asked for since
  // Escape is passed on instead of cancelling the line (the frame loop opens the exit prompt with it).
  bool escape_passes = false;

  std::string text;
  std::string cursor_text = "_";
  std::optional<std::string> completed;
  SteadyTime blink_timer;
  std::int32_t x = 0, y = 0;
  bool active = false;
  bool cursor_visible = true;
  std::uint8_t layer = 0;
};

struct LayerTextState {
  std::string font = kDefaultFont;
  std::optional<std::int32_t> bg;
  std::optional<std::array<std::int32_t, 4>> window;
  std::int32_t row = 0, col = 0;
  std::int32_t fg = 15;
  std::int32_t origin_x = 0, origin_y = 0;
  std::uint32_t size = 8;
  bool cursor = false;
};

struct EngineState {
  EngineState();

  // The layer's text state, created with its defaults when absent.
  LayerTextState& text_state(std::uint8_t layer);
  void set_layer_shader_slot(std::uint8_t layer, std::optional<std::string> shader);
  void set_sprite_shader_slot(std::uint16_t sprite, std::optional<std::string> shader);
  // Advances every slot that has a shader; returns (sprite id, counter) and (layer id, counter).
  std::pair<std::vector<std::pair<std::uint16_t, std::uint32_t>>,
            std::vector<std::pair<std::uint8_t, std::uint32_t>>>
  tick_shader_slots();

  std::vector<SpriteSlot> sprites;
  std::vector<LayerShaderSlot> layer_shaders;
  // Names whose KeyDown was reported and whose KeyUp was not.
  std::set<std::string> pressed_keys;
  // The name each held physical key (non-zero scancode) was reported under when it went down. Its
  // release reports that same name, whatever the modifiers in force by then, so a key never sticks.
  std::map<std::uint32_t, std::string> pressed_scancodes;
  std::int32_t mouse_x = 0, mouse_y = 0;
  std::uint8_t mouse_buttons = 0;
  std::vector<QueuedPoint> points;
  std::map<std::uint8_t, LayerTextState> text_states;
  std::uint32_t screen_width = 800, screen_height = 600;
  std::uint32_t frame_depth = 0;
};

// Corners (top-left, top-right, bottom-left, bottom-right) and their texture coordinates of a
// rectangle turned by `angle` degrees about the pivot (fractions of the size, default centre).
struct Quad {
  std::array<Vec2, 4> corners;
  std::array<Vec2, 4> uvs;
};
Quad sprite_quad(float x, float y, float width, float height, float angle, std::optional<PairF> origin,
                 bool flip_x, bool flip_y);

// Friendly wording of an engine error from its operation and message.
using ErrorClassifier = std::function<std::string(const std::string& operation, const std::string& message)>;

class GfxEngine {
 public:
  explicit GfxEngine(std::unique_ptr<Renderer> renderer, NowFn now = nullptr);
  ~GfxEngine();
  GfxEngine(const GfxEngine&) = delete;
  GfxEngine& operator=(const GfxEngine&) = delete;

  // Wiring to the services of later modules.
  void set_error_classifier(ErrorClassifier classifier) { classify_ = std::move(classifier); }
  // When on, a turn in which no command ran, no window event came and nothing animates draws and
  // presents nothing: the window keeps showing the last frame, and an idle game costs little.
  void set_skip_unchanged_frames(bool on) { skip_unchanged_ = on; }
  // When on, a picture that LoadTexture or LoadSpriteSheet brings is decoded on a thread of its own,
  // so the window keeps being drawn meanwhile: the command gives no reply at once (its outcome gives
  // its ticket) and take_late_replies gives the reply once the picture is stored. Off, the command
  // decodes and answers at once.
  void set_background_decoding(bool on) { background_decoding_ = on; }

  // Per-frame operations, in the order the frame loop calls them.
  std::vector<GfxEvent> poll_events();
  // Executes one command; returns the events queued meanwhile and the command's reply, or the
  // ticket of a reply that comes later.
  core::CommandOutcome<GfxEvent> handle_command(GfxCommand cmd);
  void update_and_render();
  void present();
  // Whether an open frame batch holds frames back (nothing is composed or presented until its end).
  // A line input that waits lifts that: the program cannot end the batch before the line is entered,
  // and its prompt and what is typed must be seen meanwhile.
  bool frames_held() const { return state_.frame_depth != 0 && !line_input_.active; }
  std::vector<GfxEvent> take_events();
  // The replies of the pictures whose decoding has ended since the last call, each stored (or its
  // failure reported) in the order the commands came, with their tickets.
  std::vector<std::pair<std::uint64_t, GfxEvent>> take_late_replies();
  // Called on the decoding thread each time a picture's decode has ended, so that whoever waits to
  // answer its load can take the reply at once instead of at its next turn.
  void set_late_reply_signal(std::function<void()> signal) { loads_.set_done_signal(std::move(signal)); }
  // Forgets the loads under way: their pictures are not stored and no reply comes (the run that
  // asked for them has ended).
  void drop_late_replies();

  // The command dispatcher: the command's reply, if any.
  std::optional<GfxEvent> execute_command(GfxCommand cmd);
  GfxEvent create_window(std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                         const std::string& title, bool fullscreen);
  // Builds the engine's error reply.
  GfxEvent gfx_error(const std::string& operation, const std::string& message,
                     std::optional<std::string> hint) const;

  // Drawing into targets (ids below 100 are layers, 100 and above image slots).
  void draw_to_layer(std::uint8_t target, const DrawCallback& draw);
  void flush_points();
  void collect_pixel_reads();
  // Draws a run of text into a target; returns its width in pixels, 0 when nothing was drawn.
  std::uint32_t draw_text_run(std::uint8_t target, const std::string& text, std::int32_t x, std::int32_t y,
                              std::uint32_t fg, std::optional<std::uint32_t> bg);
  // Draws an already rendered text image into a target through a temporary texture.
  bool draw_rendered_text(std::uint8_t target, const RenderedText& rendered, std::int32_t x, std::int32_t y);
  // The size of the layer or image a text is drawn on; nothing when there is none.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> text_target_size(std::uint8_t target);
  // Lays a text out word by word and draws its pieces.
  void print_words(std::uint8_t target, const std::string& text, std::int32_t x, std::int32_t y,
                   const TextWindow& window, std::int32_t left_offset, std::uint32_t fg,
                   std::optional<std::uint32_t> bg);
  // Carries out one typewriter step.
  void step_typewriter();
  void build_frame();

  // State, for the frame loop, other engine modules and tests.
  Renderer& renderer() { return *renderer_; }
  LayerManager& layers() { return layers_; }
  TextureStore& texture_store() { return textures_; }
  TextRenderer& text() { return *text_; }
  EngineState& state() { return state_; }
  const EngineState& state() const { return state_; }
  const Palette& palette() const { return palette_; }
  LineInputState& line_input() { return line_input_; }
  const std::string& font_name() const { return font_name_; }
  float font_size() const { return font_size_; }
  VirtualGamepad& virtual_gamepad() { return virtual_gamepad_; }
  PhysicalGamepad& physical_gamepad() { return physical_gamepad_; }

  // The engine's own modal dialogs (they pump the window themselves until the user decides).
  // The exit prompt: true to quit the game. `typed_ahead`: keys pressed after the Escape that opened it
  // and read by nobody yet, oldest first; the prompt answers from them first and takes off the front
  // those it has read.
  bool run_exit_dialog(std::deque<std::string>* typed_ahead = nullptr);
  // The login dialog: the user name and password typed, or nothing when cancelled.
  std::optional<std::pair<std::string, std::string>> run_login_dialog();
  // How the dialogs wait between their turns (tests make it return at once).
  void set_sleeper(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  void handle_window_events();
  // A key's release: its KeyUp when its press was reported. The dialogs pass on releases, too, so
  // a key held when a dialog opened does not stay down.
  void release_window_key(const RawWindowEvent& ev);
  // The key changes of the gamepads, and the physical pads' axes, as events.
  void take_virtual_gamepad_keys();
  void poll_physical_gamepad();
  // Layer 255: the on-screen gamepad's overlay and button pictures, drawn when they changed.
  void draw_gamepad_layer();
  bool exit_dialog_fallback();
  // One turn of a modal dialog: draws it into `target`, shows that over black and waits a turn;
  // false when the drawing failed.
  bool show_dialog_turn(TextureId target, const DrawCallback& draw);
  void tick_shader_frames();
  // Something on screen changes with time alone, every frame: transitions, layer animations, typed
  // text, shaders (they see the time). The line-input cursor marks the frame changed when it blinks.
  bool animating() const;
  std::uint8_t resolve(const Layer& layer) const { return layer.value_or(layers_.current_layer); }
  Rgba colour(std::int32_t index) const { return palette_colour(palette_, index); }
  void ensure(std::uint8_t layer) {
    layers_.ensure_layer(layer, state_.screen_width, state_.screen_height, *renderer_);
  }
  void switch_off_sprites_on_layer(std::uint8_t layer);
  void bake_tilemap(std::uint8_t layer);

  // The stages of build_frame (frame_renderer.cpp).
  struct SpriteDrawItem;
  struct LayerDrawItem;
  void upload_sprite_textures();
  std::vector<SpriteDrawItem> sprite_items();
  std::vector<LayerDrawItem> layer_items() const;
  std::optional<RenderedText> line_input_image();
  void draw_layer_texture(const LayerDrawItem& layer);
  void draw_layer_tilemap(const LayerTilemap& map, const LayerDrawItem& layer);
  void draw_tiles_one_by_one(const LayerTilemap& map, const LayerDrawItem& layer, TextureId tileset,
                             const SpriteSheet& sheet, std::uint32_t clock);
  void draw_sprite(const SpriteDrawItem& sprite);
  void draw_line_input(const RenderedText& image);

  // One handler for every command of ZV_GFX_COMMANDS, chosen by execute_command: the command's
  // reply, if any. A command without a handler stops the build at linking.
  // clang-format off
#define ZV_GFX_COMMAND_HANDLER(name, arm) std::optional<GfxEvent> exec(GfxCommand::name& c);
  ZV_GFX_COMMANDS(ZV_GFX_COMMAND_HANDLER)
#undef ZV_GFX_COMMAND_HANDLER
  // clang-format on
  std::optional<GfxEvent> load_texture(std::string name, std::optional<std::string> data,
                                       std::shared_ptr<LocalPicture> local, std::optional<std::string> hash, std::optional<std::uint32_t> fw,
                                       std::optional<std::uint32_t> fh, bool sheet);
  void print_pieces(bool words, std::uint8_t target, const std::string& text, std::int32_t x, std::int32_t y,
                    const TextWindow& window, std::int32_t left_offset, std::uint32_t fg,
                    std::optional<std::uint32_t> bg);
  std::optional<GfxEvent> exec_shader(std::uint16_t id, bool sprite, std::optional<std::string> shader,
                                      const ShaderParams& params,
                                      const std::map<std::string, std::string>& image_params);

  // Declaration order is release order: the renderer (and its window) goes first.
  std::unique_ptr<Renderer> renderer_;
  LayerManager layers_;
  TextureStore textures_;
  EngineState state_;
  std::unique_ptr<TextRenderer> text_;
  // The names of the shaders the game defined (each keeps two pipelines in the renderer).
  std::set<std::string> game_shaders_;
  Typewriter typewriter_;
  std::string font_name_ = kDefaultFont;
  LineInputState line_input_;
  std::vector<GfxEvent> events_;
  Palette palette_;
  float font_size_ = 8.0f;
  NowFn now_;
  ErrorClassifier classify_;
  bool skip_unchanged_ = false;
  bool changed_ = true;       // something may differ from the last frame presented
  bool changed_before_frame_ = true;  // changed_ as the outermost open frame began
  bool frame_built_ = false;  // this turn composed a frame for present()
  bool was_animating_ = false;
  VirtualGamepad virtual_gamepad_;
  PhysicalGamepad physical_gamepad_;
  // What layer 255 was last drawn from: its texture, the overlay's revision, the button pictures.
  struct GamepadLayerKey {
    TextureId target = 0;
    std::uint64_t revision = 0;
    std::vector<std::pair<TextureId, GamepadButtonImage>> images;
    friend bool operator==(const GamepadLayerKey&, const GamepadLayerKey&) = default;
  };
  std::optional<GamepadLayerKey> gamepad_layer_drawn_;
  bool gamepad_layer_fresh_ = false;  // layer 255 was redrawn: the next frame shows it
  std::function<void(std::chrono::milliseconds)> sleep_;
  // Pictures being decoded off the window's thread, by ticket, and what their commands asked for.
  struct PendingLoad {
    std::string name;
    std::optional<std::uint32_t> frame_width, frame_height;
    bool sheet = false;
  };
  // Stores a decoded picture (its room checked again) and gives the load's reply.
  GfxEvent store_load(PendingLoad load, Result<DecodedImage> decoded);
  bool background_decoding_ = false;
  std::optional<std::uint64_t> later_;
  // Declared last: destroyed first, it lets go of a decode under way without waiting for it.
  util::LateJobs<PendingLoad, Result<DecodedImage>> loads_;
};

}  // namespace zv::gfx
