#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DeviceMgr.h"
#include "MyFunction.h"
#include "netinfo/DeviceFigures.h"
#include "netinfo/SnapShot.h"

// Each device's own figures, kept beat by beat from the same counter steps that make up the
// kinds' increments, so a kind's devices' bytes of a beat add up to the kind's increment.
// A beat: BeginBeat takes the devices, their texts and states from the device manager, then come
// the counters' steps (AddStep) and a dial-up report that stands for its kind (ReplaceKind), and
// EndBeat adds the beat to the totals. A device keeps its entry, and its totals, while it is not
// connected or has left the list; at kMaxDevices entries one that has left the list gives its
// place to a new device. Steady state allocates nothing. Not thread-safe: the engine calls it
// under its state lock.
class CDeviceFigureTable {
public:
    static const size_t kMaxDevices = 64;

    void BeginBeat(CDeviceMgr& devices);
    // One counter's step of this beat, joined to its device by the sample's name.
    void AddStep(const SnapShot& sample, const SnapShot& step);
    // A dial-up report is the kind's whole increment of this beat: its device's bytes and speeds
    // are the report's, the kind's other devices moved nothing.
    void ReplaceKind(DeviceType devType, const WString& name, const SnapShot& report);
    void EndBeat();

    int32_t Count() const { return static_cast<int32_t>(m_entries.size()); }
    // The first min(Count(), capacity) entries into out; how many.
    int32_t Copy(DeviceFigures* out, int32_t capacity) const;

private:
    struct Entry {
        WString key;  // the device's full name (the record's may be cut)
        DeviceFigures figures;
        uint64_t ullBeatDL = 0;
        uint64_t ullBeatUL = 0;
        uint32_t ulBeatDLSpeed = 0;
        uint32_t ulBeatULSpeed = 0;
        bool bListed = false;
    };
    // The device's entry, made when it is new; null when the table is full of listed devices.
    Entry* Place(const WString& name);
    static void TakeDevice(void* table, const DeviceInfo& device);

    std::vector<Entry> m_entries;
};
