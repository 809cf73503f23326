/*
 * Turns the polled state of the pads into key presses and releases. Each poll drains the library's
 * events into held_, merges the buttons of all pads into one set of names and queues the
 * differences from pressed_; the stick directions in stick_ are compared in the same way. queue()
 * looks the name up in button_map_, so an unmapped button changes the state but yields no key.
 * Queued keys wait in pending_ until the caller takes them.
 */
#include "gfx/physical_gamepad.h"

namespace zv::gfx {

const char* pad_button_name(PadButton button) {
  switch (button) {
    case PadButton::A: return "A";
    case PadButton::B: return "B";
    case PadButton::X: return "X";
    case PadButton::Y: return "Y";
    case PadButton::LB: return "LB";
    case PadButton::RB: return "RB";
    case PadButton::Select: return "SELECT";
    case PadButton::Start: return "START";
    case PadButton::Up: return "UP";
    case PadButton::Down: return "DOWN";
    case PadButton::Left: return "LEFT";
    case PadButton::Right: return "RIGHT";
  }
  return "";
}

void PhysicalGamepad::set_enabled(bool enabled) {
  // The flag is set even when there is no factory or it gives nothing, so a later switch-on does
  // not try again.
  if (enabled && !tried_library_) {
    tried_library_ = true;
    if (factory_) library_ = factory_();
  }
  if (!enabled && enabled_) {
    // Keys held now would otherwise stay down for the game until it is switched on again.
    const std::set<std::string> pressed = std::exchange(pressed_, {});
    for (const auto& name : pressed) queue(name, false);
    for (const auto& dir : stick_)
      if (!pressed.count(dir)) queue(dir, false);
    stick_.clear();
  }
  // held_ is kept, so a button still in it is pressed again by the first poll after switching on.
  enabled_ = enabled;
}

void PhysicalGamepad::map_button(std::string button, std::string key) {
  button_map_[std::move(button)] = std::move(key);
}

void PhysicalGamepad::reset_map() {
  // A set, so a direction held by both button and stick is released once. The releases are queued
  // before the map is emptied, because queue() needs it to find the keys.
  std::set<std::string> held = pressed_;
  held.insert(stick_.begin(), stick_.end());
  for (const auto& name : held) queue(name, false);
  button_map_.clear();
}

void PhysicalGamepad::queue(const std::string& name, bool down) {
  if (auto it = button_map_.find(name); it != button_map_.end()) pending_.push_back({it->second, down});
}

void PhysicalGamepad::press_name(const std::string& name) {
  if (pressed_.insert(name).second) queue(name, true);
}

void PhysicalGamepad::release_name(const std::string& name) {
  if (pressed_.erase(name) > 0) queue(name, false);
}

void PhysicalGamepad::poll() {
  if (!enabled_) return;
  if (library_) {
    while (auto ev = library_->next_event()) {
      switch (ev->kind) {
        case PadEvent::Kind::ButtonDown:
          held_[ev->pad].insert(ev->button);
          break;
        case PadEvent::Kind::ButtonUp:
          if (auto it = held_.find(ev->pad); it != held_.end()) it->second.erase(ev->button);
          break;
        case PadEvent::Kind::Disconnected:
          held_.erase(ev->pad);
          break;
        case PadEvent::Kind::Other:
          break;
      }
    }
  }

  // The same button on two pads gives one name, so its key goes up only when both have let go.
  std::set<std::string> current;
  for (const auto& [pad, buttons] : held_)
    for (PadButton b : buttons) current.insert(pad_button_name(b));
  for (const auto& name : current)
    if (!pressed_.count(name)) press_name(name);
  // A copy, because release_name erases from pressed_ during the loop.
  const std::set<std::string> before = pressed_;
  for (const auto& name : before)
    if (!current.count(name)) release_name(name);

  axes_ = {};
  if (library_) {
    for (const auto& [pad, connected] : library_->gamepads()) {
      if (!connected) continue;
      for (int a = 0; a < kPadAxes; ++a) axes_[static_cast<std::size_t>(a)] = library_->axis(pad, a);
      break;
    }
  }

  std::set<std::string> dirs;
  if (axes_[0] < -0.5f) dirs.insert("LEFT");
  if (axes_[0] > 0.5f) dirs.insert("RIGHT");
  if (axes_[1] > 0.5f) dirs.insert("UP");
  if (axes_[1] < -0.5f) dirs.insert("DOWN");
  for (const auto& d : dirs)
    if (!stick_.count(d) && !pressed_.count(d)) queue(d, true);
  for (const auto& d : stick_)
    if (!dirs.count(d) && !pressed_.count(d)) queue(d, false);
  stick_ = std::move(dirs);
}

}  // namespace zv::gfx
