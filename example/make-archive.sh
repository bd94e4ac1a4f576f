#!/usr/bin/env bash
# Writes the example archive, byte by byte, to the path given (default
# example/00000000.cfsi). Three files in two directories:
#   text/hello.txt  sector 0, 14 bytes
#   text/title.txt  sector 1, 11 bytes
#   img/logo.bin    sector 2, 16 bytes
set -eu
out=${1:-$(dirname "$0")/00000000.cfsi}
{
  printf 'CFSI example\001'                                  # header, ends in 0x01
  printf '\005text/\002'                                     # directory "text/", 2 files
  printf '\011hello.txt\000\000\000\000\016\000\000\000'     #   offset 0, size 14
  printf '\011title.txt\001\000\000\000\013\000\000\000'     #   offset 1, size 11
  printf '\004img/\001'                                      # directory "img/", 1 file
  printf '\010logo.bin\002\000\000\000\020\000\000\000'      #   offset 2, size 16
  printf '\000\000'                                          # closing record
  printf '\000%.0s' $(seq 15)                                # gap up to byte 96
  printf 'Hello, world!\n\000\000'                           # sector 0
  printf 'Game Title\n\000\000\000\000\000'                  # sector 1
  printf '\211LOGO\r\n\032\n\000\001\002\003\004\005\006'    # sector 2
} > "$out"
