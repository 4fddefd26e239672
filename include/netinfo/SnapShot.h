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

// The layout clients rely on (natural alignment; texts are the standard library's UTF-16 strings).
static_assert(offsetof(SnapShot, devType) == 0, "SnapShot layout");
static_assert(offsetof(SnapShot, name) == 8, "SnapShot layout");
static_assert(offsetof(SnapShot, profile) == 8 + sizeof(std::u16string), "SnapShot layout");
static_assert(offsetof(SnapShot, mac) == 8 + 2 * sizeof(std::u16string), "SnapShot layout");
static_assert(offsetof(SnapShot, ullDL) == 8 + 3 * sizeof(std::u16string), "SnapShot layout");
static_assert(offsetof(SnapShot, ullUL) == offsetof(SnapShot, ullDL) + 8, "SnapShot layout");
static_assert(offsetof(SnapShot, ulDLSpeed) == offsetof(SnapShot, ullDL) + 16, "SnapShot layout");
static_assert(offsetof(SnapShot, ulULSpeed) == offsetof(SnapShot, ullDL) + 20, "SnapShot layout");
static_assert(offsetof(SnapShot, ulDLPeakSpeed) == offsetof(SnapShot, ullDL) + 24, "SnapShot layout");
static_assert(offsetof(SnapShot, ulULPeakSpeed) == offsetof(SnapShot, ullDL) + 28, "SnapShot layout");
static_assert(offsetof(SnapShot, ulDuration) == offsetof(SnapShot, ullDL) + 32, "SnapShot layout");
static_assert(offsetof(SnapShot, tStart) == offsetof(SnapShot, ullDL) + 36, "SnapShot layout");
static_assert(offsetof(SnapShot, clkSample) == offsetof(SnapShot, ullDL) + 40, "SnapShot layout");
static_assert(sizeof(std::u16string) == 32, "SnapShot layout: libstdc++ strings");
