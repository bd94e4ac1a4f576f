#!/usr/bin/env bash
# Patches a scratch copy of the example archive with the example's
# gameFiles/ and shows the archive before and after: its entries as unpack
# lists them, and its bytes.
#   example/demo.sh [path of the repack executable; unpack lies beside it]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exe=${1:-build/release/repack}
bin=$(cd "$(dirname "$exe")" && pwd)
repack=$bin/$(basename "$exe")
unpack=$bin/unpack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/00000000.cfsi" "$work/"
cp -r "$here/gameFiles" "$work/"
cd "$work"

echo "== entries before (unpack --list: name, size, position, state, modded)"
"$unpack" --list
echo "== bytes before"
od -A d -t x1z 00000000.cfsi
echo "== repack"
status=0
"$repack" || status=$?
echo "== exit status $status"
echo "== entries after"
"$unpack" --list
echo "== bytes after"
od -A d -t x1z 00000000.cfsi
exit "$status"
