#pragma once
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
