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
                          const std::function<void(Interpreter&)>& setup = {}) {
  Outcome o;
  auto program = load_program(source, "main.bas");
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

using ::zv::testing::slurp;

// A temporary game folder whose programs run in this process with run().
class ProgramTest : public ::zv::testing::GameFolderTest {
 protected:
  Outcome run(const std::string& source, const std::string& input = "",
              const std::function<void(Interpreter&)>& setup = {}) {
    return run_source(source, game_, input, setup);
  }
};

}  // namespace zv::interpreter::testing
