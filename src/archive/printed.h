// The programs' listener: each outcome a command tells becomes its line on
// the console, in the words textOf gives it (one function per command's
// Outcome, beside the command's messages), on the stream its Severity
// says.
#pragma once

#include <string>

#include "archive/console.h"
#include "archive/report.h"

template <typename Outcome>
class Printed : public Listener<Outcome> {
 public:
  explicit Printed(Console& console) : console_(console) {}

  void heard(const Outcome& outcome) override {
    const std::string text = textOf(outcome);
    switch (outcome.severity) {
      case Severity::Progress:
        return console_.line(text);
      case Severity::Note:
        return console_.note(text);
      case Severity::Warning:
        return console_.warning(text);
      case Severity::Error:
        return console_.error(text);
      case Severity::Status:
        return text.empty() ? console_.clearStatus() : console_.status(text);
    }
  }
  bool showsStatus(int64_t bytesToCopy) const override {
    return console_.showsStatus(bytesToCopy);
  }

 private:
  Console& console_;
};
