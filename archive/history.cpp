#include "archive/history.h"

#include <cstring>
#include <map>

namespace {

using Fields = std::string;  // 8 bytes of an entry's offset and size fields

Fields fieldsOf(const uint8_t* bytes) {
  return Fields(reinterpret_cast<const char*>(bytes), layout::kFieldsSize);
}

// What every field that the journal's runs wrote looks like at each end:
// its value before the first run that wrote it, and after the last.
struct FieldHistory {
  Fields original;
  Fields newest;
};

std::map<int64_t, FieldHistory> historyOf(const Journal& journal) {
  std::map<int64_t, FieldHistory> h;
  for (const JournalRecord& r : journal.records()) {
    if (r.kind != JournalRecord::Kind::Run) continue;
    for (const FieldChange& c : r.fields) {
      auto [it, added] = h.try_emplace(c.position);
      if (added) it->second.original = fieldsOf(c.before);
      it->second.newest = fieldsOf(c.after);
    }
  }
  return h;
}

// Whether every byte of now is a's or b's at its place: a write of b over a
// that a power loss tore holds such a mix.
bool mixOf(const Fields& now, const Fields& a, const Fields& b) {
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] != a[i] && now[i] != b[i]) return false;
  }
  return true;
}

std::string byteAt(int64_t position) { return "byte " + std::to_string(position); }

// The last run record of the journal, before an undo or restore intent.
const JournalRecord* lastRun(const Journal& journal) {
  const auto& records = journal.records();
  for (size_t i = records.size(); i > 0; --i) {
    if (records[i - 1].kind == JournalRecord::Kind::Run) return &records[i - 1];
  }
  return nullptr;
}

Status stale(JournalCheck* check, std::string why) {
  check->state = JournalState::Stale;
  check->why = std::move(why);
  return Status::Ok();
}

Status unfinished(JournalCheck* check, std::string why) {
  check->state = JournalState::Unfinished;
  check->why = std::move(why);
  return Status::Ok();
}

// Writes the fields' values from values (position -> 8 bytes), syncs, and
// cuts the archive back to length, syncing again.
Status putBack(Archive& archive, const std::map<int64_t, Fields>& values, int64_t length) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    Status s = archive.writeFields(it->first, reinterpret_cast<const uint8_t*>(it->second.data()));
    if (!s.ok()) return s;
  }
  Status s = archive.sync();
  int64_t now = 0;
  if (s.ok()) s = archive.length(&now);
  if (s.ok() && now != length) {
    s = archive.cutBack(length);
    if (s.ok()) s = archive.sync();
  }
  return s;
}

// Takes back the last run record of the journal (which ends in it, or in
// its undo intent): its fields' old values, the archive's old length.
Status finishUndo(Archive& archive, Journal& journal, const JournalRecord& run, size_t keep) {
  std::map<int64_t, Fields> values;
  for (const FieldChange& c : run.fields) values[c.position] = fieldsOf(c.before);
  Status s = putBack(archive, values, run.lengthBefore);
  if (!s.ok()) return s;
  return keep == 0 ? journal.remove() : journal.keepFirst(keep);
}

Status finishRestore(Archive& archive, Journal& journal) {
  std::map<int64_t, Fields> values;
  for (const auto& [position, h] : historyOf(journal)) values[position] = h.original;
  Status s = putBack(archive, values, journal.originalLength());
  if (!s.ok()) return s;
  return journal.remove();
}

Status appendIntent(Journal& journal, JournalRecord::Kind kind, const JournalRecord& run) {
  JournalRecord intent;
  intent.kind = kind;
  intent.lengthBefore = run.lengthAfter;
  intent.lengthAfter =
      kind == JournalRecord::Kind::Undo ? run.lengthBefore : journal.originalLength();
  return journal.append(intent, journal.originalLength());
}

const char* const kSuggestion =
    ": the archive was replaced or changed by another program since (a game update, another "
    "tool); the game's own file check restores the original";

// Opens the archive, recovers it, and checks that it matches its journal
// for an undo or a restore: false after saying why not, or after recovery
// finished the very operation asked for (an undo or a restore that was cut
// short), which is then not done twice.
bool openForHistory(const std::string& archivePath, JournalRecord::Kind kind, Archive* archive,
                    Journal* journal, Console& console) {
  Status s = archive->open(archivePath, File::Access::Write);
  if (!s.ok()) {
    console.error(s.message());
    return false;
  }
  JournalCheck check;
  s = recoverArchive(*archive, *journal, &check, console);
  if (!s.ok()) {
    console.error(s.message());
    return false;
  }
  // A restore is done, too, when an undo that recovery finished took back
  // the last run the journal held.
  const bool done = kind == JournalRecord::Kind::Undo
                        ? check.finishedUndo
                        : check.finishedRestore || (check.finishedUndo && !journal->exists());
  if (done) {
    int64_t length = 0;
    (void)archive->length(&length);
    console.line(std::string(kind == JournalRecord::Kind::Undo ? "undone" : "restored") +
                 ": the one that was cut short; the archive is back to " + std::to_string(length) +
                 " bytes");
    return false;
  }
  if (check.state == JournalState::None || lastRun(*journal) == nullptr) {
    console.error(archivePath + ": there is no record of earlier runs of repack (no " +
                  Journal::pathFor(archivePath) + "); nothing was changed");
    return false;
  }
  if (check.state == JournalState::Stale) {
    console.error(Journal::pathFor(archivePath) + " no longer matches " + archivePath + " (" +
                  check.why + ")" + kSuggestion + "; nothing was changed, the journal is kept");
    return false;
  }
  return true;
}

}  // namespace

std::map<int64_t, std::string> originalFields(const Journal& journal) {
  std::map<int64_t, std::string> out;
  for (const auto& [position, h] : historyOf(journal)) out[position] = h.original;
  return out;
}

Status checkJournal(Archive& archive, Journal* journal, JournalCheck* check) {
  *check = JournalCheck{};
  Status s = journal->load(Journal::pathFor(archive.path()));
  if (s.code() == Status::Code::NotFound) return Status::Ok();
  if (s.code() == Status::Code::Corrupt) return stale(check, s.message());
  if (!s.ok()) return s;
  int64_t length = 0;
  s = archive.length(&length);
  if (!s.ok()) return s;
  const auto& records = journal->records();
  if (records.empty()) {
    if (length < journal->originalLength()) {
      return stale(check, "the archive is shorter than before the first recorded run");
    }
    if (journal->tornTail() || length > journal->originalLength()) {
      return unfinished(check, "the first recorded run was cut short before it changed an entry");
    }
    check->state = JournalState::Matches;
    return Status::Ok();
  }

  const JournalRecord& last = records.back();
  const JournalRecord* run = lastRun(*journal);
  if (run == nullptr) return stale(check, "the journal records no run");
  Fields now(layout::kFieldsSize, '\0');
  if (last.kind == JournalRecord::Kind::Run) {
    if (length < last.lengthAfter) {
      return stale(check, "the archive is " + std::to_string(length) +
                              " bytes long, the last run left " + std::to_string(last.lengthAfter));
    }
    bool whole = true;  // every field holds what the run wrote
    for (const FieldChange& c : last.fields) {
      s = archive.readFields(c.position, reinterpret_cast<uint8_t*>(now.data()));
      if (!s.ok()) return stale(check, s.message());
      whole = whole && now == fieldsOf(c.after);
      if (now == fieldsOf(c.before)) continue;
      // Written, or torn while it was written.
      if (!mixOf(now, fieldsOf(c.before), fieldsOf(c.after))) {
        return stale(check, "the entry fields at " + byteAt(c.position) +
                                " hold neither what the last run found nor what it wrote");
      }
      check->fieldsWritten = true;
    }
    if (!check->fieldsWritten) {
      // Cut short before its first field: only an archive of exactly the
      // length it left is that run's; anything else is another archive.
      if (length != last.lengthAfter) {
        return stale(check, "the archive is " + std::to_string(length) +
                                " bytes long, the last run left " +
                                std::to_string(last.lengthAfter) +
                                ", and it holds none of the fields that run wrote");
      }
      return unfinished(check, "a run was cut short before it changed an entry");
    }
    if (!whole) {
      return unfinished(check,
                        "a run was cut short while it pointed its entries at their new data");
    }
    if (length > last.lengthAfter || journal->tornTail()) {
      return unfinished(check, "a later run was cut short before it changed an entry");
    }
    check->state = JournalState::Matches;
    return Status::Ok();
  }

  // An undo or a restore was under way: every field it takes back holds
  // what it held before, what it is to hold, or a mix of the two that a
  // power loss tore.
  std::map<int64_t, std::pair<Fields, Fields>> ends;  // position -> from, to
  if (last.kind == JournalRecord::Kind::Undo) {
    for (const FieldChange& c : run->fields)
      ends[c.position] = {fieldsOf(c.after), fieldsOf(c.before)};
  } else {
    for (const auto& [position, h] : historyOf(*journal)) ends[position] = {h.newest, h.original};
  }
  for (const auto& [position, fromTo] : ends) {
    s = archive.readFields(position, reinterpret_cast<uint8_t*>(now.data()));
    if (!s.ok()) return stale(check, s.message());
    if (!mixOf(now, fromTo.first, fromTo.second)) {
      return stale(check, "the entry fields at " + byteAt(position) +
                              " hold a value the journal never recorded");
    }
  }
  if (length < last.lengthAfter)
    return stale(check, "the archive is shorter than the undo leaves it");
  return unfinished(check, last.kind == JournalRecord::Kind::Undo ? "an undo was cut short"
                                                                  : "a restore was cut short");
}

Status recoverArchive(Archive& archive, Journal& journal, JournalCheck* check, Console& console) {
  Status s = checkJournal(archive, &journal, check);
  if (!s.ok() || check->state != JournalState::Unfinished) return s;
  const auto& records = journal.records();
  const std::string& path = archive.path();
  if (records.empty()) {
    // The first run's record never became whole: none of its fields was
    // written, and its data is cut off.
    s = putBack(archive, {}, journal.originalLength());
    if (s.ok()) s = journal.remove();
    if (s.ok())
      console.warning(path + ": dropped a run that was cut short before it changed an entry");
    return s.followedBy("; recovering the run that was cut short");
  }
  const JournalRecord& last = records.back();
  if (last.kind == JournalRecord::Kind::Run) {
    if (!check->fieldsWritten) {
      // Cut short before its first field: no entry points at its data,
      // which is cut off, and its record goes.
      const JournalRecord run = last;
      s = finishUndo(archive, journal, run, records.size() - 1);
      if (s.ok()) console.warning(path + ": " + check->why + "; it is dropped");
    } else {
      // All of the run's data was on stable storage before its record
      // was: pointing every entry at it finishes the run. Bytes after it
      // belong to a later run whose record never became whole, and go.
      std::map<int64_t, Fields> values;
      for (const FieldChange& c : last.fields) values[c.position] = fieldsOf(c.after);
      s = putBack(archive, values, last.lengthAfter);
      if (s.ok()) s = journal.keepFirst(records.size());
      if (s.ok()) console.warning(path + ": " + check->why + "; it is finished now");
    }
  } else if (last.kind == JournalRecord::Kind::Undo) {
    const JournalRecord run = records[records.size() - 2];
    s = finishUndo(archive, journal, run, records.size() - 2);
    check->finishedUndo = s.ok();
    if (s.ok()) console.warning(path + ": an undo was cut short; it is finished now");
  } else {
    s = finishRestore(archive, journal);
    check->finishedRestore = s.ok();
    if (s.ok()) console.warning(path + ": a restore was cut short; it is finished now");
  }
  if (s.ok()) check->state = journal.exists() ? JournalState::Matches : JournalState::None;
  return s.followedBy("; recovering the run that was cut short");
}

void undoLastRun(const std::string& archivePath, Console& console) {
  Archive archive;
  Journal journal;
  if (!openForHistory(archivePath, JournalRecord::Kind::Undo, &archive, &journal, console)) return;
  const JournalRecord run = journal.records().back();
  // The intent first: a crash from here on finishes the undo.
  Status s = appendIntent(journal, JournalRecord::Kind::Undo, run);
  if (s.ok()) s = finishUndo(archive, journal, run, journal.records().size() - 2);
  if (!s.ok()) return console.error(s.message() + "; the next run of repack finishes the undo");
  console.line("undone: the last run, " + std::to_string(run.fields.size()) +
               (run.fields.size() == 1 ? " entry" : " entries") + "; the archive is back to " +
               std::to_string(run.lengthBefore) + " bytes");
}

void restoreOriginal(const std::string& archivePath, Console& console) {
  Archive archive;
  Journal journal;
  if (!openForHistory(archivePath, JournalRecord::Kind::Restore, &archive, &journal, console)) {
    return;
  }
  // Every field must hold what the last run that wrote it left.
  Fields now(layout::kFieldsSize, '\0');
  const auto history = historyOf(journal);
  for (const auto& [position, h] : history) {
    Status s = archive.readFields(position, reinterpret_cast<uint8_t*>(now.data()));
    if (!s.ok() || now != h.newest) {
      return console.error(Journal::pathFor(archivePath) + " no longer matches " + archivePath +
                           " (the entry fields at " + byteAt(position) +
                           " hold another value than the last run wrote)" + kSuggestion +
                           "; nothing was changed, the journal is kept");
    }
  }
  const JournalRecord run = journal.records().back();
  size_t runs = journal.records().size();
  const int64_t original = journal.originalLength();
  Status s = appendIntent(journal, JournalRecord::Kind::Restore, run);
  if (s.ok()) s = finishRestore(archive, journal);
  if (!s.ok()) return console.error(s.message() + "; the next run of repack finishes the restore");
  console.line("restored: " + std::to_string(history.size()) +
               (history.size() == 1 ? " entry" : " entries") + " of " + std::to_string(runs) +
               (runs == 1 ? " run" : " runs") + "; the archive is back to its original " +
               std::to_string(original) + " bytes");
}
