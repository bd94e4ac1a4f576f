#include "tests/fault.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr int kOps = 5;

struct Countdown {
  long seen = 0;
  long failAt = 0;  // 0: unarmed
  bool sticky = false;
};

Countdown counters[kOps];
int64_t pretendedFreeSpace = -1;

// A write not yet durable: what the file held there before it.
struct Unsynced {
  std::string file;
  int64_t pos;
  size_t length;    // of the write
  std::string old;  // the bytes it covered that the file held, up to its old end
  int64_t oldLength;
  bool truncate;  // a cut of the file at pos, length bytes before its old end
};

// A change of names not yet durable.
struct Renaming {
  enum Kind { Created, Renamed, Removed } kind;
  std::string path, to, content;
};

// What a test runs before a chosen read of a file.
struct ReadAction {
  std::string name;
  long left = 0;  // reads of name until it runs; 0: none armed
  std::function<void()> action;
} readAction;

bool keeping = false;
bool recording = false;
std::vector<faults::Operation> recorded;
long crashIn = 0;  // 0: no crash point
std::vector<Unsynced> unsynced;
std::vector<Renaming> renamings;

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().lexically_normal().string();
}

// Undoes a write from byte `from` of it on: all of it for 0, its second
// half for a torn write.
void loseWrite(const Unsynced& w, size_t from) {
  std::error_code ec;
  if (!std::filesystem::exists(w.file, ec)) return;
  if (w.old.size() > from) {
    std::fstream f(w.file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(w.pos + static_cast<int64_t>(from));
    f.write(w.old.data() + from, static_cast<std::streamsize>(w.old.size() - from));
  }
  int64_t keep = std::max(w.oldLength, w.pos + static_cast<int64_t>(from));
  if (w.oldLength >= 0 && std::filesystem::file_size(w.file, ec) > static_cast<uintmax_t>(keep)) {
    std::filesystem::resize_file(w.file, static_cast<uintmax_t>(keep), ec);
  }
}

}  // namespace

namespace faults {

void arm(FileOp op, long n, bool sticky) {
  Countdown& c = counters[static_cast<int>(op)];
  c.failAt = c.seen + n;
  c.sticky = sticky;
}

void beforeRead(const std::string& name, long n, std::function<void()> action) {
  readAction = {name, n, std::move(action)};
}

void noteRead(const std::string& name) {
  if (readAction.left == 0 || name != readAction.name || --readAction.left != 0) return;
  std::function<void()> action = std::move(readAction.action);
  readAction = ReadAction{};
  action();
}

void reset() {
  readAction = ReadAction{};
  for (Countdown& c : counters) c = Countdown{};
  pretendedFreeSpace = -1;
  keeping = false;
  recording = false;
  recorded.clear();
  crashIn = 0;
  unsynced.clear();
  renamings.clear();
}

void pretendFreeSpace(int64_t bytes) { pretendedFreeSpace = bytes; }

bool freeSpace(int64_t* bytes) {
  if (pretendedFreeSpace < 0) return false;
  *bytes = pretendedFreeSpace;
  return true;
}

long count(FileOp op) { return counters[static_cast<int>(op)].seen; }

bool hit(FileOp op) {
  if (crashIn > 0 && op != FileOp::Read && --crashIn == 0) throw PowerLoss{};
  Countdown& c = counters[static_cast<int>(op)];
  ++c.seen;
  if (c.failAt == 0) return false;
  return c.seen == c.failAt || (c.sticky && c.seen > c.failAt);
}

void armPowerLoss(long n) {
  keeping = true;
  crashIn = n;
  unsynced.clear();
  renamings.clear();
}

void losePower(Kept kept, size_t keep) {
  if (kept == Kept::TornLast) {
    // Every write lands, the last one in its first half only. A cut of a
    // file is one change of its length, whole or not at all: it cannot
    // leave zeros where the bytes it cut off stood, ahead of the rest of
    // them.
    if (!unsynced.empty() && !unsynced.back().truncate) {
      loseWrite(unsynced.back(), unsynced.back().length / 2);
    }
  } else if (kept == Kept::Suffix) {
    size_t lost = unsynced.size() - std::min(keep, unsynced.size());
    for (size_t i = lost; i > 0; --i) loseWrite(unsynced[i - 1], 0);
  } else {
    size_t from = kept == Kept::Nothing ? 0 : std::min(keep, unsynced.size());
    for (size_t i = unsynced.size(); i > from; --i) loseWrite(unsynced[i - 1], 0);
  }
  std::error_code ec;
  for (size_t i = renamings.size(); i > 0; --i) {
    const Renaming& r = renamings[i - 1];
    switch (r.kind) {
      case Renaming::Created:
        std::filesystem::remove(r.path, ec);
        break;
      case Renaming::Renamed:
        std::filesystem::rename(r.to, r.path, ec);
        break;
      case Renaming::Removed: {
        std::ofstream out(r.path, std::ios::binary);
        out.write(r.content.data(), static_cast<std::streamsize>(r.content.size()));
        break;
      }
    }
  }
  keeping = false;
  crashIn = 0;
  unsynced.clear();
  renamings.clear();
}

bool keepingWrites() { return keeping || recording; }

void recordOperations() { recording = true; }
const std::vector<Operation>& operations() { return recorded; }

void record(Operation::Kind kind, const std::string& path, int64_t pos = 0, size_t length = 0) {
  if (recording) recorded.push_back({kind, path, pos, length});
}

void noteWrite(const std::string& file, int64_t pos, size_t length, const std::string& old,
               int64_t oldLength, bool truncate) {
  record(truncate ? Operation::Truncate : Operation::Write, file, pos, length);
  if (keeping) unsynced.push_back({file, pos, length, old, oldLength, truncate});
}

void noteSynced(const std::string& file) {
  record(Operation::Sync, file);
  if (!keeping) return;
  std::vector<Unsynced> left;
  for (Unsynced& w : unsynced) {
    if (w.file != file) left.push_back(std::move(w));
  }
  unsynced = std::move(left);
}

void noteCreated(const std::string& path) {
  record(Operation::Create, path);
  if (keeping) renamings.push_back({Renaming::Created, path, "", ""});
}

void noteRenamed(const std::string& from, const std::string& to) {
  record(Operation::Rename, from);
  if (keeping) renamings.push_back({Renaming::Renamed, from, to, ""});
}

void noteRemoved(const std::string& path, const std::string& content) {
  record(Operation::Remove, path);
  if (keeping) renamings.push_back({Renaming::Removed, path, "", content});
}

void noteFolderSynced(const std::string& path) {
  record(Operation::FolderSync, path);
  if (!keeping) return;
  std::vector<Renaming> left;
  for (Renaming& r : renamings) {
    if (folderOf(r.path) != folderOf(path)) left.push_back(std::move(r));
  }
  renamings = std::move(left);
}

std::string commitOutOfOrder(const std::string& archive, const std::string& journal,
                             int64_t dataStart) {
  namespace fs = std::filesystem;
  auto is = [](const Operation& op, Operation::Kind kind, const std::string& name) {
    return op.kind == kind && fs::path(op.path).filename() == fs::path(name).filename();
  };
  const std::vector<Operation>& ops = recorded;
  const size_t none = ops.size();
  size_t firstData = none, lastData = none, firstField = none;
  for (size_t i = 0; i < ops.size() && firstField == none; ++i) {
    if (!is(ops[i], Operation::Write, archive)) continue;
    if (ops[i].pos < dataStart) {
      firstField = i;
    } else {
      if (firstData == none) firstData = i;
      lastData = i;
    }
  }
  if (firstField == none) return "no field of the archive was written";
  if (lastData == none) return "no data was appended before the first field was written";
  size_t dataSynced = none, recordWritten = none, recordSynced = none;
  for (size_t i = firstData; i < firstField; ++i) {
    if (is(ops[i], Operation::Write, journal)) {
      if (i < lastData || dataSynced == none) {
        return "the record was written before the data it points at was synced";
      }
      if (recordWritten == none) recordWritten = i;
    } else if (is(ops[i], Operation::Sync, archive) && i > lastData && dataSynced == none) {
      dataSynced = i;
    } else if (is(ops[i], Operation::Sync, journal) && recordWritten != none) {
      recordSynced = i;
    }
  }
  if (dataSynced == none) return "the data was not synced before the first field was written";
  if (recordWritten == none) return "no record was written before the first field";
  if (recordSynced == none) return "the record was not synced before the first field was written";
  return "";
}

bool cutAt(long n, Kept kept, size_t keep, const std::function<void()>& go) {
  reset();
  armPowerLoss(n);
  bool crashed = false;
  try {
    go();
  } catch (const PowerLoss&) {
    crashed = true;
  }
  losePower(kept, keep);
  reset();
  return crashed;
}

}  // namespace faults
