// Window input translation: the renderer's raw window events become engine events, the engine's
// own keyboard and mouse state is kept, and line input gets its keys and text.
#include "gfx/engine.h"

namespace zv::gfx {

LineInputState::KeyOutcome LineInputState::handle_key(std::string_view key) {
  if (!active) return KeyOutcome::Inactive;
  if (key == "Enter" || key == "Return" || key == "KpEnter") {
    completed = std::exchange(text, std::string());
    active = false;
    return KeyOutcome::Completed;
  }
  if (key == "Escape") {
    text.clear();
    active = false;
    return KeyOutcome::Cancelled;
  }
  if (key == "Backspace" && !text.empty()) {
    // Remove one whole code point: step back over UTF-8 continuation bytes.
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
  }
  return KeyOutcome::Consumed;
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
        if (line_input_.active) line_input_.text += ev.text;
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
