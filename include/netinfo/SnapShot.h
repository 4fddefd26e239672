#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "netinfo/DeviceType.h"

// One traffic record per device kind. The same record serves as a sample of cumulative
// counters, as one beat's increment and as a connection state. Texts are UTF-16.
struct SnapShot {
    DeviceType devType = DEVICE_TYPE_BLANK;
    std::u16string name;      // the device's name
    std::u16string profile;   // the connection profile
    std::u16string mac;       // MAC text; empty for dial-up
    uint64_t ullDL = 0;       // downloaded bytes
    uint64_t ullUL = 0;       // uploaded bytes
    uint32_t ulDLSpeed = 0;   // bytes per second
    uint32_t ulULSpeed = 0;
    uint32_t ulDLPeakSpeed = 0;
    uint32_t ulULPeakSpeed = 0;
    uint32_t ulDuration = 0;  // seconds since the connection started
    int32_t tStart = 0;       // when the connection started (seconds since 1970 UTC)
    int32_t clkSample = 0;    // clock value (milliseconds since process start) of the record
};

// The layout clients rely on: natural alignment (a 64-bit number on an 8-byte boundary, on 32-bit
// Windows too), texts the standard library's UTF-16 strings (libstdc++: two words and 16 bytes),
// from the first word boundary after the kind. 64-bit Linux: texts at 8, 40 and 72, numbers from
// 104, 152 bytes in all; 32-bit Windows: texts at 4, 28 and 52, numbers from 80, 128 bytes.
namespace snapshot_layout {
constexpr size_t kText = alignof(std::u16string);
constexpr size_t kNumbers = (kText + 3 * sizeof(std::u16string) + 7) / 8 * 8;
}  // namespace snapshot_layout
static_assert(sizeof(std::u16string) == 2 * sizeof(void*) + 16, "SnapShot layout: libstdc++ strings");
static_assert(alignof(std::u16string) == sizeof(void*), "SnapShot layout: libstdc++ strings");
static_assert(offsetof(SnapShot, devType) == 0, "SnapShot layout");
static_assert(offsetof(SnapShot, name) == snapshot_layout::kText, "SnapShot layout");
static_assert(offsetof(SnapShot, profile) == snapshot_layout::kText + sizeof(std::u16string), "SnapShot layout");
static_assert(offsetof(SnapShot, mac) == snapshot_layout::kText + 2 * sizeof(std::u16string), "SnapShot layout");
static_assert(offsetof(SnapShot, ullDL) == snapshot_layout::kNumbers, "SnapShot layout");
static_assert(offsetof(SnapShot, ullUL) == offsetof(SnapShot, ullDL) + 8, "SnapShot layout");
static_assert(offsetof(SnapShot, ulDLSpeed) == offsetof(SnapShot, ullDL) + 16, "SnapShot layout");
static_assert(offsetof(SnapShot, ulULSpeed) == offsetof(SnapShot, ullDL) + 20, "SnapShot layout");
static_assert(offsetof(SnapShot, ulDLPeakSpeed) == offsetof(SnapShot, ullDL) + 24, "SnapShot layout");
static_assert(offsetof(SnapShot, ulULPeakSpeed) == offsetof(SnapShot, ullDL) + 28, "SnapShot layout");
static_assert(offsetof(SnapShot, ulDuration) == offsetof(SnapShot, ullDL) + 32, "SnapShot layout");
static_assert(offsetof(SnapShot, tStart) == offsetof(SnapShot, ullDL) + 36, "SnapShot layout");
static_assert(offsetof(SnapShot, clkSample) == offsetof(SnapShot, ullDL) + 40, "SnapShot layout");
static_assert(sizeof(SnapShot) == snapshot_layout::kNumbers + 48, "SnapShot layout");
