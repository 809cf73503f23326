#!/bin/sh
# The remote client's resident memory under a flooding server and under an honest busy one, with and
# without its bound on what waits (loopback only, a few seconds each). Usage: remote_memory.sh [BUILD]
build=${1:-build}
ZV_MEASURE_SECONDS=${ZV_MEASURE_SECONDS:-8} exec "$build/tests/test_net" \
  --gtest_also_run_disabled_tests --gtest_filter='RemoteClientMemory.DISABLED_FloodAndBusyServer'
