#!/usr/bin/env bash
# Interrupts the built repack at every write-class system call of a run, and
# at every read, with a real error and with SIGKILL, through strace's fault
# injection. After each: the archive is sound, an exit 0 applied everything,
# and a fresh run finishes the patch.
#   tests/strace_crash.sh REPACK CRASH_CHECK
set -u
repack=$(realpath "$1")
check=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$check" make . || exit 1
archive=00000000.cfsi

writes="write writev pwrite64 pwritev pwritev2 copy_file_range sendfile fdatasync fsync ftruncate"
reads="read pread64 readv preadv"
traced=$(echo $writes $reads | tr ' ' ',')

# Count each call in a clean run.
"$check" reset $archive
strace -f -qq -o trace.log -e trace="$traced" "$repack" >/dev/null 2>&1
[ "$?" -eq 0 ] || { echo "clean run failed"; exit 1; }
"$check" complete $archive || exit 1

points=0 failures=0 beforeMain=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One interrupted run: $1 the call, $2 its number, $3 the strace action.
interrupt() {
  local call=$1 n=$2 action=$3 status
  "$check" reset $archive
  # The subshell keeps the shell's "Killed" notice out of the log.
  (strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:$action:when=$n" \
    "$repack" >out.log 2>err.log; exit $?) 2>/dev/null
  status=$?
  points=$((points + 1))
  if [ "$status" -eq 127 ]; then
    # The dynamic loader's reads, before main: nothing may have been touched.
    beforeMain=$((beforeMain + 1))
    "$check" pristine $archive || fail "$call #$n $action: archive changed before main"
    return
  fi
  if [ "$action" = "signal=KILL" ]; then
    "$check" check $archive 1 || fail "$call #$n killed: archive unsound"
  else
    "$check" check $archive "$status" || fail "$call #$n $action: exit $status, archive unsound"
    if [ "$status" -ne 0 ] && ! grep -q 'repack: error: ' err.log; then
      fail "$call #$n $action: exit $status without an error message"
    fi
  fi
  "$repack" >/dev/null 2>fresh.log || fail "$call #$n $action: fresh run failed: $(cat fresh.log)"
  "$check" complete $archive || fail "$call #$n $action: fresh run did not finish the patch"
}

for call in $writes $reads; do
  count=$(grep -c -E "^[0-9]+ +$call\(" trace.log)
  [ "$count" -gt 0 ] || continue
  case " $reads " in *" $call "*) err=EIO ;; *) err=ENOSPC ;; esac
  echo "$call: $count calls in a run"
  for n in $(seq 1 "$count"); do
    interrupt "$call" "$n" "error=$err"
    interrupt "$call" "$n" "signal=KILL"
  done
done

echo "injection points tried: $points ($beforeMain of them in the loader, before main)"
[ "$failures" -eq 0 ] && echo "$points passed, 0 failed" && exit 0
echo "$((points - failures)) passed, $failures failed"
exit 1
