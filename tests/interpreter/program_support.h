// Runs Tivra BASIC source through the headless runner inside the test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "interpreter/exec.h"
#include "interpreter/headless.h"
#include "support/game_folder.h"
#include "syntax/compile.h"

namespace zv::interpreter::testing {

struct Outcome {
  std::string out;
  std::string err;
  HeadlessRun run;
  // The one error report, parsed; null when there was none.
  nlohmann::json error() const {
    return run.error_reports.empty() ? nlohmann::json() : nlohmann::json::parse(run.error_reports.front());
  }
};

inline Outcome run_source(const std::string& source, const std::filesystem::path& dir,
                          const std::string& input = "",
                          const std::function<void(Interpreter&)>& setup = {},
                          syntax::Ways ways = syntax::Ways::Fast) {
  Outcome o;
  auto program = load_program(source, "main.bas", ways);
  if (!program.ok()) {
    ADD_FAILURE() << "parse failed: " << program.error();
    return o;
  }
  std::istringstream in(input);
  std::ostringstream out, err;
  o.run = run_headless(*program, dir, in, out, err, setup);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// Runs `source` twice, with the fast forms off (every node General) and on, and checks that both runs
// print the same, report the same errors and exit alike; the run with the forms is returned.
inline Outcome run_forms_off_and_on(const std::string& source, const std::filesystem::path& dir,
                                    const std::string& input = "",
                                    const std::function<void(Interpreter&)>& setup = {}) {
  Outcome off = run_source(source, dir, input, setup, syntax::Ways::General);
  Outcome on = run_source(source, dir, input, setup);
  EXPECT_EQ(on.out, off.out) << "the forms change the output of:\n" << source;
  EXPECT_EQ(on.run.error_reports, off.run.error_reports) << "the forms change the errors of:\n" << source;
  EXPECT_EQ(on.run.exit_code, off.run.exit_code);
  return on;
}

// Checks a run's output and the message of its one error report ("" when it runs to its end).
inline void expect_outcome(const Outcome& o, const std::string& out, const std::string& error) {
  EXPECT_EQ(o.out, out);
  if (error.empty()) {
    EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
    return;
  }
  ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
  EXPECT_EQ(o.error()["message"], error);
}

// A setup that registers TICK, a pseudo-variable whose reads give 0, 1, 2, … in turn.
inline void register_tick(Interpreter& in) {
  auto ticks = std::make_shared<std::int64_t>(0);
  in.variables().register_pseudo_variable("TICK", [ticks] { return Value((*ticks)++); });
}

using ::zv::testing::slurp;

// A temporary game folder whose programs run in this process with run().
class ProgramTest : public ::zv::testing::GameFolderTest {
 protected:
  Outcome run(const std::string& source, const std::string& input = "",
              const std::function<void(Interpreter&)>& setup = {}) {
    return run_source(source, game_, input, setup);
  }
  // run, with the forms off and then on, which must agree (run_forms_off_and_on).
  Outcome run_both(const std::string& source, const std::string& input = "",
                   const std::function<void(Interpreter&)>& setup = {}) {
    return run_forms_off_and_on(source, game_, input, setup);
  }
};

}  // namespace zv::interpreter::testing
