#!/usr/bin/env bash
# Before each timed run, untimed: the archive restored from its pristine
# copy, the replacement files read into the page cache, and everything
# flushed, so that no run pays for the writeback (or the discard of freed
# blocks) of the one before it.
set -eu
rm -f 00000000.cfsi
cp pristine.cfsi 00000000.cfsi
xargs -d '\n' cat -- < files.txt > /dev/null
sync
