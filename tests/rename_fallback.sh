#!/usr/bin/env bash
# The rename that never replaces, on a file system without RENAME_NOREPLACE
# (strace makes renameat2 fail with EINVAL): it falls back to a hard link
# and an unlink. When that unlink fails, the rename fails as a whole, with
# one name left, instead of reporting success with both names standing.
#   tests/rename_fallback.sh REPACK CRASH_CHECK
set -u
repack=$(realpath "$1")
check=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$check" make . || exit 1
fail() { echo "FAIL: $*"; exit 1; }

# A damaged journal, which a run sets aside as .stale before it adds anything.
echo garbage > 00000000.cfsi.journal
strace -f -qq -o /dev/null -e trace=renameat2,unlinkat \
  -e inject=renameat2:error=EINVAL -e inject=unlinkat:error=EACCES:when=1 \
  "$repack" >/dev/null 2>err.log
status=$?
[ "$status" -eq 1 ] || fail "exit $status: $(cat err.log)"
grep -q "cannot rename it to 00000000.cfsi.journal.stale" err.log || fail "no error: $(cat err.log)"
[ "$(cat 00000000.cfsi.journal)" = garbage ] || fail "the journal changed"
[ ! -e 00000000.cfsi.journal.stale ] || fail "both names stand"
"$check" pristine 00000000.cfsi || fail "the run added something"

# Without the failing unlink, the fallback renames.
strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL \
  "$repack" >/dev/null 2>err.log || fail "the run with the fallback failed: $(cat err.log)"
[ "$(cat 00000000.cfsi.journal.stale)" = garbage ] || fail "the journal was not set aside"
echo "the rename's fallback holds"
