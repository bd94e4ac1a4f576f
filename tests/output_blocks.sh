#!/usr/bin/env bash
# A run's progress lines to a file go out in blocks, not a write each: with
# thousands of files, a write per line is a system call per line (and on
# Windows a call into the system's server each).
#   tests/output_blocks.sh REPACK CRASH_CHECK
set -u
repack=$(realpath "$1")
check=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$check" make . || exit 1
strace -qq -o trace -e trace=write "$repack" >out 2>err || { cat err; exit 1; }
lines=$(grep -c '^adding ' out)
writes=$(grep -c '^write(1,' trace)
echo "$lines adding lines in $writes writes"
if [ "$lines" -lt 10 ] || [ "$writes" -gt 2 ]; then
  echo "FAIL: want 10 lines or more in at most 2 writes"
  exit 1
fi
