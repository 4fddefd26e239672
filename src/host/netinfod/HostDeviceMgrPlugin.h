#pragma once
#include <cstdint>
#include <mutex>
#include <set>

#include "netinfo/HostFramework.h"

namespace netinfod {

// The device-manager plug-in the host offers the module: it keeps the module's sinks and
// passes power events on. Vendor modem codes (6601, 20201, 20202) are never invented here.
// Thread-safe; sinks are called with m_mutex held, so a sink removed is never called afterwards.
class HostDeviceMgrPlugin : public IDeviceMgrPlugin {
public:
    void Release() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    int32_t RegisterDeviceCallback(IDeviceMgrEvent* sink) override;
    int32_t UnRegisterDeviceCallback(IDeviceMgrEvent* sink) override;

    // 6616 with 0 before sleep, 1 after waking.
    void NotifyPower(bool bGoingToSleep);

private:
    std::mutex m_mutex;
    std::set<IDeviceMgrEvent*> m_sinks;  // GUARDED_BY(m_mutex)
};

}  // namespace netinfod
