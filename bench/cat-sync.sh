#!/usr/bin/env bash
# cat of the replacement files onto the archive, then sync -d.
#   bench/cat-sync.sh ARCHIVE LIST
set -eu
xargs -d '\n' cat -- < "$2" >> "$1"
sync -d "$1"
