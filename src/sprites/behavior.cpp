/*
 * Turns behaviour actions into running states and applies them to a sprite one tick at a time.
 * Parameter references are first resolved to fixed numbers, then each action is evaluated once
 * into an ActiveBehavior whose numbered slots keep the values drawn, and behavior_update_step
 * carries out one tick of it. The steps keep their progress in that state and read its tick, while
 * advancing the tick is left to the caller. Slot numbers tie together the evaluation, the steps
 * and the name table, so these must change together. Random arguments, phases and shakes draw from
 * one generator per thread.
 */
#include "sprites/behavior.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "sprites/sprite.h"
#include "util/tagged_variant.h"

namespace zv::sprites {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The position of an action among BehaviorAction's alternatives: the case label of a switch on
// `action.v.index()` and the row of a table by action, so that each stays on its own action
// whatever the variant's order.
template <typename T>
constexpr std::size_t kAction = variant_index<T, BehaviorAction::Variant>;
constexpr std::size_t kActionCount = std::variant_size_v<BehaviorAction::Variant>;

// xoshiro256**: small, fast and uniform; one per thread, seeded from the system's entropy source.
class Xoshiro {
 public:
  Xoshiro() {
    std::random_device rd;
    for (auto& w : s_) w = (std::uint64_t{rd()} << 32) ^ rd();
    // The state moves on by shifts, rotations and xors alone, so four zero words would stay zero
    // and yield nothing but 0; one nonzero word is enough to prevent that.
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9E3779B97F4A7C15ull;
  }
  // The result is taken from the old s_[1] before the state changes. The order of the xors
  // matters, as the later ones read words the earlier ones have just changed.
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// Built and seeded at a thread's first draw, so that draws need no lock and threads do not share a
// sequence.
Xoshiro& generator() {
  thread_local Xoshiro g;
  return g;
}

// Toward zero into i64; NaN gives 0, out-of-range values saturate.
std::int64_t trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, so the test catches each value too large for the
  // cast, whose result would otherwise be undefined.
  if (v >= 9223372036854775807.0) return kI64Max;
  if (v <= -9223372036854775808.0) return kI64Min;
  return static_cast<std::int64_t>(v);
}

// Toward zero into u64; NaN and negatives give 0, out-of-range values saturate.
std::uint64_t trunc_u64(double v) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // up here.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return kU64Max;
  return static_cast<std::uint64_t>(v);
}

// A sum can overflow only when both terms have the same sign, so the sign of `b` alone tells which
// end to stop at.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
  return r;
}

double distance(Point a, Point b) { return std::hypot(b.first - a.first, b.second - a.second); }

// Slot numbers of each kind, in the order the kind's entries are evaluated.
namespace slot {
// A slot number means something only together with its action: 0 is the frame rate for Animate and
// x for Move. param_names lists its names in this same order, so a number changed here needs the
// same move there.
constexpr std::size_t framerate = 0;
constexpr std::size_t x = 0, y = 1;
constexpr std::size_t vx = 0, vy = 1;
constexpr std::size_t dx = 0, dy = 1;
constexpr std::size_t path_speed = 0;
constexpr std::size_t from = 0, to = 1, duration = 2;  // Alpha, Rotate, Shader
constexpr std::size_t from_x = 0, from_y = 1, to_x = 2, to_y = 3, scale_duration = 4;
constexpr std::size_t follow_distance = 0, follow_speed = 1;
constexpr std::size_t orbit_distance = 0, orbit_speed = 1, orbit_decay = 2;
// The two current amplitudes are not arguments: evaluation leaves them unset and oscillate fills
// them at tick 0.
constexpr std::size_t amp_x = 0, amp_y = 1, osc_speed = 2, osc_decay = 3, current_amp_x = 4, current_amp_y = 5;
constexpr std::size_t amplitude = 0;
constexpr std::size_t rate = 0;
}  // namespace slot

// Merges several lambdas into one visitor. A variant alternative without a matching lambda then
// fails to compile instead of being skipped.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A missing value leaves its slot unset, which differs from storing 0: the step then uses its own
// fallback, and rotate even asks whether the slot is set.
void eval_into(ParamSlots& p, std::size_t i, const ValueSlot& v) {
  if (v) p.set(i, v->evaluate());
}

// Here the slot is filled in either case, so ActiveBehavior::param reports the default as though
// it had been given.
void eval_into(ParamSlots& p, std::size_t i, const ValueSlot& v, double absent) {
  p.set(i, v ? v->evaluate() : absent);
}

}  // namespace

// ---- random draws ---------------------------------------------------------------------------------

std::uint64_t random_u64() { return generator().next(); }

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// can be 0 but never reaches 1.
double random_unit() { return static_cast<double>(random_u64() >> 11) * 0x1.0p-53; }

// Both ends are included and lo must not exceed hi. The width is taken in unsigned arithmetic,
// where hi - lo cannot overflow. For -2 to 3, n is 6 and the threshold 2^64 mod 6 = 4, so draws of
// 0 to 3 are thrown away; a draw of 10 gives 10 % 6 = 4 and thus -2 + 4 = 2.
std::int64_t random_between(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // With the full 64-bit range, n would wrap to 0 and the modulo below would divide by it; any
  // draw is valid as it stands.
  if (range == kU64Max) return static_cast<std::int64_t>(random_u64());
  const std::uint64_t n = range + 1;
  const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n: the draws below it would bias the result
  for (;;) {
    const std::uint64_t r = random_u64();
    if (r >= threshold) return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + r % n);
  }
}

// ---- numeric arguments ----------------------------------------------------------------------------

double BehaviorValue::evaluate() const {
  // Variance kinds draw anew on each call, so a value that must stay put has to be stored by the
  // caller. Variance with base 10, below 2 and above 3 gives 8 + u * 5, from 8 up to 13. A
  // reference that was never resolved yields its default.
  return std::visit(
      Overloaded{
          [](const Fixed& f) { return f.value; },
          [](const ParamRef& r) { return r.default_value; },
          [](const Variance& r) { return r.base - r.below + random_unit() * (r.below + r.above); },
          [](const VarianceInt& r) {
            // The base loses its fraction before the draw, so 2.9 counts as 2 and the sum is a
            // whole number. The later test against kI64Min is needed because -t would overflow
            // there.
            const std::int64_t t = trunc_i64(r.base);
            // Bounds given the wrong way round still mean the range between them.
            const std::int64_t lo = std::min(r.lo, r.hi), hi = std::max(r.lo, r.hi);
            // With NONZERO the one k that makes the sum 0 (k = -t; a saturated sum is never 0) is left
            // out of the draw, which is what drawing again until the sum is not 0 amounts to, without
            // the loop. When it is the only k, the sum is 0: there is nothing else to yield.
            if (r.nonzero && t != kI64Min && -t >= lo && -t <= hi) {
              if (lo == hi) return 0.0;
              // Draws from a range one shorter and moves the results from `skip` upward by one,
              // which keeps the remaining values equally likely. With t = 2 and bounds -3 to 3,
              // skip is -2: a draw of -3 stays and gives -1, while -2 becomes -1 and gives 1.
              const std::int64_t skip = -t;
              std::int64_t k = random_between(lo, hi - 1);
              if (k >= skip) ++k;
              return static_cast<double>(saturating_add(t, k));
            }
            return static_cast<double>(saturating_add(t, random_between(lo, hi)));
          },
      },
      v);
}

// Only references change: an empty slot stays empty and other kinds pass through. An argument of
// that name wins over the reference's default, and the result is a Fixed that no longer knows the
// name.
ValueSlot resolve_param_ref(const ValueSlot& value, const std::map<std::string, double>& args) {
  if (!value) return value;
  const auto* r = std::get_if<BehaviorValue::ParamRef>(&value->v);
  if (!r) return value;
  auto it = args.find(r->name);
  return BehaviorValue(BehaviorValue::Fixed{it != args.end() ? it->second : r->default_value});
}

// Works on a copy of each action, so the given list keeps its references and can be resolved again
// with other arguments. A numeric field left out of its lambda here would stay a reference and
// later evaluate to its default, whatever `args` says.
std::vector<BehaviorAction> collect_resolved_behavior_commands(const std::vector<BehaviorAction>& actions,
                                                               const std::map<std::string, double>& args) {
  std::vector<BehaviorAction> out;
  out.reserve(actions.size());
  for (const BehaviorAction& a : actions) {
    BehaviorAction c = a;
    auto r = [&](ValueSlot& s) { s = resolve_param_ref(s, args); };
    std::visit(Overloaded{
                   [&](BehaviorAction::Animate& x) { r(x.framerate); },
                   [&](BehaviorAction::Move& x) { r(x.x), r(x.y); },
                   [&](BehaviorAction::Velocity& x) { r(x.vx), r(x.vy); },
                   [&](BehaviorAction::Acceleration& x) { r(x.dx), r(x.dy); },
                   [&](BehaviorAction::Path& x) { r(x.speed); },
                   [&](BehaviorAction::Alpha& x) { r(x.from), r(x.to), r(x.duration); },
                   [&](BehaviorAction::Scale& x) { r(x.from_x), r(x.from_y), r(x.to_x), r(x.to_y), r(x.duration); },
                   [&](BehaviorAction::Rotate& x) { r(x.from), r(x.to), r(x.duration); },
                   [&](BehaviorAction::FlipX&) {},
                   [&](BehaviorAction::FlipY&) {},
                   [&](BehaviorAction::Follow& x) { r(x.speed), r(x.distance); },
                   [&](BehaviorAction::Orbit& x) { r(x.speed), r(x.decay), r(x.distance); },
                   [&](BehaviorAction::Oscillate& x) { r(x.speed), r(x.decay), r(x.amp_x), r(x.amp_y); },
                   [&](BehaviorAction::Shake& x) { r(x.amplitude); },
                   [&](BehaviorAction::Blink& x) { r(x.rate); },
                   [&](BehaviorAction::Image&) {},
                   [&](BehaviorAction::Origin& x) { r(x.x), r(x.y); },
                   [&](BehaviorAction::Shader& x) { r(x.from), r(x.to), r(x.duration); },
               },
               c.v);
    out.push_back(std::move(c));
  }
  return out;
}

// ---- running state --------------------------------------------------------------------------------

const std::vector<std::string_view>& param_names(const BehaviorAction& action) {
  using A = BehaviorAction;
  // Built once, at the first call. The position of a name is its slot number, not its place in the
  // action, which is why Follow lists distance before speed.
  static const auto names = [] {
    std::array<std::vector<std::string_view>, kActionCount> n;
    n[kAction<A::Animate>] = {"framerate"};
    n[kAction<A::Move>] = {"x", "y"};
    n[kAction<A::Velocity>] = {"vx", "vy"};
    n[kAction<A::Acceleration>] = {"dx", "dy"};
    n[kAction<A::Path>] = {"speed"};
    n[kAction<A::Alpha>] = {"from", "to", "duration"};
    n[kAction<A::Scale>] = {"from_x", "from_y", "to_x", "to_y", "duration"};
    n[kAction<A::Rotate>] = {"from", "to", "duration"};
    n[kAction<A::Follow>] = {"distance", "speed"};
    n[kAction<A::Orbit>] = {"distance", "speed", "decay"};
    n[kAction<A::Oscillate>] = {"amp_x", "amp_y", "speed", "decay", "current_amp_x", "current_amp_y"};
    n[kAction<A::Shake>] = {"amplitude"};
    n[kAction<A::Blink>] = {"rate"};
    n[kAction<A::Origin>] = {"x", "y"};
    n[kAction<A::Shader>] = {"from", "to", "duration"};
    return n;  // FlipX, FlipY and Image have none
  }();
  return names[action.v.index()];
}

// An unknown name and an unset slot both give nullopt. The value is the one in use, so the speed
// of an Oscillate comes back in radians.
std::optional<double> ActiveBehavior::param(std::string_view name) const {
  const auto& names = param_names(action);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return params.has(i) ? std::optional<double>(params.get(i, 0.0)) : std::nullopt;
  return std::nullopt;
}

// Each argument is evaluated exactly once, so a random one keeps its drawn value for as long as
// this state lives. Within a kind the arguments are evaluated in slot order, which decides which
// draw goes to which argument.
ActiveBehavior evaluate_behavior_command(BehaviorAction action) {
  ActiveBehavior s;
  s.phase = random_unit() * kTwoPi;  // drawn before any argument
  ParamSlots& p = s.params;
  std::visit(Overloaded{
                 [&](const BehaviorAction::Animate& x) {
                   s.event_frames = x.event_frames;
                   eval_into(p, slot::framerate, x.framerate);
                 },
                 [&](const BehaviorAction::Move& x) { eval_into(p, slot::x, x.x), eval_into(p, slot::y, x.y); },
                 [&](const BehaviorAction::Velocity& x) { eval_into(p, slot::vx, x.vx), eval_into(p, slot::vy, x.vy); },
                 [&](const BehaviorAction::Acceleration& x) {
                   eval_into(p, slot::dx, x.dx), eval_into(p, slot::dy, x.dy);
                 },
                 [&](const BehaviorAction::Path& x) { eval_into(p, slot::path_speed, x.speed, 2.0); },
                 [&](const BehaviorAction::Alpha& x) {
                   eval_into(p, slot::from, x.from), eval_into(p, slot::to, x.to);
                   eval_into(p, slot::duration, x.duration);
                 },
                 [&](const BehaviorAction::Scale& x) {
                   eval_into(p, slot::from_x, x.from_x), eval_into(p, slot::from_y, x.from_y);
                   eval_into(p, slot::to_x, x.to_x), eval_into(p, slot::to_y, x.to_y);
                   eval_into(p, slot::scale_duration, x.duration);
                 },
                 [&](const BehaviorAction::Rotate& x) {
                   eval_into(p, slot::from, x.from), eval_into(p, slot::to, x.to);
                   eval_into(p, slot::duration, x.duration);
                 },
                 [&](const BehaviorAction::FlipX&) {},
                 [&](const BehaviorAction::FlipY&) {},
                 [&](const BehaviorAction::Follow& x) {
                   eval_into(p, slot::follow_distance, x.distance);
                   eval_into(p, slot::follow_speed, x.speed, 2.0);
                 },
                 [&](const BehaviorAction::Orbit& x) {
                   eval_into(p, slot::orbit_distance, x.distance);
                   eval_into(p, slot::orbit_speed, x.speed, 1.0);
                   eval_into(p, slot::orbit_decay, x.decay, 0.0);
                 },
                 [&](const BehaviorAction::Oscillate& x) {
                   eval_into(p, slot::amp_x, x.amp_x), eval_into(p, slot::amp_y, x.amp_y);
                   // Given in degrees per tick, kept in radians.
                   p.set(slot::osc_speed, (x.speed ? x.speed->evaluate() : 6.0) * std::numbers::pi / 180.0);
                   eval_into(p, slot::osc_decay, x.decay, 0.0);
                 },
                 [&](const BehaviorAction::Shake& x) { eval_into(p, slot::amplitude, x.amplitude); },
                 [&](const BehaviorAction::Blink& x) { eval_into(p, slot::rate, x.rate); },
                 [&](const BehaviorAction::Image&) {},
                 [&](const BehaviorAction::Origin& x) { eval_into(p, slot::x, x.x), eval_into(p, slot::y, x.y); },
                 [&](const BehaviorAction::Shader& x) {
                   eval_into(p, slot::from, x.from), eval_into(p, slot::to, x.to);
                   eval_into(p, slot::duration, x.duration);
                 },
             },
             action.v);
  // Moved only after the visit, since the lambdas above still read their arguments from `action`.
  s.action = std::move(action);
  return s;
}

// Owns its list and moves each action into its state, sparing the copies that the variant below
// makes.
std::vector<ActiveBehavior> collect_behavior_values(std::vector<BehaviorAction> actions) {
  std::vector<ActiveBehavior> out;
  out.reserve(actions.size());
  for (auto& a : actions) out.push_back(evaluate_behavior_command(std::move(a)));
  return out;
}

// Copies the actions and leaves the caller's list intact, so it can be evaluated again; random
// arguments and phases are then drawn afresh.
std::vector<ActiveBehavior> collect_behavior_param_values(const std::vector<BehaviorAction>& actions) {
  std::vector<ActiveBehavior> out;
  out.reserve(actions.size());
  for (const auto& a : actions) out.push_back(evaluate_behavior_command(a));
  return out;
}

// ---- the per-tick update --------------------------------------------------------------------------

void PositionSnapshot::begin() {
  // The tables are allocated at the first use and kept. A new generation number makes the old
  // stamps out of date without clearing 65536 entries each time. Generation 0 is skipped because
  // it is the stamp of an entry not yet written.
  if (pos_.empty()) {
    pos_.resize(65536);
    stamp_.assign(65536, 0);
  }
  if (++current_ == 0) {  // after 2^32 generations the stamps start over
    std::fill(stamp_.begin(), stamp_.end(), 0);
    current_ = 1;
  }
}

// Without a limit, or with a NaN one, `v` passes unchanged. The sign of the limit does not matter:
// both 3 and -3 hold `v` between -3 and 3.
double clamp_to_limit(double v, const std::optional<double>& m) {
  if (!m || std::isnan(*m)) return v;
  const double a = std::fabs(*m);
  return v < -a ? -a : (v > a ? a : v);
}

// `i` must be a valid index, as it is not checked. Relative points are offsets from the stored
// origin: with origin (100, 50) the point (10, 0) lies at (110, 50).
Point path_point_at(const ActiveBehavior& state, std::size_t i) {
  const auto& path = std::get<BehaviorAction::Path>(state.action.v);
  Point p = path.points[i];
  if (!path.absolute && state.path_origin) {
    p.first += state.path_origin->first;
    p.second += state.path_origin->second;
  }
  return p;
}

namespace {

// D ticks of a timed kind; a duration of 0, a negative or a NaN one counts as 1.
double duration_of(const ParamSlots& p, std::size_t i) { return std::fmax(p.get(i, 1.0), 1.0); }

// Share of the way covered at tick `t`, held at 1 past the end. For d = 4 the ticks 0 to 4 give 0,
// 0.25, 0.5, 0.75 and 1, so both end values are shown. `d` comes from duration_of and is at least
// 1, which rules out a division by 0.
double fraction(std::uint64_t t, double d) { return std::min(static_cast<double>(t) / d, 1.0); }

// At or past the end: with LOOP the next update starts again at t = 0 (the caller's increment wraps),
// without it the state is finished.
void complete(ActiveBehavior& s, std::uint64_t t, double d, bool looping) {
  // The callers set the sprite's value before they come here, so the end value is shown for a tick
  // before a loop starts over.
  if (static_cast<double>(t) < d) return;
  if (looping)
    s.tick = kU64Max;
  else
    s.finished = true;
}

// Moves the base along with the position, because oscillate, and orbit without a centre of its
// own, measure from the base.
void place(BehaviorSprite& sp, Point p) {
  sp.x = sp.base_x = p.first;
  sp.y = sp.base_y = p.second;
}

// Reports an event only when the shown frame changes to one of the event frames; the same frame
// twice in a row in the list raises nothing the second time.
UpdateResult animate(BehaviorSprite& sp, ActiveBehavior& s, const BehaviorAction::Animate& a) {
  const auto& f = a.frames;
  const auto& e = s.event_frames;
  const std::uint64_t t = s.tick;
  auto raises = [&](std::uint32_t fr) { return std::find(e.begin(), e.end(), fr) != e.end(); };
  // The first frame is shown at once rather than after one frame's delay, and it can raise an
  // event too, unless it was already the last one shown.
  if (t == 0) {
    sp.image = a.image;
    if (!f.empty()) {
      sp.frame = f[0];
      s.frame_index = 0;
      if (s.last_frame != f[0]) {
        s.last_frame = f[0];
        if (raises(f[0])) return {true, f[0]};
      }
    }
  }
  const double r = s.params.get(slot::framerate, 60.0);
  std::uint64_t n = 60;
  // Ticks to hold each frame: a rate of 24 gives round(2.5) = 3, and 200 gives round(0.3) = 0,
  // raised to 1 so that the modulo below never divides by 0. A rate of 0, a negative or a NaN one
  // keeps 60.
  if (r > 0) n = std::max<std::uint64_t>(trunc_u64(std::round(60.0 / r)), 1);
  if (t == 0 || t % n != 0) return {};
  if (++s.frame_index >= f.size()) {
    s.frame_index = 0;
    s.cycled = true;
  }
  // Comes after the wrap above, so an empty list still marks the state as cycled, and before the
  // indexing, which needs at least one frame.
  if (f.empty()) return {};
  const std::uint32_t fr = f[s.frame_index];
  sp.frame = fr;
  if (s.last_frame == fr) return {};
  s.last_frame = fr;
  return raises(fr) ? UpdateResult{true, fr} : UpdateResult{};
}

// Moves in two phases. A sprite that starts more than 1 away from the first point first heads
// there in a straight line; after that path_index names the point last passed and path_progress
// the share of the segment walked since.
void path(BehaviorSprite& sp, ActiveBehavior& s, const BehaviorAction::Path& a) {
  const std::size_t n = a.points.size();
  if (n < 2) return;
  const double speed = s.params.get(slot::path_speed, 2.0);
  // Has to happen before the first path_point_at, which adds this origin to relative points. It is
  // taken only once, so the path does not drift along with the sprite.
  if (!a.absolute && !s.path_origin) s.path_origin = Point{sp.x, sp.y};
  auto approach = [&] {
    const Point target = *s.path_target;
    const Point here{sp.x, sp.y};
    const double d = distance(here, target);
    // Lands exactly on the target when one step would reach or pass it. Otherwise the step follows
    // the line: from (0, 0) to (30, 40) the distance is 50, and a speed of 10 leads to (6, 8).
    if (speed >= d) {
      place(sp, target);
      s.approaching = false;
      s.path_index = 0;
      s.path_progress = 0.0;
    } else {
      place(sp, {here.first + (target.first - here.first) / d * speed,
                 here.second + (target.second - here.second) / d * speed});
    }
  };
  if (s.tick == 0) {
    const Point p0 = path_point_at(s, 0);
    if (distance({sp.x, sp.y}, p0) > 1.0) {
      s.approaching = true;
      s.path_target = p0;
      approach();
      return;
    }
    s.approaching = false;
  } else if (s.approaching && s.path_target) {
    approach();
    return;
  }
  // A finished path no longer writes the position, which leaves the sprite wherever later steps
  // put it.
  if (s.path_done) return;
  const auto nn = static_cast<std::int64_t>(n);
  // The remainder of a negative number is negative or 0 in C++, hence the second round: with 4
  // points, -1 becomes (-1 + 4) % 4 = 3.
  auto wrap = [&](std::int64_t i) { return static_cast<std::size_t>(((i % nn) + nn) % nn); };
  std::size_t i = static_cast<std::size_t>(s.path_index);
  std::int32_t dir = s.path_direction;
  const std::size_t next = wrap(dir + static_cast<std::int64_t>(i) + nn);
  const double len = distance(path_point_at(s, i), path_point_at(s, next));
  // Two equal neighbouring points make a segment of length 0, which counts as walked at once
  // instead of dividing by 0.
  if (len > 0)
    s.path_progress += speed / len;
  else
    s.path_progress = 1.0;
  if (s.path_progress >= 1.0) {
    // The index moves on by at most one point per tick: after the first whole segment the same step
    // would only repeat, so the whole segments are dropped at once and their fraction kept (a speed
    // so large that the progress is not finite keeps none).
    const double whole = std::floor(s.path_progress);
    // Length 10 at speed 4 gives 0.4, 0.8 and then 1.2: the index moves on and 0.2 carries over
    // into the next segment.
    s.path_progress = std::isfinite(s.path_progress) ? s.path_progress - whole : 0.0;
    const bool last = dir > 0 ? next == n - 1 : next == 0;
    if (!last) {
      i = next;
    } else if (a.pingpong) {
      // Turning round keeps the end point as the new start, so the next segment leads back the way
      // the sprite came. This is tested before looping and therefore wins when both are set.
      dir = -dir;
      s.path_direction = dir;
      i = next;
    } else if (a.looping) {
      // A loop jumps straight to the opposite end; the stretch between the last and the first
      // point is not walked.
      i = dir > 0 ? 0 : n - 1;
    } else {
      // Progress is cleared so that the sprite rests exactly on the end point, without the
      // overshoot.
      i = next;
      s.path_progress = 0.0;
      s.path_done = true;
    }
  }
  s.path_index = i;
  Point pos = path_point_at(s, i);
  if (!s.path_done) {
    const Point to = path_point_at(s, wrap(s.path_direction + static_cast<std::int64_t>(i) + nn));
    pos.first += (to.first - pos.first) * s.path_progress;
    pos.second += (to.second - pos.second) * s.path_progress;
  }
  place(sp, pos);
}

// Without a start angle the turn is relative: a sprite at 30 with a target of 90 goes from 30 to
// 120. Both results are stored at tick 0, so later ticks find the start slot set and do not add
// the angle again.
void rotate(BehaviorSprite& sp, ActiveBehavior& s, const BehaviorAction::Rotate& a) {
  ParamSlots& p = s.params;
  const std::uint64_t t = s.tick;
  double to = p.get(slot::to, 0.0);
  double from = 0.0;
  if (p.has(slot::from)) {
    from = p.get(slot::from, 0.0);
  } else if (t == 0) {  // relative to where the sprite stands
    from = sp.rotation;
    to += from;
    p.set(slot::from, from);
    p.set(slot::to, to);
  }
  const double d = duration_of(p, slot::duration);
  sp.rotation = from + (to - from) * fraction(t, d);
  if (a.origin) {
    sp.rotate_origin_x = a.origin->first;
    sp.rotate_origin_y = a.origin->second;
  }
  // Asks the action, not the slot, because the slot has been filled since tick 0. After a turn
  // from 30 to 120 the next one runs from 120 to 210 instead of snapping back.
  if (static_cast<double>(t) >= d && a.looping && !a.from) {
    // Each turn adds the same angle.
    p.set(slot::from, sp.rotation);
    p.set(slot::to, sp.rotation + (to - from));
  }
  complete(s, t, d, a.looping);
}

// Leaves the sprite alone when the snapshot has no position for the target. The base is set even
// when no step is taken, so it ends up at the sprite's present position.
void follow(BehaviorSprite& sp, ActiveBehavior& s, const BehaviorAction::Follow& a, const PositionSnapshot& pos) {
  const Point* target = pos.find(a.target);
  if (!target) return;
  const double dx = target->first - sp.x, dy = target->second - sp.y;
  const double d = std::hypot(dx, dy);
  const double gap = s.params.get(slot::follow_distance, 0.0);
  const double speed = s.params.get(slot::follow_speed, 2.0);
  if (d > 0 && gap < d) {
    // Never steps closer than the gap: at distance 50 with gap 20 and speed 40 the step is 30. A
    // sprite already inside the gap stays put rather than backing away.
    const double step = std::min(d - gap, speed);
    sp.x += dx / d * step;
    sp.y += dy / d * step;
  }
  sp.base_x = sp.x;
  sp.base_y = sp.y;
}

// Computes the position afresh from the tick instead of adding to the last one. The base is
// deliberately not written, since it serves as the centre when none is given and would otherwise
// travel with the sprite.
void orbit(BehaviorSprite& sp, ActiveBehavior& s, const BehaviorAction::Orbit& a, const PositionSnapshot& pos) {
  Point centre;
  if (a.around_sprite) {
    const Point* target = pos.find(a.target);
    if (!target) return;
    centre = *target;
  } else {
    centre = {a.center_x.value_or(sp.base_x), a.center_y.value_or(sp.base_y)};
  }
  const double r0 = s.params.get(slot::orbit_distance, 50.0);
  const double speed = s.params.get(slot::orbit_speed, 1.0);
  const double decay = s.params.get(slot::orbit_decay, 0.0);
  const auto t = static_cast<double>(s.tick);
  // A speed of 1 is 0.01 radians per tick, about 628 ticks for a full circle. The phase is added
  // after the sign is chosen, so the direction does not alter the starting point.
  double angle = speed * t * 0.01;
  if (!a.clockwise) angle = -angle;
  angle += s.phase;
  // The decay takes thousandths of the starting radius per tick: 50 with decay 2 is down to 25 at
  // tick 250 and 0 from tick 500, where the maximum stops it from growing again on the other side.
  const double r = r0 * std::max(1.0 - decay * t * 0.001, 0.0);
  sp.x = centre.first + r * std::cos(angle);
  sp.y = centre.second + r * std::sin(angle);
}

void oscillate(BehaviorSprite& sp, ActiveBehavior& s) {
  ParamSlots& p = s.params;
  // The fallback equals 6 degrees, the same default the evaluation uses; at that speed one swing
  // takes 60 ticks.
  const double speed = p.get(slot::osc_speed, std::numbers::pi / 30.0);
  const double decay = p.get(slot::osc_decay, 0.0);
  // Decay works on these copies, so the amplitudes given stay readable under their own names.
  if (s.tick == 0) {
    p.set(slot::current_amp_x, p.get(slot::amp_x, 0.0));
    p.set(slot::current_amp_y, p.get(slot::amp_y, 0.0));
  }
  const double ax = p.get(slot::current_amp_x, 0.0), ay = p.get(slot::current_amp_y, 0.0);
  // Once both amplitudes are used up the position is no longer written. An amplitude of 10 with
  // decay 0.5 lasts 20 ticks.
  if (ax <= 0 && ay <= 0) return;
  // Both axes share one sine, so the sprite swings along a straight line through its base.
  const double w = std::sin(speed * static_cast<double>(s.tick) + s.phase);
  sp.x = sp.base_x + ax * w;
  sp.y = sp.base_y + ay * w;
  if (decay > 0) {
    p.set(slot::current_amp_x, std::max(ax - decay, 0.0));
    p.set(slot::current_amp_y, std::max(ay - decay, 0.0));
  }
}

void shader(BehaviorSprite& sp, ActiveBehavior& s, const BehaviorAction::Shader& a, ShaderNames& owned) {
  const ParamSlots& p = s.params;
  const SharedText param = a.param ? *a.param : SharedText();
  // Attaches the shader only if the sprite lacks it, which also keeps a loop returning to tick 0
  // from adding it twice. Only names attached here enter `owned`, so a shader the sprite already
  // had is not claimed.
  if (s.tick == 0 && !sp.has_shader(a.shader.str())) {
    sp.shaders.push_back(a.shader);
    sp.pending_shader_applies.push_back({a.shader, param, static_cast<float>(p.get(slot::from, 0.0))});
    if (std::find(owned.begin(), owned.end(), a.shader) == owned.end()) owned.push_back(a.shader);
  }
  // With no parameter to animate, attaching was the whole job and one step completes it.
  if (!a.param) {
    s.finished = true;
    return;
  }
  const double from = p.get(slot::from, 0.0), to = p.get(slot::to, 1.0);
  const double d = duration_of(p, slot::duration);
  const double value = from + (to - from) * fraction(s.tick, d);
  sp.pending_shader_params.push_back({a.shader, param, static_cast<float>(value)});
  complete(s, s.tick, d, a.looping);
}

}  // namespace

// Carries out one tick of one behaviour. A state must start at tick 0, where many kinds do their
// setup or their only work. Some kinds add to the sprite and others overwrite it, so the order of
// several behaviours on one sprite affects the outcome. Only Animate can return an event.
UpdateResult behavior_update_step(BehaviorSprite& sp, ActiveBehavior& s, const PositionSnapshot& positions,
                                  ShaderNames& owned_shaders) {
  const std::uint64_t t = s.tick;
  ParamSlots& p = s.params;
  using A = BehaviorAction;
  // The default branch would silently ignore a new action, so a changed count stops the build
  // until this switch has been extended.
  static_assert(kActionCount == 18, "every action has its step below");
  switch (s.action.v.index()) {
    case kAction<A::Animate>:
      return animate(sp, s, std::get<A::Animate>(s.action.v));
    case kAction<A::Move>: {
      const auto& a = std::get<A::Move>(s.action.v);
      // Each axis is handled by itself: a relative one adds its amount on each tick, an absolute
      // one is set once at tick 0. The base moves by the same amount, so a swing around it is
      // carried along.
      const double mx = p.get(slot::x, 0.0), my = p.get(slot::y, 0.0);
      if (!a.absolute_x) {
        sp.x += mx;
        sp.base_x += mx;
      } else if (t == 0) {
        sp.x = sp.base_x = mx;
      }
      if (!a.absolute_y) {
        sp.y += my;
        sp.base_y += my;
      } else if (t == 0) {
        sp.y = sp.base_y = my;
      }
      return {};
    }
    case kAction<A::Velocity>:
      // Adds instead of assigning, so several velocities on one sprite sum up; the position itself
      // is not touched here.
      sp.behavior_vx += p.get(slot::vx, 0.0);
      sp.behavior_vy += p.get(slot::vy, 0.0);
      return {};
    case kAction<A::Acceleration>:
      // The limit holds for the sum, not for the increment: 1.8 plus 0.5 under a limit of 2 gives
      // 2.
      sp.ax = clamp_to_limit(sp.ax + p.get(slot::dx, 0.0), sp.max_acceleration_x);
      sp.ay = clamp_to_limit(sp.ay + p.get(slot::dy, 0.0), sp.max_acceleration_y);
      return {};
    case kAction<A::Path>:
      path(sp, s, std::get<A::Path>(s.action.v));
      return {};
    case kAction<A::Alpha>: {
      // With nothing given the sprite fades from 1 to 0 in a single tick, as a missing duration
      // counts as 1.
      const double from = p.get(slot::from, 1.0), to = p.get(slot::to, 0.0);
      const double d = duration_of(p, slot::duration);
      sp.alpha = from + (to - from) * fraction(t, d);
      complete(s, t, d, std::get<A::Alpha>(s.action.v).looping);
      return {};
    }
    case kAction<A::Scale>: {
      const double fx = p.get(slot::from_x, 1.0), fy = p.get(slot::from_y, 1.0);
      const double tx = p.get(slot::to_x, 1.0), ty = p.get(slot::to_y, 1.0);
      const double d = duration_of(p, slot::scale_duration);
      const double f = fraction(t, d);
      sp.scale_x = fx + (tx - fx) * f;
      sp.scale_y = fy + (ty - fy) * f;
      complete(s, t, d, std::get<A::Scale>(s.action.v).looping);
      return {};
    }
    case kAction<A::Rotate>:
      rotate(sp, s, std::get<A::Rotate>(s.action.v));
      return {};
    case kAction<A::FlipX>:
      // Written at tick 0 only, so a flip changed by something else afterwards stands.
      if (t == 0) sp.flip_x = std::get<A::FlipX>(s.action.v).on;
      return {};
    case kAction<A::FlipY>:
      if (t == 0) sp.flip_y = std::get<A::FlipY>(s.action.v).on;
      return {};
    case kAction<A::Follow>:
      follow(sp, s, std::get<A::Follow>(s.action.v), positions);
      return {};
    case kAction<A::Orbit>:
      orbit(sp, s, std::get<A::Orbit>(s.action.v), positions);
      return {};
    case kAction<A::Oscillate>:
      oscillate(sp, s);
      return {};
    case kAction<A::Shake>: {
      const double a = p.get(slot::amplitude, 5.0);
      // Takes back the previous offset before adding a new one; otherwise the offsets would pile
      // up and the sprite would wander off. For an amplitude of 5 each axis gets an offset from -5
      // up to 5.
      sp.x -= s.shake_x;
      sp.y -= s.shake_y;
      s.shake_x = (random_unit() - 0.5) * 2.0 * a;
      s.shake_y = (random_unit() - 0.5) * 2.0 * a;
      sp.x += s.shake_x;
      sp.y += s.shake_y;
      return {};
    }
    case kAction<A::Blink>: {
      // The rate is the number of ticks between switches: 10 switches at ticks 0, 10 and 20, and
      // 2.9 is cut to 2. NaN and values below 1 become 1, which keeps the modulo from dividing by
      // 0.
      const std::uint64_t n = std::max<std::uint64_t>(trunc_u64(std::fmax(p.get(slot::rate, 10.0), 1.0)), 1);
      if (t % n == 0) {
        s.blink_on = !s.blink_on;
        sp.visible = s.blink_on;
      }
      return {};
    }
    case kAction<A::Image>:
      if (t == 0) {
        const auto& a = std::get<A::Image>(s.action.v);
        sp.image = a.name;
        // Without a frame number the sprite keeps the frame it had under the previous image.
        if (a.frame) sp.frame = static_cast<std::uint32_t>(*a.frame);
      }
      return {};
    case kAction<A::Origin>:
      if (t == 0) {
        // A missing coordinate sets that axis to 0 instead of leaving the old origin in place.
        sp.origin_x = p.get(slot::x, 0.0);
        sp.origin_y = p.get(slot::y, 0.0);
      }
      return {};
    case kAction<A::Shader>:
      shader(sp, s, std::get<A::Shader>(s.action.v), owned_shaders);
      return {};
    default:
      return {};
  }
}

}  // namespace zv::sprites
