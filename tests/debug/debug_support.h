// Runs a program headless with a debugger attached, driven by a scripted client: commands queued
// before the run, and per stop the commands that answer it (Continue once the script is used up).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "interpreter/headless.h"
#include "util/temp_dir.h"

namespace zv::debug::testing {

class ScriptedClient final : public DebugClient {
 public:
  // With `offers_flag` the debugger reads the queue's flag before every statement, as it reads the
  // adapter's; without, it asks has_pending_command before every statement.
  explicit ScriptedClient(bool offers_flag = true) : offers_flag_(offers_flag) {}

  // Commands answering stop number i (from 0); stops past the script get Continue.
  std::vector<std::vector<DebugCommand>> script;

  void push(DebugCommand c) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(c));
    pending_.store(true);
  }
  void on_event(DebugEvent e) override {
    std::lock_guard lock(mu_);
    if (std::holds_alternative<event::Stopped>(e)) {
      const std::size_t n = stops_++;
      if (n < script.size())
        for (const DebugCommand& c : script[n]) queue_.push_back(c);
      else
        queue_.push_back(command::Continue{});
      pending_.store(!queue_.empty());
    }
    events_.push_back(std::move(e));
  }
  std::optional<DebugCommand> next_command() override {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    DebugCommand c = std::move(queue_.front());
    queue_.pop_front();
    pending_.store(!queue_.empty());
    return c;
  }
  const std::atomic<bool>* pending_flag() const override { return offers_flag_ ? &pending_ : nullptr; }
  bool has_pending_command() override {
    std::lock_guard lock(mu_);
    return !queue_.empty();
  }
  std::vector<DebugEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // "reason:line" for every stop, in order.
  std::vector<std::string> stops() const {
    std::vector<std::string> out;
    for (const DebugEvent& e : events())
      if (const auto* s = std::get_if<event::Stopped>(&e))
        out.push_back(std::string(stop_reason_text(s->reason)) + ":" + std::to_string(s->line));
    return out;
  }
  template <typename T>
  std::vector<T> events_of() const {
    std::vector<T> out;
    for (const DebugEvent& e : events())
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::deque<DebugCommand> queue_;
  std::vector<DebugEvent> events_;
  std::size_t stops_ = 0;
  const bool offers_flag_;
  std::atomic<bool> pending_{false};
};

struct DebugRun {
  std::string out;
  interpreter::HeadlessRun run;
};

// Runs `source` (every line attributed to main.bas) in a fresh temporary folder with `debugger`.
inline DebugRun run_debugged(const std::string& source, const std::shared_ptr<Debugger>& debugger) {
  DebugRun r;
  auto program = interpreter::load_program(source, "main.bas");
  if (!program.ok()) {
    ADD_FAILURE() << "parse failed: " << program.error();
    return r;
  }
  auto dir = TempDir::create("zv-debug-");
  if (!dir.ok()) {
    ADD_FAILURE() << dir.error();
    return r;
  }
  std::istringstream in;
  std::ostringstream out, err;
  r.run = interpreter::run_headless(*program, dir.value().path(), in, out, err,
                                    [&](interpreter::Interpreter& i) { i.set_debugger(debugger); });
  r.out = out.str();
  return r;
}

}  // namespace zv::debug::testing
