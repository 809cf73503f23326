#!/usr/bin/env bash
# Checks that .cpp files compile on their own, outside the unity batches the build puts them in: a
# file that only compiles because a batch-mate included what it uses breaks the day the batches
# shift. Each chosen file is compiled with -fsyntax-only and the flags of its own target, read from
# the build folder's compile_commands.json (a unity batch's entry stands for every file it includes).
#
#   scripts/check_standalone.sh BUILD_DIR [FILE...]
#
# With files named (paths from the repository's root), those are checked. Otherwise a CI run checks
# the .cpp files the last commit changed (for a merge, all that its branch brought) plus one slice of
# all the build's files, chosen from the commit hash: file i of the sorted list is in slice
# i mod ZV_STANDALONE_SLICES (default 12), so every file is checked once in that many commits and each
# run costs about the same. ZV_STANDALONE=all checks every file, ZV_STANDALONE=0 checks none.
# The build folder must have been built (the generated headers must exist). Exits 1 naming each file
# that does not compile alone, with the compiler's first errors.
set -euo pipefail

build=${1:?usage: check_standalone.sh BUILD_DIR [FILE...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
db="$build/compile_commands.json"
mode=${ZV_STANDALONE:-changed+slice}
slices=${ZV_STANDALONE_SLICES:-12}
jobs=${ZV_STANDALONE_JOBS:-$(nproc)}

if [ "$mode" = 0 ]; then exit 0; fi
if [ ! -f "$db" ]; then
  echo "check_standalone: $db is missing (configure the build first)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per file the build compiles: "<file>\t<directory>\t<command>", the command as the shell
# reads it (compile_commands.json escapes it for JSON). Unity batches are expanded into their files.
awk '
  function unjson(s) { gsub(/\\"/, "\"", s); gsub(/\\\\/, "\\", s); return s }
  match($0, /^ *"directory": "(.*)",?$/) { sub(/^ *"directory": "/, ""); sub(/",?$/, ""); dir = unjson($0) }
  match($0, /^ *"command": "(.*)",?$/)   { sub(/^ *"command": "/, "");   sub(/",?$/, ""); cmd = unjson($0) }
  match($0, /^ *"file": "(.*)",?$/)      { sub(/^ *"file": "/, "");      sub(/",?$/, ""); file = unjson($0) }
  /^ *}/ { if (file != "") print file "\t" dir "\t" cmd; file = "" }
' "$db" >"$work/entries"

: >"$work/files"
while IFS=$'\t' read -r file dir cmd; do
  if [[ $file == */Unity/unity_*.cxx ]]; then
    sed -n 's/^#include "\(.*\)"$/\1/p' "$file" | while IFS= read -r inner; do
      printf '%s\t%s\t%s\t%s\n' "$inner" "$dir" "$cmd" "$file"
    done
  else
    printf '%s\t%s\t%s\t%s\n' "$file" "$dir" "$cmd" "$file"
  fi
done <"$work/entries" |
  awk -F'\t' -v OFS='\t' -v root="$root/" 'index($1, root) == 1 { $1 = substr($1, length(root) + 1); print }' |
  sort -t$'\t' -k1,1 -u >"$work/files"

# The files to check, as paths from the root.
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" >"$work/chosen"
elif [ "$mode" = all ]; then
  cut -f1 "$work/files" >"$work/chosen"
else
  : >"$work/chosen"
  slice=0
  if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    head=$(git -C "$root" rev-parse HEAD)
    slice=$(( 16#${head:0:7} % slices ))
    if git -C "$root" rev-parse --verify -q HEAD^1 >/dev/null 2>&1; then
      git -C "$root" diff --name-only --diff-filter=AMR HEAD^1 HEAD -- '*.cpp' >>"$work/chosen"
    fi
  fi
  cut -f1 "$work/files" | awk -v n="$slices" -v s="$slice" '(NR - 1) % n == s' >>"$work/chosen"
  if [ -n "${head:-}" ]; then
    echo "=== Compiling alone: the last commit's .cpp files and slice $slice of $slices of the build's files"
  else
    echo "=== No commit to go by: compiling alone slice 0 of $slices of the build's files"
  fi
fi
# Only what this build compiles (a benchmark with benchmarks off, or a file since removed, is not).
awk -F'\t' 'NR == FNR { want[$0]; next } $1 in want { print $1 }' "$work/chosen" "$work/files" >"$work/checked"

# Compiles one file alone; its errors go to $work/<n>.log.
check_one() {
  local rel=$1 n=$2 line dir cmd batch
  line=$(awk -F'\t' -v f="$rel" '$1 == f { print; exit }' "$work/files")
  IFS=$'\t' read -r _ dir cmd batch <<<"$line"
  # The compiler and flags of the file's own target, its object file and source left out.
  cmd=${cmd% -c *}
  cmd=$(sed -E 's/ -o [^ ]+//' <<<"$cmd")
  if ! (cd "$dir" && eval "$cmd -fsyntax-only -c \"\$root/\$rel\"") >"$work/$n.log" 2>&1; then
    echo "$rel" >"$work/$n.failed"
  fi
}

count=0
while IFS= read -r rel; do
  [ -n "$rel" ] || continue
  count=$((count + 1))
  check_one "$rel" "$count" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done <"$work/checked"
wait

failed=0
for f in "$work"/*.failed; do
  [ -e "$f" ] || continue
  failed=$((failed + 1))
  rel=$(cat "$f")
  echo "ERROR: $rel does not compile on its own (it leans on what the other files of its unity batch" >&2
  echo "       include): add the #includes and declarations it uses. The compiler said:" >&2
  grep -E 'error|fatal' "${f%.failed}.log" | head -n 15 >&2 || head -n 15 "${f%.failed}.log" >&2
done
if [ "$failed" -gt 0 ]; then
  echo "check_standalone: $failed of $count files do not compile on their own" >&2
  exit 1
fi
echo "=== Compiled on their own without errors: $count files"
