// PhysicalGamepad: real gamepads as the game sees them. Buttons and the left stick become presses of
// the keys the game mapped with GAMEPAD MAP, and the four stick axes are reported every frame. The
// gamepads are reached through a GamepadLibrary, made on the first switch-on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gfx/virtual_gamepad.h"

namespace zv::gfx {

// The buttons by their place on a standard gamepad.
enum class PadButton : std::uint8_t { A, B, X, Y, LB, RB, Select, Start, Up, Down, Left, Right };

// The name a button is mapped under ("A", "B", "X", "Y", "LB", "RB", "SELECT", "START", "UP", …).
const char* pad_button_name(PadButton button);

struct PadEvent {
  enum class Kind : std::uint8_t { ButtonDown, ButtonUp, Disconnected, Other };
  Kind kind = Kind::Other;
  std::uint32_t pad = 0;
  PadButton button = PadButton::A;
};

// Stick axes in the order reported: left x, left y, right x, right y.
inline constexpr int kPadAxes = 4;

// The gamepad input library as the engine uses it.
class GamepadLibrary {
 public:
  virtual ~GamepadLibrary() = default;
  // The next pending event, oldest first; nothing when none is left. Buttons without a place on
  // the standard gamepad come as Other.
  virtual std::optional<PadEvent> next_event() = 0;
  // The known gamepads, in the library's order, with whether each is connected.
  virtual std::vector<std::pair<std::uint32_t, bool>> gamepads() = 0;
  // A stick axis from -1 to 1, y positive upwards.
  virtual float axis(std::uint32_t pad, int axis) = 0;
};

// Starts the library; nothing when it cannot start.
using GamepadLibraryFactory = std::function<std::unique_ptr<GamepadLibrary>()>;

class PhysicalGamepad {
 public:
  explicit PhysicalGamepad(GamepadLibraryFactory factory = nullptr) : factory_(std::move(factory)) {}

  // Until the first switch-on; later changes do not restart a library already made.
  void set_library_factory(GamepadLibraryFactory factory) { factory_ = std::move(factory); }
  // Switching on makes the library the first time (a failure is silent: the pads then give nothing).
  // Switching off releases the keys of the buttons and stick directions held now, so none stays
  // down for the game, and stops polling.
  void set_enabled(bool enabled);
  void map_button(std::string button, std::string key);
  // Empties the button map; keys held through it are released first.
  void reset_map();
  // One poll of the library; nothing while switched off.
  void poll();

  std::vector<GamepadKey> take_pending_keys() { return std::exchange(pending_, {}); }
  bool enabled() const { return enabled_; }
  bool has_library() const { return library_ != nullptr; }
  const std::array<float, kPadAxes>& axes() const { return axes_; }

 private:
  void press_name(const std::string& name);
  void release_name(const std::string& name);
  void queue(const std::string& name, bool down);

  GamepadLibraryFactory factory_;
  std::unique_ptr<GamepadLibrary> library_;
  bool tried_library_ = false;
  bool enabled_ = false;
  std::map<std::uint32_t, std::set<PadButton>> held_;
  std::map<std::string, std::string> button_map_;
  std::set<std::string> pressed_;
  std::set<std::string> stick_;
  std::array<float, kPadAxes> axes_{};
  std::vector<GamepadKey> pending_;
};

}  // namespace zv::gfx
