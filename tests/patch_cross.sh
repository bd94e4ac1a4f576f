#!/usr/bin/env bash
# A shared patch made on one system applies on the other: exported on
# Linux, it applies with repack.exe under Wine in code page 932 (Japanese)
# and in code page 1252 (Western); exported under Wine in each of them, it
# applies on Linux and in code page 932. The archive's names hold Shift-JIS
# characters whose second byte is 0x5C (表 0x95 0x5C, ソ 0x83 0x5C, 能 0x94
# 0x5C), a name with backslashes that are separators on Windows and not on
# Linux (win\sub\file.txt, one name), and plain ASCII: the data files of a
# patch are at the portable names its manifest gives them, which are not
# where the other system finds a file for the entry's name. Each player
# starts from the original archive and makes one run, as the translator
# did: the archive must come out byte for byte the translator's.
#   tests/patch_cross.sh REPACK UNPACK WINE REPACK_EXE
set -u
repack=$(realpath "$1")
unpack=$(realpath "$2")
wine=$3
exe=$(realpath "$4")
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Wine takes the code page from the locale's name and needs the locale for
# file names beyond ASCII (generated here, as tests/japanese_locale.sh does).
mkdir locales
for locale in ja_JP en_US; do
  localedef -i "$locale" -f UTF-8 "locales/$locale.UTF-8" || { echo "FAIL: localedef $locale"; exit 1; }
done
declare -A localeOf=([932]=ja_JP.UTF-8 [1252]=en_US.UTF-8)
onLinux() { "$repack" "$@"; }
inCodePage() { # $1 the code page, then repack.exe's arguments
  local locale=${localeOf[$1]}
  shift
  LOCPATH=$work/locales LANG=$locale LC_ALL=$locale "$wine" "$exe" "$@"
}

# The original: text/intro.txt, text/help.txt, 表/ソフト.txt, win\sub\file.txt
# and 能力.txt, each entry's data in a sector of its own.
{
  printf 'x\001'
  printf '\005text/\002'                                                # directory text/
  printf '\011intro.txt\000\000\000\000\007\000\000\000'                # sector 0, 7 bytes
  printf '\010help.txt\001\000\000\000\010\000\000\000'                 # sector 1, 8 bytes
  printf '\003\225\134/\001'                                            # directory 表/
  printf '\012\203\134\203\164\203\147.txt\002\000\000\000\004\000\000\000'  # ソフト.txt
  printf '\000\002'                                                     # directory ""
  printf '\020win\134sub\134file.txt\003\000\000\000\005\000\000\000'   # win\sub\file.txt
  printf '\010\224\134\227\315.txt\004\000\000\000\005\000\000\000'     # 能力.txt
  printf '\000\000'
} > original.cfsi
size=$(stat -c %s original.cfsi)
head -c $(( (16 - size % 16) % 16 )) /dev/zero >> original.cfsi
for data in Welcome 'Press F1' soft 'win 1' power; do
  printf '%s' "$data"
  head -c $((16 - ${#data})) /dev/zero
done >> original.cfsi

# The translation, where each system looks for an entry's file: on Linux
# at the index's bytes, on Windows at the names as code page 932 reads them
# (a backslash a separator).
translate() { # $1 the folder, $2 linux or windows
  local f=$1/gameFiles
  if [ "$2" = linux ]; then
    mkdir -p "$f/text" "$f/"$'\x95\x5c'
    printf 'Bienvenue' > "$f/text/intro.txt"
    printf 'ソフトウェア' > "$f/"$'\x95\x5c/\x83\x5c\x83t\x83g.txt'
    printf 'a file with backslashes' > "$f/"'win\sub\file.txt'
    printf 'のうりょく, ability' > "$f/"$'\x94\x5c\x97\xcd.txt'
  else
    mkdir -p "$f/text" "$f/表" "$f/win/sub"
    printf 'Bienvenue' > "$f/text/intro.txt"
    printf 'ソフトウェア' > "$f/表/ソフト.txt"
    printf 'a file with backslashes' > "$f/win/sub/file.txt"
    printf 'のうりょく, ability' > "$f/能力.txt"
  fi
}

# What an entry of the translator's archive must hold, by its extracted
# name on Linux.
declare -A made=(
  [text/intro.txt]='Bienvenue'
  [text/help.txt]='Press F1'
  [$'\x95\x5c/\x83\x5c\x83t\x83g.txt']='ソフトウェア'
  ['win\sub\file.txt']='a file with backslashes'
  [$'\x94\x5c\x97\xcd.txt']='のうりょく, ability'
)

# The translators: on Linux, and under Wine in code page 932. Both make
# the same archive from the same original and the same data.
mkdir translator wine-translator
cp original.cfsi translator/00000000.cfsi
cp original.cfsi wine-translator/00000000.cfsi
translate translator linux
translate wine-translator windows
(cd translator && onLinux) > translator.out 2>&1 || { cat translator.out; echo "FAIL: the translator's run"; exit 1; }
(cd wine-translator && inCodePage 932) > wine-translator.out 2>&1 ||
  { cat wine-translator.out; echo "FAIL: the translator's run under Wine"; exit 1; }
"$unpack" translator/00000000.cfsi extracted > /dev/null 2>&1 || { echo "FAIL: unpack"; exit 1; }
for name in "${!made[@]}"; do
  [ "$(cat "extracted/$name")" = "${made[$name]}" ] ||
    fail "the translator's archive holds $(printf %q "$(cat "extracted/$name")") for $(printf %q "$name")"
done
cmp -s translator/00000000.cfsi wine-translator/00000000.cfsi ||
  fail "the translators' archives differ (Linux and code page 932)"
[ "$failures" = 0 ] || exit 1

# The patches, and where their data files are: at the bytes' escapes on
# Linux, at the names code page 932 reads under Wine.
(cd translator && onLinux --export ../linux-patch) > export.out 2>&1 || { cat export.out; echo "FAIL: --export"; exit 1; }
(cd wine-translator && inCodePage 932 --export ../cp932-patch) > export.out 2>&1 ||
  { cat export.out; echo "FAIL: --export under Wine"; exit 1; }
# On Linux with --code-page 932 the export is the one Windows makes in 932:
# the same manifest, the same data files under the same names.
(cd translator && onLinux --code-page 932 --export ../linux932-patch) > export.out 2>&1 ||
  { cat export.out; echo "FAIL: --code-page 932 --export"; exit 1; }
cmp -s linux932-patch/repack-patch.txt cp932-patch/repack-patch.txt ||
  fail "the manifests of --code-page 932 on Linux and of code page 932 differ: $(diff linux932-patch/repack-patch.txt cp932-patch/repack-patch.txt)"
diff -r linux932-patch/gameFiles cp932-patch/gameFiles > /dev/null ||
  fail "the data files of --code-page 932 on Linux and of code page 932 differ"
[ -f cp932-patch/repack.exe ] || fail "the export under Wine does not carry repack.exe"
for file in linux-patch/gameFiles/%95%5C/%83%5C%83t%83g.txt linux-patch/gameFiles/win%5Csub%5Cfile.txt \
  linux-patch/gameFiles/%94%5C%97%CD.txt cp932-patch/gameFiles/表/ソフト.txt \
  cp932-patch/gameFiles/win%5Csub%5Cfile.txt cp932-patch/gameFiles/能力.txt; do
  [ -f "$file" ] || fail "no $file: $(cd "${file%%/*}" && find gameFiles -type f | tr '\n' ' ')"
done
[ "$failures" = 0 ] || exit 1

# A player copies a patch into a folder with the original and runs repack
# there, once; then once more, which finds the patch applied. Each player
# in code page 1252 or 932 exports the run it made: the manifest's code
# page says which it ran in, and that patch applies elsewhere in turn.
apply() { # $1 the patch, $2 the player's folder, then the command that runs repack
  local patch=$1 player=$2 out
  shift 2
  mkdir "$player"
  cp original.cfsi "$player/00000000.cfsi"
  cp -R "$patch/." "$player/"
  out=$(cd "$player" && "$@" 2>&1)
  local status=$?
  if [ "$status" -ne 0 ] || ! grep -q 'repack-patch.txt: 4 of 4 entries applied' <<< "$out"; then
    fail "$patch applied by $* in $player: exit $status"
    echo "$out"
    return
  fi
  if ! cmp -s "$player/00000000.cfsi" translator/00000000.cfsi; then
    fail "$patch applied by $*: the archive is not the translator's"
    "$unpack" --list translator/00000000.cfsi > want.txt 2>&1
    "$unpack" --list "$player/00000000.cfsi" > got.txt 2>&1
    diff want.txt got.txt
    return
  fi
  cp "$player/00000000.cfsi" applied.cfsi
  out=$(cd "$player" && "$@" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q '0 added (0 bytes), 4 unchanged' <<< "$out" ||
    ! cmp -s "$player/00000000.cfsi" applied.cfsi; then
    fail "$patch run again by $* in $player: exit $status, or the archive changed"
    echo "$out"
    return
  fi
  echo "ok: $patch applied by $*"
}
apply linux-patch linux-in-932 inCodePage 932
apply linux-patch linux-in-1252 inCodePage 1252
apply linux-patch linux-on-linux onLinux
apply cp932-patch cp932-on-linux onLinux
apply cp932-patch cp932-in-932 inCodePage 932
for codePage in 932 1252; do
  player=linux-in-$codePage
  [ -d "$player" ] || continue
  (cd "$player" && inCodePage "$codePage" --export "../cp$codePage-again") > export.out 2>&1 ||
    { cat export.out; fail "--export in code page $codePage"; continue; }
  grep -q "^code page	$codePage\$" "cp$codePage-again/repack-patch.txt" ||
    fail "the export in $player says $(grep '^code page' "cp$codePage-again/repack-patch.txt")"
done
[ ! -d cp1252-again ] || {
  apply cp1252-again cp1252-on-linux onLinux
  apply cp1252-again cp1252-in-932 inCodePage 932
}
[ ! -d cp932-again ] || apply cp932-again cp932-again-on-linux onLinux

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures of the checks above"
  exit 1
fi
echo "ok: every patch applied on the other system, each archive the translator's"
