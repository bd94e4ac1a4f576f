// The one rule for both programs' command lines: an argument that starts
// with '-' (other than "-" alone) is an option wherever it stands, "--"
// ends the options, and an unknown option, an option without its value or
// two modes at once is a usage error.
#pragma once

#include <string>
#include <vector>

#include "archive/status.h"

// The program's arguments, argv[0] included: on Windows the wide command
// line in UTF-8, so that a path in any script reaches the file layer whole.
std::vector<std::string> commandLineArguments(int argc, char** argv);

struct CommandLineOptions {
  std::vector<std::string> modes;  // at most one of them, given any number of times
  std::string valueOption;         // takes a value: "--opt VALUE" or "--opt=VALUE"; "" for none
  std::string valueName;           // what the value is, for messages ("a pattern")
  std::vector<std::string> flags;  // on or off, beside any mode
};

struct CommandLine {
  bool help = false;                  // --help or -h: the usage, and nothing else
  bool version = false;               // --version
  std::string mode;                   // the mode given, or ""
  std::vector<std::string> values;    // of the value option, in order
  std::vector<std::string> flags;     // the flags given, each once
  std::vector<std::string> operands;  // every other argument, in order
};

// Parses args (the program's name not among them). A usage error is a
// failure whose message says what is wrong; --help and --version end the
// parse where they stand.
Status parseCommandLine(const std::vector<std::string>& args, const CommandLineOptions& options,
                        CommandLine* out);
