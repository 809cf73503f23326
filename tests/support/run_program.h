// Runs a program with arguments and captures its exit code, standard output and standard error.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "util/temp_dir.h"

namespace zv::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Standard input is /dev/null; `env` entries ("NAME=value") are added to the environment.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}) {
  ProgramRun run;
  auto dir = TempDir::create("zv-run-");
  if (!dir.ok()) return run;
  ChildOptions options;
  options.args = args;
  options.set = env;
  options.stdout_path = dir->path() / "out";
  options.stderr_path = dir->path() / "err";
  ChildProcess child(program, options);
  run.exit_code = child.wait();
  run.out = slurp(*options.stdout_path);
  run.err = slurp(*options.stderr_path);
  return run;
}

inline std::string player_path() { return std::string(ZV_BINARY_DIR) + "/zovuveviduz"; }

}  // namespace zv::testing
