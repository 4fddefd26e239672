/*
 * Passes sleep and waking to the device manager first; devices are read and reported only on
 * waking.
 */
#include "PowerRelay.h"

namespace netinfod {

void RelayPowerEvent(bool bGoingToSleep, HostDeviceMgrPlugin& deviceMgr, HostConnectPlugin& connect,
                     const std::function<std::vector<Device>()>& readDevices) {
    deviceMgr.NotifyPower(bGoingToSleep);
    if (!bGoingToSleep) connect.Update(readDevices(), true);
}

}  // namespace netinfod
