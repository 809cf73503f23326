// Behaviour actions (one command of a BEHAVIOR block), their numeric arguments, the running state of an
// attached action, the evaluation of arguments at attachment and the per-tick update of each kind.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sprites/shared_text.h"

namespace zv::sprites {

struct BehaviorSprite;

// ---- random draws ---------------------------------------------------------------------------------

// The calling thread's generator, seeded from system entropy on first use; RANDOMIZE never touches it.
std::uint64_t random_u64();
// A real in [0, 1): the top 53 bits of a 64-bit draw times 2^-53.
double random_unit();
// An integer in [lo, hi] (lo <= hi), unbiased over the whole range, the full i64 range included.
std::int64_t random_between(std::int64_t lo, std::int64_t hi);

// ---- numeric arguments ----------------------------------------------------------------------------

struct BehaviorValue {
  struct Fixed {
    double value = 0.0;
  };
  // base - below + u * (below + above), u uniform in [0, 1).
  struct Variance {
    double base = 0.0, below = 0.0, above = 0.0;
  };
  // trunc(base) + k, k a uniform integer in [lo, hi]; with nonzero a sum of 0 is not taken.
  struct VarianceInt {
    double base = 0.0;
    std::int64_t lo = 0, hi = 0;
    bool nonzero = false;
  };
  // The attachment's argument of that name, else default.
  struct ParamRef {
    std::string name;
    double default_value = 0.0;
  };
  std::variant<Fixed, Variance, VarianceInt, ParamRef> v{Fixed{}};

  BehaviorValue() = default;
  BehaviorValue(double fixed) : v(Fixed{fixed}) {}  // NOLINT: a plain number is a fixed value
  BehaviorValue(Fixed f) : v(f) {}                  // NOLINT
  BehaviorValue(Variance f) : v(f) {}               // NOLINT
  BehaviorValue(VarianceInt f) : v(f) {}            // NOLINT
  BehaviorValue(ParamRef f) : v(std::move(f)) {}    // NOLINT

  // Fixed and ParamRef yield their number; the two variances draw (never hanging, never failing).
  double evaluate() const;
};

// An optional argument that was not given is an absent slot.
using ValueSlot = std::optional<BehaviorValue>;

// A ParamRef becomes Fixed(args[name]) when args holds the name, else Fixed(default); any other kind,
// and an absent slot, comes back unchanged.
ValueSlot resolve_param_ref(const ValueSlot& value, const std::map<std::string, double>& args);

// ---- actions --------------------------------------------------------------------------------------

using Point = std::pair<double, double>;

struct BehaviorAction {
  struct Animate {
    ValueSlot framerate{};
    SharedText image{};
    std::vector<std::uint32_t> frames{};
    std::vector<std::uint32_t> event_frames{};
  };
  struct Move {
    ValueSlot x{}, y{};
    bool absolute_x = false, absolute_y = false;
  };
  struct Velocity {
    ValueSlot vx{}, vy{};
  };
  struct Acceleration {
    ValueSlot dx{}, dy{};
  };
  struct Path {
    ValueSlot speed{};
    std::vector<Point> points{};
    bool absolute = false, looping = false, pingpong = false;
  };
  struct Alpha {
    ValueSlot from{}, to{}, duration{};
    bool looping = false;
  };
  struct Scale {
    ValueSlot from_x{}, from_y{}, to_x{}, to_y{}, duration{};
    bool looping = false;
  };
  struct Rotate {
    ValueSlot from{}, to{}, duration{};
    bool looping = false;
    std::optional<Point> origin{};
  };
  struct FlipX {
    bool on = true;
  };
  struct FlipY {
    bool on = true;
  };
  struct Follow {
    std::uint16_t target = 0;
    ValueSlot speed{}, distance{};
  };
  struct Orbit {
    ValueSlot speed{}, decay{}, distance{};
    bool clockwise = true;
    bool around_sprite = false;
    std::uint16_t target = 0;
    std::optional<double> center_x{}, center_y{};
  };
  struct Oscillate {
    ValueSlot speed{}, decay{}, amp_x{}, amp_y{};
  };
  struct Shake {
    ValueSlot amplitude{};
  };
  struct Blink {
    ValueSlot rate{};
  };
  struct Image {
    SharedText name{};
    std::optional<std::int32_t> frame{};
  };
  struct Origin {
    ValueSlot x{}, y{};
  };
  struct Shader {
    SharedText shader{};
    std::optional<SharedText> param{};
    ValueSlot from{}, to{}, duration{};
    bool looping = false;
  };
  // The tag order of the commands.
  using Variant = std::variant<Animate, Move, Velocity, Acceleration, Path, Alpha, Scale, Rotate, FlipX, FlipY,
                               Follow, Orbit, Oscillate, Shake, Blink, Image, Origin, Shader>;
  Variant v{Animate{}};

  BehaviorAction() = default;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, BehaviorAction>>>
  BehaviorAction(T&& a) : v(std::forward<T>(a)) {}  // NOLINT: any command is an action
};

// A copy of each action, in order, with every value slot passed through resolve_param_ref; texts,
// points and lists are copied as they are. This is the per-sprite copy of a behaviour's command list.
std::vector<BehaviorAction> collect_resolved_behavior_commands(const std::vector<BehaviorAction>& actions,
                                                               const std::map<std::string, double>& args);

// ---- running state --------------------------------------------------------------------------------

// The evaluated numbers of one state, in fixed slots per kind (see param_names); a slot is present or
// not, as an entry of a name map would be.
class ParamSlots {
 public:
  static constexpr std::size_t kSlots = 6;
  bool has(std::size_t i) const { return (present_ >> i) & 1u; }
  double get(std::size_t i, double fallback) const { return has(i) ? v_[i] : fallback; }
  void set(std::size_t i, double x) {
    v_[i] = x;
    present_ = static_cast<std::uint8_t>(present_ | (1u << i));
  }

 private:
  std::array<double, kSlots> v_{};
  std::uint8_t present_ = 0;
};

// The slot names of an action kind, in slot order.
const std::vector<std::string_view>& param_names(const BehaviorAction& action);

struct ActiveBehavior {
  std::optional<Point> path_target;
  std::optional<Point> path_origin;
  std::vector<std::uint32_t> event_frames;
  std::optional<std::uint32_t> last_frame;
  BehaviorAction action;
  ParamSlots params;
  std::uint64_t tick = 0;
  std::uint64_t frame_index = 0;
  std::uint64_t path_index = 0;
  double path_progress = 0.0;
  double phase = 0.0;
  double shake_x = 0.0, shake_y = 0.0;
  std::int32_t path_direction = 1;
  bool cycled = false;
  bool path_done = false;
  bool approaching = false;
  bool finished = false;
  bool blink_on = true;

  // The parameter of that name, as the kind stores it; absent when the kind has no such entry or
  // it was left out.
  std::optional<double> param(std::string_view name) const;
};

// Takes the action over and evaluates its arguments (drawing the phase first).
ActiveBehavior evaluate_behavior_command(BehaviorAction action);
// Takes the list over and evaluates each action in order.
std::vector<ActiveBehavior> collect_behavior_values(std::vector<BehaviorAction> actions);
// Evaluates a copy of each action, references unresolved (they yield their defaults).
std::vector<ActiveBehavior> collect_behavior_param_values(const std::vector<BehaviorAction>& actions);

// ---- the per-tick update --------------------------------------------------------------------------

// Every sprite's world position as the tick began, by id. A default-made one knows no sprite.
class PositionSnapshot {
 public:
  const Point* find(std::uint16_t id) const {
    if (pos_.empty() || stamp_[id] != current_) return nullptr;
    return &pos_[id];
  }
  // Forgets every position (cheap: a new generation).
  void begin();
  void put(std::uint16_t id, Point p) {
    pos_[id] = p;
    stamp_[id] = current_;
  }
  bool has(std::uint16_t id) const { return !pos_.empty() && stamp_[id] == current_; }

 private:
  std::vector<Point> pos_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t current_ = 0;
};

// The shaders a behaviour applied to its sprite (a set, in the order applied).
using ShaderNames = std::vector<SharedText>;

struct UpdateResult {
  bool event = false;
  std::uint32_t frame = 0;
};

// Advances one state on one sprite by one tick. `owned_shaders` collects the shaders that this
// attachment applies. The caller advances `tick` afterwards (wrapping).
UpdateResult behavior_update_step(BehaviorSprite& sprite, ActiveBehavior& state, const PositionSnapshot& positions,
                                  ShaderNames& owned_shaders);

// The i-th point of a PATH, moved by the path's origin unless the path is ABSOLUTE.
Point path_point_at(const ActiveBehavior& state, std::size_t i);

// Clamps v into [-|m|, |m|] when a limit is present; a NaN limit clamps nothing.
double clamp_to_limit(double v, const std::optional<double>& m);

}  // namespace zv::sprites
