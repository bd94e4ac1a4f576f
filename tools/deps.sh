#!/usr/bin/env bash
# Installs the Debian packages that building and testing repack need, and
# any named on the command line, where they are missing: with apt-get, as
# root or through sudo. Does nothing where all are there.
set -euo pipefail

missing=()
for pkg in cmake ninja-build g++ libxxhash-dev libgtest-dev libgmock-dev googletest "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "tools/deps.sh: run as root to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "tools/deps.sh: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
