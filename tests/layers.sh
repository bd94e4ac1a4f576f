#!/usr/bin/env bash
# The library's layers, lowest first: a file may include its own layer's
# headers and those below, never one above (the file layer nothing of the
# console or the command line). The last holds the commands, the one below
# it the parts they are made of. A platform's file or header (_posix,
# _win32) is in the layer of its name without the suffix.
#   tests/layers.sh SOURCE_FOLDER (src/archive)
set -u
layers=(
  "status report layout fingerprint by_position threads utf16 name_rules"
  "file_stamp file paths process blocks folder folder_listing file_platform file_system"
  "names glob patch_manifest"
  "scan"
  "console command_line"
  "archive"
  "journal journal_check update_report"
  "transaction"
  "entry_decision patch_apply unnamed_files run_plan selection extraction"
  "run extract take_back default_archive patch_export"
)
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
    theirs=$(rank "$inc")
    if [ "$theirs" -lt 0 ] || [ "$theirs" -gt "$mine" ]; then
      echo "$f (layer $mine) includes archive/$inc.h (layer $theirs)"
      bad=1
    fi
  done
done
[ "$bad" -eq 0 ] && echo "ok: every include points down"
exit "$bad"
