#!/usr/bin/env bash
# Interrupts the built repack at every write-class system call of a run, and
# at every read, with a real error and with SIGKILL, through strace's fault
# injection; then the same for --undo and --restore after a run. After each:
# the archive is sound, an exit 0 applied everything, a fresh run finishes
# the patch, and --restore gives the original archive back.
#   tests/strace_crash.sh REPACK CRASH_CHECK
set -u
repack=$(realpath "$1")
check=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$check" make . || exit 1
archive=00000000.cfsi

writes="write writev pwrite64 pwritev pwritev2 copy_file_range sendfile fdatasync fsync ftruncate
  rename renameat renameat2 unlink unlinkat"
reads="read pread64 readv preadv"
traced=$(echo $writes $reads | tr ' \n' ',,' | sed 's/,,*/,/g; s/,$//')

# A clean run finishes the patch.
"$check" reset $archive
"$repack" >/dev/null 2>&1 || { echo "clean run failed"; exit 1; }
"$check" complete $archive || exit 1

points=0 failures=0 beforeMain=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One interrupted run: $1 the call, $2 its number, $3 the strace action,
# then the options of the run ("" for a patch run).
interrupt() {
  local call=$1 n=$2 action=$3 mode=${4:-} status
  "$check" reset $archive
  if [ -n "$mode" ]; then
    "$repack" >/dev/null 2>&1 || { fail "the run before $mode failed"; return; }
  fi
  # The subshell keeps the shell's "Killed" notice out of the log.
  (strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:$action:when=$n" \
    "$repack" $mode >out.log 2>err.log; exit $?) 2>/dev/null
  status=$?
  points=$((points + 1))
  local what="${mode:-run} $call #$n $action"
  if [ "$status" -eq 127 ]; then
    # The dynamic loader's reads, before main: nothing may have been touched.
    beforeMain=$((beforeMain + 1))
    [ -n "$mode" ] || "$check" pristine $archive || fail "$what: archive changed before main"
    return
  fi
  if [ "$action" = "signal=KILL" ] || [ -n "$mode" ]; then
    "$check" check $archive 1 || fail "$what: archive unsound"
  else
    "$check" check $archive "$status" || fail "$what: exit $status, archive unsound"
  fi
  if [ "$action" != "signal=KILL" ] && [ "$status" -ne 0 ] && ! grep -q 'repack: error: ' err.log; then
    fail "$what: exit $status without an error message"
  fi
  if [ -z "$mode" ]; then
    "$repack" >/dev/null 2>fresh.log || fail "$what: fresh run failed: $(cat fresh.log)"
    "$check" complete $archive || fail "$what: fresh run did not finish the patch"
  fi
  # Where a journal is left (a run whose journal could not be written has
  # none, and said so), --restore gives the original back; an undo or a
  # restore leaves the original or a journal.
  if [ -e $archive.journal ]; then
    "$repack" --restore >/dev/null 2>restore.log || fail "$what: --restore failed: $(cat restore.log)"
    "$check" pristine $archive || fail "$what: --restore did not give the original"
  elif [ -n "$mode" ]; then
    "$check" pristine $archive || fail "$what: neither the original nor a journal"
  fi
}

# Counts each call of a clean run (or of an undo or restore after one).
counted() {
  local mode=${1:-}
  "$check" reset $archive
  [ -z "$mode" ] || "$repack" >/dev/null 2>&1
  strace -f -qq -o trace.log -e trace="$traced" "$repack" $mode >/dev/null 2>&1
}

for mode in "" --undo --restore; do
  counted "$mode" || { echo "clean ${mode:-run} failed"; exit 1; }
  for call in $writes $reads; do
    count=$(grep -c -E "^[0-9]+ +$call\(" trace.log)
    [ "$count" -gt 0 ] || continue
    case " $reads " in *" $call "*) err=EIO ;; *) err=ENOSPC ;; esac
    echo "${mode:-run}: $call: $count calls"
    for n in $(seq 1 "$count"); do
      interrupt "$call" "$n" "error=$err" "$mode"
      interrupt "$call" "$n" "signal=KILL" "$mode"
    done
  done
done

echo "injection points tried: $points ($beforeMain of them in the loader, before main)"
[ "$failures" -eq 0 ] && echo "$points passed, 0 failed" && exit 0
echo "$((points - failures)) passed, $failures failed"
exit 1
