#include "archive/extract.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/extraction.h"
#include "archive/file.h"
#include "archive/journal.h"
#include "archive/journal_policy.h"
#include "archive/journal_view.h"
#include "archive/layers.h"
#include "archive/name_rules.h"
#include "archive/names.h"
#include "archive/outdated.h"
#include "archive/patch_apply.h"
#include "archive/update_report.h"

namespace {

// An outcome of the archive as a whole, with the archive and its journal
// named.
UnpackOutcome toldOf(UnpackEvent event, Severity severity, const std::string& subject,
                     const std::string& archivePath, const std::string& journalPath,
                     Status status = Status::Ok()) {
  UnpackOutcome o;
  o.event = event;
  o.severity = severity;
  o.status = std::move(status);
  o.subject = subject;
  o.archive = archivePath;
  o.journal = journalPath;
  return o;
}

// The archive cannot be read: the failure's own words.
UnpackOutcome notRead(const std::string& archivePath, Status why) {
  return toldOf(UnpackEvent::NotRead, Severity::Error, archivePath, archivePath, "",
                std::move(why));
}

// Opens the archive for reading under a shared lock, loads its index and
// judges its journal into *verdict: a failure says why the archive cannot
// be read. Warns about a journal that cannot be read and a run cut short,
// unless quiet leaves the journal's state to the caller to tell. With
// update, a journal that describes another version of the archive is
// compared with it: which of the entries it replaced that version changed.
// With changedOriginals, a journal that describes the archive has each
// original's data compared with the fingerprint it kept: the entries whose
// data no longer matches, in words. With carried (and update), what a run
// would carry forward of the journal now (carriedForward).
Status openForReading(Archive& archive, const std::string& path, JournalVerdict* verdict,
                      std::string* journalPath, Listener<UnpackOutcome>& listener,
                      bool quiet = false, UpdateReport* update = nullptr,
                      std::vector<std::string>* changedOriginals = nullptr,
                      std::vector<OutdatedEntry>* carried = nullptr) {
  Status s = archive.open(path, File::Access::Read);
  if (s.ok()) s = archive.loadIndex();
  if (!s.ok()) return s;
  JournalView journal(archive);
  s = journal.open();
  *verdict = journal.verdict();
  *journalPath = journal.journalPath();
  if (s.ok() && changedOriginals != nullptr &&
      (verdict->state == JournalVerdict::State::Sound ||
       verdict->state == JournalVerdict::State::Unfinished)) {
    s = journal.checkOriginals(changedOriginals);
    if (!s.ok()) return s;
  }
  if (s.ok() && update != nullptr &&
      (verdict->state == JournalVerdict::State::Stale ||
       verdict->state == JournalVerdict::State::Original)) {
    Status compared = compareOriginals(journal.journal(), archive, update);
    if (compared.ok() && carried != nullptr) {
      ReplacementScan scan(archive.fileSystem());
      *carried = carriedForward(journal.journal(), update->changed, scan, archive.fileSystem(),
                                fileClockNow());
    }
    if (!compared.ok()) {
      listener.heard(toldOf(UnpackEvent::UpdateNotCompared, Severity::Warning, path, path,
                            *journalPath, compared));
    }
  }
  if (!s.ok()) {
    listener.heard(toldOf(UnpackEvent::JournalNotRead, Severity::Warning, *journalPath, path,
                          *journalPath, s));
  } else if (!quiet &&
             stepFor(JournalCommand::Read, *verdict, {}).reason == JournalStep::Reason::CutShort) {
    UnpackOutcome o = toldOf(UnpackEvent::RunCutShort, Severity::Warning, path, path, *journalPath);
    o.why = verdict->why;
    listener.heard(o);
  }
  return Status::Ok();
}

// Tells each pattern of selection that took no entry.
void tellUnmatched(const Selection& selection, const std::string& archivePath,
                   Listener<UnpackOutcome>& listener) {
  for (const std::string& pattern : selection.unmatched()) {
    listener.heard(
        toldOf(UnpackEvent::PatternUnmatched, Severity::Warning, pattern, archivePath, ""));
  }
}

// Where an entry's data lies in the archive.
struct Span {
  int64_t start, end;
  size_t entry;
};

// The data of each entry of the archive (length bytes long) that has
// some, by where it starts; *outside counts those whose data lies past the
// archive's end, each named in an error.
std::vector<Span> spansOf(const Archive& archive, int64_t length, Listener<UnpackOutcome>& listener,
                          long* outside) {
  const std::vector<IndexEntry>& entries = archive.entries();
  std::vector<Span> spans;
  *outside = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t start = archive.dataPosition(entries[i]);
    const int64_t end = start + static_cast<int64_t>(entries[i].size);
    if (end > length) {
      ++*outside;
      UnpackOutcome o;
      o.event = UnpackEvent::LiesOutside;
      o.severity = Severity::Error;
      o.status = Status::Error(Status::Code::Corrupt, "");
      o.subject = shownName(std::string(archive.nameOf(entries[i])), true);
      o.size = static_cast<int64_t>(entries[i].size);
      o.position = start;
      o.length = length;
      listener.heard(o);
    }
    if (end > start) spans.push_back({start, end, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  return spans;
}

// How the entries' data covers the archive's data area: the entries
// pointing outside the archive, those whose data overlaps another's, the
// data area's bytes and those of them that some entry's data (with its
// sector fill) covers.
struct Coverage {
  long outside = 0;
  long sharing = 0;
  int64_t dataArea = 0;
  int64_t covered = 0;
};

Coverage coverageOf(const Archive& archive, int64_t length, Listener<UnpackOutcome>& listener) {
  Coverage coverage;
  const std::vector<Span> spans = spansOf(archive, length, listener, &coverage.outside);
  std::vector<bool> shares(archive.entries().size(), false);
  const int64_t dataStart = archive.dataStart();
  int64_t reach = -1, coveredTo = dataStart;
  size_t reacher = 0;
  for (const Span& span : spans) {
    if (span.start < reach) shares[span.entry] = shares[reacher] = true;
    if (span.end > reach) {
      reach = span.end;
      reacher = span.entry;
    }
    int64_t from = std::max(span.start, coveredTo);
    int64_t to = std::min(span.start + layout::paddedSize(span.end - span.start), length);
    if (to > from) {
      coverage.covered += to - from;
      coveredTo = to;
    }
  }
  coverage.sharing = static_cast<long>(std::count(shares.begin(), shares.end(), true));
  coverage.dataArea = std::max<int64_t>(0, length - dataStart);
  return coverage;
}

// What --restore and a fresh run of the same replacements give back: all
// that runs appended, less what the entries pointing past the original
// end take again.
int64_t givenBack(const Archive& archive, const JournalVerdict& verdict, int64_t length) {
  int64_t again = 0;
  for (const IndexEntry& e : archive.entries()) {
    if (archive.dataPosition(e) >= verdict.originalLength) again += layout::paddedSize(e.size);
  }
  // Where another program's data lies past the runs', --restore cuts
  // nothing.
  if (verdict.state == JournalVerdict::State::Sound && verdict.restore.cutTo < 0) {
    again = length - verdict.originalLength;
  }
  return std::max<int64_t>(0, length - verdict.originalLength - again);
}

// The event that tells an update's line.
UnpackEvent eventOf(UpdateLine::Kind kind) {
  switch (kind) {
    case UpdateLine::Kind::Changed:
      return UnpackEvent::UpdateChanged;
    case UpdateLine::Kind::HowToCompare:
      return UnpackEvent::UpdateHowToCompare;
    case UpdateLine::Kind::Moved:
      return UnpackEvent::UpdateMoved;
    case UpdateLine::Kind::Move:
      return UnpackEvent::UpdateMove;
    case UpdateLine::Kind::Removed:
      break;
  }
  return UnpackEvent::UpdateRemoved;
}

// The lines of unpack --check about one archive and its journal.
class CheckLines {
 public:
  CheckLines(const std::string& archivePath, const std::string& journalPath,
             const JournalVerdict& verdict, Listener<UnpackOutcome>& listener)
      : archivePath_(archivePath),
        journalPath_(journalPath),
        verdict_(verdict),
        listener_(listener) {}

  // A line of the check, told with its figure.
  void line(UnpackEvent event, int64_t count, int64_t bytes = 0) const {
    UnpackOutcome o = toldOf(event, Severity::Progress, archivePath_, archivePath_, journalPath_);
    o.count = count;
    o.bytes = bytes;
    o.why = verdict_.why;
    listener_.heard(o);
  }
  // An error of the journal's, told after its line.
  void journalError(UnpackEvent event, Status::Code code) const {
    UnpackOutcome o = toldOf(event, Severity::Error, journalPath_, archivePath_, journalPath_,
                             Status::Error(code, ""));
    o.why = verdict_.why;
    listener_.heard(o);
  }
  // What an update changed, as the next run of repack will warn of it:
  // made from the earlier version, only those carried.
  void updateLines(const UpdateReport& update, const std::vector<OutdatedEntry>& carried) const {
    for (const UpdateLine& line : linesOfUpdate(update, archivePath_)) {
      if (line.kind == UpdateLine::Kind::Changed) {
        const SplitChanged split = splitChanged(line.names, carried);
        if (!split.fromEarlier.empty()) {
          named(UnpackEvent::UpdateChanged, line.severity(), split.fromEarlier);
        }
        if (!split.notFromEarlier.empty()) {
          named(UnpackEvent::UpdateNotFromEarlier, Severity::Note, split.notFromEarlier);
        }
        continue;
      }
      named(eventOf(line.kind), line.severity(), line.names);
    }
  }
  // The entries whose files were made from the earlier version of the
  // archive, as the journal carries them.
  void outdatedLine(const std::vector<std::string>& names) const {
    if (names.empty()) return;
    named(UnpackEvent::Outdated, Severity::Warning, names);
    // The new versions to compare them with, from the journal set aside.
    named(UnpackEvent::UpdateHowToCompare, Severity::Note, {});
  }
  // An original whose data is no longer what the journal kept.
  void originalRefused(const std::string& problem) const {
    listener_.heard(toldOf(UnpackEvent::OriginalRefused, Severity::Error, problem, archivePath_,
                           journalPath_, Status::Error(Status::Code::Changed, "")));
  }

 private:
  void named(UnpackEvent event, Severity severity, const std::vector<std::string>& names) const {
    UnpackOutcome o = toldOf(event, severity, archivePath_, archivePath_, journalPath_);
    o.names = names;
    listener_.heard(o);
  }

  const std::string& archivePath_;
  const std::string& journalPath_;
  const JournalVerdict& verdict_;
  Listener<UnpackOutcome>& listener_;
};

// How the entries cover the archive (length bytes long), into *report and
// each figure on its line; an entry whose data lies outside it is an error
// of its own, told first.
void checkCoverage(const Archive& archive, int64_t length, Listener<UnpackOutcome>& listener,
                   const CheckLines& lines, CheckReport* report) {
  const auto [outside, sharing, dataArea, covered] = coverageOf(archive, length, listener);
  report->entries = static_cast<long>(archive.entries().size());
  report->outside = outside;
  report->sharing = sharing;
  report->dataArea = dataArea;
  report->notCovered = dataArea - covered;
  lines.line(UnpackEvent::Entries, report->entries);
  lines.line(UnpackEvent::PointingOutside, report->outside);
  lines.line(UnpackEvent::Sharing, report->sharing);
  lines.line(UnpackEvent::DataArea, 0, report->dataArea);
  lines.line(UnpackEvent::NotCovered, 0, report->notCovered);
}

// The journal's line, as step (stepFor's for --check) judges it, with the
// error of a journal not to be trusted: true where the journal describes
// the archive and the check goes on to its originals.
bool checkJournal(const CheckLines& lines, const JournalStep& step, const JournalVerdict& verdict) {
  if (step.action != JournalStep::Action::Proceed) {
    switch (step.reason) {
      case JournalStep::Reason::NoJournal:
        lines.line(UnpackEvent::JournalNone, 0);
        break;
      case JournalStep::Reason::Stale:
        lines.line(UnpackEvent::JournalStale, 0);
        lines.journalError(UnpackEvent::NoLongerMatches, Status::Code::UntrustedJournal);
        break;
      case JournalStep::Reason::Damaged:
        lines.line(UnpackEvent::JournalDamaged, 0);
        lines.journalError(UnpackEvent::JournalIsDamaged, Status::Code::UntrustedJournal);
        break;
      case JournalStep::Reason::Unreadable:
        lines.line(UnpackEvent::JournalUnreadable, 0);
        lines.journalError(UnpackEvent::JournalCannotBeRead, Status::Code::UntrustedJournal);
        break;
      case JournalStep::Reason::Updated:
        // Told first, in updateLines: a new version, not a fault.
        lines.line(UnpackEvent::JournalBeforeUpdate, 0);
        break;
      default:  // the original again
        lines.line(UnpackEvent::JournalDoneWith, 0);
        break;
    }
    return false;
  }
  if (step.reason == JournalStep::Reason::CutShort) {
    lines.line(UnpackEvent::JournalUnfinished, 0);
  } else {
    lines.line(UnpackEvent::JournalMatches, static_cast<int64_t>(verdict.runs));
  }
  return true;
}

// What --restore would put back must be what the journal kept: changed
// names the originals whose data no longer is, counted into *report.
void checkOriginals(const CheckLines& lines, const std::vector<std::string>& changed,
                    CheckReport* report) {
  report->changedOriginals = static_cast<long>(changed.size());
  lines.line(UnpackEvent::OriginalsNotMatching, report->changedOriginals);
  for (const std::string& problem : changed) lines.originalRefused(problem);
}

}  // namespace

namespace {

// What the listing finds beside the archive.
enum class PatchBeside { None, Unusable, Judged };

// Reads the shared patch beside the archive (length bytes long) into
// *patch and judges its records, originals being the journal's; where
// there is one that a run could not use, a warning says why (and a run
// would apply nothing); the records it lists that the archive has none of
// are named.
PatchBeside listedPatch(Archive& archive, const ByPosition<EntryFields>& originals,
                        int64_t length, SharedPatch* patch, Listener<UnpackOutcome>& listener) {
  Status s = SharedPatch::read(archive.fileSystem(), "", patch);
  if (s.code() == Status::Code::NotFound) return PatchBeside::None;
  if (s.ok()) s = patch->judge(archive, originals, length);
  if (!s.ok()) {
    UnpackOutcome o;
    o.event = UnpackEvent::PatchNotUsable;
    o.severity = Severity::Warning;
    o.status = s;
    listener.heard(o);
    return PatchBeside::Unusable;
  }
  UnpackOutcome missing;
  missing.event = UnpackEvent::PatchNotInGame;
  missing.severity = Severity::Warning;
  for (const JudgedRecord& r : patch->records()) {
    if (r.fit == PatchFit::NotInGame) missing.names.push_back(shownNotInGame(r));
  }
  if (!missing.names.empty()) listener.heard(missing);
  return PatchBeside::Judged;
}

// What a run does with the record of the archive that the patch lists, as
// a decision (its data file's path into *sourcePath), and where the run
// leaves it as it is for the patch's reasons, which of them.
EntryDecision decidePatched(Archive& archive, ReplacementScan& scan, const JudgedRecord& record,
                            const std::string& name, std::string* sourcePath,
                            UnpackOutcome::Patched* patched) {
  EntryDecision decision;
  const PatchedEntry& listed = *record.listed;
  if (record.fit == PatchFit::OtherVersion) {
    *patched = UnpackOutcome::Patched::OtherVersion;
    return decision;
  }
  if (record.fit == PatchFit::Applied) {
    // In already: the run reads nothing of its file either.
    decision.found = patchDataThere(scan, listed, name, sourcePath);
    decision.action = EntryDecision::Action::Unchanged;
    return decision;
  }
  PathKind kind = PathKind::Absent;
  Status s = patchDataPath(scan, listed, name, sourcePath, &kind);
  OpenedReplacement opened;
  PatchData data = PatchData::Missing;
  if (s.ok() && (kind == PathKind::Unknown || kind == PathKind::Present ||
                 kind == PathKind::PresentUnderOldName)) {
    s = openPatchData(archive, *sourcePath, listed, &opened, &data);
  }
  decision.found = data != PatchData::Missing;
  if (!s.ok()) {
    decision.action = EntryDecision::Action::Blocked;
  } else if (data == PatchData::Missing) {
    *patched = UnpackOutcome::Patched::Missing;
  } else if (data == PatchData::Damaged) {
    *patched = UnpackOutcome::Patched::Damaged;
  } else {
    decision.action = EntryDecision::Action::Replace;
  }
  return decision;
}

}  // namespace

ListReport listArchive(const std::string& archivePath, Selection& selection,
                       Listener<UnpackOutcome>& listener, FileSystem& fs) {
  ListReport report;
  Archive archive(fs);
  JournalVerdict verdict;
  std::string journalPath;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, listener);
  int64_t length = 0;
  if (s.ok()) s = archive.length(&length);
  if (!s.ok()) {
    listener.heard(notRead(archivePath, s));
    report.status = std::move(s);
    return report;
  }
  // Only a journal that describes the archive tells what is modded.
  const JournalStep step = stepFor(JournalCommand::Read, verdict, {});
  const bool untrusted = step.reason == JournalStep::Reason::Stale ||
                         step.reason == JournalStep::Reason::Damaged ||
                         step.reason == JournalStep::Reason::Unreadable;
  const bool describes = !untrusted && step.reason != JournalStep::Reason::OriginalAgain;
  if (untrusted) {
    UnpackOutcome o = toldOf(UnpackEvent::NothingShownModded, Severity::Warning, journalPath,
                             archivePath, journalPath);
    o.why = verdict.why;
    listener.heard(o);
  }
  const ByPosition<EntryFields> originals =
      describes ? verdict.originals : ByPosition<EntryFields>{};
  // Entries a game's update left outdated: when it was found, by name.
  std::unordered_map<std::string, int64_t> outdated;
  if (describes) {
    for (const OutdatedEntry& e : verdict.outdated) outdated.try_emplace(e.name, e.foundAt);
  }
  std::string sourcePath;
  ReplacementScan scan(fs);
  // The mods under mods/, where there are: a file of one feeds an entry
  // that gameFiles/ does not.
  Layers layers;
  std::vector<NotAMod> notMods;
  if (!findLayers(fs, &layers, &notMods).ok()) layers.clear();
  std::unordered_map<std::string, std::string> feeds;  // by pathKey: the first entry found
  // A shared patch beside the archive: what a run would do with each
  // record it lists.
  SharedPatch patch;
  PatchBeside beside = listedPatch(archive, originals, length, &patch, listener);
  // A mod's manifest that a run cannot use stops the run as the working
  // folder's does: the listing says so, and shows nothing a run would do.
  for (size_t l = 0; l + 1 < layers.size() && beside != PatchBeside::Unusable; ++l) {
    SharedPatch modPatch;
    Status read = SharedPatch::read(fs, layers[l]->folder, &modPatch);
    if (read.ok() || read.code() == Status::Code::NotFound) continue;
    UnpackOutcome o;
    o.event = UnpackEvent::PatchNotUsable;
    o.severity = Severity::Warning;
    o.status = read;
    listener.heard(o);
    beside = PatchBeside::Unusable;
  }
  const bool patched = beside == PatchBeside::Judged;
  UnpackOutcome line;
  line.event = UnpackEvent::Listed;
  line.severity = Severity::Progress;
  line.archive = archivePath;
  const std::vector<IndexEntry>& entries = archive.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& entry = entries[i];
    std::string name(archive.nameOf(entry));
    if (!selection.takes(name)) continue;
    // The decision repack makes for this entry now.
    EntryDecision decision;
    line.patched = UnpackOutcome::Patched::No;
    const JudgedRecord* record = patched ? patch.recordFor(i) : nullptr;
    if (record != nullptr) {
      decision = decidePatched(archive, scan, *record, name, &sourcePath, &line.patched);
    } else if (beside != PatchBeside::Unusable) {  // beside one, a run does nothing at all
      decision = decideEntry(scan, archive, entry, name, length, &sourcePath,
                             describes ? &verdict.copies : nullptr);
      if (decision.found && patched && patch.isDataFile(pathKey(nameAsText(sourcePath)))) {
        decision = EntryDecision{};  // the patch's data file feeds no other record
      }
    }
    if (!decision.found && decision.action != EntryDecision::Action::Blocked &&
        beside != PatchBeside::Unusable) {
      // Below gameFiles/, the mods, the latest first, as a run takes them.
      for (size_t l = layers.size(); l-- > 1;) {
        Layer& mod = *layers[l - 1];
        decision = decideEntry(mod.scan, archive, entry, name, length, &sourcePath,
                               describes ? &verdict.copies : nullptr);
        if (decision.found) break;
      }
    }
    line.action = decision.action;
    line.feedsToo.clear();
    if (decision.found) {
      // One file that feeds two entries, as the platform compares names.
      auto [first, added] = feeds.try_emplace(pathKey(nameAsText(sourcePath)), name);
      if (!added && first->second != name) line.feedsToo = shownName(first->second, true);
    }
    auto original = originals.find(entry.indexPos);
    line.modded = original != originals.end() && original->second != entry.fields();
    line.outdated = line.modded && outdated.count(name) != 0 &&
                    writtenBy(scan, fs, name, outdated.find(name)->second);
    // The layer that fed its fields, where the journal says so.
    line.layer.clear();
    if (auto copy = describes ? verdict.copies.find(entry.indexPos) : verdict.copies.end();
        line.modded && copy != verdict.copies.end() && copy->second.fields == entry.fields() &&
        copy->second.fed) {
      line.layer = copy->second.fed->layer;
    }
    line.subject = shownName(name, true);
    line.size = static_cast<int64_t>(entry.size);
    line.position = archive.dataPosition(entry);
    listener.heard(line);
    ++report.listed;
    if (listener.readerGone()) {
      // The reader has all it wanted (unpack --list | head).
      report.readerGone = true;
      return report;
    }
  }
  tellUnmatched(selection, archivePath, listener);
  return report;
}

ExtractionReport extractArchive(const std::string& archivePath, const std::string& folder,
                                Selection& selection, Listener<UnpackOutcome>& listener,
                                bool originals, FileSystem& fs) {
  ExtractionReport report;
  Archive archive(fs);
  JournalVerdict verdict;
  std::string journalPath;
  std::vector<std::string> changed;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, listener, false, nullptr,
                            originals ? &changed : nullptr);
  if (!s.ok()) {
    listener.heard(notRead(archivePath, s));
    report.status = std::move(s);
    return report;
  }
  if (!originals) {
    report = extractSelection(archive, folder, selection, listener);
    // A folder that takes no file looked at no entry: no pattern missed.
    if (report.status.ok()) tellUnmatched(selection, archivePath, listener);
    return report;
  }
  // What each entry held before the first recorded run: only a journal
  // that describes the archive can tell it.
  JournalFacts facts;
  facts.readsOriginals = true;
  facts.originalsChanged = !changed.empty();
  const JournalStep step = stepFor(JournalCommand::Read, verdict, facts);
  if (step.action == JournalStep::Action::Refuse) {
    UnpackOutcome o;
    switch (step.reason) {
      case JournalStep::Reason::NoJournal:
        o = toldOf(UnpackEvent::NoJournal, Severity::Error, archivePath, archivePath, journalPath,
                   Status::Error(Status::Code::NoJournal, ""));
        break;
      case JournalStep::Reason::OriginalsChanged:
        o = toldOf(UnpackEvent::OriginalsChanged, Severity::Error, journalPath, archivePath,
                   journalPath, Status::Error(Status::Code::Changed, ""));
        o.names = changed;
        break;
      default:  // stale, damaged or unreadable
        o = toldOf(UnpackEvent::JournalUntrusted, Severity::Error, journalPath, archivePath,
                   journalPath, Status::Error(Status::Code::UntrustedJournal, ""));
        o.why = verdict.why;
        break;
    }
    report.status = o.status;
    listener.heard(o);
    return report;
  }
  // The archive is its original again: what the entries hold is the original.
  const ByPosition<EntryFields> again;
  const ByPosition<EntryFields>& fields =
      step.reason == JournalStep::Reason::OriginalAgain ? again : verdict.originals;
  report = extractSelection(archive, folder, selection, listener, &fields);
  if (report.status.ok()) tellUnmatched(selection, archivePath, listener);
  return report;
}

CheckReport checkArchive(const std::string& archivePath, Listener<UnpackOutcome>& listener, FileSystem& fs) {
  CheckReport report;
  Archive archive(fs);
  JournalVerdict verdict;
  std::string journalPath;
  // Which entries a new version of the archive changed, as the next run of
  // repack will say.
  UpdateReport update;
  std::vector<std::string> changed;
  std::vector<OutdatedEntry> carried;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, listener, true, &update,
                            &changed, &carried);
  int64_t length = 0;
  if (s.ok()) s = archive.length(&length);
  if (!s.ok()) {
    listener.heard(notRead(archivePath, s));
    report.status = std::move(s);
    return report;
  }
  const CheckLines lines(archivePath, journalPath, verdict, listener);
  // A game's update first: what the user has to do comes before the
  // figures.
  lines.updateLines(update, carried);
  checkCoverage(archive, length, listener, lines, &report);
  // A new version of the archive, not fields another program changed
  // beside the runs' data.
  JournalFacts facts;
  facts.updated = update.any() && update.stillTheRuns == 0;
  report.journal = stepFor(JournalCommand::Check, verdict, facts);
  if (!checkJournal(lines, report.journal, verdict)) return report;
  // After the run that found an update: the files made from its earlier
  // version, until they are written again.
  ReplacementScan scan(fs);
  report.outdated = outdatedNow(verdict.outdated, scan, fs);
  // Only entries a run replaces still: after an undo or a restore they are
  // the update's own again.
  std::unordered_set<std::string> modded;
  for (const IndexEntry& e : archive.entries()) {
    auto original = verdict.originals.find(e.indexPos);
    if (original != verdict.originals.end() && original->second != e.fields()) {
      modded.emplace(archive.nameOf(e));
    }
  }
  std::erase_if(report.outdated, [&](const std::string& name) { return modded.count(name) == 0; });
  lines.outdatedLine(report.outdated);
  checkOriginals(lines, changed, &report);
  report.givenBack = givenBack(archive, verdict, length);
  lines.line(UnpackEvent::GivenBack, 0, report.givenBack);
  return report;
}

namespace {

// The journal that the one beside the archive (at journalPath) names as
// set aside when it began: the one of the version before an update.
std::string setAsidePath(const std::string& journalPath, const std::string& setAside) {
  size_t at = journalPath.size();
  while (at > 0 && !isPathSeparator(journalPath[at - 1])) --at;
  return journalPath.substr(0, at) + setAside;
}

}  // namespace

ExtractionReport extractUpdated(const std::string& archivePath, const std::string& folder,
                                Listener<UnpackOutcome>& listener, FileSystem& fs) {
  ExtractionReport report;
  Archive archive(fs);
  Status s = archive.open(archivePath, File::Access::Read);
  if (s.ok()) s = archive.loadIndex();
  if (!s.ok()) {
    listener.heard(notRead(archivePath, s));
    report.status = std::move(s);
    return report;
  }
  JournalView journal(archive);
  s = journal.open();
  const JournalVerdict& verdict = journal.verdict();
  const std::string& journalPath = journal.journalPath();
  // Before the first run on the new version, the journal is of the
  // earlier one and the entries hold the new data. After it, the journal
  // it set aside is, and the new one's originals are the fields the
  // update left where the user's files have replaced them since.
  UpdateReport update;
  const ByPosition<EntryFields>* asUpdated = nullptr;
  JournalFile before(fs, setAsidePath(journalPath, journal.journal().beginning.setAside));
  bool known = false;
  if (s.ok() && (verdict.state == JournalVerdict::State::Stale ||
                 verdict.state == JournalVerdict::State::Original)) {
    s = compareOriginals(journal.journal(), archive, &update);
    known = true;
  } else if (s.ok() && verdict.state == JournalVerdict::State::Sound &&
             !journal.journal().beginning.setAside.empty()) {
    before.load();
    asUpdated = &verdict.originals;
    s = compareOriginals(before.contents(), archive, &update, asUpdated);
    known = true;
  }
  if (!s.ok()) {
    UnpackOutcome o = toldOf(UnpackEvent::UpdateNotCompared, Severity::Error, archivePath,
                             archivePath, journalPath, s);
    report.status = std::move(s);
    listener.heard(o);
    return report;
  }
  if (!known || !update.any()) {
    UnpackOutcome o = toldOf(UnpackEvent::NoUpdateKnown, Severity::Error, journalPath, archivePath,
                             journalPath, Status::Error(Status::Code::NoJournal, ""));
    report.status = o.status;
    listener.heard(o);
    return report;
  }
  if (update.updated.empty()) {
    // Only removed: nothing of the new version to compare with.
    listener.heard(toldOf(UnpackEvent::NothingUpdated, Severity::Note, archivePath, archivePath,
                          journalPath));
    return report;
  }
  const std::set<int64_t> positions(update.updated.begin(), update.updated.end());
  return extractAt(archive, folder, positions, listener, asUpdated);
}
