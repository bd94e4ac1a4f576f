#!/usr/bin/env bash
# Times repack against the floor, cat + sync -d and a byte-at-a-time copy
# of the same work, side by side, and prints the ratios of the medians and
# the peak memory.
#   bench/run.sh            the full workload (about 350 MiB, a few minutes)
#   bench/run.sh --tiny     a small one that only checks the benchmark runs
# Needs hyperfine, jq and GNU time (apt-get install hyperfine jq time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${1:-}" = "--tiny" ]; then
  main=(200 4 20 16 65536) index=(2000 20) big=$((8 << 20)) runs=2
else
  main=(20000 200 2000 16 2097152) index=(200000 2000) big=$((1 << 30)) runs=10
fi

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
# The same tool copying with copy_file_range first.
cmake -S . -B build/bench-kernelcopy -DCMAKE_BUILD_TYPE=Release -DREPACK_KERNEL_COPY=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-kernelcopy --target repack >/dev/null
repack=$root/build/release/repack
kernelcopy=$root/build/bench-kernelcopy/repack
tools=$root/build/release/bench

work=$root/build/bench-work
rm -rf "$work"
mkdir -p "$work"
echo "== workloads"
"$tools/make_workload" "$work/main" "${main[@]}"
"$tools/make_workload" "$work/index" "${index[0]}" "${index[1]}" 0 16 16
"$tools/make_workload" "$work/big" 20 1 1 16 16 "$big"

median() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .median' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
peak() { # peak resident memory in KiB of a command run in folder $1
  local dir=$1
  shift
  (cd "$dir" && cp pristine.cfsi 00000000.cfsi &&
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
}

echo "== a full run (replacement files in the page cache, archive restored before each run)"
cd "$work/main"
hyperfine -N --style basic --runs "$runs" --warmup 1 \
  --prepare "$root/bench/prepare.sh" \
  -n repack "$repack" \
  -n repack-kernelcopy "$kernelcopy" \
  -n floor "$tools/floor 00000000.cfsi files.txt" \
  -n cat+sync "$root/bench/cat-sync.sh 00000000.cfsi files.txt" \
  -n bytewise "$tools/bytewise 00000000.cfsi files.txt" \
  --export-json "$work/main.json" >/dev/null

echo "== loading an index of ${index[0]} entries and testing every path"
cd "$work/index"
hyperfine -N --style basic --runs "$((runs * 2))" --warmup 2 \
  -n repack "$repack pristine.cfsi" \
  -n index-floor "$tools/index_floor pristine.cfsi" \
  --export-json "$work/index.json" >/dev/null

r=$(median "$work/main.json" repack)
k=$(median "$work/main.json" repack-kernelcopy)
f=$(median "$work/main.json" floor)
c=$(median "$work/main.json" cat+sync)
w=$(median "$work/main.json" bytewise)
ir=$(median "$work/index.json" repack)
if=$(median "$work/index.json" index-floor)

echo
echo "== medians (seconds)"
printf '%-32s %s\n' "repack (1 MiB block copy)" "$r" "repack (copy_file_range)" "$k" \
  "floor" "$f" "cat + sync -d" "$c" "byte-at-a-time streams" "$w" \
  "index: repack" "$ir" "index: plain loop" "$if"
echo
echo "== ratios (target)"
printf '%-44s %s\n' \
  "repack / floor (<= 1.10)" "$(ratio "$r" "$f")" \
  "repack / cat + sync -d (<= 1.05)" "$(ratio "$r" "$c")" \
  "repack with copy_file_range / floor" "$(ratio "$k" "$f")" \
  "index load + path tests / plain loop (<= 1.5)" "$(ratio "$ir" "$if")" \
  "repack / byte-at-a-time streams" "$(ratio "$r" "$w")"
echo
echo "== peak resident memory (target <= 16 MiB)"
printf '%-44s %s KiB\n' \
  "full run" "$(peak "$work/main" "$repack")" \
  "full run, copy_file_range" "$(peak "$work/main" "$kernelcopy")" \
  "one replacement of $((big >> 20)) MiB" "$(peak "$work/big" "$repack")" \
  "one replacement of $((big >> 20)) MiB, copy_file_range" "$(peak "$work/big" "$kernelcopy")" \
  "index of ${index[0]} entries" "$(cd "$work/index" && /usr/bin/time -v "$repack" pristine.cfsi 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')"
