// The geometry and the input rules of the engine's two modal dialogs, the exit prompt and the
// login dialog. GfxEngine::run_exit_dialog and GfxEngine::run_login_dialog drive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::gfx {

class FontFace;

struct DialogRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool contains(std::int32_t px, std::int32_t py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  friend bool operator==(const DialogRect&, const DialogRect&) = default;
};

// min(W, H) / 400, kept within 0.5 .. 1.5.
float dialog_scale(std::uint32_t screen_width, std::uint32_t screen_height);

struct ExitDialogLayout {
  std::int32_t pad = 0, bw = 0, bh = 0;
  DialogRect dialog;
  DialogRect picture;
  std::int32_t title_x = 0, title_y = 0;
  DialogRect yes, no;
};
ExitDialogLayout exit_dialog_layout(std::uint32_t screen_width, std::uint32_t screen_height,
                                    std::uint32_t title_width);

enum class ExitKey { Nothing, Yes, No, Toggle };
// What a pressed key does in the exit prompt; `selection` is 0 for Yes, 1 for No.
ExitKey exit_dialog_key(std::string_view key, int selection);
// true on Yes, false on No, nothing elsewhere.
std::optional<bool> exit_dialog_click(const ExitDialogLayout& layout, std::int32_t x, std::int32_t y);
// The selection the pointer points at (0 Yes, 1 No), nothing elsewhere.
std::optional<int> exit_dialog_hover(const ExitDialogLayout& layout, std::int32_t x, std::int32_t y);

// The widths of the login dialog's words as drawn: the wider of "Username:" and "Password:", and the
// wider of "Login" and "Cancel".
struct LoginDialogWords {
  std::int32_t label = 0, button = 0;
};
// Measured in the dialog's font at its text size for a W x H screen.
LoginDialogWords login_dialog_words(FontFace& font, std::uint32_t screen_width, std::uint32_t screen_height);

struct LoginDialogLayout {
  // label_width: the label column, at least 80 s and as wide as the wider label; bw: the buttons,
  // at least 80 s and wide enough for their words with an inset each side.
  std::int32_t pad = 0, field_width = 0, row_height = 0, label_width = 0, bw = 0, bh = 0, gap = 0,
               button_gap = 0, inset = 0, label_height = 0;
  DialogRect dialog;
  std::int32_t title_centre_x = 0, title_y = 0;
  std::int32_t row1_y = 0, row2_y = 0, button_y = 0;
  std::int32_t label_x = 0;
  DialogRect user_field, password_field;
  DialogRect login, cancel;
};
// The labels never run into their fields: the dialog grows to hold them (up to 85 % of the screen's
// width, where the fields give way).
LoginDialogLayout login_dialog_layout(std::uint32_t screen_width, std::uint32_t screen_height,
                                      LoginDialogWords words = {});

enum class LoginKey { Nothing, Submit, Cancel, ToggleFocus, Backspace };
LoginKey login_dialog_key(std::string_view key);
// The typed text to append: nothing for an empty text or one holding a control character (Enter's
// carriage return arrives as text, too).
std::optional<std::string> login_dialog_text(std::string_view text);
enum class LoginClick { Nothing, FocusUser, FocusPassword, Submit, Cancel };
LoginClick login_dialog_click(const LoginDialogLayout& layout, std::int32_t x, std::int32_t y);
// 0 over Login, 1 over Cancel, -1 elsewhere.
int login_dialog_hover(const LoginDialogLayout& layout, std::int32_t x, std::int32_t y);

}  // namespace zv::gfx
