#!/usr/bin/env bash
# The release packages as a player gets them: unpacks each, checks the
# players' README and the reference in it, and runs its programs on the
# example archive: the Windows zip's repack.exe and unpack.exe under Wine
# (and the README's console commands through cmd), the Linux package's
# repack and unpack natively.
#   tests/release_zip.sh PACKAGE...   (repack-*-windows-x64.zip, repack-*-linux-x64.tar.gz)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || { echo "usage: tests/release_zip.sh PACKAGE..."; exit 2; }
# The version is set once, in project().
project_version=$(sed -n 's/^project(repack VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$project_version" ] || { echo "FAIL: no version in project() of CMakeLists.txt"; exit 1; }
# A players' README is short enough to read before the first run.
readme_lines=150

fail() {
  echo "FAIL: $*"
  exit 1
}

# The README and the reference, as every package holds them. $1 is
# windows or linux; the files are in the working directory.
check_players_files() {
  local system=$1
  for f in repack-README.txt repack-reference.txt; do
    [ -f "$f" ] || fail "$f is not in the $system package"
  done
  local lines
  lines=$(wc -l <repack-README.txt)
  [ "$lines" -le "$readme_lines" ] || fail "repack-README.txt has $lines lines (at most $readme_lines)"
  # The reference is docs/usage.md, whatever its line ends.
  tr -d '\r' <repack-reference.txt | cmp -s - "$root/docs/usage.md" || fail "repack-reference.txt is not docs/usage.md"
  for f in repack-README.txt repack-reference.txt; do
    if [ "$system" = windows ]; then
      ! grep -qv $'\r$' "$f" || fail "$f has a line without CR LF: $(grep -nv $'\r$' "$f" | head -1)"
    else
      ! grep -q $'\r' "$f" || fail "$f has CR LF line ends in the Linux package"
    fi
  done
  local readme
  readme=$(tr -d '\r' <repack-README.txt)
  # Plain text, for Notepad as much as for a terminal.
  local markup
  markup=$(grep -nE '`|\*\*[[:alnum:]][^*]*\*\*|^#|\]\(|^\|' <<<"$readme" || true)
  [ -z "$markup" ] || fail "repack-README.txt holds Markdown: $markup"
  head -1 <<<"$readme" | grep -qF " $project_version " || fail "repack-README.txt does not begin with the version $project_version"
  # An earlier release is called what its --version printed (1.1.0), in
  # both files; the texts in quotes are the programs' own words.
  local f versions
  for f in repack-README.txt repack-reference.txt; do
    # The quoted spans go, their line ends stay: the lines are the file's.
    versions=$(tr -d '\r' <"$f" | perl -0pe 's/`[^`]*`/"\n" x ($& =~ tr|\n||)/ge; s/"[^"]*"/"\n" x ($& =~ tr|\n||)/ge' \
      | grep -noE 'repack [0-9]+\.[0-9]+([^.0-9]|$)' || true)
    [ -z "$versions" ] || fail "$f calls a release by a version its --version never printed: $versions"
  done
  # What the README must tell, then what it must not: a line that fits the
  # other system.
  local needed forbidden
  if [ "$system" = windows ]; then
    needed=("double-click" "drag" "gameFiles\\" "\"text\\**\"" "mkdir gameFiles\\" "copy " "--undo" "--restore"
      "00000000.cfsi.journal" "repack-apply.bat" "repack-undo.bat" "repack-restore.bat"
      "WHEN A MESSAGE APPEARS" "repack-reference.txt")
    forbidden=('mkdir -p' ' cp ' "(^|[[:space:]=])'[^'[:space:]]+'" '[[:alnum:]_.*~]/' '(^|[[:space:]])\./'
      '[[:space:]]-C[[:space:]]' 'tar xf')
  else
    needed=("./repack" "./unpack --list" "'text/**'" "mkdir -p gameFiles/" "--undo" "--restore"
      "00000000.cfsi.journal" "--export" "repack-reference.txt")
    forbidden=('\.exe' '\.bat' '[[:alnum:]_.*]\\[[:alnum:]_.*]' '[Dd]ouble-click' '"[^"[:space:]]*\*[^"[:space:]]*"'
      '^ *(copy|notepad|mkdir [^-])')
  fi
  local phrase pattern found
  for phrase in "${needed[@]}"; do
    grep -qiF -- "$phrase" <<<"$readme" || fail "the $system repack-README.txt does not say $phrase"
  done
  for pattern in "${forbidden[@]}"; do
    found=$(grep -nE -- "$pattern" <<<"$readme" || true)
    [ -z "$found" ] || fail "the $system repack-README.txt holds another system's syntax ($pattern): $found"
  done
}

check_windows_zip() {
  local zip=$1
  # Unpacked where players unpack it, into a game's folder with a README.txt
  # of its own: nothing of the game's is overwritten.
  echo "the game's own readme" > README.txt
  cmake -E tar xf "$zip"
  [ "$(cat README.txt)" = "the game's own readme" ] || { echo "FAIL: the game's README.txt was overwritten"; exit 1; }
  for f in repack.exe unpack.exe repack-README.txt; do
    [ -f "$f" ] || { echo "FAIL: $f is not in the package"; exit 1; }
  done
  grep -q $'\r$' repack-README.txt || { echo "FAIL: repack-README.txt has no CR LF line ends"; exit 1; }
  grep -q "double-click .repack.exe." repack-README.txt || { echo "FAIL: repack-README.txt does not say what to do first"; exit 1; }
  ! grep -qiE "cmake|ctest|apt-get" repack-README.txt || { echo "FAIL: repack-README.txt holds build steps"; exit 1; }
  check_players_files windows
  objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
  for f in repack.exe unpack.exe; do
    # The manifest (plain XML) and the version resource (UTF-16 strings).
    strings -a "$f" | grep -q 'requestedExecutionLevel level="asInvoker"' || { echo "FAIL: $f has no manifest"; exit 1; }
    strings -a "$f" | grep -q '<longPathAware' || { echo "FAIL: $f's manifest is not long-path aware"; exit 1; }
    strings -el "$f" | grep -qx 'ProductVersion' || { echo "FAIL: $f has no version resource"; exit 1; }
    strings -el "$f" | grep -qx 'repack developers' || { echo "FAIL: $f's version resource names no company"; exit 1; }
    strings -el "$f" | grep -qx 'Copyright (C) 2026 repack developers' || { echo "FAIL: $f's version resource has no copyright"; exit 1; }
    if command -v "$objdump" >/dev/null; then
      ! "$objdump" -h "$f" | grep -q '\.debug' || { echo "FAIL: $f is not stripped"; exit 1; }
    fi
  done
  version=$(wine repack.exe --version | tr -d '\r')
  [[ "$version" == "repack "* ]] || { echo "FAIL: repack.exe --version said: $version"; exit 1; }
  strings -el repack.exe | grep -qx "${version#repack }" || { echo "FAIL: the version resource is not ${version#repack }"; exit 1; }
  [ "$version" = "repack $project_version" ] || fail "repack.exe --version said $version, project() sets $project_version"
  [ "$(wine unpack.exe --version | tr -d '\r')" = "unpack $project_version" ] || fail "unpack.exe --version is not $project_version"
  cp "$root/example/00000000.cfsi" .
  cp -r "$root/example/gameFiles" .
  wine repack.exe >out.log 2>err.log || { echo "FAIL: repack.exe failed"; cat err.log; exit 1; }
  grep -q "adding gameFiles/text/hello.txt" out.log || { echo "FAIL: nothing added"; cat out.log; exit 1; }
  wine unpack.exe --check >check.log 2>&1 || { echo "FAIL: unpack.exe --check"; cat check.log; exit 1; }
  wine repack.exe --restore >/dev/null 2>&1 || { echo "FAIL: repack.exe --restore"; exit 1; }
  cmp -s 00000000.cfsi "$root/example/00000000.cfsi" || { echo "FAIL: not restored"; exit 1; }
  run_readme_commands
  echo "release zip: $version, the example patched, checked and restored; the README's commands run in cmd"
}

# The README's console commands, as a player types them into cmd, in a
# game folder of their own: a batch file of them (the edit in Notepad made
# by echo), each of which must succeed; the last, --restore, gives the
# example's archive back.
run_readme_commands() {
  mkdir game
  cp "$root/example/00000000.cfsi" repack.exe unpack.exe game/
  local commands
  commands=$(tr -d '\r' <repack-README.txt | sed -n '/^FROM A CONSOLE$/,/^[A-Z][A-Z ]*[A-Z]$/p' \
    | sed -nE 's/^  ((unpack|repack|mkdir|copy|notepad) .*)$/\1/p' | sed -E 's/ {2,}.*$//')
  grep -q '^repack --restore$' <<<"$commands" || fail "no console commands read from repack-README.txt: $commands"
  {
    echo "@echo off"
    while IFS= read -r line; do
      case $line in
        notepad\ *) echo "echo an edit>>${line#notepad }" ;;
        *) echo "$line" ;;
      esac
      echo "if errorlevel 1 (echo FAILED: $line& exit /b 1)"
    done <<<"$commands"
  } | sed 's/$/\r/' >game/readme.bat
  (cd game && wine cmd /c readme.bat >readme.log 2>&1) || { cat game/readme.bat game/readme.log; fail "the README's commands failed in cmd"; }
  grep -q "adding gameFiles/text/hello.txt" game/readme.log || { cat game/readme.log; fail "the README's commands added nothing"; }
  cmp -s game/00000000.cfsi "$root/example/00000000.cfsi" || fail "the README's commands did not end on the original archive"
}

check_linux_package() {
  local package=$1
  echo "the game's own readme" > README.txt
  tar xzf "$package"
  [ "$(cat README.txt)" = "the game's own readme" ] || fail "the game's README.txt was overwritten"
  for f in repack unpack; do
    [ -x "$f" ] || fail "$f is not in the Linux package"
  done
  check_players_files linux
  ! grep -qiE "cmake|ctest|apt-get" repack-README.txt || fail "repack-README.txt holds build steps"
  local version
  version=$(./repack --version)
  [ "$version" = "repack $project_version" ] || fail "repack --version said $version, project() sets $project_version"
  [ "$(./unpack --version)" = "unpack $project_version" ] || fail "unpack --version is not $project_version"
  cp "$root/example/00000000.cfsi" .
  cp -r "$root/example/gameFiles" .
  ./repack >out.log 2>err.log || { cat err.log; fail "repack failed"; }
  grep -q "adding gameFiles/text/hello.txt" out.log || { cat out.log; fail "nothing added"; }
  ./unpack --check >check.log 2>&1 || { cat check.log; fail "unpack --check"; }
  ./repack --restore >/dev/null 2>&1 || fail "repack --restore"
  cmp -s 00000000.cfsi "$root/example/00000000.cfsi" || fail "not restored"
  echo "release package for Linux: $version, the example patched, checked and restored"
}

for package in "$@"; do
  package=$(realpath "$package")
  [[ "$(basename "$package")" == repack-"$project_version"-* ]] || fail "$package is not named for version $project_version"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  case $package in
    *.zip) (cd "$work" && check_windows_zip "$package") ;;
    *.tar.gz) (cd "$work" && check_linux_package "$package") ;;
    *) fail "$package is neither a .zip nor a .tar.gz" ;;
  esac
  rm -rf "$work"
done
