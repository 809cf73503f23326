#!/usr/bin/env bash
# Checks cmake/GTestSuites.cmake on a listing of its own (a stand-in program prints it): every suite
# of the listing becomes one test, named by folder, that runs the whole suite, typed and
# parameterised suites included and disabled ones left out; the GPU filter's suites lose the leak
# check and, with those of the slow filter, start first. A listing that fails is an error.
#   suite_registration_test.sh CMAKE
set -euo pipefail
cmake=${1:?usage: suite_registration_test.sh CMAKE}
src_root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cat >"$tmp/program" <<'EOF'
#!/bin/sh
[ "$1" = --gtest_list_tests ] || exit 3
cat <<'LIST'
Running main() from gtest_main.cc
Plain.
  First
  Second
Cases/Param.  # GetParam() = 4-byte object <01-00 00-00>
  Decode/0  # GetParam() = 1
Typed/0.  # TypeParam = int
  Works
DISABLED_Later.
  Anything
MediaPlayerWindow.
  Shows
Heavy.
  Runs
LIST
EOF
chmod +x "$tmp/program"
cat >"$tmp/run.cmake" <<EOF
include("$src_root/cmake/GTestSuites.cmake")
zv_write_suite_tests(EXECUTABLE "\${PROGRAM}" WORKING_DIR "$tmp" OUTPUT "$tmp/out.cmake" LABEL demo
                     GPU_FILTER "*PlayerWindow.*:Other.*" SLOW_FILTER "Heavy.*")
EOF
"$cmake" -DPROGRAM="$tmp/program" -P "$tmp/run.cmake" || fail "the listing was not read"
out=$(cat "$tmp/out.cmake")

# One test per suite, in the listing's order, each running its whole suite.
names=$(sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' "$tmp/out.cmake" | tr '\n' ' ')
[ "$names" = "demo/Plain.* demo/Cases/Param.* demo/Typed/0.* demo/MediaPlayerWindow.* demo/Heavy.* " ] ||
  fail "suites: $names"
for filter in Plain.* Cases/Param.* Typed/0.* MediaPlayerWindow.* Heavy.*; do
  grep -qF -- "--gtest_filter=$filter]" <<<"$out" || fail "no test runs $filter"
done
! grep -q DISABLED <<<"$out" || fail "a disabled suite was registered"

# The GPU suite runs without the leak check; it and the slow one start first; the rest neither.
props() { grep -F "set_tests_properties([=[demo/$1]=]" <<<"$out"; }
props 'MediaPlayerWindow.*' | grep -qF 'ASAN_OPTIONS=set:detect_leaks=0' || fail "the GPU suite keeps the leak check"
props 'MediaPlayerWindow.*' | grep -q 'COST 100' || fail "the GPU suite does not start first"
props 'Heavy.*' | grep -q 'COST 100' || fail "the slow suite does not start first"
! props 'Heavy.*' | grep -q detect_leaks || fail "the slow suite lost the leak check"
! props 'Plain.*' | grep -qE 'COST|detect_leaks' || fail "a plain suite is marked"
props 'Plain.*' | grep -qF 'LABELS [==[demo]==]' || fail "a suite lost its label"

# A program that cannot list its tests is an error, not a run of none.
printf '#!/bin/sh\nexit 1\n' >"$tmp/broken"
chmod +x "$tmp/broken"
if "$cmake" -DPROGRAM="$tmp/broken" -P "$tmp/run.cmake" >/dev/null 2>&1; then
  fail "a failed listing passed"
fi
echo "suite registration: all checks passed"
