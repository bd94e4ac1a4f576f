/*
 * Turns each UnpackOutcome into the one line of text that unpack prints for it. A single switch on
 * the event picks the wording and reads just the fields that event fills, so a teller that sets
 * the event but not its fields gets a line with empty names or zeros. Small helpers supply the
 * parts several lines share: the reason a file is not written, the note on a temporary file left
 * behind, the ending of a refused --originals. Lines about a game's update are handed on to the
 * textOf of UpdateLine and OutdatedLine. Nothing here prints or keeps state between calls.
 */
#include "archive/unpack_messages.h"


#include "archive/names.h"
#include "archive/outdated.h"
#include "archive/patch_manifest.h"
#include "archive/place_messages.h"
#include "archive/update_report.h"

namespace {

using Event = UnpackEvent;

std::string number(int64_t n) { return std::to_string(n); }

// A refusal of --originals ends in what was done instead, and what to run.
const std::string kNothingExtracted =
    "; nothing extracted (unpack without --originals extracts what the entries hold now)";

// An entry's file, shown, not written, said why.
std::string notWritten(const std::string& shown, const std::string& why) {
  return withOutcome(why, shown, "not written", shown + " not written");
}

// Where an entry's temporary file could not be removed: said after what
// came of the entry.
std::string leftBehind(const UnpackOutcome& o) {
  // Empty where the status is ok, so callers append it without a test; otherwise it starts with
  // its own "; " and must follow other text.
  return o.leftBehind.ok() ? ""
                           : "; its temporary file is left behind (" + o.leftBehind.message() + ")";
}

// The word for what repack would do with a listed entry.
const char* wordOf(EntryDecision::Action action) {
  // None gives an empty word: the listing's column stays, with nothing in it.
  switch (action) {
    case EntryDecision::Action::Replace:
      return "replaced";
    case EntryDecision::Action::Unchanged:
      return "unchanged";
    case EntryDecision::Action::Blocked:
      return "blocked";
    case EntryDecision::Action::None:
      break;
  }
  return "";
}

// The word for a record of a shared patch that a run leaves as it is.
const char* wordOf(UnpackOutcome::Patched patched) {
  // The overload is chosen by the enum's type. The listing calls this one just where patched is
  // not No, so the empty word is not seen there.
  switch (patched) {
    case UnpackOutcome::Patched::OtherVersion:
      return "other version";
    case UnpackOutcome::Patched::Missing:
      return "missing";
    case UnpackOutcome::Patched::Damaged:
      return "damaged";
    case UnpackOutcome::Patched::No:
      break;
  }
  return "";
}

}  // namespace

std::string textOf(const UnpackOutcome& o) {
  // There is no default: an event added to UnpackEvent needs a case of its own here, or its line
  // comes out empty.
  switch (o.event) {
    case Event::NotRead:
    case Event::JournalNotRead:
    case Event::LeftoversNotRemoved:
    case Event::NotCompared:
      return o.status.message();
    case Event::RunCutShort:
      return o.subject + ": " + o.why +
             "; the next run of repack will finish it, and this shows what the archive holds now";

    case Event::Listed:
      // Six columns parted by five tabs: name, size, position, what repack would do, outdated or
      // modded, layer. An empty column keeps its tab, so the columns after it do not shift. A
      // patch's word takes the place of the action's, and outdated hides modded, which it implies.
      // The parentheses around each choice are needed, since + binds tighter than ?:.
      return o.subject + "\t" + number(o.size) + "\t" + number(o.position) + "\t" +
             (o.patched == UnpackOutcome::Patched::No ? wordOf(o.action) : wordOf(o.patched)) +
             (o.feedsToo.empty() ? "" : " (its file feeds " + o.feedsToo + " too)") + "\t" +
             (o.outdated ? "outdated" : o.modded ? "modded" : "") + "\t" + escapeName(o.layer, true);
    case Event::NothingShownModded:
      return o.journal + " does not describe " + o.archive + " (" + o.why +
             "): no entry is shown as modded";
    case Event::PatchNotUsable:
      return o.status.message() + "; a run of repack would apply nothing";
    case Event::PatchNotInGame: {
      // The names are listed without a limit. The first follows the colon after a space, the
      // others after a comma: for a and b the line ends in "apply: a, b".
      const size_t n = o.names.size();
      std::string text = std::string(kManifestName) + " lists " + std::to_string(n) +
                         (n == 1 ? " entry" : " entries") +
                         " not in this version of the game, which a run cannot apply:";
      for (size_t i = 0; i < n; ++i) text += (i == 0 ? " " : ", ") + o.names[i];
      return text;
    }
    case Event::PatternUnmatched:
      return "--include " + o.subject + " matches no entry";

    case Event::NoJournal:
      return o.archive + ": there is no journal (" + o.journal +
             ") to tell what its entries held before repack changed them" + kNothingExtracted;
    case Event::JournalUntrusted:
      return o.journal + " does not describe " + o.archive + " (" + o.why +
             "): it cannot tell what the entries held before" + kNothingExtracted;
    // The names are problems in words, one for each entry counted. Just the first is shown, with
    // "; and others" from two on; the test for empty guards front(), which is undefined on an
    // empty vector.
    case Event::OriginalsChanged:
      return o.journal + ": the originals of " + std::to_string(o.names.size()) +
             (o.names.size() == 1 ? " entry are" : " entries are") +
             " no longer what the journal kept (" + (o.names.empty() ? "" : o.names.front()) +
             (o.names.size() > 1 ? "; and others" : "") + ")" + kNothingExtracted;

    case Event::FolderNotMade:
      return o.status.message() + "; nothing extracted";
    case Event::LeftoversRemoved:
      return o.subject + ": removed " + number(o.count) + " temporary file" +
             (o.count == 1 ? "" : "s") + " of a run that was cut short";
    case Event::NameSkipped:
      return unwritableNameWarning(o.name);
    case Event::Extracted:
    // Both give the same line; what tells a file written now from one found whole is the Summary,
    // where they are counted apart.
    case Event::FoundWhole:
      return "extracting " + o.subject;
    case Event::Kept:
      return o.subject +
             ": a file is already there and differs from the entry; it is kept (to get the "
             "entry's data, extract into another folder: unpack ARCHIVE FOLDER)";
    case Event::SamePath: {
      // The names are compared as the index holds them. Equal ones are a plain duplicate;
      // different ones that lead to one file here need the earlier name shown, and whyOneFile's
      // reason for the clash.
      const std::string earlier = o.earlier == o.name
                                      ? "an earlier entry has the same path"
                                      : "an earlier entry, " + shownName(o.earlier, true) +
                                            ", has the same path here (" +
                                            whyOneFile(o.earlier, o.name) + ")";
      return o.subject + ": " + earlier + " and " +
             (o.sameData ? "the same data" : "different data") + "; the first one is kept";
    }
    case Event::PastEnd:
      // For example, 300 bytes at byte 900 of an archive of 1000 bytes would end at 1200.
      return o.subject + ": its data (" + number(o.size) + " bytes at byte " + number(o.position) +
             ") runs past the end of the archive (" + number(o.length) + " bytes); not written";
    case Event::NoFileName:
      return o.subject + ": the entry has no file name; not written";
    case Event::AlreadyThere:
      return o.subject + ": a file is already there; it is left as it is" + leftBehind(o);
    case Event::NotWritten:
      return notWritten(o.subject, o.status.message()) + leftBehind(o);
    case Event::FolderUnusable:
      // The count leaves out the entry named first: with 3, four files in all are not written.
      return notWritten(o.subject, o.status.message()) + ", nor " + number(o.count) +
             (o.count == 1 ? " other file" : " other files") + " of the folder";
    case Event::FolderStops:
      // The note on the temporary file joins the reason, so that the words on the stop end the
      // line.
      return notWritten(o.subject, o.status.message() + leftBehind(o)) +
             ", and the extraction stops: " + o.folder + " cannot be written into";
    case Event::Summary:
      // The alreadyThere count is of files found whole, not of the AlreadyThere event, which tells
      // of an entry not written. Skipped names are counted too, but this line does not give them.
      return "unpack: " + std::to_string(o.counts.extracted) + " extracted, " +
             std::to_string(o.counts.alreadyThere) + " already there, " +
             std::to_string(o.counts.kept) + " kept, " + std::to_string(o.counts.failed) +
             " failed";

    case Event::LiesOutside:
      return o.subject + ": its data (" + number(o.size) + " bytes at byte " + number(o.position) +
             ") lies outside the archive (" + number(o.length) + " bytes)";
    case Event::Entries:
      return "entries: " + number(o.count);
    case Event::PointingOutside:
      return "pointing outside the archive: " + number(o.count);
    case Event::Sharing:
      return "sharing their data with another entry: " + number(o.count);
    case Event::DataArea:
      return "data area: " + number(o.bytes) + " bytes";
    case Event::NotCovered:
      return "not covered by any entry: " + number(o.bytes) + " bytes";
    case Event::JournalNone:
      // The journal's own line keeps to a verdict. For stale, damaged and unreadable the reason is
      // in the separate lines that begin with the journal's path; done with and unfinished carry
      // theirs here.
      return "journal: none";
    case Event::JournalStale:
      return "journal: stale";
    case Event::JournalDamaged:
      return "journal: damaged";
    case Event::JournalUnreadable:
      return "journal: unreadable";
    case Event::JournalDoneWith:
      return "journal: done with; " + o.why;
    case Event::JournalUnfinished:
      return "journal: unfinished (" + o.why + "); the next run of repack finishes it";
    case Event::JournalMatches:
      return "journal: matches; " + number(o.count) + (o.count == 1 ? " run" : " runs") +
             " can be undone";
    case Event::NoLongerMatches:
      return o.journal + " no longer matches " + o.archive + " (" + o.why + ")";
    case Event::JournalIsDamaged:
      return o.journal + " is damaged (" + o.why + ")";
    case Event::JournalCannotBeRead:
      return o.journal + " cannot be read (" + o.why + ")";
    case Event::UpdatedUnderFields:
      return o.journal + " describes the original's length and fields, but " + o.archive +
             " holds other data in some of them";
    case Event::UpdateNotCompared:
      return o.status.message() + "; which entries the archive's new version changed is not known";
    // unpack --check names every entry; a run, the first few.
    case Event::UpdateChanged:
      // The true is UpdateLine's whole: of 25 names, all 25 are listed, where without it 20 would
      // be, then "and 5 more". Just the Changed and Removed lines depend on it.
      return textOf(UpdateLine{UpdateLine::Kind::Changed, o.names, o.archive, true});
    case Event::UpdateHowToCompare:
      return textOf(UpdateLine{UpdateLine::Kind::HowToCompare, o.names, o.archive, true});
    case Event::UpdateRemoved:
      return textOf(UpdateLine{UpdateLine::Kind::Removed, o.names, o.archive, true});
    case Event::UpdateMoved:
      // Uses the names for their number alone; each move is told by an UpdateMove of its own.
      return textOf(UpdateLine{UpdateLine::Kind::Moved, o.names, o.archive, true});
    case Event::UpdateMove:
      // The names must be two or three, in this order: the name before, the name now and, if
      // given, the folder of the layer, which is put before both. With another number of names the
      // text is empty.
      return textOf(UpdateLine{UpdateLine::Kind::Move, o.names, o.archive, true});
    case Event::JournalBeforeUpdate:
      return "journal: of the version before the game's update; the next run of repack sets it "
             "aside and applies your files to the new version";
    case Event::NoUpdateKnown:
      return o.journal + " tells of no game update of " + o.archive +
             " (nor does a journal it set aside): nothing extracted (unpack --updated extracts "
             "the new versions of the entries an update changed)";
    case Event::NothingUpdated:
      return "the game's update only removed entries your files replace: nothing extracted";
    case Event::UpdateNotFromEarlier:
      // Here the text itself begins with the program's name, as in the Summary; the Outdated line
      // below does not.
      return "unpack: " + textOf(OutdatedLine::NotFromEarlier, o.names);
    case Event::Outdated:
      return textOf(OutdatedLine::MadeFromEarlier, o.names);
    case Event::OriginalsNotMatching:
      return "originals that no longer match the journal: " + number(o.count);
    case Event::OriginalRefused:
      return o.subject + ": --restore, --undo and --originals refuse it";
    case Event::GivenBack:
      return "given back by --restore and a fresh run: " + number(o.bytes) + " bytes";
    case Event::NoArchive:
      return noArchiveText("unpack", o.names);
    case Event::Recap:
      return recapText("unpack", o.count);
    case Event::Recalled:
      return recalledText(o.why);
    case Event::RecalledMore:
      // The folder is the log's path here, and may be empty where there is no log to point to.
      return recalledMoreText(o.count, o.folder);
    case Event::LogWritten:
      return logWrittenText("unpack", o.folder);
    case Event::LogNotWritten:
      return o.status.message() + "; no log of this run is kept";
  }
  return {};
}
