// The program's side of POSIX systems: its terminal and its arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/command_line.h"
#include "archive/console.h"

bool isClosedPipe(int err) { return err == EPIPE; }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool writeToConsole(std::FILE*, const std::string&) { return false; }

void bufferStandardStreams() {}  // the C library buffers them itself

bool startedByDoubleClick() { return false; }  // a terminal window outlives the program

PauseAtExit::~PauseAtExit() {}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);  // bytes, as the shell gave them
}
