// The crash suites' helper, for scripts that interrupt the built repack:
//   crash_check make DIR            the workload: DIR/00000000.cfsi and DIR/gameFiles/
//   crash_check reset ARCHIVE       the archive as it was before any run, and
//                                   no journal beside it
//   crash_check check ARCHIVE STATUS   sound after a run that exited with STATUS
//                                   (an exit 0 must have applied everything)
//   crash_check complete ARCHIVE    sound, and every replacement applied
//   crash_check pristine ARCHIVE    byte for byte as before any run
// Exits 0 when the archive is as required, else 1 with the reason.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fixture.h"
#include "tests/workload.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_check make|reset|check|complete|pristine PATH [STATUS]\n");
    return 2;
  }
  std::string verb = argv[1];
  std::string path = argv[2];
  workload::Workload w = workload::make();
  if (verb == "make") {
    workload::writeAll(w, path, "00000000.cfsi");
    return 0;
  }
  if (verb == "reset") {
    workload::writeArchive(w, path);
    namespace fs = std::filesystem;
    fs::path archive(path);
    fs::path folder = archive.has_parent_path() ? archive.parent_path() : fs::path(".");
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().rfind(archive.filename().string() + ".journal", 0) == 0) {
        fs::remove(e.path());
      }
    }
    return 0;
  }
  if (verb == "pristine") {
    std::string now = fixture::readFile(path);
    if (now == w.archive) return 0;
    std::fprintf(stderr, "%s: changed\n", path.c_str());
    return 1;
  }
  int applied = 0, wanted = 0;
  std::string problem = workload::check(w, path, &applied, &wanted);
  if (problem.empty() && (verb == "complete" || (argc > 3 && std::atoi(argv[3]) == 0)) &&
      applied != wanted) {
    problem = std::to_string(applied) + " of " + std::to_string(wanted) + " entries replaced";
  }
  if (problem.empty()) return 0;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
  return 1;
}
