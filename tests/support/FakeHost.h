#pragma once
// A host written for tests: plugin container, connection plug-in (device list, connection
// events) and device-manager plug-in, implemented against the slot-ordered interfaces.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostcommon/Mutex.h"
#include "netinfo/DeviceType.h"
#include "netinfo/HostPluginBases.h"

namespace fake {

struct Device {
    std::u16string name;
    DeviceType type = DEVICE_TYPE_ADSL;
    std::u16string mac;
    bool bNullMac = false;
    bool bNullName = false;
};

struct Connection {
    std::u16string deviceName;
    std::u16string profile;
    int32_t state = 1;
    bool bNullName = false;
};

// The texts a cursor hands out stay valid while the cursor lives.
class DeviceList final : public DeviceListBase {
public:
    DeviceList(std::vector<Device> devices, int* releases);
    void Release() override;
    bool MoveFirst() override;
    bool MoveNext() override;
    const unsigned short* GetName() override;
    int32_t GetType() override;
    const unsigned short* GetMac() override;

private:
    std::vector<Device> m_devices;
    std::vector<std::vector<unsigned short>> m_names, m_macs;
    size_t m_at = 0;
    int* m_releases;
};

class ConnectionList : public ConnectionListBase {
public:
    explicit ConnectionList(std::vector<Connection> connections);
    bool MoveFirst() override;
    bool MoveNext() override;
    const unsigned short* GetProfile() override;
    const unsigned short* GetDeviceName() override;
    int32_t GetState() override;

private:
    std::vector<Connection> m_connections;
    std::vector<std::vector<unsigned short>> m_names, m_profiles;
    size_t m_at = 0;
};

class ConnectPlugin : public ConnectPluginBase {
public:
    IDeviceList* GetDeviceList() override;
    int32_t AddNetConnectSink(INetConnectEvent* sink) override;
    int32_t RemoveNetConnectSink(INetConnectEvent* sink) override;

    // Held while the host calls its sinks, so a sink removed is never called afterwards;
    // re-entrant because a sink calls back into the plug-in.
    hostcommon::RecursiveMutex mutex;
    std::vector<Device> devices GUARDED_BY(mutex);
    std::set<INetConnectEvent*> sinks GUARDED_BY(mutex);
    bool bNullList = false;
    int listReleases GUARDED_BY(mutex) = 0;

    // Copies taken under the lock, for the test's checks.
    std::set<INetConnectEvent*> Sinks() {
        hostcommon::RecursiveMutexLock lock(mutex);
        return sinks;
    }
    int ListReleases() {
        hostcommon::RecursiveMutexLock lock(mutex);
        return listReleases;
    }
};

class DeviceMgrPlugin : public DeviceMgrPluginBase {
public:
    int32_t RegisterDeviceCallback(IDeviceMgrEvent* sink) override;
    int32_t UnRegisterDeviceCallback(IDeviceMgrEvent* sink) override;

    hostcommon::RecursiveMutex mutex;  // held while the host calls its sinks
    std::set<IDeviceMgrEvent*> sinks GUARDED_BY(mutex);

    std::set<IDeviceMgrEvent*> Sinks() {
        hostcommon::RecursiveMutexLock lock(mutex);
        return sinks;
    }
};

class Container : public PluginContainerBase {
public:
    int32_t QueryInterface(const char* pluginId, int32_t interfaceId, void** out) override;

    ConnectPlugin connect;
    DeviceMgrPlugin deviceMgr;
    bool bOfferConnect = true;
    bool bOfferDeviceMgr = true;
};

// The host: its container and the notifications it sends.
class Host {
public:
    Container container;

    void SetDevices(std::vector<Device> devices);
    // A connection event to every connection sink, with these states.
    void SendConnections(std::vector<Connection> connections);
    // A device-manager notification to every device-manager sink; the results.
    std::vector<int32_t> SendDeviceEvent(uint32_t code, void* data);
};

}  // namespace fake
