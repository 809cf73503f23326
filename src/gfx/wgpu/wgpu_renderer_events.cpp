// SDL key codes name the unshifted key; the text that a press types arrives as a separate text
// event right after it. Both are folded into one key press here.
#include "gfx/wgpu/wgpu_renderer_events.h"

#include <cmath>
#include <limits>

namespace zv::gfx {

// Turns a batch of SDL events into the renderer's raw window events, in arrival order.
// translate_events walks the batch once: a key gets its text from named_key_text, the typed text
// or char_key_text, and its position code from key_code_of. Mouse motion and finger positions go
// through map_pointer, which undoes the letterbox and ends in saturate_i32. The EventState carries
// the surface size, the last mouse position and the texts of held keys from one batch to the next,
// so successive batches need the same state. Its logical size and pixel ratios are read here but
// not set.
std::int32_t saturate_i32(double v) {
  // Not-a-number fails both comparisons below and would reach the cast, whose result is then
  // undefined.
  if (std::isnan(v)) return 0;
  // Both bounds are exact as doubles, and checking them first keeps the cast in range: converting
  // an out-of-range double to an integer is undefined in C++.
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);  // truncates towards zero
}

// Takes off the bar beside or above the picture, then divides by the scale. With a 320x240 picture
// on a 1920x1080 surface the scale is 4.5, the picture is 1440 wide and each side bar is 240, so
// (960, 540) becomes (160, 120). The result is not clamped to the picture: x = 150 lies in the
// left bar and gives -20.
std::pair<std::int32_t, std::int32_t> map_pointer(double px, double py, std::uint32_t logical_w,
                                                  std::uint32_t logical_h, std::uint32_t surface_w,
                                                  std::uint32_t surface_h) {
  // With an empty surface the scale would be 0 and the division below meaningless, so the position
  // passes through unscaled.
  if (surface_w == 0 || surface_h == 0) return {saturate_i32(px), saturate_i32(py)};
  const double lw = logical_w, lh = logical_h, sw = surface_w, sh = surface_h;
  // The smaller ratio is the one at which the whole picture fits. If both logical sizes are still
  // 0 the scale is infinite, the offsets become not-a-number and the result is (0, 0).
  const double s = std::fmin(sw / lw, sh / lh);
  return {saturate_i32((px - (sw - lw * s) / 2.0) / s), saturate_i32((py - (sh - lh * s) / 2.0) / s)};
}

// Works from the scancode, which names a place on the keyboard, so the layout in use does not
// change the code. Runs that are contiguous in SDL are mapped by offset, for example C gives 19 +
// 2 = 21; the rest go through the switch.
std::uint32_t key_code_of(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 19 + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return 6 + (sc - SDL_SCANCODE_1);
  // SDL keeps F1 to F12 and F13 to F24 in two separate runs, while the codes go on without a gap:
  // F12 gives 170 and F13 gives 171.
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 159 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 171 + (sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 85 + (sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_GRAVE:
      return 0;
    case SDL_SCANCODE_BACKSLASH:
      return 1;
    case SDL_SCANCODE_LEFTBRACKET:
      return 2;
    case SDL_SCANCODE_RIGHTBRACKET:
      return 3;
    case SDL_SCANCODE_COMMA:
      return 4;
    // SDL places 0 after 9, but here its code comes just before that of 1, so it cannot join the
    // digit run above. Keypad 0 is a separate case for the same reason.
    case SDL_SCANCODE_0:
      return 5;
    case SDL_SCANCODE_EQUALS:
      return 15;
    case SDL_SCANCODE_NONUSBACKSLASH:
      return 16;
    case SDL_SCANCODE_INTERNATIONAL1:
      return 17;
    case SDL_SCANCODE_INTERNATIONAL3:
      return 18;
    case SDL_SCANCODE_MINUS:
      return 45;
    case SDL_SCANCODE_PERIOD:
      return 46;
    case SDL_SCANCODE_APOSTROPHE:
      return 47;
    case SDL_SCANCODE_SEMICOLON:
      return 48;
    case SDL_SCANCODE_SLASH:
      return 49;
    case SDL_SCANCODE_LALT:
      return 50;
    case SDL_SCANCODE_RALT:
      return 51;
    case SDL_SCANCODE_BACKSPACE:
      return 52;
    case SDL_SCANCODE_CAPSLOCK:
      return 53;
    case SDL_SCANCODE_APPLICATION:
      return 54;
    case SDL_SCANCODE_LCTRL:
      return 55;
    case SDL_SCANCODE_RCTRL:
      return 56;
    case SDL_SCANCODE_RETURN:
      return 57;
    case SDL_SCANCODE_LGUI:
      return 58;
    case SDL_SCANCODE_RGUI:
      return 59;
    case SDL_SCANCODE_LSHIFT:
      return 60;
    case SDL_SCANCODE_RSHIFT:
      return 61;
    case SDL_SCANCODE_SPACE:
      return 62;
    case SDL_SCANCODE_TAB:
      return 63;
    case SDL_SCANCODE_INTERNATIONAL4:
      return 64;
    case SDL_SCANCODE_INTERNATIONAL2:
      return 65;
    case SDL_SCANCODE_LANG1:
      return 66;
    case SDL_SCANCODE_LANG2:
      return 67;
    case SDL_SCANCODE_LANG3:
      return 68;
    case SDL_SCANCODE_LANG4:
      return 69;
    case SDL_SCANCODE_LANG5:
      return 70;
    case SDL_SCANCODE_INTERNATIONAL5:
      return 71;
    case SDL_SCANCODE_DELETE:
      return 72;
    case SDL_SCANCODE_END:
      return 73;
    case SDL_SCANCODE_HELP:
      return 74;
    case SDL_SCANCODE_HOME:
      return 75;
    case SDL_SCANCODE_INSERT:
      return 76;
    case SDL_SCANCODE_PAGEDOWN:
      return 77;
    case SDL_SCANCODE_PAGEUP:
      return 78;
    case SDL_SCANCODE_DOWN:
      return 79;
    case SDL_SCANCODE_LEFT:
      return 80;
    case SDL_SCANCODE_RIGHT:
      return 81;
    case SDL_SCANCODE_UP:
      return 82;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return 83;
    case SDL_SCANCODE_KP_0:
      return 84;
    case SDL_SCANCODE_KP_PLUS:
      return 94;
    case SDL_SCANCODE_KP_BACKSPACE:
      return 95;
    case SDL_SCANCODE_KP_CLEAR:
      return 96;
    case SDL_SCANCODE_KP_CLEARENTRY:
      return 97;
    case SDL_SCANCODE_KP_COMMA:
      return 98;
    case SDL_SCANCODE_KP_PERIOD:
      return 99;
    case SDL_SCANCODE_KP_DIVIDE:
      return 100;
    case SDL_SCANCODE_KP_ENTER:
      return 101;
    case SDL_SCANCODE_KP_EQUALS:
      return 102;
    case SDL_SCANCODE_KP_HASH:
      return 103;
    case SDL_SCANCODE_KP_MEMADD:
      return 104;
    case SDL_SCANCODE_KP_MEMCLEAR:
      return 105;
    case SDL_SCANCODE_KP_MEMRECALL:
      return 106;
    case SDL_SCANCODE_KP_MEMSTORE:
      return 107;
    case SDL_SCANCODE_KP_MEMSUBTRACT:
      return 108;
    case SDL_SCANCODE_KP_MULTIPLY:
      return 109;
    case SDL_SCANCODE_KP_LEFTPAREN:
      return 110;
    case SDL_SCANCODE_KP_RIGHTPAREN:
      return 111;
    case SDL_SCANCODE_KP_MINUS:
      return 113;
    case SDL_SCANCODE_ESCAPE:
      return 114;
    case SDL_SCANCODE_PRINTSCREEN:
      return 117;
    case SDL_SCANCODE_SCROLLLOCK:
      return 118;
    case SDL_SCANCODE_PAUSE:
      return 119;
    case SDL_SCANCODE_AC_BACK:
      return 120;
    case SDL_SCANCODE_AC_BOOKMARKS:
      return 121;
    case SDL_SCANCODE_AC_FORWARD:
      return 122;
    case SDL_SCANCODE_AC_HOME:
      return 123;
    case SDL_SCANCODE_AC_REFRESH:
      return 124;
    case SDL_SCANCODE_AC_SEARCH:
      return 125;
    case SDL_SCANCODE_AC_STOP:
      return 126;
    case SDL_SCANCODE_EJECT:
      return 127;
    case SDL_SCANCODE_APP1:
      return 128;
    case SDL_SCANCODE_APP2:
      return 129;
    case SDL_SCANCODE_MAIL:
      return 130;
    case SDL_SCANCODE_AUDIOPLAY:
      return 131;
    case SDL_SCANCODE_MEDIASELECT:
      return 132;
    case SDL_SCANCODE_AUDIOSTOP:
      return 133;
    case SDL_SCANCODE_AUDIONEXT:
      return 134;
    case SDL_SCANCODE_AUDIOPREV:
      return 135;
    case SDL_SCANCODE_POWER:
      return 136;
    case SDL_SCANCODE_SLEEP:
      return 137;
    case SDL_SCANCODE_VOLUMEDOWN:
      return 138;
    case SDL_SCANCODE_MUTE:
      return 139;
    case SDL_SCANCODE_VOLUMEUP:
      return 140;
    case SDL_SCANCODE_AGAIN:
      return 148;
    case SDL_SCANCODE_COPY:
      return 149;
    case SDL_SCANCODE_CUT:
      return 150;
    case SDL_SCANCODE_FIND:
      return 151;
    case SDL_SCANCODE_EXECUTE:
      return 152;
    case SDL_SCANCODE_PASTE:
      return 153;
    case SDL_SCANCODE_SELECT:
      return 155;
    case SDL_SCANCODE_UNDO:
      return 156;
    // This is also the code of the grave key, so a caller cannot tell the two apart by the code
    // alone.
    default:
      return 0;
  }
}

// There are three outcomes: a named key with its text, a named key with empty text, which
// translate_events drops, and a character key, for which `named` is false and the text is empty.
std::string named_key_text(SDL_Keycode key, bool& named) {
  named = true;
  // These key codes are built from the contiguous F1 to F12 scancodes, so the difference is a
  // valid index from 0 to 11.
  if (key >= SDLK_F1 && key <= SDLK_F12) {
    static const char* const kF[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    return kF[key - SDLK_F1];
  }
  switch (key) {
    case SDLK_LALT:
    case SDLK_RALT:
      return "Alt";
    case SDLK_CAPSLOCK:
      return "CapsLock";
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return "Control";
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return "Shift";
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return "Enter";
    case SDLK_TAB:
      return "Tab";
    // Space counts as a named key: its key text is the word, while the blank it types still goes
    // out as a text event.
    case SDLK_SPACE:
      return "Space";
    case SDLK_DOWN:
      return "Down";
    case SDLK_LEFT:
      return "Left";
    case SDLK_RIGHT:
      return "Right";
    case SDLK_UP:
      return "Up";
    case SDLK_END:
      return "End";
    case SDLK_HOME:
      return "Home";
    case SDLK_PAGEDOWN:
      return "PageDown";
    case SDLK_PAGEUP:
      return "PageUp";
    case SDLK_BACKSPACE:
      return "Backspace";
    case SDLK_DELETE:
      return "Delete";
    case SDLK_INSERT:
      return "Insert";
    case SDLK_ESCAPE:
      return "Escape";
    default:
      break;
  }
  // Keys with the scancode bit set, and the control characters, are named keys we do not report.
  if ((key & SDLK_SCANCODE_MASK) != 0 || key < 0x20 || key == 0x7F) return {};
  named = false;
  return {};
}

namespace {

// Appends one code point as one to four bytes: six bits go into each continuation byte and the
// rest into the lead byte. U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Control characters other than line feed and carriage return: U+0000..U+001F, U+007F..U+009F.
bool has_forbidden_control(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Carriage return has to pass, because translate_events makes up that text for Enter. A tab
    // counts as forbidden.
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 followed by 80 to 9F, so the second byte decides. C2 A0,
    // the no-break space, is let through.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// The character an unshifted key code stands for, with Shift or Caps Lock applied to letters.
std::string char_key_text(SDL_Keycode key, std::uint16_t mod) {
  std::uint32_t cp = static_cast<std::uint32_t>(key);
  if (cp >= 'a' && cp <= 'z') {
    // Shift and Caps Lock cancel each other: with one of them on, 'q' becomes 'Q'; with both it
    // stays 'q'. Other characters are left unshifted, so Shift with 1 still gives "1" here.
    const bool upper = ((mod & KMOD_SHIFT) != 0) != ((mod & KMOD_CAPS) != 0);
    if (upper) cp = cp - 'a' + 'A';
  }
  std::string s;
  append_utf8(s, cp);
  return s;
}

}  // namespace

// Looks ahead for a press's text within this batch only. If the text event starts the next batch,
// the press is named by char_key_text and the text goes out on its own.
std::vector<RawWindowEvent> translate_events(const std::vector<SDL_Event>& events, EventState& st) {
  std::vector<RawWindowEvent> out;
  // Goes from window units to physical pixels and then to logical ones. The state is read at each
  // call, so a resize earlier in the batch already counts.
  auto mapped = [&](double wx, double wy) {
    return map_pointer(wx * st.pixel_ratio_x, wy * st.pixel_ratio_y, st.logical_w, st.logical_h, st.surface_w,
                       st.surface_h);
  };
  // SDL numbers the buttons left 1, middle 2, right 3, while the result starts at 0. An unknown
  // button is reported as 0, like the left one.
  auto button_of = [](std::uint8_t b) -> std::uint8_t {
    switch (b) {
      case SDL_BUTTON_LEFT:
        return 0;
      case SDL_BUTTON_MIDDLE:
        return 1;
      case SDL_BUTTON_RIGHT:
        return 2;
      case SDL_BUTTON_X1:
        return 3;
      case SDL_BUTTON_X2:
        return 4;
      default:
        return 0;
    }
  };
  for (size_t i = 0; i < events.size(); ++i) {
    const SDL_Event& e = events[i];
    switch (e.type) {
      case SDL_QUIT:
        out.push_back(RawWindowEvent::closed());
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          // SDL also sends a quit event when the last window is closed, so one click can give two
          // closed events.
          case SDL_WINDOWEVENT_CLOSE:
            out.push_back(RawWindowEvent::closed());
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // Rounds to the nearest pixel: 1001 units at a ratio of 1.5 give 1501.5, hence 1502.
            // The lower bound of 0 keeps a negative value out of the unsigned cast.
            const auto w = static_cast<std::uint32_t>(
                std::max(0.0, std::floor(e.window.data1 * st.pixel_ratio_x + 0.5)));
            const auto h = static_cast<std::uint32_t>(
                std::max(0.0, std::floor(e.window.data2 * st.pixel_ratio_y + 0.5)));
            st.surface_w = w;
            st.surface_h = h;
            out.push_back(RawWindowEvent::resized(w, h));
            break;
          }
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.push_back(RawWindowEvent::simple(RawWindowEvent::Kind::FocusGained));
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            out.push_back(RawWindowEvent::simple(RawWindowEvent::Kind::RedrawRequested));
            break;
          default:
            break;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Keycode key = e.key.keysym.sym;
        const int sc = e.key.keysym.scancode;
        bool named = false;
        std::string text = named_key_text(key, named);
        const bool is_char = !named && key != SDLK_UNKNOWN;
        // Leaves before a following text event is claimed, so such text is still reported by the
        // SDL_TEXTINPUT case.
        if (named && text.empty()) break;  // a named key we do not report
        // The text typed by this press, when the next event carries it.
        std::string typed;
        if (down && i + 1 < events.size() && events[i + 1].type == SDL_TEXTINPUT) {
          typed = events[i + 1].text.text;
          // Steps over the claimed event, which would otherwise be reported a second time as text
          // of its own.
          ++i;
        }
        if (is_char) {
          if (!down) {
            // The modifiers may have changed since the press. If Shift and A typed "A" and Shift
            // is let go first, the release must still say "A". The key code is the fallback for a
            // release whose press was not recorded.
            auto it = st.held_keys.find(sc);
            text = it != st.held_keys.end() ? it->second : char_key_text(key, e.key.keysym.mod);
          } else {
            // Typed text comes first because it reflects layout and modifiers: Shift with 1 on a
            // US layout types "!", where char_key_text would say "1".
            text = !typed.empty() ? typed : char_key_text(key, e.key.keysym.mod);
          }
        } else if (!named) {
          // Neither named nor a character: a press may still have typed text.
          if (!typed.empty() && !has_forbidden_control(typed))
            out.push_back(RawWindowEvent::text_input(typed));
          break;
        }
        const std::uint32_t code = key_code_of(static_cast<SDL_Scancode>(sc));
        if (down) {
          // An auto-repeated press comes through here as well and overwrites the entry with its
          // own text.
          st.held_keys[sc] = text;
          out.push_back(RawWindowEvent::key_down(code, text));
          // SDL sends no text event for Enter, so a carriage return stands in and Enter yields
          // both a key press and text.
          if (key == SDLK_RETURN || key == SDLK_RETURN2 || key == SDLK_KP_ENTER) {
            if (typed.empty()) typed.assign(1, '\r');
          }
          // The text follows its key press: pressing A gives key_down(19, "a") and then
          // text_input("a").
          if (!typed.empty() && !has_forbidden_control(typed))
            out.push_back(RawWindowEvent::text_input(typed));
        } else {
          st.held_keys.erase(sc);
          out.push_back(RawWindowEvent::key_up(code, text));
        }
        break;
      }
      case SDL_TEXTINPUT: {
        // Text that no key press claimed (an input method's result, for example).
        std::string t = e.text.text;
        if (!t.empty() && !has_forbidden_control(t)) out.push_back(RawWindowEvent::text_input(t));
        break;
      }
      case SDL_MOUSEMOTION: {
        auto [x, y] = mapped(e.motion.x, e.motion.y);
        // Kept because button events below, and the cursor drawn by the renderer, take their
        // position from here.
        st.pointer_x = x;
        st.pointer_y = y;
        out.push_back(RawWindowEvent::mouse_move(x, y));
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        out.push_back(RawWindowEvent::mouse_button(e.type == SDL_MOUSEBUTTONDOWN, button_of(e.button.button),
                                                   st.pointer_x, st.pointer_y));
        break;
      case SDL_MOUSEWHEEL: {
        double dx = e.wheel.preciseX, dy = e.wheel.preciseY;
        // A flipped direction means that SDL reports the values with reversed sign, so negating
        // them restores the usual one.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
          dx = -dx;
          dy = -dy;
        }
        out.push_back(RawWindowEvent::wheel(saturate_i32(dx), saturate_i32(dy)));
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // Finger positions run from 0 to 1 across the window, so the surface size turns them into
        // physical pixels and the pixel ratio is not needed. The stored mouse position stays as it
        // was.
        auto [x, y] = map_pointer(static_cast<double>(e.tfinger.x) * st.surface_w,
                                  static_cast<double>(e.tfinger.y) * st.surface_h, st.logical_w, st.logical_h,
                                  st.surface_w, st.surface_h);
        const auto kind = e.type == SDL_FINGERDOWN     ? RawWindowEvent::Kind::TouchStart
                          : e.type == SDL_FINGERMOTION ? RawWindowEvent::Kind::TouchMove
                                                       : RawWindowEvent::Kind::TouchEnd;
        out.push_back(RawWindowEvent::touch(kind, x, y, static_cast<std::uint64_t>(e.tfinger.fingerId)));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

}  // namespace zv::gfx
