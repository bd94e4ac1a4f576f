// repack: appends the files under gameFiles/ to the archive and points their
// index entries at the new data.
#include <csignal>
#include <cstdio>
#include <string>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/patch.h"

namespace {

const std::string kUsage = std::string("usage: repack [archive]   (default ") + kDefaultArchive +
                           "; replacement files are read from gameFiles/)";

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe on stdout must not stop a run halfway; the failed write is
  // reported in the exit status instead.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  // A file-size limit makes a write fail with EFBIG, which a run handles
  // (cut back, go on), instead of killing it halfway.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::string archivePath = argc > 1 ? argv[1] : kDefaultArchive;
  Console console(stdout, stderr, "repack", kUsage);
  patchArchive(archivePath, console);
  console.reportOutFailure();
  return console.failed() ? 1 : 0;
}
