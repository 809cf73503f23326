// Window input translation: the renderer's raw window events become engine events, the engine's
// own keyboard and mouse state is kept, and line input gets its keys and text.
#include "gfx/engine.h"

#include <cstddef>
#include <string>
#include <utility>

namespace zv::gfx {

namespace {

bool is_enter_key(std::string_view key) { return key == "Enter" || key == "Return" || key == "KpEnter"; }

// Removes one whole code point: steps back over UTF-8 continuation bytes.
void erase_last_character(std::string& text) {
  if (text.empty()) return;
  std::size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.erase(end);
}

// The letters (code points) of UTF-8 text: its bytes that start one.
std::size_t utf8_letters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

LineInputState::KeyOutcome LineInputState::handle_key(std::string_view key) {
  if (!active) {
    if (typing_ahead && is_enter_key(key)) {
      if (typed_ahead.empty() || typed_ahead.back().kind != TypedKey::Kind::Enter)
        typed_ahead.push_back({TypedKey::Kind::Enter, {}, 0});
      ++typed_ahead.back().enters;
    }
    if (typing_ahead && key == "Backspace" && typed_ahead_letters < kMaxTypedAheadLetters) {
      typed_ahead.push_back({TypedKey::Kind::Backspace, {}, 0});
      ++typed_ahead_letters;
    }
    return KeyOutcome::Inactive;
  }
  if (is_enter_key(key)) {
    completed = std::exchange(text, std::string());
    active = false;
    typing_ahead = true;
    return KeyOutcome::Completed;
  }
  if (key == "Escape") {
    if (escape_passes) return KeyOutcome::Passed;
    text.clear();
    active = false;
    forget_typed_ahead();
    return KeyOutcome::Cancelled;
  }
  if (key == "Backspace") erase_last_character(text);
  return KeyOutcome::Consumed;
}

void LineInputState::handle_text(std::string_view typed) {
  // The window reports Enter's own text ("\r") after the key: the key has ended the line already.
  std::string kept;
  for (char c : typed)
    if (c != '\r' && c != '\n') kept += c;
  if (kept.empty()) return;
  if (active) {
    text += kept;
    return;
  }
  if (!typing_ahead) return;
  // As many whole letters as there is room for.
  std::size_t cut = 0;
  for (std::size_t letters = typed_ahead_letters; cut < kept.size() && letters < kMaxTypedAheadLetters; ++letters)
    do ++cut;
    while (cut < kept.size() && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80);
  if (cut == 0) return;
  kept.resize(cut);
  typed_ahead_letters += utf8_letters(kept);
  typed_ahead.push_back({TypedKey::Kind::Text, std::move(kept), 0});
}

void LineInputState::start() {
  active = true;
  text.clear();
  completed.reset();
  std::size_t used = 0;
  while (used < typed_ahead.size() && active) {
    TypedKey& key = typed_ahead[used];
    switch (key.kind) {
      case TypedKey::Kind::Text:
        text += key.text;
        typed_ahead_letters -= utf8_letters(key.text);
        break;
      case TypedKey::Kind::Backspace:
        erase_last_character(text);
        --typed_ahead_letters;
        break;
      case TypedKey::Kind::Enter:
        completed = std::exchange(text, std::string());
        active = false;
        // The other Enters of the run end the lines after this one.
        if (--key.enters != 0) continue;
        break;
    }
    ++used;
  }
  typed_ahead.erase(typed_ahead.begin(), typed_ahead.begin() + static_cast<std::ptrdiff_t>(used));
}

void LineInputState::forget_typed_ahead() {
  typed_ahead.clear();
  typed_ahead_letters = 0;
  typing_ahead = false;
}

namespace {

// True while another held physical key was reported under the same name (both Shift keys, say).
bool name_held_elsewhere(const EngineState& st, const std::string& name) {
  for (const auto& [code, held] : st.pressed_scancodes)
    if (held == name) return true;
  return false;
}

}  // namespace

void GfxEngine::release_window_key(const RawWindowEvent& ev) {
  EngineState& st = state_;
  // A physical key releases the name it went down under, so letting go of a modifier first
  // (Shift, A, release Shift, release "a") still ends the key "A".
  std::string name = ev.key;
  if (ev.code != 0) {
    auto it = st.pressed_scancodes.find(ev.code);
    if (it == st.pressed_scancodes.end()) return;  // its press was never reported
    name = std::move(it->second);
    st.pressed_scancodes.erase(it);
    if (name_held_elsewhere(st, name)) return;
  } else if (name_held_elsewhere(st, name)) {
    return;
  }
  if (st.pressed_keys.erase(name) > 0) events_.push_back(GfxEvent::KeyUp{name, ev.code, ev.modifiers});
}

void GfxEngine::handle_window_events() {
  EngineState& st = state_;
  std::vector<RawWindowEvent> raw = renderer_->poll_events();
  if (!raw.empty()) changed_ = true;  // a move of the pointer moves the drawn cursor, too
  for (RawWindowEvent& ev : raw) {
    switch (ev.kind) {
      case RawWindowEvent::Kind::Closed:
        events_.push_back(GfxEvent::WindowClosed{});
        break;
      case RawWindowEvent::Kind::KeyDown:
        switch (line_input_.handle_key(ev.key)) {
          case LineInputState::KeyOutcome::Inactive:
          case LineInputState::KeyOutcome::Passed:
            if (ev.code != 0) {
              // A repeat of a held physical key reports nothing.
              if (!st.pressed_scancodes.emplace(ev.code, ev.key).second) break;
            }
            if (st.pressed_keys.insert(ev.key).second)
              events_.push_back(GfxEvent::KeyDown{ev.key, ev.code, ev.modifiers});
            break;
          case LineInputState::KeyOutcome::Consumed:
            break;
          case LineInputState::KeyOutcome::Completed:
            renderer_->disable_text_input();
            break;
          case LineInputState::KeyOutcome::Cancelled:
            renderer_->disable_text_input();
            events_.push_back(GfxEvent::LineInputCancelled{});
            break;
        }
        break;
      case RawWindowEvent::Kind::KeyUp:
        release_window_key(ev);
        break;
      case RawWindowEvent::Kind::Text:
        line_input_.handle_text(ev.text);
        break;
      case RawWindowEvent::Kind::MouseMove:
        st.mouse_x = ev.x;
        st.mouse_y = ev.y;
        events_.push_back(GfxEvent::MouseMove{ev.x, ev.y});
        if (st.mouse_buttons & 1u)
          virtual_gamepad_.pointer_move(VirtualGamepad::kMousePointer, static_cast<float>(ev.x),
                                        static_cast<float>(ev.y));
        break;
      case RawWindowEvent::Kind::MouseDown:
        st.mouse_buttons = static_cast<std::uint8_t>(st.mouse_buttons | (1u << (ev.button % 8)));
        events_.push_back(GfxEvent::MouseDown{ev.button, ev.x, ev.y});
        if (ev.button == 0)
          virtual_gamepad_.pointer_down(VirtualGamepad::kMousePointer, static_cast<float>(ev.x),
                                        static_cast<float>(ev.y));
        break;
      case RawWindowEvent::Kind::MouseUp:
        st.mouse_buttons = static_cast<std::uint8_t>(st.mouse_buttons & ~(1u << (ev.button % 8)));
        events_.push_back(GfxEvent::MouseUp{ev.button, ev.x, ev.y});
        if (ev.button == 0) virtual_gamepad_.pointer_up(VirtualGamepad::kMousePointer);
        break;
      case RawWindowEvent::Kind::Wheel:
        events_.push_back(GfxEvent::MouseWheel{ev.dx, ev.dy});
        break;
      case RawWindowEvent::Kind::TouchStart:
        st.mouse_x = ev.x;
        st.mouse_y = ev.y;
        st.mouse_buttons = static_cast<std::uint8_t>(st.mouse_buttons | 1u);
        events_.push_back(GfxEvent::MouseMove{ev.x, ev.y});
        events_.push_back(GfxEvent::MouseDown{0, ev.x, ev.y});
        virtual_gamepad_.pointer_down(ev.id, static_cast<float>(ev.x), static_cast<float>(ev.y));
        break;
      case RawWindowEvent::Kind::TouchMove:
        st.mouse_x = ev.x;
        st.mouse_y = ev.y;
        events_.push_back(GfxEvent::MouseMove{ev.x, ev.y});
        virtual_gamepad_.pointer_move(ev.id, static_cast<float>(ev.x), static_cast<float>(ev.y));
        break;
      case RawWindowEvent::Kind::TouchEnd:
        st.mouse_buttons = static_cast<std::uint8_t>(st.mouse_buttons & ~1u);
        events_.push_back(GfxEvent::MouseUp{0, ev.x, ev.y});
        virtual_gamepad_.pointer_up(ev.id);
        break;
      case RawWindowEvent::Kind::Resized:
        events_.push_back(GfxEvent::WindowResized{ev.width, ev.height});
        break;
      case RawWindowEvent::Kind::FocusGained:
      case RawWindowEvent::Kind::RedrawRequested:
        break;
    }
  }

  // A finished line stays printed where it was typed, then goes to the program.
  if (line_input_.completed) {
    std::string line = std::move(*line_input_.completed);
    line_input_.completed.reset();
    const LayerTextState& ts = state_.text_state(line_input_.layer);
    if (!line.empty()) {
      const auto pack = [](const Rgba& c) {
        return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 |
               std::uint32_t{c[3]} << 24;
      };
      std::optional<std::uint32_t> bg;
      if (ts.bg) bg = pack(colour(*ts.bg));
      (void)draw_text_run(line_input_.layer, line, line_input_.x, line_input_.y, pack(colour(ts.fg)), bg);
    }
    events_.push_back(GfxEvent::LineInputComplete{std::move(line)});
  }
}

}  // namespace zv::gfx
