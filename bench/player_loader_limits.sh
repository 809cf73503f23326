#!/usr/bin/env bash
# Runs every hostile shape of the game-file readers (bench/player_loader_limits.cpp) once, each in a
# process of its own under an address-space limit and a time limit, and prints its wall time, peak
# resident memory and outcome. Usage: bench/player_loader_limits.sh [program] [limit MiB] [limit s]
set -uo pipefail
bin=${1:-build/bench/zv_bench_player_loader_limits}
mib=${2:-2048}
secs=${3:-120}
printf '%-24s %10s %12s  %s\n' shape seconds "peak KiB" outcome
for shape in $("$bin"); do
  out=$(mktemp)
  times=$(mktemp)
  /usr/bin/time -o "$times" -f '%e %M' prlimit --as=$((mib * 1024 * 1024)) timeout "$secs" "$bin" "$shape" \
    >"$out" 2>/dev/null
  code=$?
  stats=$(tail -1 "$times")
  result=$(cut -d: -f3- <"$out" | sed 's/^ //')
  [ -z "$result" ] && result="did not finish (time or memory limit; status $code)"
  printf '%-24s %10s %12s  %s\n' "$shape" "${stats% *}" "${stats#* }" "$result"
  rm -f "$out" "$times"
done
