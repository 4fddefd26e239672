#pragma once
#include <cstdint>
#include <vector>

#include "CounterReading.h"
#include "DeviceFigureTable.h"
#include "netinfo/SnapShot.h"

// The devices' counters as the engine last read them, and the increments of one beat: for each
// device kind, the sum of what each of its counters (interface rows, dial-up connections) moved
// since that same counter's previous reading. So a kind's figures never jump when one of its
// devices joins, leaves or reads zero.
//
// A counter first seen counts from that reading on, zeros of a fresh interface included; zeros
// from a 32-bit row it has read before count nothing. One that is missing from a beat (a failed
// table read, a device that left for a while) keeps its last reading, so whatever it moved
// meanwhile is counted once when it is back; one missing for kForgetAfterBeats beats is dropped.
// Not thread-safe: the engine calls it under its state lock.
class CDeviceCounters {
public:
    static const uint32_t kForgetAfterBeats = 3600;

    // Takes these readings as the counters' bases; nothing is counted.
    void SetBase(const std::vector<CounterReading>& readings);
    // Appends one increment per device kind read this beat, in the order the kinds first appear,
    // except for a kind whose counters all read 0 (traced "stNewSnapShot == 0"). `states`, the
    // connection states of the previous beat, carry each connection's identity: a kind one of
    // whose counters went on in a state, on the same device and profile, keeps that state's
    // name, MAC and profile, so its connection stays one while any of its devices stays. Peaks
    // are against the speeds of the state with the increment's name. Each counter's step also
    // goes to its device in `figures` (when given), so the devices add up to their kinds.
    void Count(const std::vector<CounterReading>& readings, const std::vector<SnapShot>& states, std::vector<SnapShot>& out,
               CDeviceFigureTable* figures = nullptr);

private:
    struct Counter {
        WString source;
        SnapShot reading;  // what the next reading is measured from: texts, counters, clkSample
        // The connection state it was last counted in (devType -1: none yet).
        DeviceType connType = DEVICE_TYPE_BLANK;
        WString connName, connMac, connProfile;
        uint32_t ulMissed = 0;  // beats since it was last read
    };
    // The counter of this beat's reading, with repeated sources told apart by their order.
    Counter* Find(const WString& source);
    static std::vector<WString> Sources(const std::vector<CounterReading>& readings);

    std::vector<Counter> m_counters;
};
