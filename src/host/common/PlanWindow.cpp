// The periods of data plans, with the calendar of the module's TimeMgr (which the host does not
// link): the same local days, weeks and months.
#include <algorithm>
#include <climits>
#include <ctime>

#include "hostcommon/PlanSettings.h"

namespace hostcommon {
namespace {

// A local date's 00:00 as UTC seconds; -1 when it cannot be converted. Where the wall time
// occurs twice (clocks set back across it) the first is taken, as the module takes it.
int64_t LocalMidnight(struct tm date) {
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    struct tm normal = date;
    normal.tm_isdst = -1;
    const time_t first = mktime(&normal);
    if (first == static_cast<time_t>(-1)) return -1;
    time_t best = first;
    for (int isdst = 0; isdst <= 1; ++isdst) {
        struct tm candidate = normal;
        candidate.tm_isdst = isdst;
        const time_t other = mktime(&candidate);
        struct tm back;
        if (other == static_cast<time_t>(-1) || other >= best || localtime_r(&other, &back) == nullptr) continue;
        if (back.tm_year == normal.tm_year && back.tm_yday == normal.tm_yday && back.tm_hour == 0 && back.tm_min == 0 &&
            back.tm_sec == 0) {
            best = other;
        }
    }
    return static_cast<int64_t>(best);
}

// The days of a month (0-11) of a broken-down year (years since 1900); any month number.
int DaysInMonth(int64_t year, int64_t month) {
    year += month >= 0 ? month / 12 : (month - 11) / 12;
    month = ((month % 12) + 12) % 12;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t y = year + 1900;
    const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return month == 1 && bLeap ? 29 : kDays[static_cast<size_t>(month)];
}

// The start day `wanted` (1-based) in month `month` of `local`'s year: its last day when the
// month is shorter.
struct tm MonthDay(struct tm local, int64_t month, int64_t wanted) {
    local.tm_mon = static_cast<int>(month);
    local.tm_mday = static_cast<int>(std::min<int64_t>(wanted, DaysInMonth(local.tm_year, month)));
    return local;
}

}  // namespace

netinfod::PlanWindow CurrentWindow(netinfod::PlanPeriod period, int64_t now, int startWeekday, int startMonthDay) {
    const time_t at = static_cast<time_t>(now);
    struct tm today;
    if (period == netinfod::PlanPeriod::kTotal || localtime_r(&at, &today) == nullptr) return {};
    struct tm begin = today;
    struct tm end = today;
    switch (period) {
        case netinfod::PlanPeriod::kDay:
            end.tm_mday += 1;
            break;
        case netinfod::PlanPeriod::kWeek: {
            // The module's own arithmetic, so that a weekday out of 0-6 moves the start alike.
            const int64_t d = static_cast<int64_t>(today.tm_wday) - startWeekday;
            const int64_t day = d >= 0 ? today.tm_mday - d : today.tm_mday - d - 7;
            if (day < INT_MIN || day > INT_MAX - 7) return {};
            begin.tm_mday = static_cast<int>(day);
            end.tm_mday = begin.tm_mday + 7;
            break;
        }
        case netinfod::PlanPeriod::kMonth: {
            const int64_t wanted = static_cast<int64_t>(startMonthDay) + 1;
            int64_t month = today.tm_mon;
            if (today.tm_mday < std::min<int64_t>(wanted, DaysInMonth(today.tm_year, month))) --month;
            begin = MonthDay(today, month, wanted);
            end = MonthDay(today, month + 1, wanted);
            break;
        }
        case netinfod::PlanPeriod::kTotal:
            break;
    }
    const int64_t from = LocalMidnight(begin);
    const int64_t to = LocalMidnight(end);
    if (from == -1 || to == -1) return {};
    return {from, to};
}

}  // namespace hostcommon
