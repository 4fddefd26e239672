#pragma once
#include <cstdint>
#include <set>

#include "hostcommon/Mutex.h"
#include "netinfo/HostPluginBases.h"

namespace netinfod {

// The device-manager plug-in the host offers the module: it keeps the module's sinks and
// passes power events on. Vendor modem codes (6601, 20201, 20202) are never invented here.
// Thread-safe; sinks are called with m_mutex held, so a sink removed is never called afterwards.
class HostDeviceMgrPlugin : public DeviceMgrPluginBase {
public:
    int32_t RegisterDeviceCallback(IDeviceMgrEvent* sink) override;
    int32_t UnRegisterDeviceCallback(IDeviceMgrEvent* sink) override;

    // 6616 with 0 before sleep, 1 after waking.
    void NotifyPower(bool bGoingToSleep);

private:
    hostcommon::Mutex m_mutex;
    std::set<IDeviceMgrEvent*> m_sinks GUARDED_BY(m_mutex);
};

}  // namespace netinfod
