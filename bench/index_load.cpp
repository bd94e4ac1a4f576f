// Loading an index the way repack does, and nothing else: the archive
// opened and locked, its index loaded into entries. A scan of gameFiles/
// is measured against it.
//   index_load ARCHIVE
#include "archive/archive.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Archive archive(systemFileSystem());
  Status s = archive.open(argv[1], File::Access::Write);
  if (s.ok()) s = archive.loadIndex();
  return s.ok() && !archive.entries().empty() ? 0 : 1;
}
