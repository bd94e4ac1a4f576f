// Where the file layer lets a test build in: before each read, write, sync,
// truncate and change of names it asks the seam whether to fail, and while
// a power loss is being staged it tells the seam what it changes. The test
// builds (REPACK_FAULT_SEAM, tests/fault.cpp) define these; in the programs
// every call is an inline no-op that the compiler removes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kinds of operation that a test can make fail.
enum class FileOp { Read, Write, Sync, Truncate, Rename };

namespace faults {

#ifdef REPACK_FAULT_SEAM
inline constexpr bool kBuiltIn = true;
// True when this operation must fail. Throws PowerLoss at an armed crash
// point.
bool hit(FileOp op);
// Before each read of the file called name (as its messages show it).
void noteRead(const std::string& name);
// True, with *bytes, while a test pretends a free space.
bool freeSpace(int64_t* bytes);
// Whether a power loss is staged: then the calls below keep what is at risk.
bool keepingWrites();
// A write of length bytes at pos (or, with truncate, a cut of the file to
// pos), and what the file held in its place: old, and its length before.
void noteWrite(const std::string& file, int64_t pos, size_t length, const std::string& old,
               int64_t oldLength, bool truncate);
void noteSynced(const std::string& file);
void noteCreated(const std::string& path);
void noteRenamed(const std::string& from, const std::string& to);
void noteRemoved(const std::string& path, const std::string& content);
// The folder that holds path was synced: its names are durable.
void noteFolderSynced(const std::string& path);
#else
inline constexpr bool kBuiltIn = false;
inline bool hit(FileOp) { return false; }
inline void noteRead(const std::string&) {}
inline bool freeSpace(int64_t*) { return false; }
inline bool keepingWrites() { return false; }
inline void noteWrite(const std::string&, int64_t, size_t, const std::string&, int64_t, bool) {}
inline void noteSynced(const std::string&) {}
inline void noteCreated(const std::string&) {}
inline void noteRenamed(const std::string&, const std::string&) {}
inline void noteRemoved(const std::string&, const std::string&) {}
inline void noteFolderSynced(const std::string&) {}
#endif

}  // namespace faults
