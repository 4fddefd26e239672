/*
 * Keeps a running byte total and a current speed for each device, fed one beat at a time. An entry
 * holds two sets of numbers: the beat's own, cleared by BeginBeat and filled by AddStep or
 * ReplaceKind, and the published figures, which EndBeat updates and Copy hands out. The device
 * list, the steps and the report all reach their entry through Place, so they meet on the same
 * name. EndBeat must run once per beat, as a second call would add the same bytes again.
 */
#include "DeviceFigureTable.h"

#include <algorithm>
#include <cstring>

namespace {

// Stops at the top instead of wrapping to a small speed: for a = 4294967000 and b = 500, a exceeds
// UINT32_MAX - b = 4294966795, so the result is 4294967295.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

template <size_t N>
void CopyText(char16_t (&to)[N], const WString& from) {
    // Cleared first, so that a shorter text leaves nothing of the longer one behind it.
    std::memset(to, 0, sizeof(to));
    SafeWideCopy(to, N, from);
}

}  // namespace

CDeviceFigureTable::Entry* CDeviceFigureTable::Place(const WString& name) {
    for (Entry& entry : m_entries) {
        if (entry.key == name) return &entry;
    }
    Entry* entry = nullptr;
    if (m_entries.size() < kMaxDevices) {
        m_entries.emplace_back();
        entry = &m_entries.back();
    } else {
        auto gone = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.bListed; });
        if (gone == m_entries.end()) return nullptr;
        *gone = Entry();
        entry = &*gone;
    }
    // Lookups compare this full name, because two long names could be equal once cut to fit the
    // record.
    entry->key = name;
    std::memset(&entry->figures, 0, sizeof(entry->figures));
    entry->figures.devType = DEVICE_TYPE_BLANK;
    CopyText(entry->figures.name, name);
    return entry;
}

void CDeviceFigureTable::BeginBeat(CDeviceMgr& devices) {
    for (Entry& entry : m_entries) {
        entry.ullBeatDL = 0;
        entry.ullBeatUL = 0;
        entry.ulBeatDLSpeed = 0;
        entry.ulBeatULSpeed = 0;
        entry.bListed = false;
        // Only TakeDevice sets this again, so a device that has left the list ends the beat as not
        // connected.
        entry.figures.bConnected = 0;
    }
    // Listed first, so that the entries follow the list's order, not the counters'.
    devices.VisitDevices(&CDeviceFigureTable::TakeDevice, this);
}

void CDeviceFigureTable::AddStep(const SnapShot& sample, const SnapShot& step) {
    Entry* entry = Place(sample.name);
    if (entry == nullptr) return;
    entry->figures.devType = sample.devType;
    entry->ullBeatDL += step.ullDL;
    entry->ullBeatUL += step.ullUL;
    entry->ulBeatDLSpeed = SaturatingAdd(entry->ulBeatDLSpeed, step.ulDLSpeed);
    entry->ulBeatULSpeed = SaturatingAdd(entry->ulBeatULSpeed, step.ulULSpeed);
}

// Must follow the beat's AddStep calls: it wipes what they gathered for the kind, and a later step
// would be added on top of the report.
void CDeviceFigureTable::ReplaceKind(DeviceType devType, const WString& name, const SnapShot& report) {
    for (Entry& entry : m_entries) {
        if (entry.figures.devType != devType) continue;
        entry.ullBeatDL = 0;
        entry.ullBeatUL = 0;
        entry.ulBeatDLSpeed = 0;
        entry.ulBeatULSpeed = 0;
    }
    Entry* entry = Place(name);
    if (entry == nullptr) return;
    entry->figures.devType = devType;
    entry->ullBeatDL = report.ullDL;
    entry->ullBeatUL = report.ullUL;
    entry->ulBeatDLSpeed = report.ulDLSpeed;
    entry->ulBeatULSpeed = report.ulULSpeed;
}

void CDeviceFigureTable::TakeDevice(void* table, const DeviceInfo& device) {
    Entry* entry = static_cast<CDeviceFigureTable*>(table)->Place(device.name);
    if (entry == nullptr) return;
    entry->bListed = true;
    entry->figures.devType = device.devType;
    entry->figures.bConnected = device.bConnected ? 1 : 0;
    CopyText(entry->figures.mac, device.mac);
    CopyText(entry->figures.profile, device.profile);
}

void CDeviceFigureTable::EndBeat() {
    for (Entry& entry : m_entries) {
        DeviceFigures& figures = entry.figures;
        figures.ullReceived += entry.ullBeatDL;
        figures.ullSent += entry.ullBeatUL;
        const bool bConnected = figures.bConnected != 0;
        // Bytes count whatever the connection state, but a device that is not connected shows
        // speed 0 even if a step arrived for it.
        figures.ulDLSpeed = bConnected ? entry.ulBeatDLSpeed : 0;
        figures.ulULSpeed = bConnected ? entry.ulBeatULSpeed : 0;
    }
}

int32_t CDeviceFigureTable::Copy(DeviceFigures* out, int32_t capacity) const {
    if (out == nullptr || capacity <= 0) return 0;
    const size_t n = std::min(m_entries.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < n; ++i) out[i] = m_entries[i].figures;
    return static_cast<int32_t>(n);
}
