// End-to-end through the tivra-run binary: context threads at the end of the process.
#include <gtest/gtest.h>

#include <chrono>

#include "support/game_folder.h"

namespace zv {
namespace {

// Runs small scripts in a runner process and checks its exit code and output while other contexts
// are still live. Both scripts hold a loop with no exit of its own.
class TivraRunThreads : public testing::GameFolderTest {};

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
  // Waiting for the timer would take 60 seconds, so a bound of 5 tells a prompt end from a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The main program loops for ever after raising the event, so exit code 1 can come only from the
// handler's division.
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
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "handler\n");
  auto report = first_report(r.err);
  EXPECT_EQ(report["message"], "Division by zero") << r.err;
  EXPECT_NE(r.err.find("[tivraplayer] Program exited with code 1\n"), std::string::npos);
}

}  // namespace
}  // namespace zv
