/*
 * Turns raw byte counter readings into one traffic increment per device kind and beat. SetBase
 * stores starting readings under the keys made by Sources; Count finds its rows by the same keys,
 * sums their steps by kind and appends a record for each kind that read something. The state kept
 * between beats is m_counters, which pairs a row's base reading with the connection its traffic
 * was last credited to. Without a prior SetBase, the first Count only sets bases.
 */
#include "DeviceCounters.h"

#include <algorithm>
#include <string>

#include "TrafficIncrement.h"
#include "hostcommon/QelmApi.h"
#include "hosttrace/TraceSrv.h"

namespace {

// Testing against UINT32_MAX - b avoids the wrap of a plain sum: with b = 10, an a above
// UINT32_MAX - 10 gives UINT32_MAX.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

bool SameDevice(const SnapShot& a, const SnapShot& b) {
    return a.devType == b.devType && a.name == b.name && a.mac == b.mac && a.profile == b.profile;
}

// One device kind's share of a beat.
struct KindBeat {
    SnapShot increment;
    uint64_t ullRawDL = 0;  // the kind's readings added up, to tell a kind that read nothing
    uint64_t ullRawUL = 0;
    // Points into the states passed to Count, so it is good only during that call; null leaves the
    // kind with its first row's name.
    const SnapShot* pState = nullptr;  // the previous state its counters went on in
    // Indexes, not pointers, because adding a new row may reallocate m_counters.
    std::vector<size_t> counters;      // indexes of its counters read this beat
};

}  // namespace

std::vector<WString> CDeviceCounters::Sources(const std::vector<CounterReading>& readings) {
    // Two rows may carry the same description and address; their order tells them apart.
    std::vector<WString> sources;
    sources.reserve(readings.size());
    for (const CounterReading& reading : readings) {
        // Counts equal rows before this one, so three "eth" rows become "eth", "eth#1" and
        // "eth#2". The loop variable must stay a reference, since its address ends the range. Keys
        // match between beats only while equal rows keep their relative order.
        const auto repeats = std::count_if(readings.data(), &reading, [&](const CounterReading& r) { return r.source == reading.source; });
        WString source = reading.source;
        if (repeats != 0) {
            source += u'#';
            for (char digit : std::to_string(repeats)) source += static_cast<char16_t>(digit);
        }
        sources.push_back(source);
    }
    return sources;
}

// The returned pointer holds until m_counters next grows or shrinks.
CDeviceCounters::Counter* CDeviceCounters::Find(const WString& source) {
    for (Counter& counter : m_counters) {
        if (counter.source == source) return &counter;
    }
    return nullptr;
}

void CDeviceCounters::SetBase(const std::vector<CounterReading>& readings) {
    m_counters.clear();
    const std::vector<WString> sources = Sources(readings);
    for (size_t i = 0; i < readings.size(); ++i) {
        Counter counter;
        counter.source = sources[i];
        counter.reading = readings[i].sample;
        m_counters.push_back(counter);
    }
}

void CDeviceCounters::Count(const std::vector<CounterReading>& readings, const std::vector<SnapShot>& states,
                            std::vector<SnapShot>& out, CDeviceFigureTable* figures) {
    // Every counter starts the beat as missed; those read below go back to zero.
    for (Counter& counter : m_counters) ++counter.ulMissed;
    const std::vector<WString> sources = Sources(readings);
    std::vector<KindBeat> kinds;
    for (size_t i = 0; i < readings.size(); ++i) {
        const CounterReading& reading = readings[i];
        const SnapShot& sample = reading.sample;
        auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const KindBeat& k) { return k.increment.devType == sample.devType; });
        if (kind == kinds.end()) {
            KindBeat added;
            added.increment.devType = sample.devType;
            added.increment.name = sample.name;
            added.increment.profile = sample.profile;
            added.increment.mac = sample.mac;
            kinds.push_back(added);
            kind = kinds.end() - 1;
        }
        kind->ullRawDL += sample.ullDL;
        kind->ullRawUL += sample.ullUL;

        Counter* counter = Find(sources[i]);
        const bool bZeros = sample.ullDL == 0 && sample.ullUL == 0;
        if (counter != nullptr && bZeros && reading.width == CounterWidth::Bits32) {
            // Zeros from a 32-bit row count nothing and leave its base alone; the kind says
            // so when all of its counters read zero.
            counter->ulMissed = 0;
            continue;
        }
        // A first reading has no base to subtract, so it becomes the base and adds no bytes. The
        // counter still joins the kind, to be tied to its connection below.
        if (counter == nullptr) {
            Counter added;
            added.source = sources[i];
            added.reading = sample;
            m_counters.push_back(added);
            kind->counters.push_back(m_counters.size() - 1);
            continue;
        }
        counter->ulMissed = 0;
        // Finds the connection this counter was credited to last beat. If rows A and B were
        // counted as A and only B is read now, B still leads to A's state, so the record stays
        // named A. The first counter with a match decides for the kind.
        if (kind->pState == nullptr && SameDevice(counter->reading, sample) && counter->connType == sample.devType) {
            for (const SnapShot& state : states) {
                if (state.devType == counter->connType && state.name == counter->connName && state.mac == counter->connMac &&
                    state.profile == counter->connProfile) {
                    kind->pState = &state;
                }
            }
        }
        // Steps are taken per row, before summing, because each row has its own base and width.
        const SnapShot step = ComputeIncrement(sample, &counter->reading, reading.width);
        if (figures != nullptr) figures->AddStep(sample, step);
        SnapShot& increment = kind->increment;
        increment.ullDL += step.ullDL;
        increment.ullUL += step.ullUL;
        increment.ulDLSpeed = SaturatingAdd(increment.ulDLSpeed, step.ulDLSpeed);
        increment.ulULSpeed = SaturatingAdd(increment.ulULSpeed, step.ulULSpeed);
        kind->counters.push_back(static_cast<size_t>(counter - m_counters.data()));
    }
    for (KindBeat& kind : kinds) {
        if (kind.ullRawDL == 0 && kind.ullRawUL == 0) {
            TraceInfo(TRACE_LEVEL_FAILURE, "stNewSnapShot == 0");
            continue;
        }
        SnapShot& increment = kind.increment;
        if (kind.pState != nullptr) {
            increment.name = kind.pState->name;
            increment.mac = kind.pState->mac;
            increment.profile = kind.pState->profile;
        }
        SnapShot last;
        // Matches by name alone, and the last match wins. The peak compares this beat's speed with
        // that state's speed, not its peak: 300 now after 500 gives 500.
        for (const SnapShot& state : states) {
            if (state.name == increment.name) last = state;
        }
        increment.ulDLPeakSpeed = std::max(increment.ulDLSpeed, last.ulDLSpeed);
        increment.ulULPeakSpeed = std::max(increment.ulULSpeed, last.ulULSpeed);
        increment.clkSample = QELM_clock();
        for (size_t at : kind.counters) {
            Counter& counter = m_counters[at];
            counter.connType = increment.devType;
            counter.connName = increment.name;
            counter.connMac = increment.mac;
            counter.connProfile = increment.profile;
        }
        out.push_back(increment);
    }
    // Must come last, as erasing shifts the indexes held in kinds. A row that returns after being
    // dropped starts again from a new base.
    m_counters.erase(std::remove_if(m_counters.begin(), m_counters.end(), [](const Counter& c) { return c.ulMissed > kForgetAfterBeats; }),
                     m_counters.end());
}
