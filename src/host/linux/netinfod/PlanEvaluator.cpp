/*
 * Works out how much of each data plan is used and gives a warning when a threshold is reached.
 * Evaluate does a pass: it rereads the settings if the file changed, sums the archive over each
 * plan's window, derives the status with PlanStatusAt, and stores the result for Report. The
 * plans, the report and the record of given warnings are used under one mutex, while the warnings
 * themselves go out after it is released. CountedBytes and PlanStatusAt are plain calculations on
 * their arguments.
 */
#include "PlanEvaluator.h"

#include <sys/stat.h>

#include <limits>
#include <utility>

#include "hostcommon/PlanSettings.h"
#include "hostcommon/SettingsText.h"
#include "hosttrace/TraceSrv.h"
#include "netinfo/SettingRules.h"

namespace netinfod {
namespace {

void Trace(int level, const std::string& message) { TraceSrv_Trace(level, "netinfod", message.c_str()); }

// a * b / c without overflow, at most 2^64 - 1.
uint64_t Scaled(uint64_t a, uint64_t b, uint64_t c) {
    if (c == 0) return a;
    // Multiplied before dividing, in 128 bits, so no precision is lost early: 5 * 3 / 2 gives 7,
    // where 5 / 2 * 3 would give 6.
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b / c;
    return product > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(product);
}

}  // namespace

uint64_t CountedBytes(PlanCount count, uint64_t received, uint64_t sent) {
    switch (count) {
        case PlanCount::kReceived:
            return received;
        case PlanCount::kSent:
            return sent;
        case PlanCount::kTotal:
            break;
    }
    // An unsigned sum that wraps comes out smaller than either operand; it is then held at the
    // maximum instead of appearing as little use.
    return received + sent < received ? std::numeric_limits<uint64_t>::max() : received + sent;
}

PlanStatus PlanStatusAt(const Plan& plan, const PlanWindow& window, uint64_t used, int64_t now) {
    PlanStatus status;
    status.plan = plan;
    status.window = window;
    status.used = used;
    status.now = now;
    std::vector<int> thresholds = plan.warn;
    // The limit itself is a threshold too, whatever the plan lists. Meeting a threshold exactly
    // counts: with limit 100, used 80 and warn 50, 80, 90, reached is 50 and 80.
    thresholds.push_back(100);
    for (int threshold : thresholds) {
        // used / limit >= threshold / 100, in whole numbers
        if (static_cast<unsigned __int128>(used) * 100 >= static_cast<unsigned __int128>(plan.limit) * static_cast<unsigned>(threshold)) {
            status.reached.push_back(threshold);
        }
    }
    status.projected = used;
    // A plan without a period, or with an empty window, has no pace to extend: projected stays at
    // what is used, and no daily budget is set.
    if (plan.period == PlanPeriod::kTotal || window.end <= window.begin) return status;
    // The first minute counts as a minute, so a period just begun does not project a burst.
    const int64_t elapsed = std::max<int64_t>(60, now - window.begin);
    // Extends the pace so far over the whole window: 3 GB in the first 10 of 30 days projects 9
    // GB. The outer max keeps the projection from falling below what is already used, as it would
    // once now is past the end.
    status.projected = std::max(used, Scaled(used, static_cast<uint64_t>(window.end - window.begin), static_cast<uint64_t>(elapsed)));
    if (used < plan.limit && now < window.end) {
        // Days left, the running one included: local calendar days up to the window's end.
        const int64_t days = (window.end - now + 86399) / 86400;
        // Days are rounded up: 90000 seconds left make 2, so 6 GB remaining allow 3 GB a day.
        status.dailyBudget = (plan.limit - used) / static_cast<uint64_t>(std::max<int64_t>(1, days));
    }
    return status;
}

// The inode tells a file replaced by renaming another over it from the old one, even where size
// and time agree.
bool PlanEvaluator::FileIdentity::operator==(const FileIdentity& other) const {
    return bExists == other.bExists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

PlanEvaluator::PlanEvaluator(Archive* archive, std::string settingsPath, Warn warn, Clock clock)
    : m_pArchive(archive), m_settingsPath(std::move(settingsPath)), m_warn(std::move(warn)), m_clock(std::move(clock)) {}

// Called with m_mutex held, from Evaluate. Costs one stat while the file stays the same.
void PlanEvaluator::ReadSettings() {
    FileIdentity now;
    struct stat info{};
    if (::stat(m_settingsPath.c_str(), &info) == 0) {
        now.bExists = true;
        now.device = info.st_dev;
        now.inode = info.st_ino;
        now.size = info.st_size;
        now.modified = info.st_mtim;
    }
    // m_bRead makes the first call parse even if the identities compare equal, so the start days
    // and plans get set when there is no file.
    if (m_bRead && now == m_file) return;
    m_bRead = true;
    // This identity was taken before the bytes are read, so an edit landing in between can still
    // show as a difference at the next call.
    m_file = now;
    std::string bytes, why;
    if (!hostcommon::ReadSettingsBytes(m_settingsPath, &bytes, &why)) bytes.clear();  // the store traces why
    const hostcommon::SettingsText text = hostcommon::ParseSettings(bytes, m_settingsPath);
    const std::map<std::string, std::string> values = hostcommon::EffectiveValues(text);
    const auto value = [&](const char* section, const char* key) {
        const auto it = values.find(hostcommon::FoldedSettingName(section, key));
        return it != values.end() ? it->second : std::string();
    };
    m_startWeekday = netinfo::StartSettingNumber(value("uselimit", "startweekdate"), netinfo::kDefaultStartWeekday);
    m_startMonthDay = netinfo::StartSettingNumber(value("uselimit", "startmonthdate"), netinfo::kDefaultStartMonthDay);
    std::vector<PlanProblem> problems;
    m_plans = hostcommon::ParsePlans(text, &problems);
    // Each problem once, for each state of the file that has it.
    for (const PlanProblem& problem : problems) {
        Trace(TRACE_LEVEL_FAILURE, hostcommon::PlanProblemText(m_settingsPath, problem) + "; the plan is left out");
    }
    m_problems = std::move(problems);
}

PlanStatus PlanEvaluator::StatusOf(const Plan& plan, int64_t now) {
    const PlanWindow window = hostcommon::CurrentWindow(plan.period, now, m_startWeekday, m_startMonthDay);
    ArchiveFilter filter;
    if (plan.period != PlanPeriod::kTotal) {
        filter.begin = window.begin;
        filter.end = window.end;
    }
    filter.device = plan.device;
    filter.profile = plan.profile;
    // A negative kind means the plan is not tied to one, and the filter's kinds are left alone.
    if (plan.kind >= 0) filter.kinds = {plan.kind};
    uint64_t received = 0, sent = 0;
    for (const ProfileTotals& totals : m_pArchive->ByProfile(filter)) {
        received += totals.received;
        sent += totals.sent;
    }
    return PlanStatusAt(plan, window, CountedBytes(plan.count, received, sent), now);
}

void PlanEvaluator::Evaluate() {
    std::vector<std::pair<PlanStatus, int>> warnings;
    {
        hostcommon::MutexLock lock(m_mutex);
        ReadSettings();
        const int64_t now = m_clock();
        PlanReport report;
        report.problems = m_problems;
        // Set from outside by SetNotificationsOff, not by a pass, so it is carried over or the new
        // report would lose it.
        report.notificationsOff = m_report.notificationsOff;
        report.evaluated = now;
        for (const Plan& plan : m_plans) {
            PlanStatus status = StatusOf(plan, now);
            for (int threshold : status.reached) {
                std::string why;
                // The window's start is part of the key, so the same threshold warns again in the
                // next period.
                const int recorded = m_pArchive->RecordWarning(plan.name, status.window.begin, threshold, now, &why);
                // An archive that cannot remember it still gives the warning, once in this run.
                const bool bNew = m_given.insert(Given(plan.name, status.window.begin, threshold)).second;
                // m_given is filled even when the archive records the warning, so if recording
                // fails on a later pass, bNew is false and it is not repeated. The status is
                // copied here because it is moved into the report below.
                if (recorded == 1 || (recorded < 0 && bNew)) warnings.emplace_back(status, threshold);
            }
            report.plans.push_back(std::move(status));
        }
        // Replaced as a whole under the lock, so Report returns one complete pass and never a
        // half-filled one.
        m_report = std::move(report);
    }
    // Away from the lock: a notification may wait for the session bus.
    for (const auto& [status, threshold] : warnings) m_warn(status, threshold);
}

PlanReport PlanEvaluator::Report() {
    hostcommon::MutexLock lock(m_mutex);
    return m_report;
}

void PlanEvaluator::SetNotificationsOff(const std::string& why) {
    hostcommon::MutexLock lock(m_mutex);
    m_report.notificationsOff = why;
}

}  // namespace netinfod
