#include "archive/console.h"

#include <cerrno>

#include "archive/names.h"

void Console::line(const std::string& text) {
  // One write with its line end: the C library on Windows writes a block
  // buffer out at every fputc of a line end.
  std::string& withEnd = lineBuffer_;  // its memory kept from line to line
  withEnd.assign(text);
  withEnd += '\n';
  if (keepsCopy_) log_ += withEnd;
  if (outIsTerminal_ && writeToConsole(out_, withEnd)) return;
  if (std::fwrite(withEnd.data(), 1, withEnd.size(), out_) != withEnd.size()) {
    outFailed_ = true;
    outClosed_ = outClosed_ || isClosedPipe(errno);
    return;
  }
  // One write per line costs a system call each: thousands of lines of a
  // run piped into another program go out in blocks instead.
  const auto now = std::chrono::steady_clock::now();
  if (outIsTerminal_ || now - lastFlush_ >= std::chrono::milliseconds(100)) {
    lastFlush_ = now;
    flush();
  }
}

void Console::flush() {
  if (std::fflush(out_) != 0) {
    outFailed_ = true;
    outClosed_ = outClosed_ || isClosedPipe(errno);
  }
}

void Console::reportOutFailure() {
  flush();
  if (outFailed_) error("cannot write to standard output");
}

void Console::say(const char* kind, const std::string& text) {
  note(program_ + ": " + kind + ": " + escapeName(text, false));
}

void Console::error(const std::string& text) {
  ++errors_;
  say("error", text);
}

void Console::warning(const std::string& text) { say("warning", text); }

void Console::usage() { note(usage_); }

void Console::status(const std::string& text) {
  // Over the line shown before: back to its start, and blanks where the new
  // text is shorter.
  std::fputc('\r', err_);
  std::fwrite(text.data(), 1, text.size(), err_);
  for (size_t i = text.size(); i < statusLength_; ++i) std::fputc(' ', err_);
  std::fflush(err_);
  statusLength_ = text.size();
}

void Console::clearStatus() {
  if (statusLength_ == 0) return;
  std::fputc('\r', err_);
  for (size_t i = 0; i < statusLength_; ++i) std::fputc(' ', err_);
  std::fputc('\r', err_);
  std::fflush(err_);
  statusLength_ = 0;
}

void Console::note(const std::string& text) {
  flush();  // the progress lines before it first
  clearStatus();
  const std::string withEnd = text + "\n";
  if (keepsCopy_) log_ += withEnd;
  if (errIsConsole_ && writeToConsole(err_, withEnd)) return;
  std::fwrite(withEnd.data(), 1, withEnd.size(), err_);
  std::fflush(err_);
}
