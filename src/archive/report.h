// What a command tells while it works and returns when it is done. The
// commands never print: each tells its outcomes, one at a time as they
// happen, to a listener its caller gives, and returns its counts. The
// programs' listener turns each outcome into its line (messages.h); a
// test's listener keeps them, so that a test looks at what happened (the
// event, its Status code, the entry or file), not at the words.
#pragma once

#include <cstdint>
#include <vector>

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
};

// A listener that keeps every outcome it hears, in order: for a caller
// that looks at them afterwards.
template <typename Outcome>
class KeptOutcomes : public Listener<Outcome> {
 public:
  void heard(const Outcome& outcome) override { outcomes.push_back(outcome); }
  std::vector<Outcome> outcomes;
};
