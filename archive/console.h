// Where a run's messages go: progress lines to one stream, errors and
// warnings to another, each line flushed at once.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

class Console {
 public:
  Console(std::FILE* out, std::FILE* err, std::string program)
      : out_(out), err_(err), program_(std::move(program)) {}

  // Writes text and a line end to the progress stream, then flushes it.
  void line(const std::string& text);
  // "program: error: text" on the error stream; control bytes are escaped.
  void error(const std::string& text);
  void warning(const std::string& text);
  // A line of the error stream as it stands.
  void note(const std::string& text);

  // Whether any progress line could not be written.
  bool outFailed() const { return outFailed_; }

  // The run's exit status: 1 when it failed or when its progress could not
  // be written (which is then reported), else 0.
  int exitStatus(bool failed);

 private:
  void say(const char* kind, const std::string& text);

  std::FILE* out_;
  std::FILE* err_;
  std::string program_;
  bool outFailed_ = false;
};
