#pragma once
#include <set>
#include <string>
#include <vector>

#include "DeviceCatalog.h"
#include "hostcommon/Mutex.h"
#include "netinfo/HostPluginBases.h"

namespace netinfod {

// The connection plug-in the host offers the module: its device list, and connection events
// with the devices' current states. Thread-safe. Sinks are called with m_sinkMutex held, so a
// sink removed is never called afterwards.
class HostConnectPlugin : public ConnectPluginBase {
public:
    // A new cursor over the devices as they stand; it deletes itself on Release.
    IDeviceList* GetDeviceList() override;
    int32_t AddNetConnectSink(INetConnectEvent* sink) override;
    int32_t RemoveNetConnectSink(INetConnectEvent* sink) override;

    // Takes the devices as they are now. The first call announces the connected devices; later
    // ones announce every device's state when something changed (a device came or went, its
    // connection, profile, kind or MAC changed), devices that went away as disconnected; with
    // bAlways, whether or not anything changed. Returns whether an event was sent.
    bool Update(const std::vector<Device>& devices, bool bAlways = false);

    std::vector<Device> Devices();

private:
    struct Entry {
        std::string name;
        std::string profile;
        int32_t state;
    };
    void Send(const std::vector<Entry>& entries) REQUIRES(m_sinkMutex);

    hostcommon::Mutex m_mutex;
    std::vector<Device> m_devices GUARDED_BY(m_mutex);
    bool m_bAnnounced GUARDED_BY(m_sinkMutex) = false;
    hostcommon::RecursiveMutex m_sinkMutex;  // re-entrant: a sink calls GetDeviceList
    std::set<INetConnectEvent*> m_sinks GUARDED_BY(m_sinkMutex);
};

}  // namespace netinfod
