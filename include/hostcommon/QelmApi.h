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
}
