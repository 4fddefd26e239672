/*
 * Keeps a set of sinks and passes each power change to them in turn, under the same mutex that
 * guards adding and removing.
 */
#include "HostDeviceMgrPlugin.h"

namespace netinfod {

int32_t HostDeviceMgrPlugin::RegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::MutexLock lock(m_mutex);
    return m_sinks.insert(sink).second ? 1 : 0;
}

int32_t HostDeviceMgrPlugin::UnRegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::MutexLock lock(m_mutex);
    return m_sinks.erase(sink) != 0 ? 1 : 0;
}

void HostDeviceMgrPlugin::NotifyPower(bool bGoingToSleep) {
    int32_t state = bGoingToSleep ? 0 : 1;
    hostcommon::MutexLock lock(m_mutex);
    for (IDeviceMgrEvent* sink : m_sinks) {
        try {
            // The pointer is to a local, valid only during the call.
            sink->OnDeviceMgrEvent(EVENT_DEVICE_POWER_MANAGEMENT, &state);
        } catch (...) {
        }
    }
}

}  // namespace netinfod
