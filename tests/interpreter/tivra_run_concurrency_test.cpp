// End-to-end through the tivra-run binary: context threads at the end of the process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "util/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class TivraRunThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-tivra-threads-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    game_ = tmp_->path() / "game";
    fs::create_directories(game_);
  }
  testing::ProgramRun run_game(const std::string& source) {
    std::ofstream(game_ / "main.bas", std::ios::binary) << source;
    return testing::run_program(std::string(ZV_BINARY_DIR) + "/tivra-run", {"--no-splash", game_.string()});
  }
  std::optional<TempDir> tmp_;
  fs::path game_;
};

TEST_F(TivraRunThreads, EndsPromptlyWhileAThreadAndATimerStillRun) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_game(R"(X = 0
SUB LOOPER()
  DO
    X = X + 1
    YIELD
  LOOP
END SUB
SUB LATER()
  PRINT "never"
END SUB
CALL THREAD LOOPER() AS "spin"
CALL TIMER LATER() AFTER 1 MINUTE AS "later"
DELAY 100
PRINT "done"
)");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TivraRunThreads, AnErrorInAnEventHandlerEndsTheGame) {
  auto r = run_game(R"(SUB H()
  PRINT "handler"
  X = 1 / 0
END SUB
CALL EVENT H() AS "boom"
EVENT "boom"
DO
  YIELD
LOOP
)");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "handler\n");
  auto report = nlohmann::json::parse(r.err.substr(0, r.err.find('\n')), nullptr, false);
  EXPECT_EQ(report["message"], "Division by zero") << r.err;
  EXPECT_NE(r.err.find("[tivraplayer] Program exited with code 1\n"), std::string::npos);
}

}  // namespace
}  // namespace zv
