#!/usr/bin/env bash
# Equivalent programs in Tivra BASIC and in yabasic, BBC BASIC (brandy) and Lua 5.4, run side by
# side: per program, the median CPU time (user and system, the whole process) and peak memory of each
# interpreter over several alternating runs, and each one's ratio to Tivra (above 1: Tivra is faster /
# smaller). The median wall time is shown beside Tivra's CPU time.
# Installs nothing: a peer that is missing is skipped and said so. Not part of the test suite.
# Every run is pinned to one CPU, the same for all (the last this script may use, or $PEERS_CPU): where
# cores differ in speed, as virtual machines' often do, the core a run lands on would otherwise weigh
# more than the interpreter.
# With CALLGRIND=1 each program also runs once per interpreter under valgrind's callgrind, and the
# instructions it executed (millions) stand beside the times, with each one's ratio to Tivra: a count that
# no other work on the machine disturbs. Slow (some fifty times the run), so off by default.
# PROGRAMS="count calls frames" runs only those, PEERS="yabasic lua" only those peers beside Tivra.
# Usage: bench/peers/run.sh [runs (default 5)] [build dir (default build)]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-5}
tivra="$(cd "${2:-$here/../../build}" && pwd)/tivra-run"
[ -x "$tivra" ] || { echo "no tivra-run at $tivra: build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pin=()
if command -v taskset >/dev/null; then
  cpu=${PEERS_CPU:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
  pin=(taskset -c "$cpu")
  echo "every run on CPU $cpu" >&2
else
  echo "taskset is not installed: runs are not pinned" >&2
fi

declare -A cmd=([tivra]="$tivra" [yabasic]=yabasic [brandy]=brandy [lua]=lua5.4)
declare -A ext=([tivra]=tivra [yabasic]=yab [brandy]=bbc [lua]=lua)
peers=(tivra)
for p in ${PEERS:-yabasic brandy lua}; do
  if command -v "${cmd[$p]}" >/dev/null; then peers+=("$p"); else echo "skipped: ${cmd[$p]} is not installed" >&2; fi
done

# One run: prints "cpu-seconds wall-seconds kilobytes" and leaves the program's result line in
# $work/result. The times are the shell's own, in milliseconds (GNU time's have 10 ms steps, a fifth of
# the shortest programs): the CPU time is that of the whole process tree the shell waited for, which
# the program's own threads and processes all belong to; GNU time gives the peak memory.
TIMEFORMAT="%3R %3U %3S"
run_one() {
  local peer=$1 file=$2
  local -a run=("${cmd[$peer]}" "$file")
  [ "$peer" = brandy ] && run=(brandy -quit "$file")  # brandy writes its result to a file: its screen
  rm -f "$work/result.txt" "$work/out"                # output is a terminal emulation
  pushd "$work" >/dev/null
  { time "${pin[@]}" /usr/bin/time -f "%M" -o "$work/time" "${run[@]}" >"$work/out" 2>/dev/null; } 2>"$work/wall" || true
  popd >/dev/null
  if [ "$peer" = brandy ]; then
    tr -d '\r' < "$work/result.txt" 2>/dev/null > "$work/result" || echo "?" > "$work/result"
  else
    tail -n 1 "$work/out" > "$work/result"
  fi
  read -r wall user sys < <(tail -n 1 "$work/wall")
  echo "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }') $wall $(tail -n 1 "$work/time")"
}

# Instructions one run executes, in millions (callgrind's total).
instructions() {
  local peer=$1 file=$2
  local -a run=("${cmd[$peer]}" "$file")
  [ "$peer" = brandy ] && run=(brandy -quit "$file")
  pushd "$work" >/dev/null
  "${pin[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "${run[@]}" 2>&1 >/dev/null </dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' | tail -n 1 | awk '{ printf "%.1f", $1 / 1e6 }'
  popd >/dev/null
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-8s" program
for p in "${peers[@]}"; do printf " | %-24s" "$p cpu s / MB (ratio)"; done
printf " | %s\n" "tivra wall s"
if [ "${CALLGRIND:-0}" = 1 ]; then
  command -v valgrind >/dev/null || { echo "CALLGRIND=1 needs valgrind" >&2; exit 1; }
fi
for prog in ${PROGRAMS:-count calls frames loop fib sieve grid strings objects update}; do
  declare -A times=() walls=() mems=() results=()
  for ((r = 0; r < runs; r++)); do
    for p in "${peers[@]}"; do
      read -r s w kb < <(run_one "$p" "$here/$prog.${ext[$p]}")
      times[$p]+="$s "
      walls[$p]+="$w "
      mems[$p]+="$kb "
      results[$p]=$(tr -s ' \t' ' ' < "$work/result" | sed 's/^ //; s/ $//')
    done
  done
  printf "%-8s" "$prog"
  t0=$(echo ${times[tivra]} | tr ' ' '\n' | median)
  m0=$(echo ${mems[tivra]} | tr ' ' '\n' | median)
  for p in "${peers[@]}"; do
    t=$(echo ${times[$p]} | tr ' ' '\n' | median)
    m=$(echo ${mems[$p]} | tr ' ' '\n' | median)
    cell=$(awk -v t="$t" -v m="$m" -v t0="$t0" -v m0="$m0" -v self="$([ "$p" = tivra ] && echo 1 || echo 0)" \
      'BEGIN { if (self) printf "%.3f / %.0f", t, m / 1024; else printf "%.3f / %.0f (%.2fx, %.2fx)", t, m / 1024, t / (t0 > 0 ? t0 : 1), m / (m0 > 0 ? m0 : 1) }')
    [ "${results[$p]}" = "${results[tivra]}" ] || cell="$cell !=result"
    printf " | %-24s" "$cell"
  done
  printf " | %-12s" "$(echo ${walls[tivra]} | tr ' ' '\n' | median)"
  printf "   [%s]\n" "${results[tivra]}"
  if [ "${CALLGRIND:-0}" = 1 ]; then
    printf "%-8s" ""
    i0=$(instructions tivra "$here/$prog.tivra")
    for p in "${peers[@]}"; do
      if [ "$p" = tivra ]; then i=$i0; else i=$(instructions "$p" "$here/$prog.${ext[$p]}"); fi
      cell=$(awk -v i="$i" -v i0="$i0" -v self="$([ "$p" = tivra ] && echo 1 || echo 0)" \
        'BEGIN { if (self) printf "%.1f M instr", i; else printf "%.1f M instr (%.2fx)", i, i / (i0 > 0 ? i0 : 1) }')
      printf " | %-24s" "$cell"
    done
    printf "\n"
  fi
  unset times walls mems results
done
