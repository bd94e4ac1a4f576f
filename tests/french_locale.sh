#!/usr/bin/env bash
# Runs a test program in a French locale, as a French Windows system has
# it: Wine takes the language of the system's own messages from the
# locale's name. A test that skips fails.
#   tests/french_locale.sh PROGRAM [ARGS...]
set -u
out=$(LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 "$@" 2>&1)
status=$?
echo "$out"
if grep -q '^\[  SKIPPED \]' <<< "$out"; then
  echo "FAIL: the tests skipped: the system's messages are not French"
  exit 1
fi
exit "$status"
