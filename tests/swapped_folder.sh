#!/usr/bin/env bash
# While unpack extracts an archive of 20,000 entries, a folder it is
# writing into is moved away and a link to a folder outside put in its
# place, as another program could: nothing lands outside. The swap is made
# from outside the program (under Wine, by the host, as a Windows user's
# other program would make it).
#   tests/swapped_folder.sh UNPACK [RUNNER...]
set -u
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

# 200 folders of 100 entries, every one the same 2 bytes.
{
  printf 'x\001'
  for d in $(seq -w 0 199); do
    printf '\007dir%s/\144' "$d"
    for f in $(seq -w 0 99); do printf '\003f%s\000\000\000\000\002\000\000\000' "$f"; done
  done
  printf '\000\000'
} > 00000000.cfsi
size=$(stat -c %s 00000000.cfsi)
head -c $(( (16 - size % 16) % 16 )) /dev/zero >> 00000000.cfsi
{ printf 'ab'; head -c 14 /dev/zero; } >> 00000000.cfsi
mkdir outside

"$@" 00000000.cfsi extracted >out 2>err &
pid=$!
# Once the run has written into dir010, while it goes on.
until [ -n "$(ls -A extracted/dir010 2>/dev/null)" ] || ! kill -0 "$pid" 2>/dev/null; do :; done
running=no
kill -0 "$pid" 2>/dev/null && running=yes
mv extracted/dir010 moved && ln -s "$work/outside" extracted/dir010
wait "$pid"
status=$?
pid=
echo "unpack ended with exit status $status; $(grep -c '' err) lines on standard error:"
head -n 2 err; tail -n 2 err
if [ "$running" != yes ]; then
  echo "FAIL: the run ended before the folder was swapped; the test proves nothing"
  exit 1
fi
if [ -n "$(ls -A outside)" ]; then
  echo "FAIL: $(ls -A outside | wc -l) files landed outside the folder being extracted"
  exit 1
fi
echo "ok: nothing landed outside ($(ls -A moved | wc -l) files in the moved folder)"
