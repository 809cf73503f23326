#!/usr/bin/env bash
# Checks scripts/check_unused.pl on small trees of its own: each case starts from a tree where
# everything is used (a function called through a base class, one passed by name, builders named
# through a pasted macro, a header of headers), changes one thing, and says whether the check must
# pass and what its message must name. Run as: unused_check_test.sh
set -euo pipefail
src_root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/layout_cases.sh
. "$src_root/tests/layout_cases.sh"

write_tree() {
  local root=$1
  rm -rf "$root"
  mkdir -p "$root/src/a" "$root/src/b" "$root/scripts"
  cat >"$root/src/a/util.h" <<'EOF'
#pragma once
#define ZV_BUILDERS(X) X(print) X(draw)
#define ZV_DECLARE(rule) int build_##rule(int);
ZV_BUILDERS(ZV_DECLARE)
int add(int a, int b);
struct Shape {
  virtual ~Shape() = default;
  virtual int area() const = 0;
};
struct Square : Shape {
  int area() const override { return 4; }
};
EOF
  cat >"$root/src/a/util.cpp" <<'EOF'
#include "a/util.h"
int add(int a, int b) { return a + b; }
int build_print(int x) { return x; }
int build_draw(int x) { return x + 1; }
EOF
  cat >"$root/src/a/names.h" <<'EOF'
#pragma once
inline constexpr int kLimit = 3;
EOF
  cat >"$root/src/a/all.h" <<'EOF'
#pragma once
#include "a/names.h"
#include "a/util.h"
EOF
  cat >"$root/src/b/main.cpp" <<'EOF'
#include "a/all.h"
static int on_tick(int n) { return n; }
static int call(int (*f)(int), int n) { return f(n); }
int run(const Shape& s) { return add(s.area(), kLimit); }
int main() {
  Square q;
  return run(q) + call(&on_tick, 1);
}
EOF
}

# name | must pass | texts the message must hold (`;` between them) | shell run in the tree
cases=(
  "everything used|yes|every one called|"
  "a function nobody calls|no|function unused_helper (src/a/util.cpp)|
    echo 'int unused_helper() { return 1; }' >>src/a/util.cpp"
  "a function named only in a comment and a text|no|function spoken (src/a/util.cpp)|
    echo 'int spoken() { return 2; }' >>src/a/util.cpp;
    echo '// spoken() is not a call' >>src/b/main.cpp;
    echo 'const char* said = \"spoken()\";' >>src/b/main.cpp"
  "a function only declared and defined again|no|function twice (src/a/util.cpp)|
    echo 'int twice(int n);' >>src/a/util.h; echo 'int twice(int n) { return n * 2; }' >>src/a/util.cpp"
  "an include of nothing used|no|include a/other.h (src/b/main.cpp)|
    echo 'struct Other {};' >src/a/other.h; sed -i '1i #include \"a/other.h\"' src/b/main.cpp"
  "a finding kept with its reason|yes|1 kept|
    echo 'int unused_helper() { return 1; }' >>src/a/util.cpp;
    echo 'function unused_helper (src/a/util.cpp) -- a library calls it' >scripts/unused_kept.txt"
  "a kept line that finds nothing|no|no longer found;function gone (src/a/util.cpp)|
    echo 'function gone (src/a/util.cpp) -- a library calls it' >scripts/unused_kept.txt"
  "a kept line without its reason|no|a line is|
    echo 'function gone (src/a/util.cpp)' >scripts/unused_kept.txt"
)

for case in "${cases[@]}"; do
  IFS='|' read -r name must_pass texts change <<<"$(echo "$case" | tr '\n' ' ')"
  write_tree "$tmp/tree"
  (cd "$tmp/tree" && eval "$change")
  expect_outcome "$name" "$must_pass" "$texts" "$tmp/out" perl "$src_root/scripts/check_unused.pl" "$tmp/tree"
done
echo "unused check: all cases behave"
