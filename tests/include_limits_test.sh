#!/usr/bin/env bash
# Checks cmake/CheckIncludeLimits.cmake on small trees of its own: each case writes a tree and says
# whether the check must pass, and what its message must name. Run as: include_limits_test.sh [cmake]
set -euo pipefail
src_root=$(cd "$(dirname "$0")/.." && pwd)
cmake_cmd=${1:-cmake}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/layout_cases.sh
. "$src_root/tests/layout_cases.sh"

# A tree is a list of files, each `path:include,include,...`; a path ending in `!` installs
# statement handlers. Every tree also holds the payload headers of the three groups and the header
# of them all.
write_tree() {
  local root=$1 spec file path includes
  shift
  rm -rf "$root"
  spec="syntax/ast.h: syntax/core_statements.h:syntax/ast.h syntax/graphics_statements.h:syntax/ast.h"
  spec+=" syntax/audio_net_statements.h:syntax/ast.h"
  spec+=" syntax/statements.h:syntax/core_statements.h,syntax/graphics_statements.h,syntax/audio_net_statements.h"
  for file in $spec "$@"; do
    path=${file%%:*}
    includes=${file#*:}
    mkdir -p "$root/src/$(dirname "${path%!}")"
    {
      echo "#pragma once"
      for header in ${includes//,/ }; do echo "#include \"$header\""; done
      if [[ $path == *! ]]; then echo "void install() { set_statement_handler(KindIndex::X, exec_x); }"; fi
    } >"$root/src/${path%!}"
  done
}

# name | must pass | texts the message must hold (`;` between them) | files
cases=(
  "good tree|yes|no loop of includes|
    interpreter/exec.h:syntax/ast.h interpreter/exec.cpp!:interpreter/exec.h,interpreter/runtime.h,syntax/core_statements.h
    interpreter/runtime.h:interpreter/palette.h interpreter/runtime.cpp:interpreter/runtime.h,interpreter/palette.h
    interpreter/palette.h: interpreter/palette_internal.h:interpreter/palette.h interpreter/palette.cpp:interpreter/palette_internal.h
    interpreter/audio_statements.cpp!:interpreter/audio_helpers.h interpreter/audio_helpers.h:syntax/audio_net_statements.h
    syntax/ast_builder_core.cpp:syntax/core_statements.h syntax/dump.cpp:syntax/statements.h
    syntax/ast.cpp:syntax/statements.h core/a.h:core/b.h core/b.h:core/a.h"
  "loop of two|no|include loop;interpreter/scene.h includes interpreter/runtime.h;interpreter/runtime.cpp includes interpreter/scene.h|
    interpreter/scene.h:interpreter/runtime.h interpreter/runtime.h: interpreter/runtime.cpp:interpreter/runtime.h,interpreter/scene.h"
  "loop of three|no|include loop;interpreter/scene.h includes interpreter/runtime.h;interpreter/runtime.h includes interpreter/palette.h;interpreter/palette.h includes interpreter/scene.h|
    interpreter/exec.cpp:interpreter/scene.h
    interpreter/scene.h:interpreter/runtime.h interpreter/runtime.h:interpreter/palette.h interpreter/palette.h:interpreter/scene.h"
  "loop of three in gfx_statements, through a private header|no|include loop;gfx_statements/convert_internal.h includes gfx_statements/draw.h|
    gfx_statements/convert.h: gfx_statements/convert.cpp:gfx_statements/convert_internal.h
    gfx_statements/convert_internal.h:gfx_statements/draw.h gfx_statements/draw.h:gfx_statements/text.h
    gfx_statements/text.h:gfx_statements/convert.h"
  "two groups through a header of its own|no|src/interpreter/audio_statements.cpp runs or builds statements;syntax/audio_net_statements.h, syntax/core_statements.h (through interpreter/exec_internal.h)|
    interpreter/exec_internal.h:interpreter/exec.h interpreter/exec.h:syntax/core_statements.h
    interpreter/audio_statements.cpp!:syntax/audio_net_statements.h,interpreter/exec_internal.h"
  "every group through a header of a builder|no|src/syntax/ast_builder_core.cpp runs or builds statements;syntax/statements.h (through syntax/builder_words.h)|
    syntax/builder_words.h:syntax/statements.h syntax/ast_builder_core.cpp:syntax/builder_words.h"
)

for case in "${cases[@]}"; do
  IFS='|' read -r name must_pass texts files <<<"$(echo "$case" | tr '\n' ' ')"
  # shellcheck disable=SC2086  # the files are words
  write_tree "$tmp/tree" $files
  expect_outcome "$name" "$must_pass" "$texts" "$tmp/out" \
    "$cmake_cmd" -DSOURCE_DIR="$tmp/tree" -P "$src_root/cmake/CheckIncludeLimits.cmake"
done
echo "include limits: all cases behave"
