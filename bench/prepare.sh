#!/usr/bin/env bash
# Before each timed run, untimed: the archives restored from their
# copies, the replacement files read into the page cache, and everything
# flushed, so that no run pays for the writeback (or the discard of freed
# blocks) of the one before it.
set -eu
rm -f 00000000.cfsi rerun.cfsi 00000000.cfsi.journal* rerun.cfsi.journal*
cp pristine.cfsi 00000000.cfsi
# The rerun's archive: every replacement applied once already.
[ ! -f patched.cfsi ] || cp patched.cfsi rerun.cfsi
xargs -d '\n' cat -- < files.txt > /dev/null
sync
