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

# A reader that takes the first line and leaves (unpack --list | head -1):
# the first line goes out at once, the rest at the end, into a pipe that
# has no reader by then. On Linux the last write is held back (strace) so
# that the reader is surely gone; Wine is slower than the reader anyway.
late=()
if [ $# -eq 1 ] && command -v strace >/dev/null; then
  # (LeakSanitizer cannot run under a tracer: a sanitized build goes without it here.)
  late=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        strace -o /dev/null -f -e trace=write -e inject=write:delay_enter=300000:when=2)
fi
"${late[@]}" "$@" --list 2>err | head -n 1 >first
status=${PIPESTATUS[0]}
cat err
if [ "$status" -ne 0 ] || [ -s err ] || [ ! -s first ]; then
  echo "FAIL: a reader that left after the first line: exit $status, want 0 and nothing on standard error"
  exit 1
fi
echo "ok: the listing ended quietly after its reader took the first line"
