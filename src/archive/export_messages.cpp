/*
 * Builds the one line that tells an export's outcome, choosing the wording by the outcome's event.
 * Each case reads just the fields its sentence needs, so whoever fills the outcome must set those
 * for its event. Nothing is printed or changed here.
 */
#include "archive/export_messages.h"

#include "archive/names.h"
#include "archive/patch_manifest.h"

namespace {

// Starts with "; " because it continues a sentence: the text before it must not end in a full
// stop.
const std::string kNothing = "; nothing was exported";

std::string entries(size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

std::string textOf(const ExportOutcome& o) {
  switch (o.event) {
    case ExportEvent::Exported:
      return "repack: exported " + entries(o.entries) + " into " + o.folder + " (" +
             std::string(kManifestName) + " lists " + (o.entries == 1 ? "it" : "them") + ")";
    case ExportEvent::UnwritableName:
      return unwritableNameWarning(o.subject);
    case ExportEvent::NoJournal:
      return o.subject + ": there is no journal (" + o.journal +
             ") to tell what your runs changed" + kNothing;
    case ExportEvent::CutShort:
      return o.subject + ": " + o.why + "; run repack to finish it, then export again" + kNothing;
    case ExportEvent::OriginalAgain:
      return o.subject + ": " + o.why + ", so no entry differs from it" + kNothing;
    case ExportEvent::NotDescribed:
      return o.journal + " does not describe " + o.subject + " (" + o.why +
             "): it cannot tell what your runs changed" + kNothing;
    case ExportEvent::OriginalsChanged:
      // With 3 entries: "the originals of 3 entries are", then the one name given and "; and
      // others"; with 1, the name stands alone.
      return o.journal + ": the originals of " + std::to_string(o.entries) +
             (o.entries == 1 ? " entry are" : " entries are") +
             " no longer what the journal kept (" + o.name +
             (o.entries > 1 ? "; and others" : "") +
             "): a patch made from them would fit no player's copy" + kNothing;
    case ExportEvent::NothingDiffers:
      return o.subject + ": no entry differs from its original" + kNothing;
    case ExportEvent::Failed:
      return o.status.message();
    case ExportEvent::FailedNothingExported:
      return o.status.message() + kNothing;
    // Not kNothing here: the folder may already hold part of the patch.
    case ExportEvent::Incomplete:
      return o.folder + ": the patch is incomplete (" + entries(o.entries) +
             " could not be written), and no manifest was written";
    case ExportEvent::NotCompleted:
      return o.status.message() + "; the patch in " + o.folder + " is incomplete";
  }
  // Without a default, compilers can warn of an event that has no case; such a one ends here.
  return o.status.message();
}
