#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Archive.h"
#include "PlanTypes.h"
#include "hostcommon/Mutex.h"

namespace netinfod {

// Evaluates the data plans of the settings file against the archive: what each plan's filters
// count in its current period, which of its thresholds that reaches, and for each threshold
// reached for the first time in the period (the archive remembers, across restarts) one call of
// the warning sink. Runs after the archive's writes, on the recorder's thread; the settings file
// is read again only when its size, time or identity changed.
class PlanEvaluator {
public:
    // (status, threshold): a threshold reached for the first time in the status's period.
    using Warn = std::function<void(const PlanStatus&, int)>;
    using Clock = std::function<int64_t()>;  // seconds since 1970 UTC

    PlanEvaluator(Archive* archive, std::string settingsPath, Warn warn, Clock clock);

    // Reads the settings when they changed, then evaluates every plan. Thread-safe.
    void Evaluate();
    // The report of the last evaluation. Thread-safe.
    PlanReport Report();
    // Why desktop notifications are off (empty: they work), for the report.
    void SetNotificationsOff(const std::string& why);

private:
    struct FileIdentity {
        bool bExists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const FileIdentity& other) const;
    };
    void ReadSettings() REQUIRES(m_mutex);
    PlanStatus StatusOf(const Plan& plan, int64_t now) REQUIRES(m_mutex);

    Archive* m_pArchive;
    std::string m_settingsPath;
    Warn m_warn;
    Clock m_clock;

    hostcommon::Mutex m_mutex;
    bool m_bRead GUARDED_BY(m_mutex) = false;
    FileIdentity m_file GUARDED_BY(m_mutex);
    std::vector<Plan> m_plans GUARDED_BY(m_mutex);
    std::vector<PlanProblem> m_problems GUARDED_BY(m_mutex);
    int m_startWeekday GUARDED_BY(m_mutex) = 0;
    int m_startMonthDay GUARDED_BY(m_mutex) = 0;
    PlanReport m_report GUARDED_BY(m_mutex);
    using Given = std::tuple<std::string, int64_t, int>;  // plan, period, threshold
    std::set<Given> m_given GUARDED_BY(m_mutex);          // the warnings of this run
};

// What a plan counts of archive totals.
uint64_t CountedBytes(PlanCount count, uint64_t received, uint64_t sent);

// The figures of a plan's status at `now` from what its window counted: thresholds reached,
// projection and daily budget. Pure; local time for the days left.
PlanStatus PlanStatusAt(const Plan& plan, const PlanWindow& window, uint64_t used, int64_t now);

}  // namespace netinfod
