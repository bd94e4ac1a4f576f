#!/usr/bin/env bash
# Times repack against the floor, cat + sync -d and a byte-at-a-time copy
# of the same work, a rerun, and the scan of a large index against loading
# it alone, side by side, and prints the ratios of the medians and the peak
# memory; and a shared patch applied against a plain run of its files; and
# an extraction of many small entries against tar -x of the same files;
# and a run over three mods that overlap against a plain run of the files
# that win.
#   bench/run.sh            the full workload (about 350 MiB, a few minutes)
#   bench/run.sh --tiny     a small one that only checks the benchmark runs
#   bench/run.sh --wine     also repack.exe under Wine beside Linux: the scan
#                           and the rerun; and unpack.exe's extraction against
#                           the floors of one (needs the windows preset's tools)
# Needs bash 5 and GNU time (apt-get install time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tiny=0 wine=0
for arg in "$@"; do
  case $arg in
    --tiny) tiny=1 ;;
    --wine) wine=1 ;;
    *) echo "usage: bench/run.sh [--tiny] [--wine]" >&2; exit 2 ;;
  esac
done
if [ $tiny = 1 ]; then
  main=(200 4 20 16 65536) index=(2000 20) big=$((8 << 20)) originals=(8 65536) runs=2
  extract=(200 4 20480) extractRuns=1
  mods=(2000 20 200 16 65536 20)
else
  main=(20000 200 2000 16 2097152) index=(200000 2000) big=$((1 << 30)) originals=(64 8388608)
  runs=15
  # Entries, folders, bytes each: under Wine one extraction takes seconds.
  extract=(20000 200 20480) extractRuns=5
  # Entries, folders, files of each of the three mods, sizes, and of each
  # mod's files those fed by another mod too.
  mods=(20000 200 2000 16 262144 200)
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
"$tools/make_workload" "$work/index" "${index[0]}" "${index[1]}" 5 16 16
"$tools/make_workload" "$work/big" 20 1 1 16 16 "$big"
# Large entries replaced by files of the same sizes: the first run reads
# each original once, for the fingerprint the journal keeps.
"$tools/make_workload" "$work/originals" "${originals[0]}" 1 "${originals[0]}" \
  "${originals[1]}" "${originals[1]}" same
# An archive of many small entries to extract: each entry's data replaced
# once by a run, so that the archive holds it; a tar of the same files.
"$tools/make_workload" "$work/extract" "${extract[0]}" "${extract[1]}" "${extract[0]}" \
  "${extract[2]}" "${extract[2]}"
(cd "$work/extract" && "$repack" pristine.cfsi >/dev/null 2>&1 && rm -rf gameFiles &&
  "$unpack" pristine.cfsi out >/dev/null 2>&1 && tar -cf extract.tar -C out . && rm -rf out)
# Three mods of the same number of files under mods/, each fed by another
# mod too for some of its entries (other bytes, the same size); beside it
# (mods-one/) the same archive with the files that win under gameFiles/,
# linked: the same data.
"$tools/make_workload" "$work/mods" "${mods[@]:0:5}" mods 3 "${mods[5]}"
# A modder's files were written a while before the run that applies them
# (one written within 2 s of its run is compared on every rerun).
find "$work" -path '*/gameFiles/*' -type f -exec touch -d '-1 hour' {} +
# The rerun: every replacement applied once, then one of them edited in
# place (its last byte, so that the compare reads it to the end).
(cd "$work/main" && cp pristine.cfsi patched.cfsi && "$repack" patched.cfsi >/dev/null 2>&1)
# A shared patch of those replacements, exported from that run:
# applied by a plain run beside its manifest, against a plain run of the
# same files. The two players' folders hold the patch's files (linked: one
# copy of the data, as old as the modder's); each sample starts from the
# original archive, as the main row's do.
"$repack" --export "$work/patch" "$work/main/patched.cfsi" >/dev/null 2>&1
find "$work/patch" -type f -exec touch -d '-1 hour' {} +
for player in patch-apply patch-plain; do
  mkdir "$work/$player"
  cp "$work/main/pristine.cfsi" "$work/main/files.txt" "$work/$player/"
  cp -al "$work/patch/gameFiles" "$work/$player/"
done
cp "$work/patch/repack-patch.txt" "$work/patch-apply/"
changed=$work/main/$(sed -n "$(( $(wc -l < "$work/main/files.txt") / 2 ))p" "$work/main/files.txt")
if [ $wine = 1 ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows >/dev/null
  x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/noop.exe" bench/noop.cpp
  x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/extract_floor.exe" bench/extract_floor.cpp
  export WINEDEBUG=-all
  wineserver -p >/dev/null 2>&1 </dev/null &
  exe=$root/build/windows/repack.exe
  unpackExe=$root/build/windows/unpack.exe
  # Its own journal: file identities differ between the two systems.
  (cd "$work/main" && cp pristine.cfsi patched-wine.cfsi && wine "$exe" patched-wine.cfsi >/dev/null 2>&1)
fi
printf '\x5a' | dd of="$changed" bs=1 seek=$(( $(stat -c %s "$changed") - 1 )) conv=notrunc status=none
changedPadded=$(( ($(stat -c %s "$changed") + 15) / 16 * 16 ))

# The commands run in rounds, each once per round in a rotating order, so
# that drift in the machine's load or the disk's state reaches them alike
# (a shared disk here drifts by tens of percent over minutes).
declare -A times
# The folder a command runs in where it is not the rounds' (prepared there).
declare -A folderOf
timeRounds() { # $1 folder, $2 prepare command or "", $3 rounds, then names
  local dir=$1 prepare=$2 rounds=$3 round i n t d
  shift 3
  local names=("$@")
  for round in $(seq 0 "$rounds"); do
    for i in "${!names[@]}"; do
      n=${names[$(((i + round) % ${#names[@]}))]}
      d=${folderOf[$n]:-$dir}
      (cd "$d" && { [ -z "$prepare" ] || $prepare; })
      # Timed from the command's start to its end by a program of its own:
      # not the shell's forks around it.
      t=$(cd "$d" && eval "\"$tools/timed\" ${command[$n]}")
      # Round 0 warms up and is not counted.
      [ "$round" -eq 0 ] || times[$n]+="$t "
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

peakPrepared() { # the same, from a folder prepared as for a timed run (no journal)
  (cd "$1" && "$root/bench/prepare.sh" &&
    /usr/bin/time -v "$repack" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
}

declare -A command=(
  [repack]="$repack"
  [rerun]="$repack rerun.cfsi"
  [restore]="$repack --restore restore.cfsi"
  [floor]="$tools/floor 00000000.cfsi files.txt"
  [safe-floor]="$tools/floor 00000000.cfsi files.txt fields.txt"
  [cat+sync]="$root/bench/cat-sync.sh 00000000.cfsi files.txt"
  [bytewise]="$tools/bytewise 00000000.cfsi files.txt"
  [index-repack]="$repack pristine.cfsi"
  [index-dry-run]="$repack --dry-run pristine.cfsi"
  [index-load]="$tools/index_load pristine.cfsi"
  [index-floor]="$tools/index_floor pristine.cfsi"
  [index-paths]="$tools/index_floor pristine.cfsi --paths"
  [check]="$unpack --check pristine.cfsi"
  [originals-repack]="$repack"
  [originals-safe-floor]="$tools/floor 00000000.cfsi files.txt fields.txt"
  [patch-apply]="$repack"
  [patch-plain]="$repack"
  [mods]="$repack"
  [mods-one]="$repack"
  [wine-start]="wine $work/noop.exe"
  [wine-index]="wine ${exe:-} pristine.cfsi"
  [wine-rerun]="wine ${exe:-} rerun-wine.cfsi"
  [extract]="$unpack pristine.cfsi out"
  [tar-x]="tar -xf extract.tar -C out"
  [wine-extract]="wine ${unpackExe:-} pristine.cfsi out"
  [wine-floor-renamed]="wine $work/extract_floor.exe pristine.cfsi files.txt out ${extract[2]} renamed"
  [wine-floor-direct]="wine $work/extract_floor.exe pristine.cfsi files.txt out ${extract[2]} direct"
)
# Before each extraction: no folder out (tar's made empty), and nothing
# of the last one left to write back.
clearOut() { rm -rf out && mkdir out && sync; }
clearOutForUnpack() { rm -rf out && sync; }

echo "== a full run: $runs rounds (replacement files in the page cache, archive restored before each run)"
mainNames=(repack rerun restore floor safe-floor cat+sync bytewise)
[ $wine = 0 ] || mainNames+=(wine-rerun)
timeRounds "$work/main" "$root/bench/prepare.sh" "$runs" "${mainNames[@]}"
# What a rerun appends, on a fresh copy (each timed run had its own).
(cd "$work/main" && cp patched.cfsi rerun.cfsi && cp patched.cfsi.journal rerun.cfsi.journal &&
  "$repack" rerun.cfsi >/dev/null 2>&1)
grown=$(( $(stat -c %s "$work/main/rerun.cfsi") - $(stat -c %s "$work/main/patched.cfsi") ))
echo "== an index of ${index[0]} entries, ${index[1]} folders, 5 files under gameFiles/: $((runs * 2)) rounds"
# The 5 applied once: the timed runs find them unchanged.
(cd "$work/index" && "$repack" pristine.cfsi >/dev/null 2>&1)
indexNames=(index-repack index-dry-run index-load index-floor index-paths check)
[ $wine = 0 ] || indexNames+=(wine-index wine-start)
timeRounds "$work/index" "" "$((runs * 2))" "${indexNames[@]}"

echo "== ${originals[0]} entries of $((originals[1] >> 10)) KiB replaced by files of the same sizes: $runs rounds"
timeRounds "$work/originals" "$root/bench/prepare.sh" "$runs" originals-repack originals-safe-floor

echo "== a shared patch of the ${main[2]} files applied, and a plain run of them: $runs rounds"
folderOf[patch-apply]=$work/patch-apply
folderOf[patch-plain]=$work/patch-plain
# Each does what it is timed for: the patch applied whole, every file added.
files=$(grep -c '' "$work/main/files.txt")
applied=$(cd "$work/patch-apply" && "$root/bench/prepare.sh" && "$repack" 2>&1 >/dev/null)
grep -q "repack-patch.txt: $files of $files entries applied\$" <<< "$applied" ||
  { echo "the patch was not applied whole: $applied"; exit 1; }
plain=$(cd "$work/patch-plain" && "$root/bench/prepare.sh" && "$repack" 2>&1 >/dev/null)
grep -q "^repack: $files added " <<< "$plain" || { echo "the plain run did not add every file: $plain"; exit 1; }
timeRounds "$work" "$root/bench/prepare.sh" "$runs" patch-apply patch-plain

echo "== 3 mods of ${mods[2]} files, ${mods[5]} of each fed by another mod too, and a plain run of the files that win: $runs rounds"
folderOf[mods]=$work/mods
folderOf[mods-one]=$work/mods-one
# Each does what it is timed for: the same files added, the mods' every
# overlap compared and warned about.
wins=$(grep -c '' "$work/mods-one/files.txt")
layered=$(cd "$work/mods" && "$root/bench/prepare.sh" && "$repack" 2>&1 >/dev/null)
plain=$(cd "$work/mods-one" && "$root/bench/prepare.sh" && "$repack" 2>&1 >/dev/null)
added=$(grep "^repack: $wins added " <<< "$plain") ||
  { echo "the plain run did not add every file that wins: $plain"; exit 1; }
grep -qxF "$added" <<< "$layered" || { echo "the mods' run did not add what the plain run adds: $layered"; exit 1; }
warned=$(grep -c ': warning: .* wins over mods/' <<< "$layered" || true)
[ "$warned" -eq $((3 * mods[5] / 2)) ] ||
  { echo "the mods' run warned of $warned conflicts, not $((3 * mods[5] / 2))"; exit 1; }
timeRounds "$work" "$root/bench/prepare.sh" "$runs" mods mods-one

echo "== ${extract[0]} entries of $((extract[2] >> 10)) KiB extracted: $extractRuns rounds"
timeRounds "$work/extract" clearOut "$extractRuns" tar-x
timeRounds "$work/extract" clearOutForUnpack "$extractRuns" extract
if [ $wine = 1 ]; then
  timeRounds "$work/extract" clearOutForUnpack "$extractRuns" wine-extract wine-floor-renamed \
    wine-floor-direct
fi

r=$(median repack)
rr=$(median rerun)
rs=$(median restore)
f=$(median floor)
sf=$(median safe-floor)
c=$(median cat+sync)
w=$(median bytewise)
ir=$(median index-repack)
idr=$(median index-dry-run)
il=$(median index-load)
if=$(median index-floor)
ip=$(median index-paths)
ck=$(median check)
orr=$(median originals-repack)
ors=$(median originals-safe-floor)
pa=$(median patch-apply)
pp=$(median patch-plain)
ex=$(median extract)
md=$(median mods)
mo=$(median mods-one)
tx=$(median tar-x)

echo
echo "== medians (seconds)"
printf '%-40s %s\n' "repack" "$r" "rerun, 1 of the files changed" "$rr" \
  "--restore of every replaced entry" "$rs" \
  "floor" "$f" "safe floor" "$sf" "cat + sync -d" "$c" "byte-at-a-time streams" "$w" \
  "index: repack (the scan)" "$ir" "index: repack --dry-run of that scan" "$idr" \
  "index: loaded as repack loads it" "$il" \
  "index: plain loop" "$if" "index: plain loop, access() each path" "$ip" "unpack --check" "$ck" \
  "large entries, originals read: repack" "$orr" "large entries: safe floor" "$ors" \
  "a shared patch of ${main[2]} entries applied" "$pa" "the same files, no manifest" "$pp" \
  "unpack: ${extract[0]} entries extracted" "$ex" "tar -x of the same files" "$tx" \
  "3 mods of ${mods[2]} files, overlapping" "$md" "the files that win, no mods" "$mo"
echo
echo "== ratios (target)"
printf '%-52s %s\n' \
  "repack / floor (<= 1.10)" "$(ratio "$r" "$f")" \
  "repack / safe floor (<= 1.10)" "$(ratio "$r" "$sf")" \
  "rerun with 1 file changed / floor (<= 0.05)" "$(ratio "$rr" "$f")" \
  "--restore, each original checked / the full run" "$(ratio "$rs" "$r")" \
  "repack / cat + sync -d (<= 1.05)" "$(ratio "$r" "$c")" \
  "index scan / the index loaded alone (<= 1.2)" "$(ratio "$ir" "$il")" \
  "index: --dry-run / the run it previews (<= 1.1)" "$(ratio "$idr" "$ir")" \
  "index scan / a plain loop over the index" "$(ratio "$ir" "$if")" \
  "index scan / a plain loop that looks every path up" "$(ratio "$ir" "$ip")" \
  "unpack --check / the plain loop" "$(ratio "$ck" "$if")" \
  "large entries' first run / safe floor (<= 1.25)" "$(ratio "$orr" "$ors")" \
  "a shared patch applied / a plain run (<= 1.25)" "$(ratio "$pa" "$pp")" \
  "repack / byte-at-a-time streams" "$(ratio "$r" "$w")" \
  "unpack's extraction / tar -x (<= 1.10)" "$(ratio "$ex" "$tx")" \
  "3 overlapping mods / the winners alone (<= 1.10)" "$(ratio "$md" "$mo")"
if [ $wine = 1 ]; then
  ws=$(median wine-start)
  wi=$(median wine-index)
  wr=$(median wine-rerun)
  less() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
  echo
  echo "== under Wine (seconds: a Windows program that does nothing takes $ws)"
  printf '%-52s %s\n' \
    "index scan: repack.exe / repack" "$(ratio "$wi" "$ir")" \
    "  less the start of a Windows program (<= 3)" "$(ratio "$(less "$wi" "$ws")" "$ir")" \
    "rerun: repack.exe / repack" "$(ratio "$wr" "$rr")" \
    "  less the start of a Windows program (<= 3)" "$(ratio "$(less "$wr" "$ws")" "$rr")"
  we=$(median wine-extract)
  wfr=$(median wine-floor-renamed)
  wfd=$(median wine-floor-direct)
  echo
  echo "== under Wine, ${extract[0]} entries of $((extract[2] >> 10)) KiB extracted (seconds: unpack.exe $we, floors $wfr and $wfd)"
  printf '%-52s %s\n' \
    "unpack.exe / one thread, temporary names (<= 0.8)" "$(ratio "$we" "$wfr")" \
    "unpack.exe / one thread, real names at once" "$(ratio "$we" "$wfd")"
fi
echo
echo "== peak resident memory (target <= 16 MiB)"
printf '%-44s %s KiB\n' \
  "full run" "$(peak "$work/main" "$repack")" \
  "rerun, 1 file changed" "$(cd "$work/main" && cp patched.cfsi rerun.cfsi && cp patched.cfsi.journal rerun.cfsi.journal && /usr/bin/time -v "$repack" rerun.cfsi 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')" \
  "one replacement of $((big >> 20)) MiB" "$(peak "$work/big" "$repack")" \
  "index of ${index[0]} entries" "$(cd "$work/index" && /usr/bin/time -v "$repack" pristine.cfsi 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')"
pm=$(peakPrepared "$work/mods")
po=$(peakPrepared "$work/mods-one")
echo
echo "== peak resident memory of the mods' run"
printf '%-52s %s KiB\n' "3 mods of ${mods[2]} files, overlapping" "$pm" \
  "the files that win, no mods" "$po"
printf '%-52s %s\n' "3 overlapping mods / the winners alone (<= 1.10)" "$(ratio "$pm" "$po")"
echo
echo "== the rerun appended $grown bytes; the changed file takes $changedPadded"
[ "$grown" -eq "$changedPadded" ] || { echo "the rerun appended more than the changed file"; exit 1; }
