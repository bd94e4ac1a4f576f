// The one rule for both programs' command lines: an argument that starts
// with '-' (other than "-" alone) is an option wherever it stands, "--"
// ends the options, and an unknown option, an option without its value or
// two modes at once is a usage error.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/status.h"

// The program's arguments, argv[0] included: on Windows the wide command
// line in UTF-8, so that a path in any script reaches the file layer whole.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// An option that takes a value: "--opt VALUE" or "--opt=VALUE", any
// number of times.
struct ValueOption {
  std::string option;     // "--include"
  std::string valueName;  // what the value is, for messages ("a pattern")
};

struct CommandLineOptions {
  std::vector<std::string> modes;         // at most one of them, given any number of times
  std::vector<ValueOption> valueOptions;  // each takes a value
  std::vector<std::string> flags;         // on or off, beside any mode
};

struct CommandLine {
  bool help = false;                  // --help or -h: the usage, and nothing else
  bool version = false;               // --version
  std::string mode;                   // the mode given, or ""
  std::vector<std::string> flags;     // the flags given, each once
  std::vector<std::string> operands;  // every other argument, in order
  // The values of each value option given, in the order given.
  std::map<std::string, std::vector<std::string>, std::less<>> values;

  // The values given to option, in order (none where it was not given).
  const std::vector<std::string>& valuesOf(std::string_view option) const;
  // The last value given to option, "" where it was not given: an option
  // that holds one value takes the last of several, as a later word on a
  // command line overrides an earlier one.
  std::string valueOf(std::string_view option) const;
};

// Parses args (the program's name not among them). A usage error is a
// failure whose message says what is wrong; --help and --version end the
// parse where they stand.
Status parseCommandLine(const std::vector<std::string>& args, const CommandLineOptions& options,
                        CommandLine* out);

// --code-page N, which both programs take: names that are no UTF-8 are read
// in code page N (readNamesInCodePage).
inline const ValueOption kCodePageOption{"--code-page", "a code page's number"};
// Reads names in the code page that --code-page gives, where it is given
// (the last one): a value that is no number, or no code page of this
// system, is a Usage error. Called once, before the command runs.
Status readNamesAsCommandLineSays(const CommandLine& args);
