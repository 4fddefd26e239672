#pragma once
#include <cstdint>

#include "netinfo/DeviceFigures.h"
#include "netinfo/IBasePlugin.h"

// Per-device figures, interface NETINFO_IID_DEVICES: each device's own bytes and speeds, where
// the service's figures are per device kind. One object shared by all clients and owned by the
// plug-in: clients never release it. Thread-safe; no operation lets an exception out (it
// returns 0 and GetLastError then answers -1). The figures are those of the engine's last beat.
class INetInfoDevices : public IBaseInterface {
public:
    // slot 1 Release (shared object: does nothing), slot 2 GetLastError (0 success, -1 failure)
    virtual int32_t GetDeviceCount() = 0;                                  // slot 3
    // The first min(count, capacity) devices, all of one beat, into out[0..]; how many were
    // copied. Nothing is copied for a null `out` or a capacity <= 0.
    virtual int32_t GetDevices(DeviceFigures* out, int32_t capacity) = 0;  // slot 4
protected:
    // Not in the table: the slot numbers stay 1-4.
    ~INetInfoDevices() = default;
};
