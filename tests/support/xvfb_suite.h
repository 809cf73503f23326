// A test suite whose cases share one private X server: started before the suite's first case and
// stopped after its last.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/xvfb.h"

namespace zv::testing {

class XvfbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server() = std::make_unique<Xvfb>(1024, 768); }
  static void TearDownTestSuite() { server().reset(); }
  // For each case's SetUp to assert.
  static bool xvfb_ok() { return server() && server()->ok(); }

 private:
  static std::unique_ptr<Xvfb>& server() {
    static std::unique_ptr<Xvfb> xvfb;
    return xvfb;
  }
};

}  // namespace zv::testing
