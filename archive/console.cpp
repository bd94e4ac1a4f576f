/*
 * Formats a run's messages and remembers its failures. Errors and warnings go through say, which
 * adds the prefix and escapes the text, and on to note, while line writes its text unchanged.
 */
#include "archive/console.h"

#include "archive/names.h"

void Console::line(const std::string& text) {
  // The flush is checked too, since a buffered write may fail only there.
  if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() ||
      std::fputc('\n', out_) == EOF || std::fflush(out_) != 0) {
    outFailed_ = true;
  }
}

void Console::reportOutFailure() {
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

void Console::note(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fputc('\n', err_);
  std::fflush(err_);
}
