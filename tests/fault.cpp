/*
 * Forwards each free function of the tests to one shared FaultyFileSystem. Since the state is
 * shared by the whole process, faults armed by one test last until reset() is called.
 */
#include "tests/fault.h"

#include <utility>

namespace faults {

FaultyFileSystem& fileSystem() {
  // Built on the first call, so it is ready even for a caller that runs during static
  // initialization, and the same object is returned ever after.
  static FaultyFileSystem tests(systemFileSystem());
  return tests;
}

void arm(FileOp op, long n, bool sticky) { fileSystem().arm(op, n, sticky); }

void reset() { fileSystem().reset(); }

long count(FileOp op) { return fileSystem().count(op); }

void beforeRead(const std::string& name, long n, std::function<void()> action) {
  fileSystem().beforeRead(name, n, std::move(action));
}

void pretendFreeSpace(int64_t bytes) { fileSystem().pretendFreeSpace(bytes); }

void armPowerLoss(long n) { fileSystem().armPowerLoss(n); }

void losePower(Kept kept, size_t keep) { fileSystem().losePower(kept, keep); }

void recordOperations() { fileSystem().recordOperations(); }


std::string commitOutOfOrder(const std::string& archive, const std::string& journal,
                             int64_t dataStart) {
  return fileSystem().commitOutOfOrder(archive, journal, dataStart);
}

bool cutAt(long n, Kept kept, size_t keep, const std::function<void()>& go) {
  return fileSystem().cutAt(n, kept, keep, go);
}

}  // namespace faults
