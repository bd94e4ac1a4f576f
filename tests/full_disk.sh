#!/usr/bin/env bash
# A real full disk: the archive on a small tmpfs that a replacement does not
# fit on. The run fails with the system's reason, the archive stays sound,
# and once there is room a fresh run finishes the patch. Exits 77 (skipped)
# where mounting is refused.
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
[ "$status" -eq 1 ] || { echo "FAIL: exit $status on a full disk"; exit 1; }
grep -q 'No space left on device' err.log || { echo "FAIL: the reason is not given"; exit 1; }
"$check" check $archive 1 || { echo "FAIL: archive unsound on a full disk"; exit 1; }

mount -o remount,size=64m disk || exit 1
"$repack" $archive >/dev/null 2>err.log || { echo "FAIL: run with room failed"; cat err.log; exit 1; }
"$check" complete $archive || exit 1
echo "full disk: 1 passed, 0 failed"
