// The closing list of a run: where anything failed or was skipped, its last
// lines name each such file again, with the words it was told in, so that a
// window that scrolled keeps them in sight.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/unpack_outcome.h"

// How many files the closing list names; the others are counted, and the
// list says where they all are.
inline constexpr size_t kRecapShown = 20;

// Whether the closing list names o again: a file that failed or was
// skipped (any error; for repack also a file blocked or left unchanged,
// for unpack a name no file may take).
bool recalled(const RunOutcome& o);
bool recalled(const UnpackOutcome& o);

// The closing list's outcomes, as the command's events: its head (count
// of texts), a line for each of the first kRecapShown texts, then how many
// more, and where the whole list is (fullList: a log's path, or "" where
// it is only above).
std::vector<RunOutcome> closingList(const std::vector<std::string>& texts,
                                    const std::string& fullList, const RunOutcome*);
std::vector<UnpackOutcome> closingList(const std::vector<std::string>& texts,
                                       const std::string& fullList, const UnpackOutcome*);

// A listener that passes every outcome on to another, keeping the words
// (textOf) of those recalled, until close tells the closing list.
template <typename Outcome>
class Recapped : public Listener<Outcome> {
 public:
  explicit Recapped(Listener<Outcome>& to) : to_(to) {}

  void heard(const Outcome& o) override {
    if (recalled(o)) kept_.push_back(textOf(o));
    to_.heard(o);
  }
  bool showsStatus(int64_t bytesToCopy) const override { return to_.showsStatus(bytesToCopy); }
  bool readerGone() const override { return to_.readerGone(); }

  // Tells the closing list where anything was kept; fullList as
  // closingList takes it.
  void close(const std::string& fullList) {
    for (const Outcome& o : closingList(kept_, fullList, static_cast<const Outcome*>(nullptr))) {
      to_.heard(o);
    }
    kept_.clear();
  }
  const std::vector<std::string>& kept() const { return kept_; }

 private:
  Listener<Outcome>& to_;
  std::vector<std::string> kept_;
};
