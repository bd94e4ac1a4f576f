# Writes repack-README.txt for the release packages: the usage reference
# (docs/usage.md: how to use the tools, their messages and exit codes, what
# happens when something goes wrong, Windows), with CR LF line ends.
#   cmake -DUSAGE=docs/usage.md -DOUT=repack-README.txt -P user-readme.cmake
file(READ "${USAGE}" text)
if(NOT text MATCHES "## Usage")
  message(FATAL_ERROR "${USAGE} holds no usage section")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
