// Samples from the dial-up connections, and the merge of all samples into one per device kind.
#include <cstring>

#include "DeviceMgr.h"
#include "hostcommon/GlobalFunction.h"
#include "hostcommon/QelmApi.h"
#include "hostdialup/OsDialup.h"
#include "hosttrace/TraceSrv.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\DeviceMgr";
// The OS type on which adapters are also recognised by their vendor's words.
const int kVendorFallbackOsType = 5;

// Assembles eight bytes, lowest first, whatever the alignment of the buffer: bytes 01 02 followed
// by six zeros give 2 << 8 | 1 = 513.
uint64_t ReadU64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

// The library's list holds the connection count in element 0 and the handles from element 1 on.
// When no list comes back, `out` keeps its former content; otherwise it is replaced.
void CDeviceMgr::RasEnumConnections(std::vector<MYCONN>& out, int32_t** list) {
    try {
        uint32_t error = 0;
        OS_DIALUP_EnumConnections(list, &error);
        if (*list == nullptr) return;
        out.clear();
        MYCONN connection;
        // A negative count is taken as 0, so the loop never reads handles for it.
        const int32_t count = (*list)[0] > 0 ? (*list)[0] : 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t handle = static_cast<uint32_t>((*list)[1 + i]);
            // The state is read into a buffer one unit larger than the library fills, so its
            // name is always terminated.
            unsigned char state[OS_DIALUP_CONNSTATE_SIZE + 2] = {0};
            error = 0;
            // A connection whose state cannot be read is left out, and the others are still
            // listed.
            if (OS_DIALUP_GetConnectionState(handle, state, &error) != 0) continue;
            connection.handle = handle;
            WString name;
            // Each name unit is two bytes, low byte first: 41 00 gives 0x0041, the letter A. The
            // bound keeps the second byte inside the buffer.
            for (size_t at = OS_DIALUP_CONNSTATE_NAME; at + 1 < sizeof(state); at += 2) {
                const unsigned short unit = static_cast<unsigned short>(state[at] | state[at + 1] << 8);
                if (unit == 0) break;
                name += static_cast<char16_t>(unit);
            }
            SafeWideCopy(connection.name, sizeof(connection.name) / sizeof(connection.name[0]), name);
            out.push_back(connection);
        }
    } catch (...) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::RasEnumConnections() exception!");
    }
}

bool CDeviceMgr::GetRASSnapShot(std::vector<SnapShot>& out) {
    std::vector<CounterReading> readings;
    const bool bAppended = ReadDialupConnections(readings);
    for (const CounterReading& reading : readings) out.push_back(reading.sample);
    return bAppended;
}

bool CDeviceMgr::ReadDialupConnections(std::vector<CounterReading>& out) {
    bool bAppended = false;
    int32_t* list = nullptr;
    try {
        std::vector<MYCONN> connections;
        RasEnumConnections(connections, &list);
        for (const MYCONN& connection : connections) {
            const WString connectionName = WideFromHost(connection.name);
            int devType = DEVICE_TYPE_BLANK;
            WString name;
            // Connections are tied to devices by name: one whose name contains no selected
            // device's name gives no reading.
            if (!FindSelectedDeviceInText(connectionName, &devType, &name)) continue;
            unsigned char statistics[OS_DIALUP_STATISTICS_SIZE];
            if (!QELM_memset(statistics, sizeof(statistics), 0, sizeof(statistics))) {
                NETINFO_STEP_FAILED(kSource, "GetRASSnapShot", STEP_MEMSET_FAIL);
            }
            uint32_t error = 0;
            // A failed read gives no reading at all, rather than one with zero counters.
            if (OS_DIALUP_GetNetworkStatistics(connection.handle, statistics, &error) != 0) continue;
            CounterReading reading;
            reading.width = CounterWidth::Bits64;  // connection statistics are 64-bit
            // Built from the connection's name, not the device's, so differently named connections
            // of one device remain separate counters.
            reading.source = u"ras:" + connectionName;
            SnapShot& sample = reading.sample;
            sample.devType = devType;
            sample.name = name;
            sample.profile = GetProfile(name);
            // The first eight bytes are the bytes sent, the next eight the bytes received.
            sample.ullUL = ReadU64(statistics);
            sample.ullDL = ReadU64(statistics + 8);
            sample.clkSample = QELM_clock();
            out.push_back(reading);
            bAppended = true;
        }
    } catch (...) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::GetRasSnapShot() exception!");
    }
    uint32_t error = 0;
    // Outside the try block, so the list is also released when an exception ended the loop.
    OS_DIALUP_ReleaseConnections(list, &error);
    return bAppended;
}

// The first sample of a kind supplies the name, profile and clock; later ones add only their
// bytes. Two samples of one kind with ullDL 100 and 250 become a single entry with 350.
void CDeviceMgr::MergeSample(std::vector<SnapShot>& out, const SnapShot& sample) {
    bool bMerged = false;
    for (SnapShot& kind : out) {
        if (kind.devType != sample.devType) continue;
        kind.ullUL += sample.ullUL;
        kind.ullDL += sample.ullDL;
        bMerged = true;
    }
    if (!bMerged) out.push_back(sample);
}

bool CDeviceMgr::GetCounterReadings(std::vector<CounterReading>& out) {
    bool bTable = ReadInterfaceTable(out, false);
    const bool bDialup = ReadDialupConnections(out);
    // The vendor words are tried only when both normal reads gave nothing, so their rows never
    // come on top of normal readings.
    if (!bTable && !bDialup && CGlobalFunction::GetOSType() == kVendorFallbackOsType) bTable = ReadInterfaceTable(out, true);
    return bTable || bDialup;
}

bool CDeviceMgr::GetSnapShot(std::vector<SnapShot>& out) {
    std::vector<CounterReading> readings;
    const bool bAny = GetCounterReadings(readings);
    // Kinds already in `out` are added to, so the caller should pass an empty vector to get this
    // reading alone.
    for (const CounterReading& reading : readings) MergeSample(out, reading.sample);
    return bAny;
}
