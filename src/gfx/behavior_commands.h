// Behaviour and pattern definitions carried by the DefineBehavior and DefinePattern graphics
// commands. The interpreter-side sprite world gives them their meaning; the engine only carries
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zv::gfx {

// One behaviour parameter.
struct VariantValue {
  struct Fixed {
    double value = 0.0;
  };
  struct Variance {
    double base = 0.0, low = 0.0, high = 0.0;
  };
  // The bounds are whole numbers while base stays a double, so a reader has to convert when it
  // mixes them.
  struct VarianceInt {
    double base = 0.0;
    int64_t low = 0, high = 0;
    bool nonzero = false;
  };
  // Carries a name instead of a number, so the reader of the command must resolve it;
  // default_value travels with the name.
  struct ParamRef {
    std::string name;
    double default_value = 0.0;
  };
  // An untouched value is Fixed 0.0, which looks the same as a deliberate zero; fields that may be
  // left out are therefore wrapped in std::optional.
  std::variant<Fixed, Variance, VarianceInt, ParamRef> v{Fixed{}};
};

struct PointF64 {
  double x = 0.0, y = 0.0;
};

// One behaviour command, in the fixed variant order.
struct BehaviorCmd {
  struct Animate {
    std::string image;
    std::vector<int32_t> frames;
    std::vector<int32_t> events_on;
    VariantValue framerate;
  };
  struct Move {
    VariantValue x, y;
    bool absolute_x = false, absolute_y = false;
  };
  struct Velocity {
    VariantValue vx, vy;
  };
  struct Acceleration {
    VariantValue dx, dy;
  };
  struct Path {
    bool absolute = false;
    std::vector<PointF64> points;
    // Empty means no speed was given, which differs from a speed of Fixed 0.0.
    std::optional<VariantValue> speed;
    bool loop = false, pingpong = false;
  };
  struct Alpha {
    VariantValue from, to, duration;
    bool loop = false;
  };
  struct Scale {
    VariantValue from_x, from_y, to_x, to_y, duration;
    bool loop = false;
  };
  struct Rotate {
    std::optional<VariantValue> from;
    VariantValue to, duration;
    std::optional<PointF64> origin;
    bool loop = false;
  };
  // Same layout as FlipY but a separate type: the axis is told only by which alternative the
  // variant holds.
  struct FlipX {
    bool on = false;
  };
  struct FlipY {
    bool on = false;
  };
  struct Follow {
    uint16_t target = 0;
    VariantValue distance;
    std::optional<VariantValue> speed;
  };
  struct Orbit {
    // The two coordinates and the sprite id are independent optionals, so the type itself permits
    // both, one or none; a reader must handle each case.
    std::optional<VariantValue> center_x, center_y;
    std::optional<uint16_t> center_sprite;
    VariantValue distance;
    std::optional<VariantValue> speed;
    bool clockwise = false;
    std::optional<VariantValue> decay;
  };
  struct Oscillate {
    VariantValue amp_x, amp_y;
    std::optional<VariantValue> speed, decay;
    bool persistent = false;
  };
  struct Shake {
    VariantValue amplitude;
  };
  struct Blink {
    VariantValue rate;
  };
  struct Image {
    std::string image;
    std::optional<VariantValue> frame;
  };
  struct Origin {
    VariantValue x, y;
  };
  struct Shader {
    std::string shader;
    std::optional<std::string> param;
    std::optional<VariantValue> from, to, duration;
    bool loop = false;
  };
  // The position here is the alternative's index: inserting a type before Path would move Path
  // from 4 to 5 and shift everything after it.
  std::variant<Animate, Move, Velocity, Acceleration, Path, Alpha, Scale, Rotate, FlipX, FlipY, Follow, Orbit,
               Oscillate, Shake, Blink, Image, Origin, Shader>
      v{Animate{}};
};

struct PatternCmd {
  struct Show {};
  struct Hide {};
  struct Disable {};
  struct Solid {};
  struct Ghost {};
  struct Fade {
    // A plain number, unlike the speeds in BehaviorCmd, so it cannot carry a variance or a
    // parameter reference.
    std::optional<double> speed;
  };
  struct Retag {
    std::string tag;
  };
  struct GotoPattern {
    std::string name;
  };
  std::variant<Show, Hide, Disable, Solid, Ghost, Fade, Retag, GotoPattern> v{Show{}};
};

struct PatternStepMode {
  struct Duration {
    int64_t ticks = 0;
  };
  struct UntilDone {};
  struct When {
    std::string condition;
  };
  // UntilDone is named explicitly because a variant otherwise starts as its first alternative,
  // here a Duration of 0 ticks.
  std::variant<Duration, UntilDone, When> v{UntilDone{}};
};

struct PatternStepDef {
  struct Command {
    PatternCmd command;
    // Kept as text, not evaluated here; an absent condition is distinct from an empty string.
    std::optional<std::string> when_condition;
  };
  struct Behavior {
    std::string name;
    PatternStepMode mode;
  };
  // A default step is a Command holding Show with no condition.
  std::variant<Command, Behavior> v{Command{}};
};

}  // namespace zv::gfx
