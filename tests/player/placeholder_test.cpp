/*
 * Passes as soon as the test binary builds and runs, asserting nothing.
 */
#include <gtest/gtest.h>
TEST(Player, Builds) { SUCCEED(); }
