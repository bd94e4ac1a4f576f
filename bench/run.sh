#!/usr/bin/env bash
# Times repack against the floor, cat + sync -d and a byte-at-a-time copy
# of the same work, side by side, and prints the ratios of the medians and
# the peak memory.
#   bench/run.sh            the full workload (about 350 MiB, a few minutes)
#   bench/run.sh --tiny     a small one that only checks the benchmark runs
# Needs bash 5 and GNU time (apt-get install time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${1:-}" = "--tiny" ]; then
  main=(200 4 20 16 65536) index=(2000 20) big=$((8 << 20)) runs=2
else
  main=(20000 200 2000 16 2097152) index=(200000 2000) big=$((1 << 30)) runs=15
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
repack=$root/build/bench/repack
unpack=$root/build/bench/unpack
tools=$root/build/bench/bench

work=$root/build/bench-work
rm -rf "$work"
mkdir -p "$work"
echo "== workloads"
"$tools/make_workload" "$work/main" "${main[@]}"
"$tools/make_workload" "$work/index" "${index[0]}" "${index[1]}" 0 16 16
"$tools/make_workload" "$work/big" 20 1 1 16 16 "$big"
# The rerun: every replacement applied once, then one of them edited in
# place (its last byte, so that the compare reads it to the end).
(cd "$work/main" && cp pristine.cfsi patched.cfsi && "$repack" patched.cfsi >/dev/null 2>&1)
changed=$work/main/$(sed -n "$(( $(wc -l < "$work/main/files.txt") / 2 ))p" "$work/main/files.txt")
printf '\x5a' | dd of="$changed" bs=1 seek=$(( $(stat -c %s "$changed") - 1 )) conv=notrunc status=none
changedPadded=$(( ($(stat -c %s "$changed") + 15) / 16 * 16 ))

# The commands run in rounds, each once per round in a rotating order, so
# that drift in the machine's load or the disk's state reaches them alike
# (a shared disk here drifts by tens of percent over minutes).
declare -A times
timeRounds() { # $1 folder, $2 prepare command or "", $3 rounds, then names
  local dir=$1 prepare=$2 rounds=$3 round i n start
  shift 3
  local names=("$@")
  for round in $(seq 0 "$rounds"); do
    for i in "${!names[@]}"; do
      n=${names[$(((i + round) % ${#names[@]}))]}
      (cd "$dir" && { [ -z "$prepare" ] || $prepare; })
      start=$EPOCHREALTIME
      (cd "$dir" && eval "${command[$n]}" >/dev/null 2>&1)
      # Round 0 warms up and is not counted.
      [ "$round" -eq 0 ] || times[$n]+="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }') "
    done
  done
}
median() { tr ' ' '\n' <<< "${times[$1]}" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
peak() { # peak resident memory in KiB of a command run in folder $1
  local dir=$1
  shift
  (cd "$dir" && cp pristine.cfsi 00000000.cfsi &&
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
}

declare -A command=(
  [repack]="$repack"
  [rerun]="$repack rerun.cfsi"
  [floor]="$tools/floor 00000000.cfsi files.txt"
  [safe-floor]="$tools/floor 00000000.cfsi files.txt fields.txt"
  [cat+sync]="$root/bench/cat-sync.sh 00000000.cfsi files.txt"
  [bytewise]="$tools/bytewise 00000000.cfsi files.txt"
  [index-repack]="$repack pristine.cfsi"
  [index-floor]="$tools/index_floor pristine.cfsi"
  [check]="$unpack --check pristine.cfsi"
)

echo "== a full run: $runs rounds (replacement files in the page cache, archive restored before each run)"
timeRounds "$work/main" "$root/bench/prepare.sh" "$runs" repack rerun floor safe-floor cat+sync bytewise
# What a rerun appends, on a fresh copy (each timed run had its own).
(cd "$work/main" && cp patched.cfsi rerun.cfsi && "$repack" rerun.cfsi >/dev/null 2>&1)
grown=$(( $(stat -c %s "$work/main/rerun.cfsi") - $(stat -c %s "$work/main/patched.cfsi") ))
echo "== loading an index of ${index[0]} entries and testing every path: $((runs * 2)) rounds"
timeRounds "$work/index" "" "$((runs * 2))" index-repack index-floor check

r=$(median repack)
rr=$(median rerun)
f=$(median floor)
sf=$(median safe-floor)
c=$(median cat+sync)
w=$(median bytewise)
ir=$(median index-repack)
if=$(median index-floor)
ck=$(median check)

echo
echo "== medians (seconds)"
printf '%-32s %s\n' "repack" "$r" "rerun, 1 of the files changed" "$rr" \
  "floor" "$f" "safe floor" "$sf" "cat + sync -d" "$c" "byte-at-a-time streams" "$w" \
  "index: repack" "$ir" "index: plain loop" "$if" "unpack --check" "$ck"
echo
echo "== ratios (target)"
printf '%-44s %s\n' \
  "repack / floor (<= 1.15)" "$(ratio "$r" "$f")" \
  "repack / safe floor (<= 1.10)" "$(ratio "$r" "$sf")" \
  "rerun with 1 file changed / floor (<= 0.5)" "$(ratio "$rr" "$f")" \
  "repack / cat + sync -d (<= 1.05)" "$(ratio "$r" "$c")" \
  "index load + path tests / plain loop (<= 1.5)" "$(ratio "$ir" "$if")" \
  "unpack --check / the same plain loop" "$(ratio "$ck" "$if")" \
  "repack / byte-at-a-time streams" "$(ratio "$r" "$w")"
echo
echo "== peak resident memory (target <= 16 MiB)"
printf '%-44s %s KiB\n' \
  "full run" "$(peak "$work/main" "$repack")" \
  "rerun, 1 file changed" "$(cd "$work/main" && cp patched.cfsi rerun.cfsi && /usr/bin/time -v "$repack" rerun.cfsi 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')" \
  "one replacement of $((big >> 20)) MiB" "$(peak "$work/big" "$repack")" \
  "index of ${index[0]} entries" "$(cd "$work/index" && /usr/bin/time -v "$repack" pristine.cfsi 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')"
echo
echo "== the rerun appended $grown bytes; the changed file takes $changedPadded"
[ "$grown" -eq "$changedPadded" ] || { echo "the rerun appended more than the changed file"; exit 1; }
