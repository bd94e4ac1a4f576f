/*
 * Puts together the sentences about a missing archive, the closing list and the log, each from its
 * arguments alone: nothing is printed or kept here. The platform decides the program's suffix and
 * whether the hint about Explorer is added.
 */
#include "archive/place_messages.h"

#include "archive/default_archive.h"

namespace {

// What a player who copied the program elsewhere is most likely to have
// done: Explorer's Extract All proposes a folder of its own.
#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
constexpr const char* kMostLikely =
    " (Extract All puts it in a folder of its own by default: move it into the game's folder)";
#else
constexpr const char* kProgramSuffix = "";
constexpr const char* kMostLikely = "";
#endif

}  // namespace

std::string noArchiveText(const std::string& program, const std::vector<std::string>& folders) {
  std::string text = std::string("no ") + kDefaultArchive + " in ";
  // Folders A and B read "in A, nor in B".
  for (size_t i = 0; i < folders.size(); ++i) {
    text += (i == 0 ? "" : ", nor in ") + folders[i];
  }
  return text + ": " + program + kProgramSuffix + " must sit next to " + kDefaultArchive +
         ", the game's archive, and be started there" + kMostLikely +
         " (or be given the archive's path)";
}

std::string recapText(const std::string& program, int64_t count) {
  return program + ": " + std::to_string(count) +
         (count == 1 ? " file failed or was skipped:" : " files failed or were skipped:");
}

// The two spaces set the line under the list's head, as in recalledMoreText.
std::string recalledText(const std::string& told) { return "  " + told; }

std::string recalledMoreText(int64_t count, const std::string& log) {
  // With 3 and run.log: "and 3 more, named above and in run.log"; an empty log drops the last
  // part.
  return "  and " + std::to_string(count) + " more, named above" +
         (log.empty() ? "" : " and in " + log);
}

std::string logWrittenText(const std::string& program, const std::string& path) {
  return program + ": everything above is in " + path;
}
