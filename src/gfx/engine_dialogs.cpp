// The exit prompt and the login dialog: drawn by the engine into a full-screen target and shown
// over black, each with its own small event loop while the frame loop waits.
#include "gfx/engine_dialogs.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gfx/engine.h"
#include "gfx/text_renderer.h"
#include "util/quit_signal.h"

namespace zv::gfx {

namespace pictures {
// The encoded picture is linked in from elsewhere. The array's length is unknown here, so its size
// travels as a second symbol; run_exit_dialog decodes it anew each time the prompt opens.
extern const unsigned char exit_prompt_png[];
extern const std::size_t exit_prompt_png_size;
}  // namespace pictures

namespace {

// ⌊v⌋ of the dialogs' arithmetic: f32 truncated toward zero, saturating, NaN 0.
std::int32_t dlg_trunc(float v) {
  // The guards come before the cast because converting a NaN or an out-of-range float to an
  // integer is undefined in C++. As a float, 2147483647 rounds up to 2147483648, so `>=` catches
  // the first value that no longer fits.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
// Shifts bind tighter than `|`, so this packs to 0xFFBEB4B4: 180 in the two low bytes, 190 in the
// third and 255 in the highest.
constexpr std::uint32_t kLabelGrey = 180u | 180u << 8 | 190u << 16 | 255u << 24;
// The pause at the end of a turn, which holds a dialog to about sixty turns a second instead of
// spinning on the event queue.
constexpr auto kDialogTurn = std::chrono::milliseconds(16);
constexpr auto kCaretBlink = std::chrono::milliseconds(500);

// Overwrites a string that held a secret before it is released.
void wipe(std::string& s) {
  // The writes go through a volatile pointer so that the compiler may not drop them as stores to
  // memory nobody reads again. The zeroing must precede clear(), after which size() would be 0 and
  // the loop would do nothing.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// A text image (or a 1 x 1 transparent one for an empty text) as a texture that frees itself.
class DialogTexture {
 public:
  // A null `r_` is the mark of an empty texture, whatever `id_` holds; a failed creation is
  // returned this way and callers test it with operator bool.
  DialogTexture() = default;
  DialogTexture(Renderer& r, TextureId id, std::uint32_t w, std::uint32_t h) : r_(&r), id_(id), w_(w), h_(h) {}
  // The member initialisers have set `r_` to null before the body runs, so the release inside the
  // assignment finds nothing to free.
  DialogTexture(DialogTexture&& o) noexcept { *this = std::move(o); }
  DialogTexture& operator=(DialogTexture&& o) noexcept {
    // The texture held so far is freed before the new one is taken over. Taking `r_` out of the
    // source leaves it empty, so its destructor does not free the same id a second time.
    release();
    r_ = std::exchange(o.r_, nullptr);
    id_ = o.id_;
    w_ = o.w_;
    h_ = o.h_;
    return *this;
  }
  ~DialogTexture() { release(); }
  explicit operator bool() const { return r_ != nullptr; }
  TextureId id() const { return id_; }
  std::int32_t width() const { return static_cast<std::int32_t>(w_); }
  std::int32_t height() const { return static_cast<std::int32_t>(h_); }

 private:
  void release() {
    if (r_) r_->free_texture(id_);
    r_ = nullptr;
  }
  Renderer* r_ = nullptr;
  TextureId id_ = 0;
  std::uint32_t w_ = 0, h_ = 0;
};

DialogTexture make_texture(Renderer& r, const RenderedText& img) {
  auto made = r.create_texture(img.width, img.height, img.rgba);
  if (!made) return {};
  return DialogTexture(r, made.value(), img.width, img.height);
}

// An empty result normally means failure. With `empty_as_pixel` a text that renders to nothing
// becomes one transparent pixel instead, so that an empty login field can be told from a texture
// that could not be made.
DialogTexture text_texture(Renderer& r, FontFace& font, const std::string& text, float size, std::uint32_t colour,
                           bool empty_as_pixel) {
  RenderedText img = render_text_line(font, text, size, colour);
  if (img.width == 0 || img.height == 0) {
    if (!empty_as_pixel) return {};
    img.width = img.height = 1;
    img.rgba.assign(4, 0);
  }
  return make_texture(r, img);
}

void fill(DrawRecorder& d, const DialogRect& r, std::uint8_t cr, std::uint8_t cg, std::uint8_t cb) {
  d.set_color(cr, cg, cb, 255);
  d.fill_rect(r.x, r.y, r.width, r.height);
}

void outline(DrawRecorder& d, const DialogRect& r, std::uint8_t cr, std::uint8_t cg, std::uint8_t cb) {
  d.set_color(cr, cg, cb, 255);
  // The outline takes unsigned sizes, so a negative width or height from a cramped layout is held
  // to 0; -1 would otherwise turn into 4294967295.
  d.rect(r.x, r.y, static_cast<std::uint32_t>(std::max(r.width, 0)), static_cast<std::uint32_t>(std::max(r.height, 0)));
}

void at_own_size(DrawRecorder& d, const DialogTexture& t, std::int32_t x, std::int32_t y) {
  d.draw_texture(t.id(), std::nullopt, x, y, t.width(), t.height());
}

void centred(DrawRecorder& d, const DialogTexture& t, const DialogRect& r) {
  // Half of the spare room goes on each side: a label 20 wide in a button 120 wide starts 50 in. A
  // label larger than its rectangle gets a negative offset and sticks out evenly on both sides.
  at_own_size(d, t, r.x + (r.width - t.width()) / 2, r.y + (r.height - t.height()) / 2);
}

// The dialog's panel on black: the turn's drawing starts with it.
void panel(DrawRecorder& d, const DialogRect& dialog) {
  d.set_color(0, 0, 0, 255);
  d.clear();
  fill(d, dialog, 40, 40, 50);
  outline(d, dialog, 100, 100, 120);
}

// A dialog's two buttons with their words: the one that goes ahead (Yes, Login) lit green, the one
// that holds back (No, Cancel) lit red, an unlit one grey. `lit` is 0 or 1; any other value lights
// neither.
void buttons(DrawRecorder& d, const DialogRect& ahead, const DialogTexture& ahead_label,
             const DialogRect& back, const DialogTexture& back_label, int lit) {
  // Blue is fixed at 60 for a lit button, so the two parameters alone choose the hue: 60, 120
  // gives green and 120, 60 gives red.
  const auto button = [&d](const DialogRect& r, const DialogTexture& label, bool on, std::uint8_t red,
                           std::uint8_t green) {
    if (on) {
      fill(d, r, red, green, 60);
    } else {
      fill(d, r, 60, 60, 70);
    }
    centred(d, label, r);
  };
  button(ahead, ahead_label, lit == 0, 60, 120);
  button(back, back_label, lit == 1, 120, 60);
}

}  // namespace

float dialog_scale(std::uint32_t screen_width, std::uint32_t screen_height) {
  // The shorter side decides, with 400 pixels as scale 1: 640 x 480 gives 1.2, 800 x 600 gives
  // 1.5, and larger screens stay at 1.5. A side under 200 stays at 0.5.
  const float s = static_cast<float>(std::min(screen_width, screen_height)) / 400.0f;
  return std::clamp(s, 0.5f, 1.5f);
}

ExitDialogLayout exit_dialog_layout(std::uint32_t W, std::uint32_t H, std::uint32_t title_width) {
  const float s = dialog_scale(W, H);
  ExitDialogLayout L;
  const std::int32_t pad = dlg_trunc(20 * s), picture = dlg_trunc(120 * s), column = dlg_trunc(180 * s);
  const std::int32_t gap = dlg_trunc(15 * s);
  L.pad = pad;
  L.bw = dlg_trunc(80 * s);
  L.bh = dlg_trunc(32 * s);
  // Three pads: left of the picture, between picture and text column, and right of the column. At
  // 800 x 600 (scale 1.5) that is 180 + 90 + 270 = 540 wide and 180 + 60 = 240 high.
  const std::int32_t w0 = picture + 3 * pad + column, h0 = picture + 2 * pad;
  const std::int32_t max_w = dlg_trunc(0.8f * static_cast<float>(W));
  std::int32_t dw = w0, h1 = h0;
  if (w0 > max_w) {
    dw = max_w;
    // A dialog cut to 80% of the screen's width loses height in proportion. At 320 x 480 the scale
    // is 0.8, so 288 x 128 is cut to 256 wide and 113 high.
    h1 = dlg_trunc(static_cast<float>(h0) * (static_cast<float>(dw) / static_cast<float>(w0)));
  }
  const std::int32_t dh = std::min(h1, dlg_trunc(0.6f * static_cast<float>(H)));
  const auto sw = static_cast<std::int32_t>(W), sh = static_cast<std::int32_t>(H);
  L.dialog = {(sw - dw) / 2, (sh - dh) / 2, dw, dh};
  // The picture stays square and gives way when the dialog was made lower: in the 320 x 480 case
  // it goes from 96 to 113 - 32 = 81, and the text column is measured from that smaller size.
  const std::int32_t ps = std::min(picture, dh - 2 * pad);
  L.picture = {L.dialog.x + pad, L.dialog.y + (dh - ps) / 2, ps, ps};
  const std::int32_t cx = L.dialog.x + 2 * pad + ps, cw = dw - 3 * pad - ps;
  const float tw = static_cast<float>(title_width);
  // The width used for centring is the title's own, or about the column's when the title is wider,
  // which then starts at the column's left edge. The test for 0 keeps the division from being
  // reached with an empty title.
  const std::int32_t tv = tw > 0.0f ? dlg_trunc(std::min(static_cast<float>(cw) / tw, 1.0f) * tw) : 0;
  L.title_x = cx + (cw - tv) / 2;
  L.title_y = L.dialog.y + pad;
  const std::int32_t by = L.dialog.y + dh - pad - L.bh;
  // The pair is centred as one block, at 800 x 600 with (270 - 240 - 22) / 2 = 4 pixels before
  // Yes. When the buttons need more than the column has, the spare room counts as 0 and Yes starts
  // at the column's edge.
  L.yes = {cx + std::max(cw - 2 * L.bw - gap, 0) / 2, by, L.bw, L.bh};
  L.no = {L.yes.x + L.bw + gap, by, L.bw, L.bh};
  return L;
}

ExitKey exit_dialog_key(std::string_view key, int selection) {
  // A letter key is named by the text it types: "y" without Shift or Caps Lock, "Y" with.
  if (key == "Y" || key == "y") return ExitKey::Yes;
  if (key == "N" || key == "n" || key == "Escape") return ExitKey::No;
  if (key == "Tab" || key == "Left" || key == "Right") return ExitKey::Toggle;
  // The confirming keys take the lit button, where 0 is Yes and 1 is No. This function changes
  // nothing itself; the caller flips its selection on Toggle.
  if (key == "Space" || key == "Enter" || key == "Return") return selection == 0 ? ExitKey::Yes : ExitKey::No;
  return ExitKey::Nothing;
}

std::optional<bool> exit_dialog_click(const ExitDialogLayout& L, std::int32_t x, std::int32_t y) {
  if (L.yes.contains(x, y)) return true;
  if (L.no.contains(x, y)) return false;
  // No value means the click hit neither button, and the prompt stays open.
  return std::nullopt;
}

std::optional<int> exit_dialog_hover(const ExitDialogLayout& L, std::int32_t x, std::int32_t y) {
  // The numbers are those of the prompt's `selection` and of `lit` in buttons(), so the result can
  // be stored and drawn directly.
  if (L.yes.contains(x, y)) return 0;
  if (L.no.contains(x, y)) return 1;
  return std::nullopt;
}

namespace {
// Shared by the measuring in login_dialog_words and the drawing in run_login_dialog; if the two
// sizes differed, labels and buttons would be laid out for words of another width.
float login_text_size(float s) { return std::max(14 * s, 8.0f); }
}  // namespace

LoginDialogWords login_dialog_words(FontFace& font, std::uint32_t W, std::uint32_t H) {
  // The words are rendered only to learn their width and the images are dropped, so the colour has
  // no bearing. The wider of each pair is kept, which gives both labels one column and both
  // buttons one size.
  const float size = login_text_size(dialog_scale(W, H));
  auto width = [&](const char* text) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(render_text_line(font, text, size, kWhite).width, INT32_MAX));
  };
  return {std::max(width("Username:"), width("Password:")), std::max(width("Login"), width("Cancel"))};
}

LoginDialogLayout login_dialog_layout(std::uint32_t W, std::uint32_t H, LoginDialogWords words) {
  const float s = dialog_scale(W, H);
  LoginDialogLayout L;
  L.pad = dlg_trunc(20 * s);
  L.field_width = dlg_trunc(200 * s);
  L.row_height = dlg_trunc(28 * s);
  L.label_width = std::max(dlg_trunc(80 * s), words.label);
  L.bh = dlg_trunc(32 * s);
  L.gap = dlg_trunc(12 * s);
  L.button_gap = dlg_trunc(15 * s);
  L.inset = dlg_trunc(4 * s);
  // A button grows with its word plus an inset on either side: at scale 1.5 it is 120 wide until
  // the wider word passes 108.
  L.bw = std::max(dlg_trunc(80 * s), words.button + 2 * L.inset);
  L.label_height = dlg_trunc(14 * s);
  const std::int32_t dw =
      std::min(L.label_width + L.field_width + 3 * L.pad, dlg_trunc(0.85f * static_cast<float>(W)));
  // A dialog held to the screen narrows its fields rather than let them run past its edge.
  L.field_width = std::max(0, std::min(L.field_width, dw - L.label_width - 3 * L.pad));
  // Three rows are the title and the two fields; four gaps are one after the title, one between
  // the fields and two above the buttons. At 800 x 600 this gives 48 + 60 + 126 + 72 = 306, under
  // the limit of 420.
  const std::int32_t dh =
      std::min(L.bh + 2 * L.pad + 3 * L.row_height + 4 * L.gap, dlg_trunc(0.7f * static_cast<float>(H)));
  const auto sw = static_cast<std::int32_t>(W), sh = static_cast<std::int32_t>(H);
  L.dialog = {(sw - dw) / 2, (sh - dh) / 2, dw, dh};
  L.title_centre_x = L.dialog.x + dw / 2;
  L.title_y = L.dialog.y + L.pad;
  L.row1_y = L.dialog.y + L.pad + L.row_height + L.gap;
  L.row2_y = L.row1_y + L.row_height + L.gap;
  // At 800 x 600 the dialog's top is 147, the rows are at 237 and 297, and the buttons at 297 + 42
  // + 36 = 375. They end at 423, one pad above the dialog's lower edge at 453.
  L.button_y = L.row2_y + L.row_height + 2 * L.gap;
  L.label_x = L.dialog.x + L.pad;
  const std::int32_t fx = L.dialog.x + 2 * L.pad + L.label_width;
  L.user_field = {fx, L.row1_y, L.field_width, L.row_height};
  L.password_field = {fx, L.row2_y, L.field_width, L.row_height};
  L.login = {L.dialog.x + (dw - 2 * L.bw - L.button_gap) / 2, L.button_y, L.bw, L.bh};
  L.cancel = {L.login.x + L.bw + L.button_gap, L.button_y, L.bw, L.bh};
  return L;
}

LoginKey login_dialog_key(std::string_view key) {
  if (key == "Enter" || key == "Return" || key == "KpEnter") return LoginKey::Submit;
  if (key == "Escape") return LoginKey::Cancel;
  if (key == "Tab") return LoginKey::ToggleFocus;
  if (key == "Backspace") return LoginKey::Backspace;
  // Letters, digits and the space bar end here on purpose: their characters arrive as text events
  // and would be entered twice if the key press counted too.
  return LoginKey::Nothing;
}

std::optional<std::string> login_dialog_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Read as unsigned, since a plain char may be signed and the bytes of a multi-byte character
    // would then be negative and fall under the test for control codes. One control character
    // refuses the whole piece of text.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) return std::nullopt;
    // U+0080 .. U+009F are encoded as C2 80 .. C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      // The second byte decides: C2 85 is a control character and is refused, while C2 A3, the
      // pound sign, passes.
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return std::nullopt;
    }
  }
  return std::string(text);
}

LoginClick login_dialog_click(const LoginDialogLayout& L, std::int32_t x, std::int32_t y) {
  if (L.user_field.contains(x, y)) return LoginClick::FocusUser;
  if (L.password_field.contains(x, y)) return LoginClick::FocusPassword;
  if (L.login.contains(x, y)) return LoginClick::Submit;
  if (L.cancel.contains(x, y)) return LoginClick::Cancel;
  return LoginClick::Nothing;
}

int login_dialog_hover(const LoginDialogLayout& L, std::int32_t x, std::int32_t y) {
  if (L.login.contains(x, y)) return 0;
  if (L.cancel.contains(x, y)) return 1;
  // Unlike the exit prompt's hover, leaving the buttons is itself a value: -1 makes buttons()
  // light neither.
  return -1;
}

// ---- One turn of a dialog ----

bool GfxEngine::show_dialog_turn(TextureId target, const DrawCallback& draw) {
  Renderer& R = *renderer_;
  // The dialog is drawn whole into its target before the window is touched, so a failure leaves
  // the window as it was. The caller must end its loop on false, for nothing was shown and no
  // pause was made.
  if (!R.draw_to_texture(target, draw)) return false;
  R.clear(0, 0, 0, 255);
  (void)R.draw_texture(target, SourceRect::whole(),
                       DestRect{0, 0, state_.screen_width, state_.screen_height});
  R.render();
  // A sleep function that has been set takes the place of the real pause.
  if (sleep_) {
    sleep_(kDialogTurn);
  } else {
    std::this_thread::sleep_for(kDialogTurn);
  }
  return true;
}

// ---- The exit prompt ----

bool GfxEngine::exit_dialog_fallback() {
  return renderer_->confirm_dialog("Ready to go?", "Are you sure you want to exit?");
}

bool GfxEngine::run_exit_dialog(std::deque<std::string>* typed_ahead) {
  Renderer& R = *renderer_;
  const std::uint32_t W = state_.screen_width, H = state_.screen_height;
  // Without a window or a screen size there is nothing to draw on. This and each later failure to
  // prepare the prompt hands the question to the renderer's own confirm dialog, so the player is
  // still asked.
  if (W == 0 || H == 0 || !R.has_window()) return exit_dialog_fallback();
  const float s = dialog_scale(W, H);

  DialogTexture picture;
  {
    auto decoded = decode_image(pictures::exit_prompt_png, pictures::exit_prompt_png_size);
    if (!decoded) return exit_dialog_fallback();
    RenderedText img{decoded.value().width, decoded.value().height, std::move(decoded.value().pixels)};
    picture = make_texture(R, img);
    if (!picture) return exit_dialog_fallback();
  }
  FontFace* font = text_->default_font();
  if (!font) return exit_dialog_fallback();
  DialogTexture title = text_texture(R, *font, "Ready to go?", std::max(16 * s, 8.0f), kWhite, false);
  if (!title) return exit_dialog_fallback();
  const float button_text = std::max(14 * s, 8.0f);
  DialogTexture yes = text_texture(R, *font, "Yes", button_text, kWhite, false);
  DialogTexture no = text_texture(R, *font, "No", button_text, kWhite, false);
  if (!yes || !no) return exit_dialog_fallback();
  auto made_target = R.create_render_target(W, H);
  if (!made_target) return exit_dialog_fallback();
  // Wrapped at once so that the render target, like the other textures, is freed on whichever path
  // leaves the function.
  DialogTexture target(R, made_target.value(), W, H);
  const ExitDialogLayout L = exit_dialog_layout(W, H, static_cast<std::uint32_t>(title.width()));

  // No is lit at first, so an Enter or Space pressed without looking does not end the game.
  int selection = 1;
  std::optional<bool> answer;
  const auto press = [&](std::string_view key) {
    switch (exit_dialog_key(key, selection)) {
      case ExitKey::Yes: answer = true; break;
      case ExitKey::No: answer = false; break;
      case ExitKey::Toggle: selection = 1 - selection; break;
      case ExitKey::Nothing: break;
    }
  };
  // Keys pressed after the Escape, before the prompt could read them, come first: a `y` typed right
  // behind the Escape answers it.
  while (typed_ahead && !typed_ahead->empty() && !answer) {
    // The key is handled before it is removed, because press() only views the string in the queue.
    // The loop stops at the key that answers, and keys behind it stay in the queue for the caller.
    press(typed_ahead->front());
    typed_ahead->pop_front();
  }
  while (!answer) {
    if (util::quit_signalled()) {  // SIGINT or SIGTERM: as closing the window
      answer = true;
      break;
    }
    for (const RawWindowEvent& ev : R.poll_events()) {
      switch (ev.kind) {
        case RawWindowEvent::Kind::Closed:
          answer = true;
          break;
        case RawWindowEvent::Kind::KeyDown:
          press(ev.key);
          break;
        case RawWindowEvent::Kind::KeyUp:
          // Releases are handed on although presses stay with the prompt: a key held down when the
          // prompt opened may come up while it is showing.
          release_window_key(ev);
          break;
        case RawWindowEvent::Kind::MouseMove:
          // Off the buttons the selection is kept, so moving the mouse across the panel does not
          // undo a choice made with the keys.
          if (auto h = exit_dialog_hover(L, ev.x, ev.y)) selection = *h;
          break;
        case RawWindowEvent::Kind::MouseDown:
          if (ev.button == 0) answer = exit_dialog_click(L, ev.x, ev.y);
          break;
        default:
          break;
      }
      // The first answer stands and the rest of the batch is dropped; otherwise a click beside the
      // buttons later in the batch would set the answer back to none.
      if (answer) break;
    }
    if (answer) break;

    const bool shown = show_dialog_turn(target.id(), [&](DrawRecorder& d) {
      panel(d, L.dialog);
      d.draw_texture(picture.id(), std::nullopt, L.picture.x, L.picture.y, L.picture.width, L.picture.height);
      at_own_size(d, title, L.title_x, L.title_y);
      buttons(d, L.yes, yes, L.no, no, selection);
    });
    if (!shown) {
      // A prompt that cannot be drawn counts as No, so the game goes on rather than waiting for an
      // answer to something unseen.
      answer = false;
      break;
    }
  }
  // The game's frame is drawn again once the prompt is gone.
  changed_ = true;
  return *answer;
}

// ---- The login dialog ----

std::optional<std::pair<std::string, std::string>> GfxEngine::run_login_dialog() {
  Renderer& R = *renderer_;
  const std::uint32_t W = state_.screen_width, H = state_.screen_height;
  // There is no fallback dialog here: failing to prepare the login gives the same empty result as
  // cancelling it.
  if (W == 0 || H == 0 || !R.has_window()) return std::nullopt;
  const float s = dialog_scale(W, H);
  FontFace* font = text_->default_font();
  if (!font) return std::nullopt;
  const float text_size = login_text_size(s);
  DialogTexture title = text_texture(R, *font, "Login", std::max(18 * s, 10.0f), kWhite, false);
  if (!title) return std::nullopt;
  DialogTexture user_label = text_texture(R, *font, "Username:", text_size, kLabelGrey, false);
  DialogTexture password_label = text_texture(R, *font, "Password:", text_size, kLabelGrey, false);
  DialogTexture login_label = text_texture(R, *font, "Login", text_size, kWhite, false);
  DialogTexture cancel_label = text_texture(R, *font, "Cancel", text_size, kWhite, false);
  if (!user_label || !password_label || !login_label || !cancel_label) return std::nullopt;
  auto made_target = R.create_render_target(W, H);
  if (!made_target) return std::nullopt;
  DialogTexture target(R, made_target.value(), W, H);
  const LoginDialogLayout L = login_dialog_layout(W, H, login_dialog_words(*font, W, H));

  std::string user_name, password;
  int focus = 0, hover = -1;
  bool caret_visible = true;
  SteadyTime blink = now_();
  // From here on the function leaves only through `end`, with no early return, so that
  // disable_text_input() after the loop is sure to run.
  R.enable_text_input();

  enum class End { Open, Submitted, Cancelled };
  End end = End::Open;
  while (end == End::Open) {
    if (util::quit_signalled()) {  // SIGINT or SIGTERM: as closing the window
      end = End::Cancelled;
      break;
    }
    // The caret flips at most once a turn and the count restarts from now: after a stall of 1200
    // ms it flips once, not twice.
    if (const SteadyTime t = now_(); t - blink >= kCaretBlink) {
      caret_visible = !caret_visible;
      blink = t;
    }
    std::vector<RawWindowEvent> events = R.poll_events();
    for (RawWindowEvent& ev : events) {
      // Chosen anew for each event, so text that follows a Tab or a click in the same batch goes
      // into the newly focused field.
      std::string& field = focus == 0 ? user_name : password;
      switch (ev.kind) {
        case RawWindowEvent::Kind::Closed:
          end = End::Cancelled;
          break;
        case RawWindowEvent::Kind::KeyDown:
          switch (login_dialog_key(ev.key)) {
            case LoginKey::Submit:
              // An empty user name leaves the dialog open without a message; an empty password is
              // accepted.
              if (!user_name.empty()) end = End::Submitted;
              break;
            case LoginKey::Cancel: end = End::Cancelled; break;
            case LoginKey::ToggleFocus: focus = 1 - focus; break;
            case LoginKey::Backspace:
              if (!field.empty()) {
                // Steps back over UTF-8 continuation bytes (10xxxxxx) to remove a whole character:
                // for C3 A9 the cut moves from A9 to C3 and both bytes go. Erasing one byte would
                // leave a broken sequence in the field.
                std::size_t cut = field.size() - 1;
                while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
                field.erase(cut);
              }
              break;
            case LoginKey::Nothing: break;
          }
          break;
        case RawWindowEvent::Kind::KeyUp:
          release_window_key(ev);
          break;
        case RawWindowEvent::Kind::Text:
          if (auto typed = login_dialog_text(ev.text)) {
            field += *typed;
            wipe(*typed);
          }
          break;
        case RawWindowEvent::Kind::MouseMove:
          hover = login_dialog_hover(L, ev.x, ev.y);
          break;
        case RawWindowEvent::Kind::MouseDown:
          if (ev.button != 0) break;
          switch (login_dialog_click(L, ev.x, ev.y)) {
            case LoginClick::FocusUser: focus = 0; break;
            case LoginClick::FocusPassword: focus = 1; break;
            case LoginClick::Submit:
              if (!user_name.empty()) end = End::Submitted;
              break;
            case LoginClick::Cancel: end = End::Cancelled; break;
            case LoginClick::Nothing: break;
          }
          break;
        default:
          break;
      }
      if (end != End::Open) break;
    }
    // Comes before the check of `end` and runs over the whole batch, so typed text is overwritten
    // also in the events that an early end left unread.
    for (RawWindowEvent& ev : events) wipe(ev.text);
    if (end != End::Open) break;

    // The caret is an underscore added to a copy, so it is part of the picture and never of the
    // name itself.
    std::string user_text = user_name;
    if (caret_visible && focus == 0) user_text += "_";
    // Only the password's size goes into the drawing, as one star per byte; its characters do not
    // reach the text renderer.
    std::string password_text(password.size(), '*');
    if (caret_visible && focus == 1) password_text += "_";
    // Both field textures are made again each turn and free themselves at its end. Passing true
    // matters when a field is empty and the caret is in its dark half; without it that would look
    // like a failure and cancel the login.
    DialogTexture user_tex = text_texture(R, *font, user_text, text_size, kWhite, true);
    wipe(user_text);
    DialogTexture password_tex = text_texture(R, *font, password_text, text_size, kWhite, true);
    if (!user_tex || !password_tex) {
      end = End::Cancelled;
      break;
    }
    const bool shown = show_dialog_turn(target.id(), [&](DrawRecorder& d) {
      panel(d, L.dialog);
      at_own_size(d, title, L.title_centre_x - title.width() / 2, L.title_y);
      const auto row = [&](const DialogTexture& label, const DialogRect& field_rect, const DialogTexture& text,
                           bool focused) {
        at_own_size(d, label, L.label_x, field_rect.y + (L.row_height - L.label_height) / 2);
        fill(d, field_rect, 30, 30, 40);
        if (focused) {
          outline(d, field_rect, 100, 140, 200);
        } else {
          outline(d, field_rect, 80, 80, 100);
        }
        // Skips the single transparent pixel that stands for an empty text.
        if (text.width() >= 2)
          at_own_size(d, text, field_rect.x + L.inset, field_rect.y + (L.row_height - text.height()) / 2);
      };
      row(user_label, L.user_field, user_tex, focus == 0);
      row(password_label, L.password_field, password_tex, focus == 1);
      buttons(d, L.login, login_label, L.cancel, cancel_label, hover);
    });
    if (!shown) {
      end = End::Cancelled;
      break;
    }
  }
  R.disable_text_input();
  changed_ = true;
  std::optional<std::pair<std::string, std::string>> result;
  // The strings are copied into the result before the wipes below; the other way round the caller
  // would receive two empty strings.
  if (end == End::Submitted) result.emplace(user_name, password);
  wipe(user_name);
  wipe(password);
  return result;
}

}  // namespace zv::gfx
