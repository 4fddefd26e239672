#pragma once
// The live figures netinfo-host prints each second, laid out as `netinfo monitor` lays out its
// own: the devices with their speeds and bytes, then each kind's connection and periods.
#include <cstdint>
#include <string>
#include <vector>

#include "AdapterList.h"
#include "netinfo/INetInfoDevices.h"
#include "netinfo/INetInfoService.h"

namespace netinfo_host {

struct DeviceLine {
    std::string name;  // UTF-8
    int32_t kind = 0;
    bool bConnected = false;
    uint64_t downloadSpeed = 0;  // bytes/s
    uint64_t uploadSpeed = 0;
    uint64_t downloaded = 0;     // bytes since the module started
    uint64_t uploaded = 0;
};

struct Traffic {
    uint64_t downloaded = 0;
    uint64_t uploaded = 0;
};

struct KindLine {
    int32_t kind = 0;
    bool bConnected = false;       // one of its devices is
    Traffic connection;            // the connection under way
    std::vector<Traffic> periods;  // today, week, month, year
};

struct LiveFrame {
    std::vector<DeviceLine> devices;
    std::vector<KindLine> kinds;  // the devices' kinds, each once, in the devices' order
};

// The frame of `devices` as the module counts them now. `figures` may be null (a module without
// per-device figures): the device lines then show no bytes.
LiveFrame ReadFrame(INetInfoService* service, INetInfoDevices* figures, const std::vector<AdapterDevice>& devices);

// The frame's lines, each within 80 columns, each ending in '\n'. `bExactBytes`: byte counts in
// decimal digits rather than in units, never cut (the figures' columns as wide as they need).
std::string DrawFrame(const LiveFrame& frame, bool bExactBytes = false);

}  // namespace netinfo_host
