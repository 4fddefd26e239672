/*
 * Keeps the latest device list and turns the differences between two successive lists into
 * connection events for the registered sinks. Update swaps in the new list, compares it with the
 * old one by device name and hands the rows to Send, which shows them to each sink through a
 * cursor. Cursors hold copies, so later updates do not alter them. m_sinkMutex is taken before
 * m_mutex and held through the callbacks, while m_mutex covers only the copying, which lets a sink
 * ask for the list from inside an event.
 */
#include "HostConnectPlugin.h"

#include <map>

#include "hostcommon/GlobalFunction.h"

namespace netinfod {
namespace {

// Device names and profiles are UTF-8 (interface names, sysfs, SSIDs); the module takes UTF-16.
std::vector<unsigned short> Wide(const std::string& text) {
    // The first call, with no buffer, asks for the length. The extra element stays 0 and ends the
    // string, so text that gives no length becomes an empty string and not a null pointer.
    const int length = CGlobalFunction::MultiByteToWideChar(text.c_str(), nullptr, 0, HOST_CP_UTF8);
    std::vector<unsigned short> out(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
    if (length > 0) CGlobalFunction::MultiByteToWideChar(text.c_str(), out.data(), length, HOST_CP_UTF8);
    return out;
}

// Release deletes the object, so it must be made with new, and the strings it returned die with
// it. Past the last row the getters return null or 0.
class DeviceCursor final : public DeviceListBase {
public:
    explicit DeviceCursor(const std::vector<Device>& devices) {
        for (const Device& d : devices) {
            m_names.push_back(Wide(d.name));
            m_macs.push_back(Wide(d.mac));
            m_kinds.push_back(d.kind);
        }
    }
    void Release() override { delete this; }
    bool MoveFirst() override {
        m_at = 0;
        return !m_names.empty();
    }
    bool MoveNext() override { return ++m_at < m_names.size(); }
    const unsigned short* GetName() override { return m_at < m_names.size() ? m_names[m_at].data() : nullptr; }
    int32_t GetType() override { return m_at < m_kinds.size() ? m_kinds[m_at] : 0; }
    const unsigned short* GetMac() override { return m_at < m_macs.size() ? m_macs[m_at].data() : nullptr; }

private:
    std::vector<std::vector<unsigned short>> m_names, m_macs;
    std::vector<int32_t> m_kinds;
    size_t m_at = 0;
};

// Send makes this on the stack for one callback, so a sink must copy what it wants to keep.
class ConnectionCursor final : public ConnectionListBase {
public:
    struct Row {
        std::vector<unsigned short> name, profile;
        int32_t state;
    };
    explicit ConnectionCursor(std::vector<Row> rows) : m_rows(std::move(rows)) {}
    bool MoveFirst() override {
        m_at = 0;
        return !m_rows.empty();
    }
    bool MoveNext() override { return ++m_at < m_rows.size(); }
    const unsigned short* GetProfile() override { return m_at < m_rows.size() ? m_rows[m_at].profile.data() : nullptr; }
    const unsigned short* GetDeviceName() override { return m_at < m_rows.size() ? m_rows[m_at].name.data() : nullptr; }
    int32_t GetState() override { return m_at < m_rows.size() ? m_rows[m_at].state : -1; }

private:
    std::vector<Row> m_rows;
    size_t m_at = 0;
};

}  // namespace

IDeviceList* HostConnectPlugin::GetDeviceList() {
    try {
        hostcommon::MutexLock lock(m_mutex);
        return new DeviceCursor(m_devices);
    } catch (...) {
        return nullptr;
    }
}

int32_t HostConnectPlugin::AddNetConnectSink(INetConnectEvent* sink) {
    hostcommon::RecursiveMutexLock lock(m_sinkMutex);
    return m_sinks.insert(sink).second ? 1 : 0;
}

int32_t HostConnectPlugin::RemoveNetConnectSink(INetConnectEvent* sink) {
    hostcommon::RecursiveMutexLock lock(m_sinkMutex);
    return m_sinks.erase(sink) != 0 ? 1 : 0;
}

std::vector<Device> HostConnectPlugin::Devices() {
    hostcommon::MutexLock lock(m_mutex);
    return m_devices;
}

bool HostConnectPlugin::Update(const std::vector<Device>& devices, bool bAlways) {
    // Held to the end, so that two concurrent updates send their events in the order in which they
    // stored their lists.
    hostcommon::RecursiveMutexLock sinkLock(m_sinkMutex);
    std::vector<Device> previous;
    {
        hostcommon::MutexLock lock(m_mutex);
        previous.swap(m_devices);
        m_devices = devices;
    }
    std::vector<Entry> entries;
    if (!m_bAnnounced) {
        for (const Device& d : devices) {
            if (d.bConnected) entries.push_back({d.name, d.profile, 1});
        }
        m_bAnnounced = true;
        Send(entries);
        return true;
    }
    std::map<std::string, const Device*> before;
    for (const Device& d : previous) before[d.name] = &d;
    // A device that only vanished shows in the count: {eth0, wlan0} followed by {eth0} is 2
    // against 1, and wlan0 is then sent with state 0 and no profile.
    bool bChanged = bAlways || previous.size() != devices.size();
    for (const Device& d : devices) {
        auto it = before.find(d.name);
        // A kind or MAC set anew reaches the module only through an event: it reads the device
        // list again on each one.
        if (it == before.end() || it->second->bConnected != d.bConnected || it->second->profile != d.profile ||
            it->second->kind != d.kind || it->second->mac != d.mac) {
            bChanged = true;
        }
        entries.push_back({d.name, d.profile, d.bConnected ? 1 : 0});
        // Matched names are erased, so that what is left in the map afterwards is the devices that
        // went away.
        if (it != before.end()) before.erase(it);
    }
    for (const auto& gone : before) entries.push_back({gone.first, std::string(), 0});
    if (!bChanged) return false;
    Send(entries);
    return true;
}

void HostConnectPlugin::Send(const std::vector<Entry>& entries) {
    std::vector<ConnectionCursor::Row> rows;
    for (const Entry& e : entries) rows.push_back({Wide(e.name), Wide(e.profile), e.state});
    for (INetConnectEvent* sink : m_sinks) {
        // A new cursor for each sink, so that one sink's moves do not shift another's position. An
        // exception from one sink does not keep the rest from being called.
        ConnectionCursor list(rows);
        try {
            sink->OnNetConnectEvent(&list);
        } catch (...) {
        }
    }
}

}  // namespace netinfod
