// What a command tells while it works and returns when it is done. The
// commands never print: each tells its outcomes, one at a time as they
// happen, to a listener its caller gives, and returns its counts. The
// programs' listener turns each outcome into its line (messages.h); a
// test's listener keeps them, so that a test looks at what happened (the
// event, its Status code, the entry or file), not at the words.
#pragma once

#include <cstdint>

#include "archive/status.h"

// How an outcome counts. Progress lines go to standard output; notes,
// warnings and errors to standard error, and an error fails the command.
// A status line (where the listener showsStatus) is rewritten in place on
// standard error; one with no words clears it.
enum class Severity : uint8_t { Progress, Note, Warning, Error, Status };

// Where a command's outcomes go, in the order they happen. Outcome is the
// command's own: an event of its own enum, its Severity, the Status of
// what failed (its code says what kind), the entry or file it is about,
// and the figures and words that its line needs.
template <typename Outcome>
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void heard(const Outcome& outcome) = 0;
  // Whether a command that copies bytesToCopy bytes should tell how far it
  // has come as it goes (a status line where someone watches a terminal).
  virtual bool showsStatus(int64_t bytesToCopy) const {
    (void)bytesToCopy;
    return false;
  }
  // Whether the reader of the progress lines has gone (a pipe it closed,
  // as `unpack --list | head` does): a command whose lines are all it
  // gives may stop there.
  virtual bool readerGone() const { return false; }
};

// A listener that passes every outcome on, and keeps what fails the
// command: how many errors were told, and the first one's Status (one told
// without a failure of its own counts as an I/O error about its subject).
// Outcome has severity, status and subject.
template <typename Outcome>
class ErrorsKept : public Listener<Outcome> {
 public:
  explicit ErrorsKept(Listener<Outcome>& to) : to_(to) {}

  void heard(const Outcome& outcome) override {
    if (outcome.severity == Severity::Error && errors_++ == 0) {
      first_ = outcome.status.ok() ? Status::IOError(outcome.subject) : outcome.status;
    }
    to_.heard(outcome);
  }
  bool showsStatus(int64_t bytesToCopy) const override { return to_.showsStatus(bytesToCopy); }
  bool readerGone() const override { return to_.readerGone(); }

  long errors() const { return errors_; }
  // Ok where no error was told.
  const Status& first() const { return first_; }

 private:
  Listener<Outcome>& to_;
  long errors_ = 0;
  Status first_;
};
