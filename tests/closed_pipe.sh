#!/usr/bin/env bash
# unpack --list into a pipe whose reader is gone (as in `unpack --list |
# head -1`) ends quietly with exit 0. The pipe is a system pipe made here,
# not one the program's own runtime made, so that a Windows build run under
# Wine meets the error its host reports.
#   tests/closed_pipe.sh ARCHIVE UNPACK [RUNNER...]
set -u
archive=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$archive" "$work/00000000.cfsi"
cd "$work"
mkfifo pipe
exec 3<>pipe  # a reader, so that the writer can open
exec 4>pipe
exec 3<&-     # and no reader any more
"$@" --list >&4 2>err
status=$?
exec 4>&-
cat err
if [ "$status" -ne 0 ] || [ -s err ]; then
  echo "FAIL: exit $status, want 0 and nothing on standard error"
  exit 1
fi
echo "ok: the listing ended quietly"
