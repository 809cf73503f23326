#!/usr/bin/env bash
# Checks scripts/check_unity_names.pl on small trees of its own: each case starts from a tree whose
# files of one folder define different names (and share some only where a unity batch allows it: a
# member function, an overload of an outside function, one alias twice, a macro each file takes
# back, and names in another folder), changes one thing, and says whether the check must pass and
# what its message must name. Run as: unity_names_test.sh
set -euo pipefail
src_root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/layout_cases.sh
. "$src_root/tests/layout_cases.sh"

write_tree() {
  local root=$1
  rm -rf "$root"
  mkdir -p "$root/src/a" "$root/src/b" "$root/tests/a" "$root/bench"
  cat >"$root/src/a/one.cpp" <<'EOF'
#include "a/one.h"
namespace zv::a {
namespace {
int twice(int n) { return n * 2; }
}  // namespace
using Count = int;
std::string describe(const First& f) { return f.name; }
int First::size() const { return twice(1); }
#define ZV_STEP 1
int step() { return ZV_STEP; }
#undef ZV_STEP
}  // namespace zv::a
EOF
  cat >"$root/src/a/two.cpp" <<'EOF'
#include "a/two.h"
namespace zv::a {
namespace {
constexpr int kLimit = 3;
struct Helper {
  int twice(int n) const { return n + n; }
};
}  // namespace
using Count = int;
std::string describe(const Second& s) { return s.name; }
int Second::size() const { return kLimit; }
#define ZV_STEP 2
int stride() { return ZV_STEP; }
#undef ZV_STEP
}  // namespace zv::a
EOF
  cat >"$root/src/b/three.cpp" <<'EOF'
namespace zv::b {
namespace {
int twice(int n) { return n << 1; }
}  // namespace
}  // namespace zv::b
EOF
  cat >"$root/tests/a/one_test.cpp" <<'EOF'
namespace {
int twice_in_test(int n) { return 2 * n; }
}  // namespace
TEST(One, Twice) { EXPECT_EQ(twice_in_test(2), 4); }
EOF
  cat >"$root/tests/a/two_test.cpp" <<'EOF'
namespace {
int half_in_test(int n) { return n / 2; }
}  // namespace
TEST(Two, Half) { EXPECT_EQ(half_in_test(4), 2); }
EOF
  local program
  for program in first second; do
    cat >"$root/bench/a_$program.cpp" <<'EOF'
namespace {
constexpr int kRounds = 10;
}  // namespace
int main() { return kRounds - 10; }
EOF
  done
}

# name | must pass | texts the message must hold (`;` between them) | shell run in the tree
cases=(
  "every name once in its folder|yes|no name defined twice|"
  "one function in the unnamed namespaces of two files|no|twice: src/a/one.cpp, src/a/two.cpp|
    sed -i 's/^constexpr int kLimit = 3;/&\\nint twice(int n) { return n + n; }/' src/a/two.cpp"
  "one static function in two files|no|scale: src/a/one.cpp, src/a/two.cpp|
    echo 'static int scale(int n) { return n; }' >>src/a/one.cpp;
    echo 'static int scale(int n) { return n * 3; }' >>src/a/two.cpp"
  "overloads of one name, one of them in an unnamed namespace|no|describe: src/a/one.cpp, src/a/two.cpp|
    sed -i 's/^std::string describe(const First& f)/namespace { std::string describe(const First\\& f) { return f.name; } }\\nstd::string unused_describe(const First\\& f)/' src/a/one.cpp"
  "one type in two files|no|Helper: src/a/one.cpp, src/a/two.cpp|
    sed -i 's/^int twice(int n) { return n \\* 2; }/&\\nstruct Helper {};/' src/a/one.cpp"
  "one constant in two files|no|kLimit: src/a/one.cpp, src/a/two.cpp|
    sed -i 's/^int twice(int n) { return n \\* 2; }/&\\nconstexpr int kLimit = 4;/' src/a/one.cpp"
  "one alias for two types|no|Count: src/a/one.cpp, src/a/two.cpp|
    sed -i 's/^using Count = int;/using Count = long;/' src/a/two.cpp"
  "one macro kept with two bodies|no|ZV_STEP: src/a/one.cpp, src/a/two.cpp|
    sed -i '/^#undef ZV_STEP/d' src/a/one.cpp src/a/two.cpp"
  "one helper in two test files|no|twice_in_test: tests/a/one_test.cpp, tests/a/two_test.cpp|
    sed -i 's/half_in_test/twice_in_test/g' tests/a/two_test.cpp"
  "a folder whose files are not all programs of their own|no|kRounds: bench/a_first.cpp, bench/a_second.cpp|
    sed -i 's/^int main() { return kRounds - 10; }/int rounds() { return kRounds; }/' bench/a_second.cpp"
)

for case in "${cases[@]}"; do
  IFS='|' read -r name must_pass texts change <<<"$(echo "$case" | tr '\n' ' ')"
  write_tree "$tmp/tree"
  (cd "$tmp/tree" && eval "$change")
  expect_outcome "$name" "$must_pass" "$texts" "$tmp/out" perl "$src_root/scripts/check_unity_names.pl" "$tmp/tree"
done
echo "unity names check: all cases behave"
