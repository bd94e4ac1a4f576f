# Writes the players' files of a release package into DIR:
#   repack-README.txt     README (the players' README for this system, with
#                         @VERSION@ filled in);
#   repack-reference.txt  USAGE (docs/usage.md: every option, message and
#                         exit code, for Linux and Windows alike);
# both with the line ends of the system the package is for (EOL: CRLF or LF).
#   cmake -DREADME=packaging/README-windows.txt -DUSAGE=docs/usage.md
#         -DVERSION=1.2.0 -DEOL=CRLF -DDIR=build -P user-readme.cmake
if(NOT EOL STREQUAL "CRLF" AND NOT EOL STREQUAL "LF")
  message(FATAL_ERROR "EOL is CRLF or LF, not '${EOL}'")
endif()

function(write_text text out)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(EOL STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE "${out}" "${text}")
endfunction()

file(READ "${README}" readme)
string(CONFIGURE "${readme}" readme @ONLY)
write_text("${readme}" "${DIR}/repack-README.txt")

file(READ "${USAGE}" usage)
if(NOT usage MATCHES "## Usage")
  message(FATAL_ERROR "${USAGE} holds no usage section")
endif()
write_text("${usage}" "${DIR}/repack-reference.txt")
