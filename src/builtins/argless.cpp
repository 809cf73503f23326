/*
 * Registers the names that are computed on each read, and holds the clock arithmetic behind TIME$,
 * DATE$ and TIMER. Readers that depend on the running program take the context and cast it to
 * BuiltinHost, answering zero or an empty text when it is another kind of context. MOUSEX, MOUSEY
 * and TYPING reuse the bodies from the input module's rows, so a name read as a variable and
 * called as a function agree.
 */
#include "builtins/argless.h"

#include <array>
#include <cstdint>
#include <ctime>

#include "builtins/host.h"
#include "builtins/input_state.h"
#include "builtins/modules.h"

namespace zv::builtins {

namespace {

using core::Value;

struct LocalNow {
  std::tm tm{};
  long nanos = 0;
};

// The fields and the nanoseconds come from a single clock reading, so the fraction belongs to the
// second in tm.
LocalNow local_now() {
  LocalNow now;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  ::localtime_r(&ts.tv_sec, &now.tm);
  now.nanos = ts.tv_nsec;
  return now;
}

std::string format_tm(const std::tm& tm, const char* pattern) {
  // strftime returns 0 when the text and its terminator do not fit in 64 bytes, which gives an
  // empty string.
  std::array<char, 64> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &tm);
  return std::string(buf.data(), n);
}

// The reader of a name that is also an input builtin answers what that builtin answers.
core::ContextPseudoVariableReader input_reader(std::string_view name) {
  // Looked up once, at registration; a name without a row leaves body null, and each read then
  // gives 0.
  BuiltinBody body = body_of(input_builtins(), name);
  return [body](core::BuiltinContext& ctx) -> Value {
    auto* host = dynamic_cast<BuiltinHost*>(&ctx);
    if (!body || !host) return Value(std::int64_t{0});
    return body(*host, {});
  };
}

}  // namespace

std::string time_text(const std::tm& local) { return format_tm(local, "%H:%M:%S"); }
// Month first and zero-padded: 5 March 2024 gives 03-05-2024.
std::string date_text(const std::tm& local) { return format_tm(local, "%m-%d-%Y"); }

// 01:01:01 with 500000000 nanoseconds gives 3600 + 60 + 1 + 0.5 = 3661.5.
double seconds_since_midnight(const std::tm& local, long nanos) {
  return static_cast<double>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) +
         static_cast<double>(nanos) / 1e9;
}

void register_pseudo_variables(core::VariableRegistry& registry) {
  registry.register_context_pseudo_variable("RND", [](core::BuiltinContext& ctx) -> Value {
    auto* host = dynamic_cast<BuiltinHost*>(&ctx);
    return Value(host ? host->random_f64() : 0.0);
  });
  registry.register_pseudo_variable("PI", [] { return Value(3.141592653589793); });
  registry.register_pseudo_variable("E", [] { return Value(2.718281828459045); });
  registry.register_pseudo_variable("TRUE", [] { return Value(std::int64_t{1}); });
  registry.register_pseudo_variable("FALSE", [] { return Value(std::int64_t{0}); });
  registry.register_pseudo_variable("TIME$", [] { return Value(time_text(local_now().tm)); });
  registry.register_pseudo_variable("DATE$", [] { return Value(date_text(local_now().tm)); });
  registry.register_pseudo_variable("TIMER", [] {
    const LocalNow now = local_now();
    return Value(seconds_since_midnight(now.tm, now.nanos));
  });
  registry.register_context_pseudo_variable("INKEY$", [](core::BuiltinContext& ctx) -> Value {
    auto* host = dynamic_cast<BuiltinHost*>(&ctx);
    // The window is checked first, so last_key is not called without one.
    if (!host || !host->has_window()) return Value(std::string());
    return Value(host->last_key());
  });
  registry.register_context_pseudo_variable("MOUSEX", input_reader("MOUSEX"));
  registry.register_context_pseudo_variable("MOUSEY", input_reader("MOUSEY"));
  // The screen the player shows, whichever run opened it: the splash's stays the game's until the
  // game opens its own.
  registry.register_pseudo_variable(
      "SCREENWIDTH", [] { return Value(static_cast<std::int64_t>(InputState::screen_width())); });
  registry.register_pseudo_variable(
      "SCREENHEIGHT", [] { return Value(static_cast<std::int64_t>(InputState::screen_height())); });
  registry.register_context_pseudo_variable("TYPING", input_reader("TYPING"));
  registry.register_context_pseudo_variable("INSTATE$", [](core::BuiltinContext& ctx) -> Value {
    auto* host = dynamic_cast<BuiltinHost*>(&ctx);
    // An Integer 1 or 0, although the name ends in $.
    return Value(std::int64_t{host && host->in_current_state() ? 1 : 0});
  });
}

}  // namespace zv::builtins
