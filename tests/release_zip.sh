#!/usr/bin/env bash
# The Windows release package as a user gets it: unpacks the zip, and runs
# the repack.exe and unpack.exe in it under Wine, on the example archive.
#   tests/release_zip.sh ZIP
set -eu
zip=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Unpacked where players unpack it, into a game's folder with a README.txt
# of its own: nothing of the game's is overwritten.
echo "the game's own readme" > README.txt
cmake -E tar xf "$zip"
[ "$(cat README.txt)" = "the game's own readme" ] || { echo "FAIL: the game's README.txt was overwritten"; exit 1; }
for f in repack.exe unpack.exe repack-README.txt; do
  [ -f "$f" ] || { echo "FAIL: $f is not in the package"; exit 1; }
done
grep -q $'\r$' repack-README.txt || { echo "FAIL: repack-README.txt has no CR LF line ends"; exit 1; }
grep -q "double-click .repack.exe." repack-README.txt || { echo "FAIL: repack-README.txt does not say what to do first"; exit 1; }
! grep -qiE "cmake|ctest|apt-get" repack-README.txt || { echo "FAIL: repack-README.txt holds build steps"; exit 1; }
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for f in repack.exe unpack.exe; do
  # The manifest (plain XML) and the version resource (UTF-16 strings).
  strings -a "$f" | grep -q 'requestedExecutionLevel level="asInvoker"' || { echo "FAIL: $f has no manifest"; exit 1; }
  strings -a "$f" | grep -q '<longPathAware' || { echo "FAIL: $f's manifest is not long-path aware"; exit 1; }
  strings -el "$f" | grep -qx 'ProductVersion' || { echo "FAIL: $f has no version resource"; exit 1; }
  strings -el "$f" | grep -qx 'repack developers' || { echo "FAIL: $f's version resource names no company"; exit 1; }
  strings -el "$f" | grep -qx 'Copyright (C) 2026 repack developers' || { echo "FAIL: $f's version resource has no copyright"; exit 1; }
  if command -v "$objdump" >/dev/null; then
    ! "$objdump" -h "$f" | grep -q '\.debug' || { echo "FAIL: $f is not stripped"; exit 1; }
  fi
done
version=$(wine repack.exe --version | tr -d '\r')
[[ "$version" == "repack "* ]] || { echo "FAIL: repack.exe --version said: $version"; exit 1; }
strings -el repack.exe | grep -qx "${version#repack }" || { echo "FAIL: the version resource is not ${version#repack }"; exit 1; }
cp "$root/example/00000000.cfsi" .
cp -r "$root/example/gameFiles" .
wine repack.exe >out.log 2>err.log || { echo "FAIL: repack.exe failed"; cat err.log; exit 1; }
grep -q "adding gameFiles/text/hello.txt" out.log || { echo "FAIL: nothing added"; cat out.log; exit 1; }
wine unpack.exe --check >check.log 2>&1 || { echo "FAIL: unpack.exe --check"; cat check.log; exit 1; }
wine repack.exe --restore >/dev/null 2>&1 || { echo "FAIL: repack.exe --restore"; exit 1; }
cmp -s 00000000.cfsi "$root/example/00000000.cfsi" || { echo "FAIL: not restored"; exit 1; }
echo "release zip: $version, the example patched, checked and restored"
