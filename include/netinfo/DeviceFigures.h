#pragma once
#include <cstddef>
#include <cstdint>

#include "netinfo/DeviceType.h"

// One device's own figures, as INetInfoDevices hands them out. A fixed-layout plain record: the
// module is also built as a 32-bit library for hosts whose standard library lays strings out
// differently, so texts are bounded UTF-16 arrays, always NUL-terminated (longer texts are cut).
// The field order leaves no padding, so the layout is the same on 32- and 64-bit builds.
struct DeviceFigures {
    int32_t devType;          // the device's kind (DeviceType.h)
    int32_t bConnected;       // 1 connected, 0 not
    char16_t name[256];       // the device's name as the host announces it
    char16_t mac[64];         // MAC text; empty for dial-up
    char16_t profile[256];    // the connection profile; empty when not connected
    uint64_t ullReceived;     // bytes counted for this device since the module started
    uint64_t ullSent;
    uint32_t ulDLSpeed;       // bytes per second of the last beat; 0 when not connected
    uint32_t ulULSpeed;
};

static_assert(offsetof(DeviceFigures, devType) == 0, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, bConnected) == 4, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, name) == 8, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, mac) == 520, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, profile) == 648, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, ullReceived) == 1160, "DeviceFigures layout: 8-aligned on 32-bit hosts too");
static_assert(offsetof(DeviceFigures, ullSent) == 1168, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, ulDLSpeed) == 1176, "DeviceFigures layout");
static_assert(offsetof(DeviceFigures, ulULSpeed) == 1180, "DeviceFigures layout");
static_assert(sizeof(DeviceFigures) == 1184, "DeviceFigures layout: no tail padding on either width");
