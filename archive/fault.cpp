/*
 * Counts file operations by kind and decides which of them must fail. The counters are shared by
 * the whole process, so arming lasts until reset.
 */
#include "archive/fault.h"

namespace {

// Must match the number of FileOp values, which index counters.
constexpr int kOps = 5;

struct Countdown {
  long seen = 0;
  long failAt = 0;  // 0: unarmed
  bool sticky = false;
};

Countdown counters[kOps];
int64_t pretendedFreeSpace = -1;

}  // namespace

namespace faults {

void arm(FileOp op, long n, bool sticky) {
  Countdown& c = counters[static_cast<int>(op)];
  // With 4 seen, n = 1 sets failAt to 5, which the next hit reaches.
  c.failAt = c.seen + n;
  c.sticky = sticky;
}

void reset() {
  for (Countdown& c : counters) c = Countdown{};
  pretendedFreeSpace = -1;
}

void pretendFreeSpace(int64_t bytes) { pretendedFreeSpace = bytes; }

bool freeSpace(int64_t* bytes) {
  if (pretendedFreeSpace < 0) return false;
  *bytes = pretendedFreeSpace;
  return true;
}

long count(FileOp op) { return counters[static_cast<int>(op)].seen; }

bool hit(FileOp op) {
  Countdown& c = counters[static_cast<int>(op)];
  ++c.seen;
  if (c.failAt == 0) return false;
  return c.seen == c.failAt || (c.sticky && c.seen > c.failAt);
}

}  // namespace faults
