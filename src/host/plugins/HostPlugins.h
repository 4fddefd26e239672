#pragma once
// The host's side of the plug-in framework, as both host programs offer it to the module
// (netinfod on Linux, netinfo-host on Windows): the connection plug-in over the program's own
// devices, the device-manager plug-in and the plugin container. Free of system calls.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostcommon/Mutex.h"
#include "netinfo/HostPluginBases.h"
#include "netinfo/IBasePlugin.h"

namespace hostplugins {

// Texts as the contracts take them: NUL-terminated 16-bit units. Narrow texts are UTF-8.
std::vector<unsigned short> Units(const std::string& utf8);
std::vector<unsigned short> Units(const std::u16string& text);

// One row of a connection event.
struct ConnectionRow {
    std::vector<unsigned short> name, profile;
    int32_t state;  // 1 connected, 0 disconnected
};

// A new cursor over the devices (name, MAC, kind each); it deletes itself on Release. Null when
// memory runs out.
struct DeviceRow {
    std::vector<unsigned short> name, mac;
    int32_t kind;
};
IDeviceList* NewDeviceList(std::vector<DeviceRow> rows);

// Hands each sink one connection event of `rows`; a sink that throws is passed over.
void SendConnectionEvent(const std::set<INetConnectEvent*>& sinks, const std::vector<ConnectionRow>& rows);

// The connection plug-in over the host's devices. `Device` has name, mac, profile (texts of one
// kind: UTF-8 std::string or std::u16string), kind and bConnected. Thread-safe. Sinks are
// called with m_sinkMutex held, so a sink removed is never called afterwards.
template <typename Device>
class ConnectPlugin : public ConnectPluginBase {
public:
    // A new cursor over the devices as they stand; it deletes itself on Release.
    IDeviceList* GetDeviceList() override {
        try {
            std::vector<DeviceRow> rows;
            hostcommon::MutexLock lock(m_mutex);
            for (const Device& d : m_devices) rows.push_back({Units(d.name), Units(d.mac), d.kind});
            return NewDeviceList(std::move(rows));
        } catch (...) {
            return nullptr;
        }
    }
    int32_t AddNetConnectSink(INetConnectEvent* sink) override {
        hostcommon::RecursiveMutexLock lock(m_sinkMutex);
        return m_sinks.insert(sink).second ? 1 : 0;
    }
    int32_t RemoveNetConnectSink(INetConnectEvent* sink) override {
        hostcommon::RecursiveMutexLock lock(m_sinkMutex);
        return m_sinks.erase(sink) != 0 ? 1 : 0;
    }

    // Takes the devices as they are now. The first call announces the connected devices; later
    // ones announce every device's state when something changed (a device came or went, its
    // connection, profile, kind or MAC changed), devices that went away as disconnected; with
    // bAlways, whether or not anything changed. Returns whether an event was sent.
    bool Update(const std::vector<Device>& devices, bool bAlways = false) {
        hostcommon::RecursiveMutexLock sinkLock(m_sinkMutex);
        std::vector<Device> previous;
        {
            hostcommon::MutexLock lock(m_mutex);
            previous.swap(m_devices);
            m_devices = devices;
        }
        std::vector<ConnectionRow> rows;
        if (!m_bAnnounced) {
            for (const Device& d : devices) {
                if (d.bConnected) rows.push_back({Units(d.name), Units(d.profile), 1});
            }
            m_bAnnounced = true;
            SendConnectionEvent(m_sinks, rows);
            return true;
        }
        std::map<decltype(Device::name), const Device*> before;
        for (const Device& d : previous) before[d.name] = &d;
        bool bChanged = bAlways || previous.size() != devices.size();
        for (const Device& d : devices) {
            auto it = before.find(d.name);
            // A kind or MAC set anew reaches the module only through an event: it reads the
            // device list again on each one.
            if (it == before.end() || it->second->bConnected != d.bConnected || it->second->profile != d.profile ||
                it->second->kind != d.kind || it->second->mac != d.mac) {
                bChanged = true;
            }
            rows.push_back({Units(d.name), Units(d.profile), d.bConnected ? 1 : 0});
            if (it != before.end()) before.erase(it);
        }
        for (const auto& gone : before) rows.push_back({Units(gone.first), Units(decltype(Device::name)()), 0});
        if (!bChanged) return false;
        SendConnectionEvent(m_sinks, rows);
        return true;
    }

    std::vector<Device> Devices() {
        hostcommon::MutexLock lock(m_mutex);
        return m_devices;
    }

private:
    hostcommon::Mutex m_mutex;
    std::vector<Device> m_devices GUARDED_BY(m_mutex);
    bool m_bAnnounced GUARDED_BY(m_sinkMutex) = false;
    hostcommon::RecursiveMutex m_sinkMutex;  // re-entrant: a sink calls GetDeviceList
    std::set<INetConnectEvent*> m_sinks GUARDED_BY(m_sinkMutex);
};

// The device-manager plug-in: it keeps the module's sinks and passes power events on. Vendor
// modem codes (6601, 20201, 20202) are never invented here. Thread-safe; sinks are called with
// m_mutex held, so a sink removed is never called afterwards.
class DeviceMgrPlugin : public DeviceMgrPluginBase {
public:
    int32_t RegisterDeviceCallback(IDeviceMgrEvent* sink) override;
    int32_t UnRegisterDeviceCallback(IDeviceMgrEvent* sink) override;
    // 6616 with 0 before sleep, 1 after waking.
    void NotifyPower(bool bGoingToSleep);

private:
    hostcommon::Mutex m_mutex;
    std::set<IDeviceMgrEvent*> m_sinks GUARDED_BY(m_mutex);
};

// The plugin container handed to the module: it answers the connection plug-in, the
// device-manager plug-in and the module's own interfaces (forwarded to the module). Unknown ids:
// null. Thread-safe.
class PluginContainer : public PluginContainerBase {
public:
    PluginContainer(IConnectPlugin* connect, IDeviceMgrPlugin* deviceMgr) : m_pConnect(connect), m_pDeviceMgr(deviceMgr) {}
    int32_t QueryInterface(const char* pluginId, int32_t interfaceId, void** out) override;
    // The module, once loaded (null before and after).
    void SetModule(IBasePlugin* plugin) { m_pModule = plugin; }

private:
    IConnectPlugin* m_pConnect;
    IDeviceMgrPlugin* m_pDeviceMgr;
    std::atomic<IBasePlugin*> m_pModule{nullptr};
};

}  // namespace hostplugins
