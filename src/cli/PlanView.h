#pragma once
#include <cstdint>
#include <string>
#include <vector>

// How `netinfo plan` and the live view print the data plans: blocks and lines within 80
// columns. Pure functions of their arguments and of TZ.
namespace netinfo_cli {

// One plan as the daemon's "plans" answer gives it (docs/control-protocol.md).
struct PlanItem {
    std::string name;
    std::string profile;  // filters: empty (kind -1) for any
    int32_t kind = -1;
    std::string device;
    std::string period = "month";  // day, week, month or total
    std::string count = "total";   // total, received or sent
    uint64_t limit = 0;
    std::vector<int> warn;  // below 100, ascending; 100 is a threshold besides
    int64_t begin = 0;      // the period; both 0 for total
    int64_t end = 0;
    uint64_t used = 0;
    uint64_t percent = 0;  // rounded down
    uint64_t remaining = 0;
    uint64_t projected = 0;
    uint64_t dailyBudget = 0;
    std::vector<int> reached;
};

// How far a plan has gone, as `plan --check` tells it.
enum class PlanLevel { kUnder, kWarned, kOver };
// kOver at 100 % and past it, kWarned from the first warning's percent on.
PlanLevel LevelOf(const PlanItem& plan);

// The local days from the day of `now` up to `end` (the end's own day left out when it begins
// at midnight), today included; 0 when `end` is not after `now`.
int DaysLeft(int64_t now, int64_t end);

// A plan's block: a line naming it, its filters, period and what it counts, then used (with
// a bar), left, projected and warnings. `now` is when the figures were taken.
std::vector<std::string> PlanBlock(const PlanItem& plan, int64_t now);
// "phone-hotspot 42 % of 5.00 GiB": what `plan --check` prints of each plan.
std::string PlanCheckLine(const PlanItem& plan);
// "plan "x" (line 12) is left out: <reason>.", one sentence.
std::string PlanProblemText(const std::string& name, uint64_t line, const std::string& reason);
// A plan event as the live view shows it, local time first:
// "14:03 plan phone-hotspot reached 80 % (4.00 GiB of 5.00 GiB)", within 80 columns.
std::string PlanEventText(const std::string& plan, int threshold, uint64_t used, uint64_t limit, int64_t time);

}  // namespace netinfo_cli
