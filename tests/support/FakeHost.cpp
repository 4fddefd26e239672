/*
 * Plays the host's side of the plug-in interfaces from plain data that a test fills in.
 * Container::QueryInterface hands out the two plug-ins, sinks register with them, and Host then
 * calls those sinks with events. Registration and sending take the same recursive mutex of the
 * plug-in concerned. Device and connection lists are cursors over their own copies of the data, so
 * changing the devices later does not affect a list already given out.
 */
#include "FakeHost.h"

#include <cstring>

namespace fake {
namespace {
// Copies into unsigned short because the interfaces return that type, which is distinct from
// char16_t, and appends the terminating zero.
std::vector<unsigned short> Units(const std::u16string& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}
}  // namespace

DeviceList::DeviceList(std::vector<Device> devices, int* releases) : m_devices(std::move(devices)), m_releases(releases) {
    // Reads m_devices, since the parameter has been moved from. Names and MACs stay parallel to it
    // by index.
    for (const Device& d : m_devices) {
        m_names.push_back(Units(d.name));
        m_macs.push_back(Units(d.mac));
    }
}
void DeviceList::Release() {
    // Counts through the pointer into the plug-in, which must outlive the list. The list deletes
    // itself, so it has to come from new and must not be used afterwards.
    ++*m_releases;
    delete this;
}
bool DeviceList::MoveFirst() {
    m_at = 0;
    return !m_devices.empty();
}
// Steps first, then tests: with two devices, m_at goes 0 to 1 (true), then 2 (false). Past the end
// the getters return null or 0.
bool DeviceList::MoveNext() { return ++m_at < m_devices.size(); }
const unsigned short* DeviceList::GetName() {
    if (m_at >= m_devices.size() || m_devices[m_at].bNullName) return nullptr;
    return m_names[m_at].data();
}
int32_t DeviceList::GetType() { return m_at < m_devices.size() ? m_devices[m_at].type : 0; }
const unsigned short* DeviceList::GetMac() {
    if (m_at >= m_devices.size() || m_devices[m_at].bNullMac) return nullptr;
    return m_macs[m_at].data();
}

ConnectionList::ConnectionList(std::vector<Connection> connections) : m_connections(std::move(connections)) {
    for (const Connection& c : m_connections) {
        m_names.push_back(Units(c.deviceName));
        m_profiles.push_back(Units(c.profile));
    }
}
bool ConnectionList::MoveFirst() {
    m_at = 0;
    return !m_connections.empty();
}
bool ConnectionList::MoveNext() { return ++m_at < m_connections.size(); }
const unsigned short* ConnectionList::GetProfile() { return m_at < m_connections.size() ? m_profiles[m_at].data() : nullptr; }
const unsigned short* ConnectionList::GetDeviceName() {
    if (m_at >= m_connections.size() || m_connections[m_at].bNullName) return nullptr;
    return m_names[m_at].data();
}
// Past the end the state is -1, whereas DeviceList::GetType gives 0.
int32_t ConnectionList::GetState() { return m_at < m_connections.size() ? m_connections[m_at].state : -1; }

IDeviceList* ConnectPlugin::GetDeviceList() {
    hostcommon::RecursiveMutexLock lock(mutex);
    if (bNullList) return nullptr;
    return new DeviceList(devices, &listReleases);
}
int32_t ConnectPlugin::AddNetConnectSink(INetConnectEvent* sink) {
    hostcommon::RecursiveMutexLock lock(mutex);
    // A set, so a sink added twice is still called once per event and one removal is enough.
    sinks.insert(sink);
    return 1;
}
int32_t ConnectPlugin::RemoveNetConnectSink(INetConnectEvent* sink) {
    hostcommon::RecursiveMutexLock lock(mutex);
    sinks.erase(sink);
    return 1;
}

int32_t DeviceMgrPlugin::RegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::RecursiveMutexLock lock(mutex);
    sinks.insert(sink);
    return 1;
}
int32_t DeviceMgrPlugin::UnRegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::RecursiveMutexLock lock(mutex);
    sinks.erase(sink);
    return 1;
}

int32_t Container::QueryInterface(const char* pluginId, int32_t interfaceId, void** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    // The cast to the interface type comes before the conversion to void*, so a caller casting
    // back to that interface gets a correct pointer. A plug-in not offered, or an ID that does not
    // match, leaves null and returns 0.
    if (bOfferConnect && std::strcmp(pluginId, NETINFO_CONNECT_PLUGIN_ID) == 0 && interfaceId == HOST_IID_CONNECT_PLUGIN) {
        *out = static_cast<IConnectPlugin*>(&connect);
    } else if (bOfferDeviceMgr && std::strcmp(pluginId, NETINFO_DEVICEMGR_PLUGIN_ID) == 0 && interfaceId == HOST_IID_DEVICEMGR_PLUGIN) {
        *out = static_cast<IDeviceMgrPlugin*>(&deviceMgr);
    }
    return *out != nullptr ? 1 : 0;
}

void Host::SetDevices(std::vector<Device> devices) {
    hostcommon::RecursiveMutexLock lock(container.connect.mutex);
    container.connect.devices = std::move(devices);
}

void Host::SendConnections(std::vector<Connection> connections) {
    hostcommon::RecursiveMutexLock lock(container.connect.mutex);
    for (INetConnectEvent* sink : container.connect.sinks) {
        // Each sink gets a fresh list, so one sink's cursor position cannot affect the next. It
        // lives on the stack, so its texts end with the call.
        ConnectionList list(connections);
        sink->OnNetConnectEvent(&list);
    }
}

std::vector<int32_t> Host::SendDeviceEvent(uint32_t code, void* data) {
    hostcommon::RecursiveMutexLock lock(container.deviceMgr.mutex);
    std::vector<int32_t> results;
    // Results follow the set's order, which is by sink pointer and not by registration.
    for (IDeviceMgrEvent* sink : container.deviceMgr.sinks) results.push_back(sink->OnDeviceMgrEvent(code, data));
    return results;
}

}  // namespace fake
