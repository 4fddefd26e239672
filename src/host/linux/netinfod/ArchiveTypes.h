#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The hourly archive's records and views, apart from the store itself so that the control
// protocol and the command line can speak of them without SQLite.

namespace netinfod {

// One hour's traffic of one device on one network.
struct ArchiveRow {
    int64_t hour = 0;      // UTC seconds since 1970 of the hour's start: a multiple of 3600
    std::string device;    // the interface name, e.g. "wlp2s0"
    int32_t kind = 0;      // DeviceType
    std::string profile;   // SSID, APN or interface name; empty when not known
    uint64_t received = 0; // bytes
    uint64_t sent = 0;
    uint64_t seconds = 0;  // seconds the device was connected within the hour
};

// Which rows a view sums. Empty texts and an empty kind list match every row.
struct ArchiveFilter {
    int64_t begin = std::numeric_limits<int64_t>::min();  // UTC seconds: hours starting at or after
    int64_t end = std::numeric_limits<int64_t>::max();    // hours starting before
    std::string device;
    std::vector<int32_t> kinds;
    std::string profile;
};

enum class ArchiveUnit { kHour, kDay, kMonth, kYear };

// One slot of a view: a local hour, day, month or year, from the C library's local time (TZ).
// A day across a DST change is 23 or 25 hours long.
struct ArchiveSlot {
    int64_t start = 0;  // UTC seconds of the slot's local start
    int64_t end = 0;    // the next slot's start
    uint64_t received = 0;
    uint64_t sent = 0;
    uint64_t seconds = 0;
};

// The totals of one network (profile) of one kind.
struct ProfileTotals {
    std::string profile;
    int32_t kind = 0;
    uint64_t received = 0;
    uint64_t sent = 0;
    uint64_t seconds = 0;
};

// The totals of one device on one network (profile) of one kind.
struct DeviceTotals {
    std::string device;
    int32_t kind = 0;
    std::string profile;
    uint64_t received = 0;
    uint64_t sent = 0;
    uint64_t seconds = 0;
};

// What the archive is doing, for the status answer.
struct ArchiveState {
    std::string path;         // empty when the daemon keeps no archive
    bool bOk = true;          // false while writes fail (the daemon goes on counting)
    std::string error;        // why not; empty when ok
    int64_t firstHour = 0;    // the oldest row's hour; 0 when empty
    int64_t lastWrite = 0;    // when the last write ended; 0 before the first
    int64_t rows = 0;
};

}  // namespace netinfod
