#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Data plans: a limit on what one period's traffic may reach, over the rows of the hourly
// archive a plan's filters pick, with warnings before it is reached. Plans only count and warn;
// nothing is ever blocked.
// Here rather than with the daemon: the settings' reader (PlanSettings.h) and `netinfo config`,
// which must not link the daemon, read plans too. The namespace is the daemon's, which uses them.

namespace netinfod {

enum class PlanPeriod { kDay, kWeek, kMonth, kTotal };  // week and month start as [uselimit] says
enum class PlanCount { kTotal, kReceived, kSent };

// One "[plan NAME]" section of the settings file, as it was read.
struct Plan {
    std::string name;          // the NAME of "[plan NAME]", as written
    // Filters; empty (or kind -1) matches every row. Several narrow together.
    std::string profile;
    int32_t kind = -1;         // DeviceType
    std::string device;        // interface name
    PlanPeriod period = PlanPeriod::kMonth;
    uint64_t limit = 0;        // bytes, > 0
    PlanCount count = PlanCount::kTotal;
    std::vector<int> warn;     // percents below 100, ascending, no repeats; 100 is always a threshold
    size_t line = 0;           // 1-based line of the section's header, for messages
};

// A plan the settings file states but that cannot be used: reported once, the others work.
struct PlanProblem {
    std::string name;
    size_t line = 0;     // 1-based line of the faulty key (or of the section's header)
    std::string reason;  // one sentence without its period, e.g. "limit \"5 GB/s\" is not a size (use B, KB, MB, GB, KiB, MiB, GiB)"
};

// Where a plan's current period runs: [begin, end) in UTC seconds from local time; for kTotal
// begin is 0 and end 0 (no end).
struct PlanWindow {
    int64_t begin = 0;
    int64_t end = 0;
};

// A plan as evaluated at one moment.
struct PlanStatus {
    Plan plan;
    PlanWindow window;
    uint64_t used = 0;        // bytes counted by the plan's `count` in its window
    int64_t now = 0;
    // The thresholds crossed (percents, 100 included when reached), ascending.
    std::vector<int> reached;
    // The projection at the window's end from the rate so far (used * (end - begin) / (now -
    // begin)); equal to `used` for kTotal.
    uint64_t projected = 0;
    // What is left per remaining local day of the window ((limit - used) / days left, days
    // counted up, 0 when over); 0 for kTotal.
    uint64_t dailyBudget = 0;
};

// Every plan of the settings as last evaluated, for the control socket's "plans" answer.
struct PlanReport {
    std::vector<PlanStatus> plans;      // in the settings file's order
    std::vector<PlanProblem> problems;  // the plans left out
    // How warnings reach the user besides the trace and the control socket's events: empty
    // when desktop notifications work, else why not ("no session bus: ...").
    std::string notificationsOff;
    int64_t evaluated = 0;              // when; 0 before the first evaluation
};

}  // namespace netinfod
