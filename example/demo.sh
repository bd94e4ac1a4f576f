#!/usr/bin/env bash
# Patches a scratch copy of the example archive with the example's
# gameFiles/ and shows the archive before and after.
#   example/demo.sh [path of the repack executable]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repack=$(cd "$(dirname "${1:-build/release/repack}")" && pwd)/$(basename "${1:-build/release/repack}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/00000000.cfsi" "$work/"
cp -r "$here/gameFiles" "$work/"

echo "== archive before"
od -A d -t x1z "$work/00000000.cfsi"
echo "== repack"
status=0
(cd "$work" && "$repack") || status=$?
echo "== exit status $status"
echo "== archive after"
od -A d -t x1z "$work/00000000.cfsi"
exit "$status"
