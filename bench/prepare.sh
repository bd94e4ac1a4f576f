#!/usr/bin/env bash
# Before each timed run, untimed: the archives restored from their
# copies, the replacement files read into the page cache, and everything
# flushed, so that no run pays for the writeback (or the discard of freed
# blocks) of the one before it.
set -eu
rm -f 00000000.cfsi rerun.cfsi rerun-wine.cfsi restore.cfsi 00000000.cfsi.journal* \
  rerun.cfsi.journal* rerun-wine.cfsi.journal* restore.cfsi.journal*
cp pristine.cfsi 00000000.cfsi
# The reruns' archives: every replacement applied once already, with the
# journal that run left (on Linux, and under Wine where it was made).
for run in "" -wine; do
  [ ! -f "patched$run.cfsi" ] || cp "patched$run.cfsi" "rerun$run.cfsi"
  [ ! -f "patched$run.cfsi.journal" ] || cp "patched$run.cfsi.journal" "rerun$run.cfsi.journal"
done
# The restore's: the same, to take back whole.
[ ! -f patched.cfsi ] || { cp patched.cfsi restore.cfsi && cp patched.cfsi.journal restore.cfsi.journal; }
xargs -d '\n' cat -- < files.txt > /dev/null
sync
