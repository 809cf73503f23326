#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer (ZV_SANITIZE=0 skips that second pass).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_ensure_deps
export SDL_AUDIODRIVER=dummy
jobs=$(nproc)

zv_build build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure --timeout 300 -j "$jobs"

if [ "${ZV_SANITIZE:-1}" != 0 ]; then
  zv_build build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs"
fi
