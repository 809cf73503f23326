/*
 * Turns SDL game-controller events into PadEvents and answers queries about the open controllers.
 * An event watch copies the relevant events into a queue under a lock, and next_event takes them
 * out one by one, opening and closing controllers on the way. Callers repeat next_event until it
 * returns nothing; that ends a round and lets the following call update SDL again. Axis values are
 * not queued but read from the open controller when asked for.
 */
#include "gfx/wgpu/sdl_gamepad.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace zv::gfx {

namespace {

// Buttons without a counterpart give nothing, and next_event then passes over their events.
std::optional<PadButton> standard_button(std::uint8_t b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::A;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::B;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::X;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::Y;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return PadButton::LB;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return PadButton::RB;
    case SDL_CONTROLLER_BUTTON_BACK: return PadButton::Select;
    case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::Up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::Down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::Left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::Right;
    default: return std::nullopt;
  }
}

class SdlGamepadLibrary final : public GamepadLibrary {
 public:
  SdlGamepadLibrary() {
    // The watch is installed before the scan so that a controller arriving meanwhile is not
    // missed; open() ignores one that turns up both ways.
    SDL_AddEventWatch(&SdlGamepadLibrary::watch, this);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) open(i);
  }

  ~SdlGamepadLibrary() override {
    // The watch goes first because it holds a pointer to this object. Controllers are closed while
    // the subsystem is still running, and the final quit balances the start in
    // sdl_gamepad_library.
    SDL_DelEventWatch(&SdlGamepadLibrary::watch, this);
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad);
    pads_.clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  std::optional<PadEvent> next_event() override {
    if (!updated_) {
      // Joystick state changes become events here even when no window pumps the events; they
      // reach the queue below through the watch. Copies left in SDL's own queue are of no use to
      // anyone else and are dropped.
      SDL_GameControllerUpdate();
      SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
      // One update serves a whole round; the flag is cleared when the queue runs empty.
      updated_ = true;
    }
    for (;;) {
      SDL_Event e;
      {
        // The lock covers only the copy. If an SDL call below queues an event, watch() takes this
        // same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          updated_ = false;
          return std::nullopt;
        }
        e = queue_.front();
        queue_.pop_front();
      }
      switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED:
          // For an added device, SDL's which is a device index; for the other events here it is
          // the instance id kept in pads_.
          open(e.cdevice.which);
          break;
        case SDL_CONTROLLERDEVICEREMOVED: {
          auto it = std::find_if(pads_.begin(), pads_.end(), [&](const auto& p) { return p.first == e.cdevice.which; });
          if (it == pads_.end()) break;
          SDL_GameControllerClose(it->second);
          pads_.erase(it);
          // A disconnect concerns no button; A merely fills the field.
          return PadEvent{PadEvent::Kind::Disconnected, static_cast<std::uint32_t>(e.cdevice.which), PadButton::A};
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
          if (auto b = standard_button(e.cbutton.button)) {
            return PadEvent{e.type == SDL_CONTROLLERBUTTONDOWN ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp,
                            static_cast<std::uint32_t>(e.cbutton.which), *b};
          }
          break;
        default:
          break;
      }
    }
  }

  std::vector<std::pair<std::uint32_t, bool>> gamepads() override {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (const auto& [id, pad] : pads_) out.emplace_back(static_cast<std::uint32_t>(id), SDL_GameControllerGetAttached(pad) == SDL_TRUE);
    return out;
  }

  float axis(std::uint32_t id, int which) override {
    static const SDL_GameControllerAxis kAxes[kPadAxes] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                                           SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY};
    // A bad axis number or an unknown id reads as a centred stick.
    if (which < 0 || which >= kPadAxes) return 0.0f;
    auto it = std::find_if(pads_.begin(), pads_.end(),
                           [&](const auto& p) { return static_cast<std::uint32_t>(p.first) == id; });
    if (it == pads_.end()) return 0.0f;
    float v = static_cast<float>(SDL_GameControllerGetAxis(it->second, kAxes[which])) / 32767.0f;
    // SDL's range is -32768 to 32767, so the lowest value divides to slightly below -1.
    v = std::clamp(v, -1.0f, 1.0f);
    // SDL's y axes grow downwards; ours grow upwards.
    return (which == 1 || which == 3) ? -v : v;
  }

 private:
  // SDL may call this on whichever thread adds the event, hence the lock. It ignores the result of
  // a watch, so returning 0 drops nothing.
  static int SDLCALL watch(void* self, SDL_Event* e) {
    switch (e->type) {
      case SDL_CONTROLLERDEVICEADDED:
      case SDL_CONTROLLERDEVICEREMOVED:
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        auto* lib = static_cast<SdlGamepadLibrary*>(self);
        std::lock_guard lock(lib->mutex_);
        lib->queue_.push_back(*e);
        break;
      }
      default:
        break;
    }
    return 0;
  }

  void open(int device_index) {
    if (!SDL_IsGameController(device_index)) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    // Opening a controller again would raise SDL's reference count, and the single close on
    // removal would not free it.
    if (std::any_of(pads_.begin(), pads_.end(), [&](const auto& p) { return p.first == id; })) return;
    if (SDL_GameController* pad = SDL_GameControllerOpen(device_index)) pads_.emplace_back(id, pad);
  }

  // Guards queue_ alone; pads_ and updated_ are used without it, so the public methods belong on
  // one thread.
  std::mutex mutex_;
  std::deque<SDL_Event> queue_;
  std::vector<std::pair<SDL_JoystickID, SDL_GameController*>> pads_;
  bool updated_ = false;
};

}  // namespace

std::unique_ptr<GamepadLibrary> sdl_gamepad_library() {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return nullptr;
  return std::make_unique<SdlGamepadLibrary>();
}

}  // namespace zv::gfx
