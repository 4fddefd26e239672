#pragma once
#include <cstddef>
#include <string>

namespace hostcommon {

// QELM_WriteFileDurably for a file that is to keep given permissions (`mode`, umask aside),
// as a file the user edits by hand does across a rewrite.
int WriteFileDurablyWithMode(const char* targetPath, const void* data, size_t size, unsigned mode);

// Keeps the outcome of one durable write for QELM_GetLastWrite: replaced when `failure` is
// empty, else failed with the reason "<failure>: <why>". Returns the call's result, 0 or -1.
int RecordWrite(const std::string& target, const std::string& failure, const std::string& why);

}  // namespace hostcommon
