#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer (ZV_SANITIZE=0 skips that second pass), then the
# sprite world's tests under ThreadSanitizer (ZV_TSAN=0 skips that).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_ensure_deps
export SDL_AUDIODRIVER=dummy
# Without a session bus, the D-Bus library that SDL's set-up calls starts one by forking; under
# AddressSanitizer the child of a many-threaded program can wait for ever on the allocator's lock, and
# the player on the child. An address that leads nowhere makes it give up at once.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/zv-no-session-bus}
jobs=$(nproc)

# Runs a build folder's tests, one CTest test per gtest suite ("folder/Suite.*", its cases in one
# process; the suite's output names a failed case). The tests that draw on the software GPU or start
# X servers (labels gfx, gfx_wgpu, player and examples) can be upset by a machine loaded with every
# other test at once: those alone get one more run, one at a time, and count as passed if that run
# passes (they are named in a warning). Any other failure fails the run. The failed tests' output is
# printed again at the end, so the tail of the log shows why.
zv_ctest() {
  local dir=$1 timeout=$2 parallel=${3:-$jobs}
  if ctest --test-dir "$dir" --output-on-failure --timeout "$timeout" -j "$parallel"; then return 0; fi
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log" failed retriable
  failed=$(cut -d: -f2- "$failed_log" | sort)
  retriable=$(ctest --test-dir "$dir" -N -L '^(gfx|gfx_wgpu|player|examples)$' | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  echo "=== Failed in $dir:" >&2
  echo "$failed" >&2
  if [ -n "$(comm -23 <(echo "$failed") <(echo "$retriable"))" ]; then
    ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout "$timeout" -j 1 || true
    return 1
  fi
  echo "=== Running the failed GPU and window tests again, one at a time" >&2
  if ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout "$timeout" -j 1; then
    echo "WARNING: these tests failed under full load and passed when run alone:" >&2
    echo "$failed" >&2
    return 0
  fi
  return 1
}

# The benchmarks are built with the tests where there are cores to spare; on a machine of two or
# three cores they are left out, to keep the whole run within CI's time (ZV_BENCH=ON or OFF decides
# either way; a build folder keeps what it was first configured with).
bench=${ZV_BENCH:-$([ "$jobs" -ge 4 ] && echo ON || echo OFF)}
# On two or three cores the libraries and test programs are compiled in batches of 16 files rather
# than 8: their files spend much of their compile reading the standard library's, the test
# framework's and the project's headers, once per batch, and one batch of 16 takes about two thirds
# of the time of two of 8 (the interpreter's tests in the sanitizer build: 49 s of CPU against 73;
# the libraries in the optimised build: 411 s against 494). With more cores the smaller batches keep
# every core busy.
unity_batch=()
if [ "$jobs" -lt 4 ]; then unity_batch=(-DZV_UNITY_TEST_BATCH=16 -DZV_UNITY_LIBRARY_BATCH=16); fi
zv_build build -DCMAKE_BUILD_TYPE=Release -DZV_BENCH="$bench" "${unity_batch[@]}"
# One test more than there are cores: the window tests spend much of their time waiting on their X
# server and the player's frames, and the cores would stand idle a third of the pass. (The
# sanitizer pass keeps one per core where there are four or more: its programs take up to 900 MB
# each. On two or three cores it too runs one more: with one per core they stood idle a seventh of
# the pass, with one more hardly at all, 229 s against 254 on two.)
zv_ctest build 300 $((jobs + 1))

# The sanitizer build takes about 4.5 GB of disk. Where less than 6 GB is left, the Release build's
# object files make room (its programs stay; the next build there compiles afresh).
zv_make_room() {
  local free_mb
  free_mb=$(df -Pm . | awk 'NR == 2 {print $4}')
  echo "=== Free disk space: $free_mb MB"
  if [ "$free_mb" -lt 6144 ]; then
    echo "=== Under 6 GB free: removing the Release build's object files" >&2
    find build -name '*.o' -delete
    echo "=== Free disk space now: $(df -Pm . | awk 'NR == 2 {print $4}') MB"
  fi
}

# Every .cpp must compile on its own, not only inside its unity batch: checked for the last commit's
# files and one slice of the rest, a different slice each commit (about a minute on two cores;
# ZV_STANDALONE=0 skips it). With the sanitizer build's flags where there is one: Clang reads a file
# in about three quarters of GCC's time.
standalone_build=build
if [ "${ZV_SANITIZE:-1}" != 0 ]; then
  zv_make_room
  # Built with Clang: its sanitizer build compiles in about three fifths of GCC's time, and a second
  # compiler keeps the code to the standard rather than to one compiler. Line tables are all the
  # sanitizers need to name file and line; full debug info costs build time.
  CC=clang CXX=clang++ zv_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DZV_SANITIZE=ON -DZV_BENCH=OFF "${unity_batch[@]}"
  standalone_build=build-asan
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    zv_ctest build-asan 600 $((jobs < 4 ? jobs + 1 : jobs))
fi
scripts/check_standalone.sh "$standalone_build"

# The sprite world's tests once more under ThreadSanitizer, in a build of only the folders the world
# needs (util, core, sprites) and only its test program, with Clang as the other sanitizer build:
# under a minute of CI on a cold build dir, seconds when warm. ZV_TSAN=0 skips it.
if [ "${ZV_TSAN:-1}" != 0 ]; then
  if [ ! -f build-tsan/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BENCH=OFF \
      -DZV_FOLDERS="util;core;sprites" \
      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
  fi
  cmake --build build-tsan --parallel "$jobs" --target test_sprites
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/test_sprites
fi
