#!/usr/bin/env bash
# A real disk too small for a run: the archive on a small tmpfs that the
# replacements do not fit on. The run is refused before anything is
# appended, naming what it needs and what is free, and once there is room a
# fresh run finishes the patch. (A disk that fills during a run anyway is
# the ENOSPC of the fault injection suites.) Exits 77 (skipped) where
# mounting is refused.
#   tests/full_disk.sh REPACK CRASH_CHECK
set -u
repack=$(realpath "$1")
check=$(realpath "$2")
work=$(mktemp -d)
cleanup() {
  umount "$work/disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
"$check" make . || exit 1
mkdir disk
if ! mount -t tmpfs -o size=1m tmpfs disk 2>/dev/null; then
  echo "SKIP: cannot mount a tmpfs here"
  exit 77
fi
archive=disk/00000000.cfsi
"$check" reset $archive

"$repack" $archive >out.log 2>err.log
status=$?
cat err.log
[ "$status" -eq 1 ] || { echo "FAIL: exit $status on a disk too small"; exit 1; }
grep -qE 'not enough free space: the run needs [0-9]+ bytes and the disk has [0-9]+ bytes free; nothing was added' err.log ||
  { echo "FAIL: the figures are not given"; exit 1; }
"$check" pristine $archive || { echo "FAIL: the archive changed"; exit 1; }

mount -o remount,size=64m disk || exit 1
"$repack" $archive >/dev/null 2>err.log || { echo "FAIL: run with room failed"; cat err.log; exit 1; }
"$check" complete $archive || exit 1
echo "disk too small: 1 passed, 0 failed"
