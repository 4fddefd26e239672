// Samples from the system's interface table: the rows that belong to selected devices.
#include <cstring>

#include "DeviceMgr.h"
#include "hostcommon/QelmApi.h"
#include "hostdialup/OsDialup.h"
#include "hostdialup/OsDialupTable2.h"
#include "hosttrace/TraceSrv.h"

namespace {

// Hosts whose dial-up library has no 64-bit rows lack these: the 32-bit table is read then. The
// libraries a process has loaded do not change, so they are looked for once.
const OsDialupTable2Functions& Table2() {
    static const OsDialupTable2Functions functions = FindOsDialupTable2();
    return functions;
}

uint64_t ReadLittleEndian(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

// The row's description, never read past the row even when it lacks its terminator.
std::string Description(const unsigned char* row) {
    const char* text = reinterpret_cast<const char*>(row + OS_DIALUP_IFROW_DESCRIPTION);
    return std::string(text, strnlen(text, OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION));
}

// The interface table of one beat, released on every path: 64-bit rows where the host's library
// offers them and hands them out, else the 32-bit table.
class InterfaceTable {
public:
    InterfaceTable() {
        uint32_t error = 0;
        const OsDialupTable2Functions& table2 = Table2();
        if (table2.get != nullptr && table2.get(&m_pTable, &error) == 0 && m_pTable != nullptr) {
            m_width = CounterWidth::Bits64;
            return;
        }
        m_pTable = nullptr;
        error = 0;
        m_bFailed = OS_DIALUP_GetIfTable(&m_pTable, &error) != 0;
        if (m_bFailed) m_pTable = nullptr;
    }
    ~InterfaceTable() {
        if (m_pTable == nullptr) return;
        uint32_t error = 0;
        if (m_width == CounterWidth::Bits64) {
            Table2().release(m_pTable, &error);
        } else {
            OS_DIALUP_ReleaseIfTable(m_pTable, &error);
        }
    }
    InterfaceTable(const InterfaceTable&) = delete;
    InterfaceTable& operator=(const InterfaceTable&) = delete;

    bool Failed() const { return m_bFailed; }
    bool Missing() const { return m_pTable == nullptr; }
    int32_t Count() const { return m_pTable->rows != nullptr && m_pTable->count > 0 ? m_pTable->count : 0; }
    const unsigned char* Row(int32_t i) const {
        const size_t rowSize = m_width == CounterWidth::Bits64 ? size_t{OS_DIALUP_IFROW2_SIZE} : size_t{OS_DIALUP_IFROW_SIZE};
        return m_pTable->rows + static_cast<size_t>(i) * rowSize;
    }
    // A reading of row i's counters; texts and kind are the caller's.
    CounterReading Reading(int32_t i, const WString& description, const WString& mac) const {
        const unsigned char* row = Row(i);
        CounterReading reading;
        reading.width = m_width;
        if (m_width == CounterWidth::Bits64) {
            reading.sample.ullDL = ReadLittleEndian(row + OS_DIALUP_IFROW2_RECEIVED, 8);
            reading.sample.ullUL = ReadLittleEndian(row + OS_DIALUP_IFROW2_SENT, 8);
        } else {
            reading.sample.ullDL = ReadLittleEndian(row + OS_DIALUP_IFROW_RECEIVED, 4);
            reading.sample.ullUL = ReadLittleEndian(row + OS_DIALUP_IFROW_SENT, 4);
        }
        reading.sample.clkSample = QELM_clock();
        reading.source = u"row:" + description + u"|" + mac;
        return reading;
    }

private:
    OS_DIALUP_IFTABLE* m_pTable = nullptr;
    CounterWidth m_width = CounterWidth::Bits32;
    bool m_bFailed = false;
};

}  // namespace

WString CDeviceMgr::GetMac(const unsigned char* address) {
    if (address == nullptr) return WString();
    // Upper-case hex digits, two a byte: the same units in every code page, so no conversion.
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    WString text(12, u'0');
    for (size_t i = 0; i < 6; ++i) {
        text[2 * i] = kDigits[address[i] >> 4];
        text[2 * i + 1] = kDigits[address[i] & 0x0F];
    }
    return text;
}

bool CDeviceMgr::GetIpHelperSnapShot(std::vector<SnapShot>& out, bool bVendorFallback) {
    std::vector<CounterReading> readings;
    const bool bAppended = ReadInterfaceTable(readings, bVendorFallback);
    for (const CounterReading& reading : readings) out.push_back(reading.sample);
    return bAppended;
}

bool CDeviceMgr::ReadInterfaceTable(std::vector<CounterReading>& out, bool bVendorFallback) {
    const InterfaceTable table;
    if (table.Failed()) return false;
    if (table.Missing()) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::GetIpHelperSnapShot() -- GetIFTable() exception!");
        return false;
    }

    bool bAppended = false;
    const int32_t count = table.Count();
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* row = table.Row(i);
        const WString mac = GetMac(row + OS_DIALUP_IFROW_MAC);
        const WString description = MultiByteToWide(Description(row), CP_ANSI);
        int devType = DEVICE_TYPE_BLANK;
        WString name;
        if (!FindSelectedDeviceInText(description, &devType, &name) && (mac.empty() || !FindSelectedDeviceByMac(&mac, &devType, &name))) {
            continue;
        }
        CounterReading reading = table.Reading(i, description, mac);
        reading.sample.devType = devType;
        reading.sample.name = name;
        reading.sample.mac = mac;
        reading.sample.profile = GetProfileByMac(mac);
        if (reading.sample.profile.empty()) reading.sample.profile = GetProfile(name);
        out.push_back(reading);
        bAppended = true;
    }

    if (bVendorFallback && !bAppended) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string description = Description(table.Row(i));
            if (description.find("ZOLVEX") == std::string::npos && description.find("QUALCOMM") == std::string::npos) continue;
            const WString wideDescription = MultiByteToWide(description, CP_ANSI);
            CounterReading reading = table.Reading(i, wideDescription, GetMac(table.Row(i) + OS_DIALUP_IFROW_MAC));
            reading.sample.devType = DEVICE_TYPE_DIALUP;
            reading.sample.name = wideDescription;
            reading.sample.profile = GetProfile(reading.sample.name);
            out.push_back(reading);
            bAppended = true;
        }
    }
    return bAppended;
}
