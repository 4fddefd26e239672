// Samples from the system's interface table: the rows that belong to selected devices.
#include <cstring>

#include "DeviceMgr.h"
#include "hostcommon/QelmApi.h"
#include "hostdialup/OsDialup.h"
#include "hosttrace/TraceSrv.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\DeviceMgr";

uint32_t ReadCounter(const unsigned char* row, size_t offset) {
    return static_cast<uint32_t>(row[offset]) | static_cast<uint32_t>(row[offset + 1]) << 8 |
           static_cast<uint32_t>(row[offset + 2]) << 16 | static_cast<uint32_t>(row[offset + 3]) << 24;
}

// The row's description, never read past the row even when it lacks its terminator.
std::string Description(const unsigned char* row) {
    const char* text = reinterpret_cast<const char*>(row + OS_DIALUP_IFROW_DESCRIPTION);
    return std::string(text, strnlen(text, OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION));
}

SnapShot RowSample(const unsigned char* row) {
    SnapShot sample;
    sample.ullDL = ReadCounter(row, OS_DIALUP_IFROW_RECEIVED);
    sample.ullUL = ReadCounter(row, OS_DIALUP_IFROW_SENT);
    sample.clkSample = QELM_clock();
    return sample;
}

}  // namespace

WString CDeviceMgr::GetMac(const unsigned char* address) {
    char text[128];
    if (!QELM_memset(text, sizeof(text), 0, sizeof(text))) NETINFO_STEP_FAILED(kSource, "GetMac", STEP_MEMSET_FAIL);
    if (address == nullptr) return WString();
    if (SnprintfS(text, sizeof(text), sizeof(text), "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]) == -1) {
        NETINFO_STEP_FAILED(kSource, "GetMac", STEP_SNPRINTF_FAIL);
    }
    return MultiByteToWide(text, CP_ANSI);
}

bool CDeviceMgr::GetIpHelperSnapShot(std::vector<SnapShot>& out, bool bVendorFallback) {
    OS_DIALUP_IFTABLE* table = nullptr;
    uint32_t error = 0;
    if (OS_DIALUP_GetIfTable(&table, &error) != 0) return false;
    if (table == nullptr) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::GetIpHelperSnapShot() -- GetIFTable() exception!");
        return false;
    }
    // Released on every path, exceptions included.
    struct Release {
        OS_DIALUP_IFTABLE* table;
        ~Release() {
            uint32_t releaseError = 0;
            OS_DIALUP_ReleaseIfTable(table, &releaseError);
        }
    } release{table};

    bool bAppended = false;
    const int32_t count = table->rows != nullptr && table->count > 0 ? table->count : 0;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* row = table->rows + static_cast<size_t>(i) * OS_DIALUP_IFROW_SIZE;
        const WString mac = GetMac(row + OS_DIALUP_IFROW_MAC);
        int devType = DEVICE_TYPE_BLANK;
        WString name;
        if (!FindSelectedDeviceInText(Description(row).c_str(), &devType, &name) &&
            (mac.empty() || !FindSelectedDeviceByMac(&mac, &devType, &name))) {
            continue;
        }
        SnapShot sample = RowSample(row);
        sample.devType = devType;
        sample.name = name;
        sample.mac = mac;
        sample.profile = GetProfileByMac(mac);
        if (sample.profile.empty()) sample.profile = GetProfile(name);
        out.push_back(sample);
        bAppended = true;
    }

    if (bVendorFallback && !bAppended) {
        for (int32_t i = 0; i < count; ++i) {
            const unsigned char* row = table->rows + static_cast<size_t>(i) * OS_DIALUP_IFROW_SIZE;
            const std::string description = Description(row);
            if (description.find("ZOLVEX") == std::string::npos && description.find("QUALCOMM") == std::string::npos) continue;
            SnapShot sample = RowSample(row);
            sample.devType = DEVICE_TYPE_DIALUP;
            sample.name = MultiByteToWide(description, CP_ANSI);
            sample.profile = GetProfile(sample.name);
            out.push_back(sample);
            bAppended = true;
        }
    }
    return bAppended;
}
