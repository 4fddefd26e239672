#pragma once
// The plug-in framework netinfo-host offers the module: a container that answers the
// connection plug-in (the adapters as devices, and connection events) and the device-manager
// plug-in. The module calls them from its own threads.
#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "AdapterList.h"
#include "hostcommon/Mutex.h"
#include "netinfo/HostPluginBases.h"
#include "netinfo/IBasePlugin.h"

namespace netinfo_host {

// Sinks are called with m_sinkMutex held, so a sink removed is never called afterwards.
class HostConnectPlugin : public ConnectPluginBase {
public:
    // A new cursor over the devices as they stand; it deletes itself on Release.
    IDeviceList* GetDeviceList() override;
    int32_t AddNetConnectSink(INetConnectEvent* sink) override;
    int32_t RemoveNetConnectSink(INetConnectEvent* sink) override;

    // Takes the devices as they are now. The first call announces the connected devices; later
    // ones announce every device's state when something changed (a device came or went, its
    // connection, profile, kind or MAC changed), those that went away as disconnected. Returns
    // whether an event was sent.
    bool Update(const std::vector<AdapterDevice>& devices);

    std::vector<AdapterDevice> Devices();

private:
    struct Entry {
        std::u16string name;
        std::u16string profile;
        int32_t state;
    };
    void Send(const std::vector<Entry>& entries) REQUIRES(m_sinkMutex);

    hostcommon::Mutex m_mutex;
    std::vector<AdapterDevice> m_devices GUARDED_BY(m_mutex);
    bool m_bAnnounced GUARDED_BY(m_sinkMutex) = false;
    hostcommon::RecursiveMutex m_sinkMutex;  // re-entrant: a sink calls GetDeviceList
    std::set<INetConnectEvent*> m_sinks GUARDED_BY(m_sinkMutex);
};

// Keeps the module's sinks. This host has no modem of its own and no power events to pass on.
class HostDeviceMgrPlugin : public DeviceMgrPluginBase {
public:
    int32_t RegisterDeviceCallback(IDeviceMgrEvent* sink) override;
    int32_t UnRegisterDeviceCallback(IDeviceMgrEvent* sink) override;

private:
    hostcommon::Mutex m_mutex;
    std::set<IDeviceMgrEvent*> m_sinks GUARDED_BY(m_mutex);
};

// Answers the two plug-ins and the module's own interfaces (forwarded to the module); null for
// anything else.
class HostPluginContainer : public PluginContainerBase {
public:
    HostPluginContainer(HostConnectPlugin* connect, HostDeviceMgrPlugin* deviceMgr) : m_pConnect(connect), m_pDeviceMgr(deviceMgr) {}

    int32_t QueryInterface(const char* pluginId, int32_t interfaceId, void** out) override;

    // The module, once loaded (null before and after).
    void SetModule(IBasePlugin* plugin) { m_pModule = plugin; }

private:
    HostConnectPlugin* m_pConnect;
    HostDeviceMgrPlugin* m_pDeviceMgr;
    std::atomic<IBasePlugin*> m_pModule{nullptr};
};

}  // namespace netinfo_host
