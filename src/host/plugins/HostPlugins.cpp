/*
 * Feeds the module through cursors and callbacks: rows of zero-ended 16-bit text are wrapped in a
 * cursor, and the cursor is returned to the caller or shown to each sink in turn. Both cursors
 * stand on row 0 from the start and answer null, 0 or -1 once past the last row. Plug-in calls
 * report success as 1 and refusal as 0.
 */
#include "HostPlugins.h"

#include <cstring>
#include <new>

#include "hostcommon/GlobalFunction.h"
#include "netinfo/Vocabulary.h"

namespace hostplugins {
namespace {

class DeviceCursor final : public DeviceListBase {
public:
    explicit DeviceCursor(std::vector<DeviceRow> rows) : m_rows(std::move(rows)) {}
    // Only a cursor made with new may be released, and neither it nor its text pointers may be
    // used afterwards.
    void Release() override { delete this; }
    bool MoveFirst() override {
        m_at = 0;
        return !m_rows.empty();
    }
    // Steps before it tests: with two rows the first call gives true (row 1), the second false
    // (row 2, past the end). A walk therefore reads row 0 before the first MoveNext.
    bool MoveNext() override { return ++m_at < m_rows.size(); }
    const unsigned short* GetName() override { return m_at < m_rows.size() ? m_rows[m_at].name.data() : nullptr; }
    int32_t GetType() override { return m_at < m_rows.size() ? m_rows[m_at].kind : 0; }
    const unsigned short* GetMac() override { return m_at < m_rows.size() ? m_rows[m_at].mac.data() : nullptr; }

private:
    std::vector<DeviceRow> m_rows;
    size_t m_at = 0;
};

// Lives for one event, on the sender's stack.
class ConnectionCursor final : public ConnectionListBase {
public:
    explicit ConnectionCursor(const std::vector<ConnectionRow>& rows) : m_rows(rows) {}
    bool MoveFirst() override {
        m_at = 0;
        return !m_rows.empty();
    }
    bool MoveNext() override { return ++m_at < m_rows.size(); }
    const unsigned short* GetProfile() override { return m_at < m_rows.size() ? m_rows[m_at].profile.data() : nullptr; }
    const unsigned short* GetDeviceName() override { return m_at < m_rows.size() ? m_rows[m_at].name.data() : nullptr; }
    // 0 already means disconnected, so "no row" needs a value of its own.
    int32_t GetState() override { return m_at < m_rows.size() ? m_rows[m_at].state : -1; }

private:
    // Borrowed, not copied: the rows must outlive the cursor.
    const std::vector<ConnectionRow>& m_rows;
    size_t m_at = 0;
};

}  // namespace

std::vector<unsigned short> Units(const std::string& utf8) {
    const int length = CGlobalFunction::MultiByteToWideChar(utf8.c_str(), nullptr, 0, HOST_CP_UTF8);
    // The extra unit keeps a closing 0 in place whatever the conversion writes: a length of 4
    // gives 5 units, and 0 or less gives a lone 0, so data() is never null.
    std::vector<unsigned short> out(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
    if (length > 0) CGlobalFunction::MultiByteToWideChar(utf8.c_str(), out.data(), length, HOST_CP_UTF8);
    return out;
}

std::vector<unsigned short> Units(const std::u16string& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

IDeviceList* NewDeviceList(std::vector<DeviceRow> rows) { return new (std::nothrow) DeviceCursor(std::move(rows)); }

void SendConnectionEvent(const std::set<INetConnectEvent*>& sinks, const std::vector<ConnectionRow>& rows) {
    for (INetConnectEvent* sink : sinks) {
        // A new cursor for each sink, so one that stopped halfway does not leave the next in
        // mid-list.
        ConnectionCursor list(rows);
        try {
            sink->OnNetConnectEvent(&list);
        } catch (...) {
        }
    }
}

int32_t DeviceMgrPlugin::RegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::MutexLock lock(m_mutex);
    // A sink registered twice is kept once and gets each event once; the second call returns 0.
    return m_sinks.insert(sink).second ? 1 : 0;
}

int32_t DeviceMgrPlugin::UnRegisterDeviceCallback(IDeviceMgrEvent* sink) {
    hostcommon::MutexLock lock(m_mutex);
    return m_sinks.erase(sink) != 0 ? 1 : 0;
}

void DeviceMgrPlugin::NotifyPower(bool bGoingToSleep) {
    // Sinks receive a pointer to this local, so it holds good only during the call.
    int32_t state = bGoingToSleep ? 0 : 1;
    hostcommon::MutexLock lock(m_mutex);
    for (IDeviceMgrEvent* sink : m_sinks) {
        try {
            sink->OnDeviceMgrEvent(EVENT_DEVICE_POWER_MANAGEMENT, &state);
        } catch (...) {
        }
    }
}

int32_t PluginContainer::QueryInterface(const char* pluginId, int32_t interfaceId, void** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (pluginId == nullptr) return 0;
    if (std::strcmp(pluginId, NETINFO_CONNECT_PLUGIN_ID) == 0 && interfaceId == HOST_IID_CONNECT_PLUGIN) {
        *out = m_pConnect;
    } else if (std::strcmp(pluginId, NETINFO_DEVICEMGR_PLUGIN_ID) == 0 && interfaceId == HOST_IID_DEVICEMGR_PLUGIN) {
        *out = m_pDeviceMgr;
    } else if (std::strcmp(pluginId, NETINFO_PLUGIN_ID) == 0 && (interfaceId == NETINFO_IID_SERVICE || interfaceId == NETINFO_IID_RECORD)) {
        // The pointer is loaded once, so the null test and the call see the same module even if
        // SetModule runs in between.
        if (IBasePlugin* module = m_pModule.load()) module->QueryInterface(interfaceId, out);
    }
    // Success is judged by the pointer delivered; the module's own return code is not consulted.
    return *out != nullptr ? 1 : 0;
}

}  // namespace hostplugins
