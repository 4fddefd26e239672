#pragma once
#include <cstddef>

namespace hostcommon {

// QELM_WriteFileDurably for a file that is to keep given permissions (`mode`, umask aside),
// as a file the user edits by hand does across a rewrite.
int WriteFileDurablyWithMode(const char* targetPath, const void* data, size_t size, unsigned mode);

}  // namespace hostcommon
