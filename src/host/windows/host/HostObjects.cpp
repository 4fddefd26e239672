/*
 * Hands the module its device list, tells its sinks about connection changes and answers its
 * interface queries. Update stores the new devices, works out what to report and has Send pass one
 * ConnectionCursor to each sink. In the connection plug-in m_mutex guards the device list and
 * m_sinkMutex guards the sinks and the sending; Update takes m_sinkMutex first and m_mutex inside
 * it, and any new code that needs both must keep that order.
 */
#include "HostObjects.h"

#include <cstring>
#include <map>

#include "netinfo/Vocabulary.h"

namespace netinfo_host {
namespace {

// The contracts' texts are NUL-terminated 16-bit units.
std::vector<unsigned short> Units(const std::u16string& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

// A snapshot of the devices, made with new and destroyed by its own Release. The text pointers it
// gives out stay valid until then, whatever Update does meanwhile.
class DeviceCursor final : public DeviceListBase {
public:
    explicit DeviceCursor(const std::vector<AdapterDevice>& devices) {
        for (const AdapterDevice& d : devices) m_rows.push_back({Units(d.name), Units(d.mac), d.kind});
    }
    void Release() override { delete this; }
    bool MoveFirst() override {
        m_at = 0;
        return !m_rows.empty();
    }
    // Moving past the last row is allowed: the getters then return null or 0 until MoveFirst goes
    // back to the start.
    bool MoveNext() override { return ++m_at < m_rows.size(); }
    const unsigned short* GetName() override { return m_at < m_rows.size() ? m_rows[m_at].name.data() : nullptr; }
    int32_t GetType() override { return m_at < m_rows.size() ? m_rows[m_at].kind : 0; }
    const unsigned short* GetMac() override { return m_at < m_rows.size() ? m_rows[m_at].mac.data() : nullptr; }

private:
    struct Row {
        std::vector<unsigned short> name, mac;
        int32_t kind;
    };
    std::vector<Row> m_rows;
    size_t m_at = 0;
};

// Lives on Send's stack for the length of one event, so it has no Release and a sink must not keep
// the pointer. It starts on the first row even without MoveFirst.
class ConnectionCursor final : public ConnectionListBase {
public:
    struct Row {
        std::vector<unsigned short> name, profile;
        int32_t state;
    };
    explicit ConnectionCursor(const std::vector<Row>& rows) : m_rows(rows) {}
    bool MoveFirst() override {
        m_at = 0;
        return !m_rows.empty();
    }
    bool MoveNext() override { return ++m_at < m_rows.size(); }
    const unsigned short* GetProfile() override { return m_at < m_rows.size() ? m_rows[m_at].profile.data() : nullptr; }
    const unsigned short* GetDeviceName() override { return m_at < m_rows.size() ? m_rows[m_at].name.data() : nullptr; }
    int32_t GetState() override { return m_at < m_rows.size() ? m_rows[m_at].state : -1; }

private:
    // A reference, not a copy: the rows belong to Send and must outlive the cursor.
    const std::vector<Row>& m_rows;
    size_t m_at = 0;
};

}  // namespace

IDeviceList* HostConnectPlugin::GetDeviceList() {
    // An exception, such as a failed allocation, becomes a null list instead of passing into the
    // module's call.
    try {
        hostcommon::MutexLock lock(m_mutex);
        return new DeviceCursor(m_devices);
    } catch (...) {
        return nullptr;
    }
}

// Returns 1 for a new sink and 0 for one that is already in the set, which stays there once.
int32_t HostConnectPlugin::AddNetConnectSink(INetConnectEvent* sink) {
    hostcommon::RecursiveMutexLock lock(m_sinkMutex);
    return m_sinks.insert(sink).second ? 1 : 0;
}

int32_t HostConnectPlugin::RemoveNetConnectSink(INetConnectEvent* sink) {
    // Update holds this mutex while it sends, so a removal from another thread waits for the event
    // to end, and the sink is not called after the removal returns.
    hostcommon::RecursiveMutexLock lock(m_sinkMutex);
    return m_sinks.erase(sink) != 0 ? 1 : 0;
}

std::vector<AdapterDevice> HostConnectPlugin::Devices() {
    hostcommon::MutexLock lock(m_mutex);
    return m_devices;
}

bool HostConnectPlugin::Update(const std::vector<AdapterDevice>& devices) {
    // Held to the end, so that two updates cannot interleave and sinks get their events in the
    // order of the lists.
    hostcommon::RecursiveMutexLock sinkLock(m_sinkMutex);
    std::vector<AdapterDevice> previous;
    {
        hostcommon::MutexLock lock(m_mutex);
        // The new list is in place before any event goes out, since a sink reads it through
        // GetDeviceList. m_mutex is released before the sending, so that this read does not block.
        previous.swap(m_devices);
        m_devices = devices;
    }
    std::vector<Entry> entries;
    // The first update reports only the connected devices and returns true even when there are
    // none.
    if (!m_bAnnounced) {
        for (const AdapterDevice& d : devices) {
            if (d.bConnected) entries.push_back({d.name, d.profile, 1});
        }
        m_bAnnounced = true;
        Send(entries);
        return true;
    }
    std::map<std::u16string, const AdapterDevice*> before;
    // The pointers lead into previous, which must stay unchanged while the map is in use.
    for (const AdapterDevice& d : previous) before[d.name] = &d;
    // Catches a device that went without a replacement. If one goes and another comes, the sizes
    // match, but the new name is missing from before and sets the flag below.
    bool bChanged = previous.size() != devices.size();
    for (const AdapterDevice& d : devices) {
        auto it = before.find(d.name);
        // A kind or MAC set anew reaches the module only through an event: it reads the device
        // list again on each one.
        if (it == before.end() || !(*it->second == d)) bChanged = true;
        entries.push_back({d.name, d.profile, d.bConnected ? 1 : 0});
        if (it != before.end()) before.erase(it);
    }
    // What is left in the map is no longer in the list, so it is reported as disconnected with an
    // empty profile.
    for (const auto& gone : before) entries.push_back({gone.first, std::u16string(), 0});
    if (!bChanged) return false;
    Send(entries);
    return true;
}

void HostConnectPlugin::Send(const std::vector<Entry>& entries) {
    std::vector<ConnectionCursor::Row> rows;
    for (const Entry& e : entries) rows.push_back({Units(e.name), Units(e.profile), e.state});
    for (INetConnectEvent* sink : m_sinks) {
        // A new cursor for each sink, so that one sink's moves do not affect the next. The catch
        // keeps a throwing sink from stopping the others.
        ConnectionCursor list(rows);
        try {
            sink->OnNetConnectEvent(&list);
        } catch (...) {
        }
    }
}

int32_t HostDeviceMgrPlugin::RegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::MutexLock lock(m_mutex);
    return m_sinks.insert(sink).second ? 1 : 0;
}

int32_t HostDeviceMgrPlugin::UnRegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::MutexLock lock(m_mutex);
    return m_sinks.erase(sink) != 0 ? 1 : 0;
}

int32_t HostPluginContainer::QueryInterface(const char* pluginId, int32_t interfaceId, void** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (pluginId == nullptr) return 0;
    if (std::strcmp(pluginId, NETINFO_CONNECT_PLUGIN_ID) == 0 && interfaceId == HOST_IID_CONNECT_PLUGIN) {
        *out = static_cast<IConnectPlugin*>(m_pConnect);
    } else if (std::strcmp(pluginId, NETINFO_DEVICEMGR_PLUGIN_ID) == 0 && interfaceId == HOST_IID_DEVICEMGR_PLUGIN) {
        *out = static_cast<IDeviceMgrPlugin*>(m_pDeviceMgr);
    } else if (std::strcmp(pluginId, NETINFO_PLUGIN_ID) == 0 && (interfaceId == NETINFO_IID_SERVICE || interfaceId == NETINFO_IID_RECORD)) {
        // Loaded once, so the test and the call use the same pointer even if SetModule clears it
        // in between. Success is judged by *out alone.
        if (IBasePlugin* module = m_pModule.load()) module->QueryInterface(interfaceId, out);
    }
    return *out != nullptr ? 1 : 0;
}

}  // namespace netinfo_host
