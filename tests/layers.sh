#!/usr/bin/env bash
# The library's layers, lowest first: a file may include its own layer's
# headers and those below, never one above (the file layer nothing of the
# console or the command line). The last holds the commands' words (each
# command's textOf), the one below it the commands, and the one below that
# the parts they are made of. A platform's file or header (_posix,
# _win32) is in the layer of its name without the suffix.
#   tests/layers.sh SOURCE_FOLDER (src/archive)
set -u
layers=(
  "status report layout fingerprint by_position threads utf16 name_rules run_outcome"
  "file_stamp file paths process blocks folder folder_listing file_platform file_system"
  "names glob patch_manifest"
  "scan"
  "console command_line printed"
  "archive"
  "journal_format"
  "journal journal_check journal_classifier journal_history journal_cuts update_report"
  "journal_policy"
  "journal_view"
  "journal_writer"
  "entry_decision patch_apply layers outdated unnamed_files run_plan run_start selection unpack_outcome extraction"
  "run extract take_back default_archive patch_export work_place recap"
  "run_messages take_back_messages export_messages unpack_messages place_messages"
)
# The rooms that tell outcomes and never print: none of their files
# includes the console (or the listener that prints).
quiet="run run_outcome run_messages run_plan layers outdated run_start patch_apply unnamed_files entry_decision update_report journal_writer take_back take_back_messages patch_export export_messages extract extraction selection unpack_outcome unpack_messages work_place recap place_messages"
cd "$1" || exit 1
rank() {
  local i
  for i in "${!layers[@]}"; do
    for n in ${layers[$i]}; do [ "$n" = "$1" ] && echo "$i" && return; done
  done
  echo -1
}
bad=0
for f in *.h *.cpp; do
  base=${f%.*}
  base=${base%_posix}
  base=${base%_win32}
  mine=$(rank "$base")
  if [ "$mine" -lt 0 ]; then
    echo "$f: in no layer"
    bad=1
    continue
  fi
  for inc in $(sed -n 's/^#include "archive\/\(.*\)\.h"/\1/p' "$f"); do
    inc=${inc%_posix}
    inc=${inc%_win32}
    if [ "$inc" = console ] || [ "$inc" = printed ]; then
      for q in $quiet; do
        if [ "$q" = "$base" ]; then
          echo "$f includes archive/$inc.h: it tells outcomes, it does not print"
          bad=1
        fi
      done
    fi
    theirs=$(rank "$inc")
    if [ "$theirs" -lt 0 ] || [ "$theirs" -gt "$mine" ]; then
      echo "$f (layer $mine) includes archive/$inc.h (layer $theirs)"
      bad=1
    fi
  done
done
for n in $quiet; do
  for f in "$n.h" "$n.cpp"; do
    [ -f "$f" ] || continue
    if grep -Eq '^#include "archive/(console|printed)\.h"' "$f"; then
      echo "$f includes the console: it tells a listener, never prints"
      bad=1
    fi
  done
done
[ "$bad" -eq 0 ] && echo "ok: every include points down"
exit "$bad"
