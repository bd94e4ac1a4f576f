#!/usr/bin/env bash
# Before each timed run, untimed: the archive restored from its pristine
# copy, and the replacement files read into the page cache.
set -eu
cp pristine.cfsi 00000000.cfsi
xargs -d '\n' cat -- < files.txt > /dev/null
