#!/usr/bin/env bash
# repack.exe Y:00000000.cfsi, a path relative to another drive than the
# current one, on a drive too small for the run: the space check measures
# the drive the archive is on, and the run is refused before a byte is
# appended. (Measuring the current drive, it went on, filled the other
# disk, and cut back.) The drive is a small tmpfs that Wine maps as Y:.
# Exits 77 (skipped) where mounting is refused.
#   tests/drive_relative.sh ARCHIVE WINE REPACK_EXE
set -u
archive=$(realpath "$1")
wine=$2
exe=$(realpath "$3")
work=$(mktemp -d)
prefix=${WINEPREFIX:-$HOME/.wine}
drive=$prefix/dosdevices/y:
cleanup() {
  rm -f "$drive"
  umount "$work/disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/disk"
if ! mount -t tmpfs -o size=256k tmpfs "$work/disk" 2>/dev/null; then
  echo "SKIP: cannot mount a tmpfs here"
  exit 77
fi
if [ -e "$drive" ] || [ -L "$drive" ]; then
  echo "FAIL: $drive is taken"
  exit 1
fi
mkdir -p "$prefix/dosdevices"
ln -s "$work/disk" "$drive"
cp "$archive" "$work/disk/00000000.cfsi"
cp "$archive" "$work/before.cfsi"
mkdir -p "$work/gameFiles/text"
head -c 400000 /dev/urandom > "$work/gameFiles/text/hello.txt"
cd "$work"
"$wine" "$exe" Y:00000000.cfsi >out 2>err
status=$?
cat err
if [ "$status" -ne 1 ] || ! grep -q "not enough free space" err; then
  echo "FAIL: exit $status, want 1 with the space check's refusal"
  exit 1
fi
if ! cmp -s "$work/disk/00000000.cfsi" before.cfsi; then
  echo "FAIL: the archive changed"
  exit 1
fi
echo "ok: refused by the space of the archive's own drive"
