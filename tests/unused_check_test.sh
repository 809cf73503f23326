#!/usr/bin/env bash
# Checks scripts/check_unused.pl on small trees of its own: each case starts from a tree where
# everything is used (a function called through a base class, one passed by name, builders named
# through a pasted macro, a header of headers kept as an umbrella, two classes with a member of one
# name, each called on its own object), changes one thing, and says whether the check must pass and
# what its message must name. Run as: unused_check_test.sh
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
  echo 'umbrella a/all.h -- gathers the names and the tools' >"$root/scripts/unused_kept.txt"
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
struct Meter {
  int reading() const { return 1; }
};
struct Gauge {
  int reading() const;
};
EOF
  cat >"$root/src/a/util.cpp" <<'EOF'
#include "a/util.h"
int add(int a, int b) { return a + b; }
int build_print(int x) { return x; }
int build_draw(int x) { return x + 1; }
int Gauge::reading() const { return 2; }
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
  Meter m;
  const Gauge* g = nullptr;
  return run(q) + call(&on_tick, 1) + m.reading() + g->reading();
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
  "a function called only by itself|no|function countdown (src/a/util.cpp)|
    echo 'int countdown(int n) { return n > 0 ? countdown(n - 1) : 0; }' >>src/a/util.cpp"
  "a member nobody calls while another class's namesake is called|no|function Meter::reading (src/a/util.h)|
    sed -i 's/m.reading()/m.reading;/; s/  Meter m;/  struct { int reading = 0; } m;/' src/b/main.cpp"
  "a member named like a called free function|no|function Clock::add (src/a/util.h)|
    echo 'struct Clock { int add(int a, int b) const { return a - b; } };' >>src/a/util.h"
  "a member called only by itself|no|function Gauge::again (src/a/util.cpp)|
    sed -i 's/  int reading() const;/  int reading() const;\n  int again(int n) const;/' src/a/util.h;
    echo 'int Gauge::again(int n) const { return n > 0 ? again(n - 1) : reading(); }' >>src/a/util.cpp"
  "a free function declared and never defined|no|declaration lost (src/a/util.h)|
    echo 'int lost(int n);' >>src/a/util.h"
  "a member declared and never defined|no|declaration Gauge::limit (src/a/util.h)|
    sed -i 's/  int reading() const;/  int reading() const;\n  int limit() const;/' src/a/util.h"
  "an override of a library's class is called by the library|yes|every one called|
    sed -i '1a #include <streambuf>' src/a/util.h;
    echo 'struct Sink : std::streambuf { int sync() override { return 0; } };' >>src/a/util.h"
  "an include of nothing used|no|include a/other.h (src/b/main.cpp)|
    echo 'struct Other {};' >src/a/other.h; sed -i '1i #include \"a/other.h\"' src/b/main.cpp"
  "an include used only for what the headers it includes declare|no|include a/all.h (src/b/main.cpp)|
    : >scripts/unused_kept.txt"
  "an include used for a class the file reaches into|yes|every one called|
    printf 'struct Pair { int first = 1; };\n' >src/a/pair.h;
    printf '#include \"a/pair.h\"\nconst Pair& the_pair();\n' >src/a/pairs.h;
    printf '#include \"a/pair.h\"\n#include \"a/pairs.h\"\nconst Pair& the_pair() { static Pair p; return p; }\n' >src/a/pairs.cpp;
    sed -i '1i #include \"a/pairs.h\"' src/b/main.cpp; sed -i '1i #include \"a/pair.h\"' src/b/main.cpp;
    sed -i 's/  return run(q)/  return the_pair().first + run(q)/' src/b/main.cpp"
  "an umbrella nothing needs|no|no longer found;umbrella a/names.h|
    echo 'umbrella a/names.h -- gathers nothing' >>scripts/unused_kept.txt"
  "a finding kept with its reason|yes|1 kept|
    echo 'int unused_helper() { return 1; }' >>src/a/util.cpp;
    echo 'function unused_helper (src/a/util.cpp) -- a library calls it' >>scripts/unused_kept.txt"
  "a class whose members a library calls by name|yes|every one called|
    echo 'struct Handler { bool null() { return true; } bool key(int) { return true; } };' >>src/a/util.h;
    echo 'members Handler (src/a/util.h) -- the parser calls its handler by name' >>scripts/unused_kept.txt"
  "a kept line that finds nothing|no|no longer found;function gone (src/a/util.cpp)|
    echo 'function gone (src/a/util.cpp) -- a library calls it' >>scripts/unused_kept.txt"
  "a kept line without its reason|no|a line is|
    echo 'function gone (src/a/util.cpp)' >>scripts/unused_kept.txt"
)

for case in "${cases[@]}"; do
  IFS='|' read -r name must_pass texts change <<<"$(echo "$case" | tr '\n' ' ')"
  write_tree "$tmp/tree"
  (cd "$tmp/tree" && eval "$change")
  expect_outcome "$name" "$must_pass" "$texts" "$tmp/out" perl "$src_root/scripts/check_unused.pl" "$tmp/tree"
done
echo "unused check: all cases behave"
