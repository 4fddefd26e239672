#pragma once
#include <cstdint>
#include "hostcommon/HostCommonApi.h"

extern "C" {
// Copies `source` with its terminator. The destination must hold QELM_wcslen(source) + 1 units.
HOSTCOMMON_API unsigned short* QELM_wcscpy(unsigned short* destination, const unsigned short* source);
// Length of zero-terminated wide text in units; 0 for null.
HOSTCOMMON_API int QELM_wcslen(const unsigned short* text);
// Elapsed wall-clock milliseconds since the process started; wraps as a 32-bit value.
HOSTCOMMON_API int32_t QELM_clock(void);
HOSTCOMMON_API void QELM_Sleep(uint32_t milliseconds);
// Puts the completely written file `writtenPath` in place of `targetPath` in one step: its data
// reach the disk first, then it is renamed over the target, and the rename is made durable.
// A target that is a symbolic link is followed: the file it points to is replaced (through a
// copy beside it when that lies on another file system) and the link stays.
// 0 on success; -1 on failure, with the target as it was and `writtenPath` left in place.
HOSTCOMMON_API int QELM_CommitFile(const char* writtenPath, const char* targetPath);
}
