#pragma once
#include <cstddef>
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

// Replaces `targetPath` with `size` bytes of `data` in one step: they are written to
// "<targetPath>.tmp", created anew (a stale one is removed first) and never through a symbolic
// link, then committed with QELM_CommitFile. 0 on success; -1 on failure, with the target as it
// was and no temporary file left.
HOSTCOMMON_API int QELM_WriteFileDurably(const char* targetPath, const void* data, size_t size);
// The same with the whole content of the file `sourcePath`, copied in pieces.
HOSTCOMMON_API int QELM_CopyFileDurably(const char* sourcePath, const char* targetPath);

// What the last of the two calls above did, so that a host can show whether its files reach the
// disk. Texts are cut to fit and always terminated.
typedef struct QELM_WriteOutcome {
    int64_t time;      // when it ended, seconds since 1970 UTC; 0 while nothing was written
    int32_t ok;        // 1 when the target was replaced
    char path[512];    // the target as the caller named it
    char reason[256];  // why it failed, e.g. "cannot write <name>.tmp: No space left on device"
} QELM_WriteOutcome;
HOSTCOMMON_API void QELM_GetLastWrite(QELM_WriteOutcome* out);
}
