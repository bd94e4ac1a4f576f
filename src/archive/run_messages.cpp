/*
 * Turns one RunOutcome into the line of text that a person reads. textOf switches on the outcome's
 * event: short texts are built in place, longer ones come from the helpers above it, and some are
 * passed on to the text functions of the included headers. Nothing is stored between calls and
 * nothing is printed, so the result depends on the outcome alone. The fields of an outcome have no
 * fixed meaning: total is the size of a copy in one event, the free space in another and an
 * archive's length in a third, so whoever raises an event must fill the fields as its case here
 * reads them.
 */
#include "archive/run_messages.h"

#include "archive/layers.h"
#include "archive/names.h"
#include "archive/outdated.h"
#include "archive/patch_manifest.h"
#include "archive/place_messages.h"
#include "archive/update_report.h"

namespace {

// How names must match the index's, as this platform compares them.
#ifdef _WIN32
constexpr const char* kCaseRule = ", but for case, which Windows does not tell apart";
#else
// Begins with its own comma because NoneNamed joins it straight after "exactly", which gives "must
// match the index exactly, case included".
constexpr const char* kCaseRule = ", case included";
#endif

// Makes "3 added" or "0 failed". The word is never inflected, so it suits the summaries' states;
// texts that count files or entries choose singular or plural themselves.
std::string count(long n, const char* what) { return std::to_string(n) + " " + what; }

// Joins the names with ", " and gives an empty string for an empty list. The names go in as they
// come, with no escaping done here.
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  // The brackets round the conditional matter: + binds tighter than ?:, so without them the first
  // arm would be "" alone, out would stay empty and every name would be lost.
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The manifest an outcome of a shared patch is about: a mod's, or the
// working folder's.
std::string manifestOf(const RunOutcome& o) {
  // An empty subject stands for the manifest in the working folder. PatchMissing cuts
  // kManifestName off the end of this result to get the folder, so a subject that is set has to
  // end in that name.
  return o.subject.empty() ? std::string(kManifestName) : o.subject;
}

// Gives withOutcome two wordings of the same consequence, one that leaves the entry unnamed and
// one that names it. The message may be a status's own or a text built here, as for
// ChangedWhileCopied.
std::string leftUnchanged(const std::string& message, const std::string& shown) {
  return withOutcome(message, shown, "the entry is left unchanged",
                     "the entry for " + shown + " is left unchanged");
}

// The progress line: 52428800 of 104857600 bytes after 2 seconds gives "repack: 50 of 100 MiB, 25
// MiB/s, " and then the subject.
std::string copying(const RunOutcome& o) {
  // Takes a double so that it serves the rate as well as the sizes. The cast drops the fraction,
  // so anything below one MiB shows as 0.
  auto mib = [](double bytes) { return std::to_string(static_cast<long long>(bytes / 1048576)); };
  std::string text = "repack: " + mib(static_cast<double>(o.bytes)) + " of " +
                     mib(static_cast<double>(o.total)) + " MiB";
  // Leaves the rate out at the very start, where the division would be by zero or by so little
  // time that the figure means nothing.
  if (o.seconds > 0.05) text += ", " + mib(static_cast<double>(o.bytes) / o.seconds) + " MiB/s";
  text += ", " + o.subject;
  // Keeps the line to 79 bytes, 76 of text and three dots, so that it fits a row of 80 columns.
  // The subject stands last, so the cut falls on it before it reaches the figures.
  if (text.size() > 79) text = text.substr(0, 76) + "...";
  return text;
}

// Gives what follows the journal's name in a sentence, hence the leading space in every result.
// JournalSetAside, JournalNotSetAside and WouldSetAside share it, so a wording must read well
// before both a bracket and a semicolon.
std::string setAsideWhat(const RunOutcome& o) {
  // The common start of three reasons. It stops right after the archive's name, so each ending has
  // to bring its own space: "... but A" and " has another header or index".
  const std::string originalBut = " describes the original's length and fields, but " + o.archive;
  switch (o.reason) {
    case SetAsideReason::Updated:
      return originalBut + " holds other data in some of them";
    case SetAsideReason::NotAsItBegan:
      return originalBut + " has another header or index";
    case SetAsideReason::NoFingerprints:
      return originalBut +
             " cannot be proven to hold the original's data (the journal kept no fingerprints)";
    case SetAsideReason::Stale:
      return " no longer matches " + o.archive;
    case SetAsideReason::Damaged:
      // Damaged leaves the switch for the general text below, which also serves a value that has
      // no case. As there is no default, a compiler that warns of unhandled enumerators can point
      // here when a reason is added.
      break;
  }
  return " is damaged";
}

// Packs the outcome's names and archive into an UpdateLine and calls the textOf that takes one,
// which is another overload than the one defined below.
std::string update(UpdateLine::Kind kind, const RunOutcome& o) {
  return textOf(UpdateLine{kind, o.names, o.archive});
}

// The line of a shared patch's summary: applied is what came of the
// records applied ("applied", or what a dry run would apply).
std::string patchSummary(const RunOutcome& o, const char* applied) {
  // Singular or plural follows the number listed, not the number applied: one listed and none
  // applied reads "0 of 1 entry applied".
  const PatchCounts& p = o.patch;
  std::string text = "repack: " + o.subject + ": " + std::to_string(p.applied) + " of " +
                     std::to_string(p.listed) + (p.listed == 1 ? " entry " : " entries ") +
                     applied;
  // What became of the records that were not applied, in the order shown. Zeros are passed over: 5
  // listed, 3 applied, 1 of another version and 1 failed ends as "3 of 5 entries applied, 1 of
  // another version, 1 failed".
  const std::pair<long, const char*> left[] = {
      {p.otherVersion, "of another version"},
      {p.notInGame, "not in this version of the game"},
      {p.missing, "missing from the patch"},
      {p.damaged, "damaged in transit"},
      {p.failed, "failed"},
      {p.above, "given by a layer above"},
  };
  for (const auto& [n, why] : left) {
    if (n > 0) text += ", " + std::to_string(n) + " " + why;
  }
  return text;
}

// How a file's name is close to the entry's named, after "the entry E".
std::string closeness(UnnamedHint hint) {
  // In these texts "it" and "this name" are the file's name, while the subject is the entry or
  // folder of the index named just before. None, Loose and the two Shift-JIS hints get the general
  // wording at the end; unnamedFile deals with the Shift-JIS ones before it calls here.
  switch (hint) {
    case UnnamedHint::None:
    case UnnamedHint::Loose:
      break;
    case UnnamedHint::Case:
      return " differs from it only in case";
    case UnnamedHint::TrailingSpaceOrDot:
      return " differs from it only in spaces or dots at the end of a name (Windows drops them)";
    // The hint tells the form of the file's name, not the entry's: Decomposed is a file whose é is
    // an e followed by a combining accent, where the entry has the single character. Composed is
    // the reverse.
    case UnnamedHint::Decomposed:
      return " is the same text with its accents composed, where this name has them decomposed "
             "(as macOS writes names)";
    case UnnamedHint::Composed:
      return " is the same text with its accents decomposed, where this name has them composed";
    case UnnamedHint::Accent:
      return " differs from it only in accents";
    case UnnamedHint::Folder:
      return " differs from it in one folder, one edit away (a letter added, left out, changed, "
             "or two swapped)";
    case UnnamedHint::ShiftJisSavedAsUtf8:
    case UnnamedHint::Utf8SavedAsShiftJis:
      break;
  }
  return " differs from it only in case or separators";
}

// Indented by two spaces because it stands in the list under the Unnamed line, which ends in a
// colon.
std::string unnamedFile(const RunOutcome& o) {
  std::string line = "  " + escapeName(o.path, true);
  // Tested before the check for an empty o.name, since this text does not show the entry's name:
  // the hint is told even where the outcome carries none.
  if (o.hint == UnnamedHint::ShiftJisSavedAsUtf8) {
    return line + ": the entry's name is this name in Shift-JIS bytes (code page 932), which "
                  "repack --code-page 932 reads as this name";
  }
  if (o.hint == UnnamedHint::Utf8SavedAsShiftJis) {
    return line + ": this name is the Shift-JIS spelling (code page 932) of the entry " +
           escapeName(o.name, true) + ", which the index holds as UTF-8: give the file that name";
  }
  // No entry is close to this file, so its path stands alone.
  if (o.name.empty()) return line;
  return line + ": the entry " + escapeName(o.name, true) + closeness(o.hint);
}

// One line for a whole folder of unnamed files: o.count is how many it holds, and the similar
// folder of the index comes in o.other, not in o.name as for a file.
std::string unnamedFolder(const RunOutcome& o) {
  const int64_t n = o.count;
  std::string line = "  " + escapeName(o.path, true) + " (" + std::to_string(n) +
                     (n == 1 ? " file" : " files") + ", in a folder that no entry's name passes "
                     "through)";
  if (o.hint == UnnamedHint::None) return line;
  std::string close = closeness(o.hint);
  // The wording of closeness speaks of a difference "in one folder" of a longer path. Here the
  // name compared is the folder itself, so that part is replaced.
  if (o.hint == UnnamedHint::Folder) close = " is one edit away (a letter added, left out, changed, or two swapped)";
  return line + ": the folder " + escapeName(o.other, true) + " of the index" + close;
}

// Where the run works, and its very end.
std::string placeText(const RunOutcome& o) {
  // Takes the events that textOf groups for it. An event added to that group needs its own case
  // here too, or the default would report it as a log that could not be written.
  switch (o.event) {
    case RunEvent::NoArchive:
      return noArchiveText("repack", o.names);
    case RunEvent::Applying:
      return "applying " + o.path + " to " + o.archive;
    case RunEvent::Recap:
      return recapText("repack", o.count);
    case RunEvent::Recalled:
      return recalledText(o.detail);
    case RunEvent::RecalledMore:
      return recalledMoreText(o.count, o.path);
    case RunEvent::LogWritten:
      return logWrittenText("repack", o.path);
    default:  // LogNotWritten
      return o.status.message() + "; no log of this run is kept";
  }
}

}  // namespace

// Gives the text for one outcome, without a line break at its end. Where a status is the cause,
// its message usually comes first and the case adds what that means for the archive. Counts of one
// get their own grammar throughout. The switch has no default, so a new event without a case falls
// through to the bare status message at the end.
std::string textOf(const RunOutcome& o) {
  const std::string& message = o.status.message();
  switch (o.event) {
    // A fixed text that takes neither the path nor the status from the outcome.
    case RunEvent::CannotOpen:
      return "Impossible d'ouvrir le fichier";
    // For these events the status's message is the whole text, so whoever raises them has to put
    // the consequence into it as well.
    case RunEvent::NotStarted:
    case RunEvent::Blocked:
    case RunEvent::UnnamedUnlisted:
    case RunEvent::Failed:
    case RunEvent::LengthUnread:
      return message;
    // Here o.count is the number of entries that point past the end and o.bytes the archive's
    // present length.
    case RunEvent::Truncated: {
      const int64_t past = o.count;
      return o.archive + ": " + std::to_string(past) +
             (past == 1 ? " entry points" : " entries point") + " past the end of the archive (" +
             std::to_string(o.bytes) +
             " bytes): it is truncated, as an interrupted download or copy leaves it; nothing was "
             "added: the game's own file check repairs it";
    }
    case RunEvent::AddFiles:
      return "Add files";
    case RunEvent::JournalFinished:
      return o.archive + ": " + o.detail;
    case RunEvent::OriginalsUncompared:
      return message + "; the originals " + o.subject +
             " kept could not be compared with the archive, so whether it is the original again "
             "is not known; nothing was added";
    case RunEvent::UpdateUnknown:
      return message + "; which entries the archive's new version changed is not known";
    case RunEvent::JournalUnreadable:
      return o.subject + " cannot be read (" + o.detail +
             "): it may record earlier runs, and a run beside it would leave them unknown; "
             "nothing was added (make it readable, then run repack again)";
    case RunEvent::OriginalAgain:
      return "repack: the archive is the original again; your files are applied again";
    case RunEvent::AsFoundAgain:
      return "repack: the archive is as the journal found it again; your files are applied again";
    // The detail is added in brackets unless o.original is set. JournalNotSetAside applies the
    // same rule with a colon, because its text is inside brackets already.
    case RunEvent::JournalSetAside:
      return o.subject + setAsideWhat(o) + (o.original ? "" : " (" + o.detail + ")") +
             "; the journal is set aside as " + o.other + ", and a new one is begun in its place";
    case RunEvent::JournalNotSetAside:
      return message + " (" + o.subject + setAsideWhat(o) + (o.original ? "" : ": " + o.detail) +
             "); nothing was added, so that no run goes unrecorded beside it: move it away, then "
             "run repack again";
    case RunEvent::NewJournalUnreadable:
      return o.subject + ": the journal begun in place of " + o.other +
             " does not read back as one (" + o.detail + "); nothing was added";
    case RunEvent::UpdateChanged:
      return update(UpdateLine::Kind::Changed, o);
    case RunEvent::UpdateHowToCompare:
      return update(UpdateLine::Kind::HowToCompare, o);
    case RunEvent::UpdateRemoved:
      return update(UpdateLine::Kind::Removed, o);
    case RunEvent::UpdateMoved:
      return update(UpdateLine::Kind::Moved, o);
    case RunEvent::UpdateMove:
      return update(UpdateLine::Kind::Move, o);
    case RunEvent::UpdateNotFromEarlier:
      return "repack: " + textOf(OutdatedLine::NotFromEarlier, o.names);
    case RunEvent::Adding: {
      std::string line = "adding ";
      appendShownName(o.path, false, &line);
      return line;
    }
    case RunEvent::FoundUnderOldName:
      return o.subject + ": found at the name repack 1.1 read the entry " +
             shownName(o.name, true) + " as (in the system code page); rename it to " +
             shownName(std::string(kGameFiles) + o.name, true);
    case RunEvent::FeedsTwoEntries:
      return o.subject + " feeds two entries, " + shownName(o.other, true) + " and " +
             shownName(o.name, true) + ": " + whyOneFile(o.other, o.name);
    case RunEvent::LeftUnchanged:
      return leftUnchanged(message, o.subject);
    case RunEvent::NothingAdded:
      return message + "; nothing was added";
    // The last character of kGameFiles is its separator; it is cut off and a plain slash is
    // written in its place, so the folder is not shown with two.
    case RunEvent::NoGameFiles:
      return "there is no " + std::string(kGameFiles.substr(0, kGameFiles.size() - 1)) +
             "/ folder in the working directory: nothing to add";
    case RunEvent::NoneNamed: {
      const int64_t n = o.count;
      return std::string(kGameFiles) + " holds " + std::to_string(n) +
             (n == 1 ? " file" : " files") + ", but no entry of the archive's index names " +
             (n == 1 ? "it" : "any of them") + ": names must match the index exactly" +
             std::string(kCaseRule) + " (unpack --list shows them)";
    }
    // Heads the list made of the UnnamedFile, UnnamedFolder and MoreUnnamed lines, hence the colon
    // at its end. An empty subject means the working directory's own gameFiles/.
    case RunEvent::Unnamed: {
      const int64_t n = o.count;
      return std::to_string(n) + (n == 1 ? " file" : " files") + " under " +
             (o.subject.empty() ? std::string(kGameFiles) : o.subject) + (n == 1 ? " is" : " are") +
             " named by no entry of the archive's index, and " + (n == 1 ? "was" : "were") +
             " not added (repack --quiet-unnamed leaves this out):";
    }
    case RunEvent::UnnamedFile:
      return unnamedFile(o);
    case RunEvent::MoreUnnamed:
      return "  and " + std::to_string(o.count) + " more";
    case RunEvent::PatchUnusable:
      return message + "; nothing was applied";
    // The number is taken from the list of names itself, here and in the next two cases, so the
    // figure and the names shown cannot disagree.
    case RunEvent::PatchOtherVersion: {
      const size_t n = o.names.size();
      return manifestOf(o) + ": " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
             " not applied, made for another version of this entry: the game's copy differs: " +
             listed(o.names) + " (repack --force applies " + (n == 1 ? "it" : "them") +
             " all the same)";
    }
    case RunEvent::PatchNotInGame: {
      const size_t n = o.names.size();
      return manifestOf(o) + ": " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
             " not in this version of the game, so there is nothing to apply: " + listed(o.names);
    }
    case RunEvent::PatchDamaged: {
      const size_t n = o.names.size();
      return manifestOf(o) + ": " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
             " not applied, damaged in transit (the size or fingerprint of " +
             (n == 1 ? "its file" : "their files") +
             " is not the manifest's): get the patch again: " + listed(o.names);
    }
    // Here o.bytes is the length of the archive that the patch was made from and o.total that of
    // this one before any run. The detail is optional and its brackets go with it.
    case RunEvent::PatchMadeFor:
      return manifestOf(o) + ": the patch was made for another version of " +
             o.archive + (o.detail.empty() ? "" : " (" + escapeName(o.detail, true) + ")") +
             ": its archive was " + std::to_string(o.bytes) + " bytes long, this one " +
             std::to_string(o.total) + " before any run";
    // Cutting the manifest's name off its path leaves the patch's folder: "mods/A/" and the
    // manifest's name give "mods/A/gameFiles/", while the working folder's manifest leaves nothing
    // and gives "gameFiles/" alone.
    case RunEvent::PatchMissing: {
      const size_t n = o.names.size();
      const std::string manifest = manifestOf(o);
      return manifest + " lists " + std::to_string(n) +
             (n == 1 ? " entry whose file is" : " entries whose files are") + " not under " +
             manifest.substr(0, manifest.size() - kManifestName.size()) +
             std::string(kGameFiles) + (n == 1 ? ", and it was" : ", and they were") +
             " not applied (copy the patch's folder again): " + listed(o.names);
    }
    case RunEvent::ModsUnlisted:
      return message + "; nothing was added";
    case RunEvent::NotAMod:
      return o.subject + ": not a folder, so not a mod: not applied (a mod is a folder under " +
             std::string(kModsFolder) + "/ holding its own gameFiles/)";
    case RunEvent::LinkedMod:
      return o.subject + ": a link to a folder, which is never followed: not applied (move the "
                         "mod's folder itself into " +
             std::string(kModsFolder) + "/)";
    // A mod whose folder is gone and one that merely stopped giving some entries have the same
    // effect on those entries, so the two share the count and differ in the sentence round it.
    case RunEvent::ModGone:
    case RunEvent::ModNoLongerGives: {
      const int64_t n = o.count;
      const std::string entries = std::to_string(n) + (n == 1 ? " entry" : " entries");
      return o.event == RunEvent::ModGone
                 ? "repack: " + o.subject + " is gone: " + entries + " that it fed " +
                       (n == 1 ? "goes" : "go") + " back to what the layers below give"
                 : "repack: " + o.subject + " no longer gives " + entries + " that it fed: " +
                       (n == 1 ? "it goes" : "they go") + " back to what the layers below give";
    }
    // The subject is what the layers contend for, o.other the one that wins and o.names those it
    // beats.
    case RunEvent::LayerConflict:
      return o.subject + ": " + o.other + " wins over " + listed(o.names);
    // Here o.subject is the file that feeds the entry now, o.name the entry and o.other the file
    // that fed it before.
    case RunEvent::OtherFileFedLast:
      return o.subject + " replaces " + shownName(o.name, true) + ", which " +
             escapeName(o.other, true) +
             " fed last: two folders feed this entry, and each run takes it from the other";
    case RunEvent::NotPointedBack:
      return message;
    case RunEvent::RevertMatchesNothing:
      return "--revert " + o.subject + " matches no entry";
    case RunEvent::RevertNothing:
      return "repack: nothing to put back: no entry that --revert matches holds other data than "
             "its original, as the journal records it";
    case RunEvent::RevertAgain: {
      const size_t n = o.names.size();
      return "repack: the next run applies " + (n == 1 ? std::string("this file") : std::to_string(n) +
             " files") + " again (remove " + (n == 1 ? "it" : "them") + " to keep the original" +
             (n == 1 ? "" : "s") + "): " + listed(o.names);
    }
    // Here o.bytes is what the run needs and o.total what the disk has free.
    case RunEvent::NoSpace:
      return o.archive + ": not enough free space: the run needs " + std::to_string(o.bytes) +
             " bytes and the disk has " + std::to_string(o.total) +
             " bytes free; nothing was added";
    case RunEvent::NoRoomForEntry:
      return o.archive + ": too large to take another entry (its data area holds " +
             std::to_string(o.count) + " sectors); " + o.subject + " was not added";
    case RunEvent::NotAdded:
      return message + "; " + o.subject + " was not added";
    // The status is not used: the cause is worded here and then joined to the usual consequence.
    case RunEvent::ChangedWhileCopied:
      return leftUnchanged(
          o.subject + ": changed while it was copied (another program wrote to it)", o.subject);
    case RunEvent::Copying:
      return copying(o);
    case RunEvent::Syncing:
      return "repack: syncing to disk";
    // Has a case of its own so that the result is an empty text, not the status's message at the
    // end of the function.
    case RunEvent::StatusCleared:
      return "";
    case RunEvent::NoMarkLeft:
      return o.archive +
             ": no journal can be left to say that this run was not recorded: a journal begun "
             "later takes the archive as this run leaves it for the one it began on";
    case RunEvent::Unrecorded:
      return o.archive +
             ": --no-journal: this run is not recorded: it cannot be undone, and --restore cannot "
             "take it back" +
             (o.other.empty() ? "" : " (to " + o.other + " it is another program's change)");
    case RunEvent::NotCutBack:
      return message + "; " + std::to_string(o.bytes) +
             " bytes were to stay, the bytes after them are unused";
    // The texts from here to NotDurable tell what state the archive is left in and what the next
    // run does about it. They hold only as long as the run's commit steps do just that, so change
    // the two together.
    case RunEvent::NoEntryChanged:
      return message + "; no entry was changed";
    case RunEvent::RunNotRecorded:
      return message +
             ": the journal cannot record this run, so no entry was changed and its data is cut "
             "off again (free some space, then run repack again)";
    case RunEvent::FieldNotWritten:
      return message + "; the entry for " + o.subject +
             " could not be pointed at its new data: no entry of this run is changed";
    case RunEvent::FieldNotRestored:
      return message + "; the entry for " + o.subject + " could not get its old fields back";
    case RunEvent::NextRunFinishes:
      return "the next run of repack points them all at their new data";
    case RunEvent::RecordNotDropped:
      return message + "; the next run of repack takes this run back";
    case RunEvent::NotDurable:
      return message + "; the new entries may not survive a power loss";
    // Added, unchanged, failed and skipped are shown even when zero; reused and pointedBack only
    // above zero. With 3 added of 6144 bytes, 1 of them reused, 10 unchanged and 4096 bytes of
    // growth it reads "repack: 3 added (6144 bytes; 1 of them held by the archive already), 10
    // unchanged, 0 failed, 0 skipped; the archive grew by 4096 bytes". Without lengthKnown,
    // o.bytes is not used.
    case RunEvent::Summary: {
      const RunCounts& c = o.counts;
      return "repack: " + count(c.added, "added") + " (" + std::to_string(c.addedBytes) +
             " bytes" +
             (c.reused > 0 ? "; " + std::to_string(c.reused) + " of them held by the archive already"
                           : "") +
             "), " + count(c.unchanged, "unchanged") + ", " + count(c.failed, "failed") + ", " +
             count(c.skipped, "skipped") +
             (c.pointedBack > 0 ? ", " + std::to_string(c.pointedBack) + " back to " +
                                      (c.pointedBack == 1 ? "its original" : "their originals")
                                : "") +
             (o.lengthKnown ? "; the archive grew by " + std::to_string(o.bytes) + " bytes"
                            : "; the archive's length could not be read");
    }
    case RunEvent::PatchSummary:
      return patchSummary(o, "applied");
    // This list has to match the cases of placeText, whose default would give any other event the
    // wrong text.
    case RunEvent::NoArchive:
    case RunEvent::Applying:
    case RunEvent::Recap:
    case RunEvent::Recalled:
    case RunEvent::RecalledMore:
    case RunEvent::LogWritten:
    case RunEvent::LogNotWritten:
      return placeText(o);
    // The two differ in one verb. Both warn that the preview's figures rest on the archive as it
    // stands, before an unfinished run is dealt with.
    case RunEvent::WouldFinishCutShort:
    case RunEvent::WouldDropCutShort:
      return o.archive + ": " + o.detail + "; a run would " +
             (o.event == RunEvent::WouldDropCutShort ? "drop" : "finish") +
             " it first, and then do what it finds: this preview is of the archive as it "
             "stands, and its lines and figures below may differ from that run's; nothing was "
             "changed";
    // Nothing has been renamed in a preview, so the new name is made here from the subject, where
    // JournalSetAside shows the one in o.other.
    case RunEvent::WouldSetAside:
      return o.subject + setAsideWhat(o) + (o.original ? "" : " (" + o.detail + ")") +
             "; a run would set the journal aside (as " + o.subject +
             ".stale) and begin a new one in its place; nothing was set aside";
    case RunEvent::WouldDropJournal:
      return std::string(o.original ? "repack: the archive is the original again"
                                    : "repack: the archive is as the journal found it again") +
             ": a run would drop the journal and apply your files again; nothing was dropped";
    // Follows Summary count for count, so a change to how one words the counts belongs in the
    // other too. The growth is a forecast, which is why lengthKnown plays no part.
    case RunEvent::DryRunSummary: {
      const RunCounts& c = o.counts;
      return "repack: would add " + std::to_string(c.added) + " (" +
             std::to_string(c.addedBytes) + " bytes" +
             (c.reused > 0 ? "; " + std::to_string(c.reused) + " of them held by the archive already"
                           : "") +
             "), " + count(c.unchanged, "unchanged") + ", " + count(c.failed, "failed") + ", " +
             count(c.skipped, "skipped") +
             (c.pointedBack > 0 ? ", " + std::to_string(c.pointedBack) + " back to " +
                                      (c.pointedBack == 1 ? "its original" : "their originals")
                                : "") +
             "; the archive would grow by " + std::to_string(o.bytes) +
             " bytes; nothing was written (--dry-run)";
    }
    // The same line as PatchSummary with another verb, so a preview and a real run can be compared
    // figure by figure.
    case RunEvent::DryRunPatchSummary:
      return patchSummary(o, "would be applied");
    case RunEvent::UnnamedFolder:
      return unnamedFolder(o);
    case RunEvent::SeeDryRun:
      return "  (repack --dry-run lists every one, with how each is close to an entry's name)";
  }
  // Reached only by an event that has no case above, as each case returns; it also keeps the
  // function from ending without a value.
  return message;
}
