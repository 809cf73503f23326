// A temporary game folder run through the tivra-run binary: write the game's files, run it, then look
// at its exit code, standard output and error and the files it wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "util/temp_dir.h"

namespace zv::testing {

inline std::string tivra_run_path() { return std::string(ZV_BINARY_DIR) + "/tivra-run"; }

class GameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-game-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    game_ = tmp_->path() / "game";
    std::filesystem::create_directories(game_);
  }
  // Writes a file of the game folder, making its folders first.
  void write(const std::string& name, const std::string& text) {
    const auto path = game_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Writes `source` as the main program (`main`) and runs the folder without the splash screen; `env`
  // entries ("NAME=value") are added to the environment.
  ProgramRun run_game(const std::string& source, const std::vector<std::string>& env = {},
                      const std::string& main = "main.bas") {
    write(main, source);
    return run_program(tivra_run_path(), {"--no-splash", game_.string()}, env);
  }
  // A file of the game folder; empty when it does not exist.
  std::string file(const std::string& name) const { return slurp(game_ / name); }
  // The first error report on standard error, parsed; null when there is none.
  static nlohmann::json first_report(const std::string& err) {
    // Notes ("Note: ...") may come before it.
    std::size_t start = 0;
    while (err.compare(start, 6, "Note: ") == 0 && err.find('\n', start) != std::string::npos)
      start = err.find('\n', start) + 1;
    const auto line = err.substr(start, err.find('\n', start) - start);
    if (line.empty() || line[0] != '{') return nullptr;
    return nlohmann::json::parse(line, nullptr, false);
  }

  std::optional<TempDir> tmp_;
  std::filesystem::path game_;
};

}  // namespace zv::testing
