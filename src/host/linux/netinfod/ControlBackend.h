#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveTypes.h"
#include "PlanTypes.h"

// What the daemon's control socket serves, apart from the socket itself. The daemon's
// implementation calls the module's service and record objects by slot, like any client
// plug-in; tests supply their own. Calls come from the control server's threads, two at a time
// at most (a history page or a change can be under way on one while the other answers the rest);
// an implementation must be thread-safe against them and the module's own threads.

namespace netinfod {

enum class PeriodKind { kToday, kSince, kWeek, kMonth, kYear };

struct PeriodTotals {
    int32_t kind = 0;            // DeviceType
    uint64_t downloaded = 0;     // bytes
    uint64_t uploaded = 0;
    uint64_t connectedTime = 0;  // seconds
    int32_t start = 0;           // when the period began (seconds since 1970 UTC); 0 when unknown
};

struct CurrentSample {
    int32_t kind = 0;
    uint64_t downloaded = 0;     // bytes since the connection began
    uint64_t uploaded = 0;
    uint32_t downloadSpeed = 0;  // bytes per second, over the last beat
    uint32_t uploadSpeed = 0;
    uint32_t downloadPeak = 0;
    uint32_t uploadPeak = 0;
    uint32_t duration = 0;       // seconds connected
    int32_t start = 0;           // when the connection began; 0 when none
};

struct HostDevice {
    std::string name;       // the module's device name, e.g. "wlp2s0 (iwlwifi)"
    std::string interface;  // the interface name, e.g. "wlp2s0"
    int32_t kind = 0;
    bool connected = false;
    std::string profile;    // SSID or interface name; empty when not connected
    std::string mac;        // 12 upper-case hex digits; empty when none
    // The device's own figures from the module: bytes since it started (across connections),
    // bytes per second over the last beat (0 when not connected).
    uint64_t downloaded = 0;
    uint64_t uploaded = 0;
    uint32_t downloadSpeed = 0;
    uint32_t uploadSpeed = 0;
};

struct HistoryItem {
    int32_t position = 0;    // 0-based, as deletions count it
    std::string device;      // the device the connection went over; empty when not known
    std::string profile;
    int64_t start = 0;
    int64_t end = 0;
    uint64_t seconds = 0;
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    int32_t kind = 0;
    bool bRunning = false;   // the kind's connection that still runs: its end is the last beat
};

// Items [offset, offset + items.size()) of the history, and how many there are in all.
struct HistoryPage {
    int32_t total = 0;
    std::vector<HistoryItem> items;
};

struct DaemonStatus {
    std::string version;
    int64_t pid = 0;
    std::string dataDirectory;
    int64_t startedAt = 0;  // seconds since 1970 UTC
    // The last save into the data directory: when it ended (0 while nothing was saved in this
    // run), whether it worked, and why not.
    int64_t saveTime = 0;
    bool bSaveOk = true;
    std::string saveError;  // empty when it worked
    // The HTTP endpoint: "HOST:PORT" where it serves or failed to; empty when it is off.
    std::string httpAddress;
    std::string httpError;  // why it does not serve; empty while it does
};

struct DeleteResult {
    int deleted = 0;
    std::vector<int32_t> running;  // positions kept: the item of a connection that still runs
};

class IControlBackend {
public:
    virtual ~IControlBackend() = default;

    virtual DaemonStatus GetStatus() = 0;
    virtual PeriodTotals GetPeriod(PeriodKind period, int32_t kind) = 0;
    // Usage of every kind but WiFi since `since` (seconds since 1970 UTC).
    virtual PeriodTotals GetTotalSince(int64_t since) = 0;
    // Clears the kind's counters in all five periods and saves.
    virtual void Reset(int32_t kind) = 0;
    virtual CurrentSample GetCurrent(int32_t kind) = 0;
    virtual std::vector<HostDevice> GetDevices() = 0;
    // At most `limit` items from the 0-based `offset` on (both >= 0); none past the end.
    virtual HistoryPage GetHistory(int32_t offset, int32_t limit) = 0;
    // Deletes the items at these positions (as the history lists them now), except those of a
    // running connection.
    virtual DeleteResult DeletePositions(const std::vector<int32_t>& positions) = 0;

    // The hourly archive's views (ArchiveTypes.h, Archive.h). A backend without an archive
    // keeps these: no slots, no networks, nothing to prune.
    virtual std::vector<ArchiveSlot> GetArchiveSlots(ArchiveUnit unit, const ArchiveFilter& filter, bool bContiguous) {
        (void)unit, (void)filter, (void)bContiguous;
        return {};
    }
    virtual std::vector<ProfileTotals> GetNetworks(const ArchiveFilter& filter) {
        (void)filter;
        return {};
    }
    // Every byte counted per (device, kind, profile) since the archive began, up to now: its
    // sums and what it is yet to be given (ArchiveRecorder::Totals).
    virtual std::vector<DeviceTotals> GetDeviceCounters() { return {}; }
    // Rows deleted, or -1 with *why.
    virtual int64_t PruneArchive(int64_t before, std::string* why) {
        (void)before;
        *why = "this daemon keeps no archive";
        return -1;
    }
    virtual ArchiveState GetArchiveState() { return {}; }
    // The data plans as last evaluated (PlanTypes.h); none without plans.
    virtual PlanReport GetPlans() { return {}; }
};

}  // namespace netinfod
