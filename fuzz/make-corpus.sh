#!/usr/bin/env bash
# Writes the index fuzzer's seed corpus into the folder given: the example
# archive, a few small archives, and cuts of them; with a repack to run, the
# journal of a run over the example too.
#   make-corpus.sh FOLDER [REPACK]
set -eu
out=$1
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../example/make-archive.sh" "$out/example"
printf '\001\000\000' > "$out/closing-only"
printf 'ab\001\004dir/\001\005f.bin\002\000\000\000\024\000\000\000\000\000' > "$out/worked-layout"
printf '\001\002D/\002\001F\000\000\000\000\003\000\000\000\000\001G\001\001\001\001\004\000\000\000\003end\000' > "$out/two-files"
head -c 40 "$out/example" > "$out/example-cut"
printf 'no header end' > "$out/no-header"
if [ $# -gt 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$out/example" "$work/00000000.cfsi"
  cp -r "$here/../example/gameFiles" "$work/"
  (cd "$work" && "$2" >/dev/null 2>&1)
  cp "$work/00000000.cfsi.journal" "$out/journal"
  head -c 30 "$out/journal" > "$out/journal-cut"
  # An archive and its journal together: the archive's length in two
  # bytes, the archive, the journal.
  pair() {
    local n
    n=$(stat -c %s "$1")
    printf "\\$(printf %03o $((n & 255)))\\$(printf %03o $((n >> 8)))" > "$3"
    cat "$1" "$2" >> "$3"
  }
  pair "$work/00000000.cfsi" "$work/00000000.cfsi.journal" "$out/pair-sound"
  head -c 30 "$out/journal" > "$work/cut.journal"
  pair "$work/00000000.cfsi" "$work/cut.journal" "$out/pair-torn"
  # A patch's manifest, as repack --export writes it.
  (cd "$work" && "$2" --export patch >/dev/null 2>&1)
  cp "$work/patch/repack-patch.txt" "$out/manifest"
fi
# A manifest of repack 1.1.
printf 'repack patch 1\n%032d\t3\t%032d\t4\tdata/a.txt\nend 1\n' 0 0 > "$out/manifest-v1"
