#pragma once
#include <cstddef>
#include <string>

namespace hostcommon {

// QELM_WriteFileDurably for a file that is to keep given permissions (`mode`, umask aside),
// as a file the user edits by hand does across a rewrite.
int WriteFileDurablyWithMode(const char* targetPath, const void* data, size_t size, unsigned mode);

// The durable writes themselves are the same on every system (DurableWrite.cpp): the new bytes go
// to "<target>.tmp", which QELM_CommitFile then puts in the target's place, and the outcome is
// kept for QELM_GetLastWrite. `mode` as above, or negative for the system's private default.
int WriteDurably(const char* targetPath, const void* data, size_t size, int mode);

// What each system provides to them. The two writers make `path` anew (whatever was there is
// removed, and never written through a link) and leave the system's error set when they fail.
bool WriteFreshFile(const std::string& path, const void* data, size_t size, int mode);
bool CopyFreshFile(const std::string& from, const std::string& to);
// The system's text for the error of the call that just failed.
std::string LastErrorText();
// Removes a temporary that failed, keeping the system's error as it was.
void RemoveFailedFile(const std::string& path);
// The last component of `path`, by the system's separators.
std::string BaseName(const std::string& path);

}  // namespace hostcommon
