#!/usr/bin/env bash
# A long mutation-fuzzing run of the parser and the syntax tree builder over the example
# games (the short run is part of the test suite). Usage:
#   scripts/fuzz_parser.sh [INPUTS] [SEED] [BUILD_DIR]
# Defaults: 200000 programs, seed 1, build-asan (configured with -DZV_SANITIZE=ON) when it
# holds test_syntax, else build. Ends non-zero on a failure, a crash or a program that
# takes longer than a minute; prints the number of programs run.
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=${1:-200000}
seed=${2:-1}
dir=${3:-}
if [ -z "$dir" ]; then
  if [ -x build-asan/tests/test_syntax ]; then dir=build-asan; else dir=build; fi
fi
ninja -C "$dir" -j3 test_syntax
ZV_FUZZ_INPUTS=$inputs ZV_FUZZ_SEED=$seed ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/tests/test_syntax" --gtest_filter='ParseFuzz.*'
