#pragma once
#include <cstdint>

// The device kind, a signed 32-bit value. Values other than these are all named "unknown" in
// the data file; kind 2 is treated like dial-up where the dial-up device is looked for. A blank
// record carries -1. Their names are in Vocabulary.h.
typedef int32_t DeviceType;
enum : DeviceType {
    DEVICE_TYPE_BLANK = -1,
    DEVICE_TYPE_DIALUP = 0,
    DEVICE_TYPE_WIFI = 1,
    DEVICE_TYPE_DIALUP_OTHER = 2,
    DEVICE_TYPE_ADSL = 4,
    // What the host announces for a device it knows no kind of (an Ethernet port, a tunnel).
    DEVICE_TYPE_OTHER = 7,
};
