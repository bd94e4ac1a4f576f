# Writes README.txt for the release packages: the user's part of the
# README (how to use the tools, their messages and exit codes, what happens
# when something goes wrong, Windows), with CR LF line ends.
#   cmake -DREADME=README.md -DOUT=README.txt -P user-readme.cmake
file(READ "${README}" text)
set(out "")
foreach(section "## The modder's workflow" "## Usage" "## What happens when something goes wrong"
        "## Windows")
  string(FIND "${text}" "${section}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section ${section}")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(LENGTH "${section}" skip)
  string(SUBSTRING "${rest}" ${skip} -1 after)
  string(FIND "${after}" "\n## " next)
  if(next EQUAL -1)
    string(APPEND out "${rest}\n")
  else()
    math(EXPR length "${next} + ${skip} + 1")
    string(SUBSTRING "${rest}" 0 ${length} part)
    string(APPEND out "${part}\n")
  endif()
endforeach()
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\n" "\r\n" out "${out}")
file(WRITE "${OUT}" "repack and unpack\r\n=================\r\n\r\n${out}")
