/*
 * Decides which outcomes are named again at the end of a run, and turns their kept texts into the
 * events of the closing list. Recapped asks recalled about each outcome as it passes, and hands
 * the texts to closingList when it closes. Both commands share listOf for the order and the cut,
 * and differ only in how an outcome is filled.
 */
#include "archive/recap.h"

namespace {

// The closing list of texts in outcomes made by make(event kind, text,
// count): the head, the lines, the rest.
enum class Part { Head, Line, More };

// With kRecapShown at 20, 23 texts give a head counting 23, 20 lines and a rest of 3; 20 texts
// give no rest, and none give an empty list.
template <typename Outcome, typename Make>
std::vector<Outcome> listOf(const std::vector<std::string>& texts, Make make) {
  std::vector<Outcome> list;
  if (texts.empty()) return list;
  list.push_back(make(Part::Head, std::string(), static_cast<int64_t>(texts.size())));
  for (size_t i = 0; i < texts.size() && i < kRecapShown; ++i) {
    list.push_back(make(Part::Line, texts[i], 0));
  }
  if (texts.size() > kRecapShown) {
    list.push_back(make(Part::More, std::string(), static_cast<int64_t>(texts.size() - kRecapShown)));
  }
  return list;
}

}  // namespace

bool recalled(const RunOutcome& o) {
  switch (o.event) {
    // The list's own events are never recalled, whatever their severity.
    case RunEvent::Recap:
    case RunEvent::Recalled:
    case RunEvent::RecalledMore:
      return false;
    case RunEvent::Blocked:
    case RunEvent::LeftUnchanged:
      // These two count as warnings too; other events only as errors.
      return o.severity == Severity::Warning || o.severity == Severity::Error;
    default:
      return o.severity == Severity::Error;
  }
}

bool recalled(const UnpackOutcome& o) {
  switch (o.event) {
    case UnpackEvent::Recap:
    case UnpackEvent::Recalled:
    case UnpackEvent::RecalledMore:
      return false;
    case UnpackEvent::NameSkipped:
      // Recalled at any severity.
      return true;
    default:
      return o.severity == Severity::Error;
  }
}

// The unnamed pointer only picks the overload, as a return type cannot; Recapped passes null.
std::vector<RunOutcome> closingList(const std::vector<std::string>& texts,
                                    const std::string& fullList, const RunOutcome*) {
  return listOf<RunOutcome>(texts, [&](Part part, std::string text, int64_t count) {
    const RunEvent event = part == Part::Head   ? RunEvent::Recap
                           : part == Part::Line ? RunEvent::Recalled
                                                : RunEvent::RecalledMore;
    // Only the rest carries fullList, in path; a line carries its text in detail.
    return RunOutcome{.event = event,
                      .severity = Severity::Note,
                      .path = part == Part::More ? fullList : std::string(),
                      .detail = std::move(text),
                      .count = count};
  });
}

std::vector<UnpackOutcome> closingList(const std::vector<std::string>& texts,
                                       const std::string& fullList, const UnpackOutcome*) {
  return listOf<UnpackOutcome>(texts, [&](Part part, std::string text, int64_t count) {
    UnpackOutcome o;
    o.event = part == Part::Head   ? UnpackEvent::Recap
              : part == Part::Line ? UnpackEvent::Recalled
                                   : UnpackEvent::RecalledMore;
    o.severity = Severity::Note;
    // Here the text goes into why, and fullList into folder.
    o.why = std::move(text);
    o.folder = part == Part::More ? fullList : std::string();
    o.count = count;
    return o;
  });
}
