#!/usr/bin/env bash
# Runs a test program in a Japanese locale, as a Japanese Windows system
# has it: code page 932 under Wine, which takes the code page from the
# locale's name and needs the locale itself for file names beyond ASCII
# (generated here, into a scratch folder). A test that skips fails.
#   tests/japanese_locale.sh PROGRAM [ARGS...]
set -u
locales=$(mktemp -d)
trap 'rm -rf "$locales"' EXIT
localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" || { echo "FAIL: localedef"; exit 1; }
out=$(LOCPATH=$locales LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$@" 2>&1)
status=$?
echo "$out"
if grep -q '^\[  SKIPPED \]' <<< "$out"; then
  echo "FAIL: the tests skipped: the code page is not 932"
  exit 1
fi
exit "$status"
