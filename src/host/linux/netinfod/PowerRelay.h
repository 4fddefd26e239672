#pragma once
#include <functional>
#include <vector>

#include "DeviceCatalog.h"
#include "HostConnectPlugin.h"

namespace netinfod {

// Passes a power event on to the module. Before sleep: the device-manager plug-in's 6616 with 0,
// on which the module takes every device for disconnected. After waking: 6616 with 1, then a
// connection event with every device's state as `readDevices` finds it now, so links that
// stayed up across the sleep (and never change) are counted again at once.
void RelayPowerEvent(bool bGoingToSleep, HostDeviceMgrPlugin& deviceMgr, HostConnectPlugin& connect,
                     const std::function<std::vector<Device>()>& readDevices);

}  // namespace netinfod
