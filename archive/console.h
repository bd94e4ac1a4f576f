// Where a run's messages go: progress lines to one stream, errors and
// warnings to another, each line flushed at once. It keeps count of the
// errors, so that the program's main can turn the run into an exit status.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

class Console {
 public:
  Console(std::FILE* out, std::FILE* err, std::string program, std::string usage = {})
      : out_(out), err_(err), program_(std::move(program)), usage_(std::move(usage)) {}

  // Writes text and a line end to the progress stream, then flushes it.
  void line(const std::string& text);
  // "program: error: text" on the error stream; control bytes are escaped.
  void error(const std::string& text);
  void warning(const std::string& text);
  // The program's usage text on the error stream.
  void usage();
  // A line of the error stream as it stands.
  void note(const std::string& text);

  // Whether any progress line could not be written.
  bool outFailed() const { return outFailed_; }
  // Reports a progress line that could not be written, as an error.
  void reportOutFailure();
  // Whether the run failed: an error was reported, or a progress line was
  // lost. Warnings are not failures.
  bool failed() const { return errors_ > 0 || outFailed_; }

 private:
  void say(const char* kind, const std::string& text);

  std::FILE* out_;
  std::FILE* err_;
  std::string program_;
  std::string usage_;
  long errors_ = 0;
  bool outFailed_ = false;
};
