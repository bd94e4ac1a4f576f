#include "archive/take_back.h"

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/names.h"
#include "archive/journal_policy.h"
#include "archive/journal_writer.h"
#include "archive/paths.h"

namespace {

using Event = TakeBackEvent;

// The severity each event is told with.
Severity severityOf(Event event) {
  switch (event) {
    case Event::Undone:
    case Event::UndoneKeepingLength:
    case Event::Restored:
    case Event::RestoredUnchecked:
    case Event::RestoredNotOriginal:
    case Event::CutShortWasTheOne:
    case Event::NothingToTakeBack:
    case Event::NotKnownOriginal:
    case Event::NoRunRecorded:
      return Severity::Progress;
    case Event::FinishedCutShort:
      return Severity::Warning;
    default:
      return Severity::Error;
  }
}

// One take-back of the archive at path: what it tells, on the way to its
// report.
class TakeBack {
 public:
  TakeBack(const std::string& path, TakeBackGoal goal, Listener<TakeBackOutcome>& listener)
      : path_(path), goal_(goal), listener_(listener) {}

  // An outcome of event about the archive, its other fields to be filled.
  TakeBackOutcome outcome(Event event) const {
    TakeBackOutcome o;
    o.event = event;
    o.severity = severityOf(event);
    o.subject = path_;
    o.goal = goal_;
    return o;
  }
  // The first error fails the command: its code is the report's.
  void tell(const TakeBackOutcome& o) {
    listener_.heard(o);
    report_.status = listener_.first();
  }
  // The failure of a layer below, told as event.
  void fail(Event event, const Status& s) {
    TakeBackOutcome o = outcome(event);
    o.status = s;
    tell(o);
  }

  const std::string& path() const { return path_; }
  TakeBackGoal goal() const { return goal_; }
  TakeBackReport& report() { return report_; }

 private:
  const std::string& path_;
  TakeBackGoal goal_;
  ErrorsKept<TakeBackOutcome> listener_;
  TakeBackReport report_;
};

// The names of the entries at positions (in index order), as messages show
// them.
std::vector<std::string> namesAt(Archive& archive, const std::vector<int64_t>& positions) {
  std::vector<std::string> names;
  auto at = positions.begin();
  for (const IndexEntry& e : archive.entries()) {
    while (at != positions.end() && *at < e.indexPos) ++at;
    if (at == positions.end()) break;
    if (*at == e.indexPos) names.push_back(shownName(std::string(archive.nameOf(e)), true));
  }
  return names;
}

// What keeps the archive that plan (none: the archive as it is) leaves
// from being called the original: another program's changes left in it,
// or the journal's header saying that the archive it began on was not
// known to be the original (a journal set aside then, an empty file it
// began in, another name of the file), or an index that differs from the
// one the journal began on. None where nothing does.
NotTheOriginal notTheOriginal(Archive& archive, const JournalVerdict& v,
                              const std::string& journalPath, JournalView& tx,
                              const ArchivePlan* plan) {
  using Why = NotTheOriginal::Why;
  NotTheOriginal n;
  n.begunAt = v.beginning.begunAt;
  if (v.edited) {
    n.why = Why::Edited;
    n.others = namesAt(archive, v.outside);
    return n;
  }
  if (!v.beginning.setAside.empty()) {
    n.why = Why::BegunBesideAside;
    n.journal = v.beginning.setAside;
    return n;
  }
  if ((v.beginning.flags & layout::kBegunInEmptyFile) != 0) {
    n.why = Why::BegunInEmptyFile;
    return n;
  }
  if ((v.beginning.flags & layout::kBegunBesideOtherNames) != 0) {
    n.why = Why::BegunBesideOtherNames;
    return n;
  }
  bool same = true;
  if (tx.indexAsItBegan(plan, &same).ok() && !same) {
    n.why = Why::IndexDiffers;
    return n;
  }
  if (tx.journal().version < 3) {
    PathKind kind = PathKind::Absent;
    if (archive.fileSystem().lookUp(journalPath + ".stale", &kind).ok() &&
        kind != PathKind::Absent) {
      n.why = Why::StaleBeside;
      n.journal = journalPath + ".stale";
      return n;
    }
  }
  return NotTheOriginal{};
}

// What the take-back asks of stepFor.
JournalCommand commandOf(TakeBackGoal goal) {
  return goal == TakeBackGoal::Undo ? JournalCommand::Undo : JournalCommand::Restore;
}

// Tells the refusal of a take-back that stepFor refuses for reason;
// changed names the originals whose data no longer matches.
void refuse(TakeBack& tb, JournalStep::Reason reason, Archive& archive, const JournalVerdict& v,
            const std::string& journal, const std::vector<std::string>& changed) {
  using Reason = JournalStep::Reason;
  using Code = Status::Code;
  struct Refusal {
    Event event;
    Code code;
  };
  const Refusal r = [&]() -> Refusal {
    switch (reason) {
      case Reason::NoRun:
        return {Event::NoRunToTakeBack, Code::NotFound};
      case Reason::NoJournal:
        return {Event::NoJournal, Code::NotFound};
      case Reason::OriginalsChanged:
        return {Event::OriginalsChanged, Code::Stale};
      case Reason::Stale:
        return {Event::Stale, Code::Stale};
      case Reason::Damaged:
        return {Event::Damaged, Code::Corrupt};
      case Reason::Unreadable:
        return {Event::Unreadable, Code::IOError};
      default:
        return {Event::NotFinished, Code::Unfinished};
    }
  }();
  TakeBackOutcome o = tb.outcome(r.event);
  o.status = Status::Error(r.code, "");
  o.journal = journal;
  o.why = v.why;
  o.entryNames = changed;
  if (r.event == Event::NoJournal) {
    // Another name of the file may have the journal.
    uint64_t names = 1;
    if (archive.linkCount(&names).ok()) o.names = names;
  }
  tb.tell(o);
}

// Finishes what a crash cut short, and tells what it was; facts then say
// what was finished. False, after the failure is told, where it cannot be.
bool finishWhatWasCutShort(TakeBack& tb, JournalWriter& tx, JournalFacts* facts) {
  const JournalVerdict::Cut cut = tx.verdict().cut;
  const std::string finished = tx.verdict().finished();
  Status s = tx.finishCutShort();
  if (!s.ok()) {
    tb.fail(Event::Failed, s);
    return false;
  }
  TakeBackOutcome o = tb.outcome(Event::FinishedCutShort);
  o.why = finished;
  tb.tell(o);
  facts->after = JournalFacts::After::Finishing;
  facts->finished = cut;
  return true;
}

// The archive is the original by its length and fields: whether its data
// and the rest of it are the original's too, into facts, with the names of
// the originals whose data changed in *changed and what keeps it from
// being called the original in *unknown. False, after the failure is
// told, where the originals cannot be read.
bool compareWithOriginal(TakeBack& tb, Archive& archive, JournalWriter& tx, JournalFacts* facts,
                         std::vector<std::string>* changed, NotTheOriginal* unknown) {
  Status s = tx.checkOriginals(changed);
  if (!s.ok()) {
    tb.fail(Event::FailedJournalKept, s);
    return false;
  }
  facts->originalsChanged = !changed->empty();
  if (!facts->originalsChanged) {
    *unknown = notTheOriginal(archive, tx.verdict(), tx.journalPath(), tx, nullptr);
    facts->knownOriginal = unknown->known();
  }
  return true;
}

// Tells why there is nothing left to do, as stepFor's reason says:
// recovery finished the very operation asked for (an undo or a restore
// that was cut short, which is then not done twice), or the archive is
// not known to be the original, for the reason unknown gives.
void tellDone(TakeBack& tb, Archive& archive, JournalStep::Reason reason,
              const std::string& journal, NotTheOriginal unknown) {
  if (reason == JournalStep::Reason::CutShortFinished) {
    int64_t length = 0;
    Status s = archive.length(&length);
    if (!s.ok()) return tb.fail(Event::Failed, s);
    TakeBackOutcome o = tb.outcome(Event::CutShortWasTheOne);
    o.length = length;
    tb.report().length = length;
    return tb.tell(o);
  }
  // Kept: a later journal must not begin on it as if it were.
  if (unknown.known()) unknown.why = NotTheOriginal::Why::NoFingerprints;
  TakeBackOutcome o = tb.outcome(Event::NotKnownOriginal);
  o.journal = journal;
  o.notOriginal = unknown;
  tb.tell(o);
}

// Drops a journal of which nothing is left in the archive, and tells it;
// reason is stepFor's.
void dropNothingToTakeBack(TakeBack& tb, Archive& archive, JournalWriter& tx,
                           JournalStep::Reason reason) {
  const JournalVerdict& v = tx.verdict();
  TakeBackOutcome o = tb.outcome(Event::NothingToTakeBack);
  o.journal = tx.journalPath();
  o.why = v.why;
  if (reason == JournalStep::Reason::NoRun) {
    // A run was cut short as it began: nothing else was ever recorded.
    o.event = Event::NoRunRecorded;
    o.originalLength = v.originalLength;
    o.notOriginal = notTheOriginal(archive, v, tx.journalPath(), tx, nullptr);
  }
  Status s = tx.dropJournal();
  tb.tell(o);
  if (!s.ok()) tb.fail(Event::Failed, s);
}

// Opens the archive, finishes what a crash cut short, and checks that the
// journal allows the take-back: true where it may go on. Where it may
// not, the command is over, its outcomes told: a failure or a refusal, or
// recovery finished the very operation asked for, or there was nothing
// to take back. What to do with the journal is asked of stepFor; this
// acts on its answer.
bool openForTakeBack(TakeBack& tb, Archive* archive, JournalWriter* tx) {
  using Action = JournalStep::Action;
  Status s = archive->open(tb.path(), File::Access::Write);
  if (s.ok()) s = archive->loadIndex();
  if (s.ok()) s = tx->open();
  if (!s.ok()) {
    tb.fail(Event::Failed, s);
    return false;
  }
  JournalFacts facts;
  JournalStep step = stepFor(commandOf(tb.goal()), tx->verdict(), facts);
  if (step.action == Action::FinishCutShort) {
    if (!finishWhatWasCutShort(tb, *tx, &facts)) return false;
    step = stepFor(commandOf(tb.goal()), tx->verdict(), facts);
  }
  const JournalVerdict& v = tx->verdict();
  const std::string& journal = tx->journalPath();
  std::vector<std::string> changed;
  NotTheOriginal unknown;
  if (step.action != Action::Done && v.state == JournalVerdict::State::Original) {
    if (!compareWithOriginal(tb, *archive, *tx, &facts, &changed, &unknown)) return false;
    step = stepFor(commandOf(tb.goal()), v, facts);
  }
  switch (step.action) {
    case Action::Proceed:
      return true;
    case Action::Refuse:
      refuse(tb, step.reason, *archive, v, journal, changed);
      return false;
    case Action::Done:
      tellDone(tb, *archive, step.reason, journal, unknown);
      return false;
    case Action::DropJournal:
      dropNothingToTakeBack(tb, *archive, *tx, step.reason);
      return false;
    case Action::FinishCutShort:
    case Action::SetAside:
      break;
  }
  refuse(tb, JournalStep::Reason::NotFinished, *archive, v, journal, changed);
  return false;
}

// Checks a plan before its first write: true where it may go on. A
// failure, or a plan that points an entry anywhere but where the journal
// proves it belongs, is told, and refuses it whole.
bool proveOrRefuse(TakeBack& tb, JournalView& tx, const ArchivePlan& plan,
                   JournalView::Proof* proof) {
  Status s = tx.prove(plan, proof);
  if (!s.ok()) {
    tb.fail(Event::FailedJournalKept, s);
    return false;
  }
  if (proof->problems.empty()) return true;
  TakeBackOutcome o = tb.outcome(Event::NotAsRecorded);
  o.status = Status::Error(Status::Code::Stale, "");
  o.journal = tx.journalPath();
  o.entryNames = proof->problems;
  tb.tell(o);
  return false;
}

}  // namespace

TakeBackReport undoLastRun(const std::string& archivePath, Listener<TakeBackOutcome>& listener,
                           FileSystem& fs) {
  TakeBack tb(archivePath, TakeBackGoal::Undo, listener);
  Archive archive(fs);
  JournalWriter tx(archive);
  if (!openForTakeBack(tb, &archive, &tx)) return tb.report();
  const ArchivePlan plan = tx.verdict().undo;
  const JournalVerdict v = tx.verdict();
  JournalView::Proof proof;
  if (!proveOrRefuse(tb, tx, plan, &proof)) return tb.report();
  int64_t length = 0;
  Status s = archive.length(&length);
  if (s.ok()) s = tx.undoLast();
  if (!s.ok()) {
    tb.fail(Event::FailedTakingBack, s);
    return tb.report();
  }
  TakeBackOutcome o = tb.outcome(Event::Undone);
  o.journal = tx.journalPath();
  o.entries = plan.writes.size();
  o.runs = 1;
  if (plan.cutTo < 0) {
    o.event = Event::UndoneKeepingLength;
    o.length = length;
    o.notOriginal = notTheOriginal(archive, v, tx.journalPath(), tx, &plan);
  } else {
    o.length = plan.cutTo;
  }
  tb.report().entries = o.entries;
  tb.report().runs = o.runs;
  tb.report().length = o.length;
  tb.tell(o);
  return tb.report();
}

TakeBackReport restoreOriginal(const std::string& archivePath,
                               Listener<TakeBackOutcome>& listener, FileSystem& fs) {
  TakeBack tb(archivePath, TakeBackGoal::Restore, listener);
  Archive archive(fs);
  JournalWriter tx(archive);
  if (!openForTakeBack(tb, &archive, &tx)) return tb.report();
  const JournalVerdict v = tx.verdict();
  JournalView::Proof proof;
  if (!proveOrRefuse(tb, tx, v.restore, &proof)) return tb.report();
  // Found before the journal goes: what kept it from being the original.
  const NotTheOriginal why = notTheOriginal(archive, v, tx.journalPath(), tx, &v.restore);
  int64_t length = 0;
  Status s = archive.length(&length);
  if (s.ok()) s = tx.restoreAll();
  if (!s.ok()) {
    tb.fail(Event::FailedTakingBack, s);
    return tb.report();
  }
  TakeBackOutcome o = tb.outcome(Event::Restored);
  o.journal = tx.journalPath();
  o.entries = v.restore.writes.size();
  o.runs = v.runs;
  o.originalLength = v.originalLength;
  o.length = v.originalLength;
  if (!why.known()) {
    o.event = Event::RestoredNotOriginal;
    o.length = v.restore.cutTo >= 0 ? v.restore.cutTo : length;
    o.foundOn = v.marked();
    o.begunAt = v.beginning.begunAt;
    o.notOriginal = why;
  } else if (proof.unchecked > 0) {
    o.event = Event::RestoredUnchecked;
  }
  tb.report().entries = o.entries;
  tb.report().runs = o.runs;
  tb.report().length = o.length;
  tb.tell(o);
  return tb.report();
}
