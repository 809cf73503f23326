// A BuiltinHost without an interpreter: its own registries, handle table and file system, and a record
// of the runtime errors raised through it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builtins/function.h"
#include "builtins/host.h"
#include "builtins/modules.h"

namespace zv::builtins::testing {

struct RaisedError {
  std::string keyword;
  std::string message;
  std::optional<std::string> hint;
};

class FakeHost : public BuiltinHost {
 public:
  explicit FakeHost(FileSystemRef fs = std::make_shared<SandboxFs>()) : fs_(std::move(fs)) {}

  core::VariableRegistry& variables() const override { return *vars_; }
  FunctionRegistry& functions() const override { return functions_; }
  FileHandleTable& file_handles() const override { return handles_; }
  FileSystem& file_system() const override { return *fs_; }
  // The scripted numbers first, then 0.5.
  double random_f64() override {
    if (randoms.empty()) return 0.5;
    const double d = randoms.front();
    randoms.pop_front();
    return d;
  }
  void reseed_random(std::uint64_t seed) override { seeds.push_back(seed); }
  core::AudioChannel* audio_channel() const override { return nullptr; }
  bool should_stop() const override { return stop_when && stop_when(); }
  bool in_current_state() const override { return in_state; }
  bool has_window() const override { return window; }
  std::pair<std::uint32_t, std::uint32_t> screen_size() const override { return {640, 480}; }
  void raise_runtime_error(std::string_view keyword, std::string_view message,
                           std::optional<std::string_view> hint) override {
    errors.push_back({std::string(keyword), std::string(message),
                      hint ? std::optional<std::string>(std::string(*hint)) : std::nullopt});
  }

  std::vector<RaisedError> errors;
  // What should_stop answers; never stop when empty.
  std::function<bool()> stop_when;
  std::deque<double> randoms;
  std::vector<std::uint64_t> seeds;
  bool in_state = true;
  bool window = false;

 private:
  std::shared_ptr<core::VariableRegistry> vars_ = core::VariableRegistry::create();
  mutable FunctionRegistry functions_;
  mutable FileHandleTable handles_;
  FileSystemRef fs_;
};

// Calls the body of the row named `name` in a module's rows (string_builtins(), file_builtins(), ...).
inline core::Value call(std::span<const BuiltinRow> rows, BuiltinHost& host, std::string_view name,
                        std::vector<core::Value> args) {
  BuiltinBody fn = body_of(rows, name);
  if (!fn) throw std::logic_error("no body for " + std::string(name));
  return fn(host, std::move(args));
}

}  // namespace zv::builtins::testing
