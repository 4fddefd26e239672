#include "TimeMgr.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "AutoLock.h"
#include "MyFunction.h"
#include "hostcommon/JMutex.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\TimeMgr";

// Serialises the runtime's time conversions, which share state (the time zone) across threads.
JMutex s_timeLock;

JMutex& TimeLock() RETURN_CAPABILITY(s_timeLock) {
    if (!s_timeLock.IsInitialized()) s_timeLock.Init();
    return s_timeLock;
}

TimeValue SystemNow() { return static_cast<TimeValue>(std::time(nullptr)); }

std::atomic<NowSource> s_nowSource{nullptr};

// Days from 1970-01-01 to the proleptic Gregorian date (month 1-12), any year.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The UTC offset in effect at t, from t's local fields read as if they were UTC. Not every
// runtime keeps it in struct tm, so it is worked out alike everywhere.
long UtcOffset(const struct tm& local, time_t t) {
    const int64_t asUtc = DaysFromCivil(static_cast<int64_t>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                          local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<long>(asUtc - static_cast<int64_t>(t));
}

bool ToLocal(TimeValue t, struct tm* out) REQUIRES(s_timeLock) {
    const time_t value = static_cast<time_t>(t);
    return localtime_r(&value, out) != nullptr;
}

// A broken-down local time back to a time value, as a 64-bit count; -1 when it cannot be
// converted. Daylight saving is left to mktime so that every start is the real local time;
// where the wall time occurs twice (clocks set back across it) the first occurrence is taken,
// whatever mktime chose on earlier calls.
int64_t LocalToSeconds(struct tm* local) REQUIRES(s_timeLock) {
    local->tm_isdst = -1;
    const time_t first = mktime(local);  // also normalises *local
    if (first == static_cast<time_t>(-1)) return -1;
    // An earlier reading of the same wall time needs a change of UTC offset within the hours
    // before; without one there is nothing to look for (and mktime, which is costly, is spared).
    const time_t before = first - 3 * 3600;
    struct tm then;
    if (localtime_r(&before, &then) == nullptr || UtcOffset(then, before) == UtcOffset(*local, first)) {
        return static_cast<int64_t>(first);
    }
    time_t best = first;
    for (int isdst = 0; isdst <= 1; ++isdst) {
        struct tm candidate = *local;
        candidate.tm_isdst = isdst;
        const time_t other = mktime(&candidate);
        struct tm back;
        if (other == static_cast<time_t>(-1) || other >= best || localtime_r(&other, &back) == nullptr) continue;
        if (back.tm_year == local->tm_year && back.tm_mon == local->tm_mon && back.tm_mday == local->tm_mday &&
            back.tm_hour == local->tm_hour && back.tm_min == local->tm_min && back.tm_sec == local->tm_sec) {
            best = other;
        }
    }
    return static_cast<int64_t>(best);
}

// The same as a time value; failures and values beyond 32 bits give 0.
TimeValue FromLocal(struct tm* local) REQUIRES(s_timeLock) {
    const int64_t result = LocalToSeconds(local);
    if (result == -1 || result < INT32_MIN || result > INT32_MAX) return 0;
    return static_cast<TimeValue>(result);
}

// Today's local day and the starts derived from it, kept while the clock stays within the day:
// mktime reads the zone files on every call, and a beat asks several times a second. A new
// local date or a new UTC offset (daylight saving, or the zone itself changed) computes the day
// again, so the clock set back or forward and a day of 23 or 25 hours are exact.
struct DayCache {
    bool bValid = false;
    int64_t start = 0;    // [start, end): the instants of the day
    int64_t end = 0;
    struct tm date = {};  // the day's local date at 00:00:00, as read (not normalised)
    long offset = 0;      // the UTC offset at the instant the day was computed for
    int64_t yearStart = -1;  // [yearStart, yearEnd): the instants of its year; -1: none
    int64_t yearEnd = -1;
    bool bWeek = false;   // week: the first weekday asked for, and its start
    int firstWeekday = 0;
    TimeValue week = 0;
    bool bMonth = false;  // month: the day index asked for, and its start
    int dayIndex = 0;
    TimeValue month = 0;
};

DayCache s_day GUARDED_BY(s_timeLock);

// The day of now, computed again when now has left it; null when now cannot be converted or
// its day's start lies outside the 32-bit range (nothing is then kept).
const DayCache* Today() REQUIRES(s_timeLock) {
    const TimeValue now = GetNow();
    struct tm local;
    if (!ToLocal(now, &local)) return nullptr;
    if (s_day.bValid && now >= s_day.start && now < s_day.end && local.tm_year == s_day.date.tm_year &&
        local.tm_yday == s_day.date.tm_yday && UtcOffset(local, now) == s_day.offset) {
        return &s_day;
    }
    s_day = DayCache();
    const long offset = UtcOffset(local, now);
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    const struct tm date = local;
    const int64_t start = LocalToSeconds(&local);
    if (start == -1 || start < INT32_MIN || start > INT32_MAX) return nullptr;
    struct tm next = date;
    next.tm_mday += 1;
    const int64_t end = LocalToSeconds(&next);
    s_day.bValid = true;
    s_day.start = start;
    // A next day that cannot be converted: the day is computed again each time.
    s_day.end = end == -1 ? start : end;
    s_day.date = date;
    s_day.offset = offset;
    struct tm newYear = date;
    newYear.tm_mon = 0;
    newYear.tm_mday = 1;
    struct tm nextYear = newYear;
    nextYear.tm_year += 1;
    s_day.yearStart = LocalToSeconds(&newYear);
    s_day.yearEnd = LocalToSeconds(&nextYear);
    return &s_day;
}

// The day's local date at 00:00:00, adjusted by `adjust`, converted back; 0 when the result
// cannot be converted.
template <typename Adjust>
TimeValue FromToday(const DayCache& day, Adjust adjust) REQUIRES(s_timeLock) {
    struct tm local = day.date;
    adjust(local);
    return FromLocal(&local);
}

// Whether t lies before the start day's 00:00 moved by `advance`.
template <typename Advance>
bool IsBeforeEndFrom(TimeValue start, TimeValue t, Advance advance) {
    if (start > t) return true;
    if (IsSameDay(start, t)) return true;
    CAutoLock lock(TimeLock());
    struct tm local;
    if (!ToLocal(start, &local)) return false;
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    advance(local);
    // Compared in 64 bits: an end past the last 32-bit time still lies after every t.
    const int64_t end = LocalToSeconds(&local);
    return (end == -1 ? 0 : end) > t;
}

}  // namespace

void SetNowSource(NowSource source) { s_nowSource.store(source); }

TimeValue GetNow() {
    const NowSource source = s_nowSource.load();
    return source != nullptr ? source() : SystemNow();
}

std::string GetTimeString() { return DecimalText(static_cast<int64_t>(GetNow())).c_str(); }

bool CompareFormatedTime(const char* format, TimeValue a, TimeValue b) {
    if (format == nullptr) return false;
    char textA[11];
    char textB[11];
    if (!QELM_memset(textA, sizeof(textA), 0, sizeof(textA))) {
        NETINFO_STEP_FAILED(kSource, "CompareFormatedTime", STEP_MEMSET_FAIL);
    }
    if (!QELM_memset(textB, sizeof(textB), 0, sizeof(textB))) {
        NETINFO_STEP_FAILED(kSource, "CompareFormatedTime", STEP_MEMSET_FAIL);
    }
    CAutoLock lock(TimeLock());
    struct tm local;
    // Each time is formatted before the next is converted. A text that does not fit counts as
    // a failed conversion, since strftime leaves the buffer undefined then.
    if (!ToLocal(a, &local) || std::strftime(textA, sizeof(textA), format, &local) == 0) return false;
    if (!ToLocal(b, &local) || std::strftime(textB, sizeof(textB), format, &local) == 0) return false;
    return std::strncmp(textA, textB, sizeof(textA)) == 0;
}

std::string FormatLocalTime(const char* format, TimeValue t) {
    if (format == nullptr) return std::string();
    char text[64] = {0};
    CAutoLock lock(TimeLock());
    struct tm local;
    if (!ToLocal(t, &local) || std::strftime(text, sizeof(text), format, &local) == 0) return std::string();
    return text;
}

// The local dates' fields compared, as their texts would be: every 32-bit time has a four-digit
// year, so no text would have been cut, and every one converts (so an instant is on its own day,
// the beat's most frequent question).
bool IsSameDay(TimeValue a, TimeValue b) {
    if (a == b) return true;
    CAutoLock lock(TimeLock());
    struct tm localA;
    struct tm localB;
    if (!ToLocal(a, &localA) || !ToLocal(b, &localB)) return false;
    return localA.tm_year == localB.tm_year && localA.tm_yday == localB.tm_yday;
}

bool IsSameYear(TimeValue a, TimeValue b) {
    if (a == b) return true;
    CAutoLock lock(TimeLock());
    struct tm localA;
    struct tm localB;
    if (!ToLocal(a, &localA) || !ToLocal(b, &localB)) return false;
    return localA.tm_year == localB.tm_year;
}

TimeValue GetTodayStart() {
    CAutoLock lock(TimeLock());
    const DayCache* day = Today();
    return day != nullptr ? static_cast<TimeValue>(day->start) : 0;
}

TodayRanges GetTodayRanges() {
    CAutoLock lock(TimeLock());
    TodayRanges ranges;
    const DayCache* day = Today();
    if (day == nullptr || day->end == day->start || day->yearStart == -1 || day->yearEnd == -1) return ranges;
    ranges.bValid = true;
    ranges.dayStart = day->start;
    ranges.dayEnd = day->end;
    ranges.yearStart = day->yearStart;
    ranges.yearEnd = day->yearEnd;
    return ranges;
}

// A day of month computed in 64 bits; false when it does not fit the broken-down time (such a
// date cannot be converted, which gives 0).
static bool SetDayOfMonth(struct tm& local, int64_t day) {
    if (day < INT_MIN || day > INT_MAX) return false;
    local.tm_mday = static_cast<int>(day);
    return true;
}

TimeValue GetWeekStart(int firstWeekday) {
    CAutoLock lock(TimeLock());
    const DayCache* today = Today();
    if (today == nullptr) return 0;
    if (today->bWeek && today->firstWeekday == firstWeekday) return today->week;
    bool bValid = true;
    const TimeValue start = FromToday(*today, [&](struct tm& local) {
        const int64_t d = static_cast<int64_t>(local.tm_wday) - firstWeekday;
        bValid = SetDayOfMonth(local, d >= 0 ? local.tm_mday - d : local.tm_mday - d - 7);
    });
    s_day.bWeek = true;
    s_day.firstWeekday = firstWeekday;
    s_day.week = bValid ? start : 0;
    return s_day.week;
}

// The days of a month (0-11) of a broken-down year (years since 1900); any month number.
static int DaysInMonth(int64_t year, int64_t month) {
    year += month >= 0 ? month / 12 : (month - 11) / 12;
    month = ((month % 12) + 12) % 12;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t y = year + 1900;
    const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return month == 1 && bLeap ? 29 : kDays[month];
}

TimeValue GetMonthStart(int dayIndex) {
    CAutoLock lock(TimeLock());
    const DayCache* today = Today();
    if (today == nullptr) return 0;
    if (today->bMonth && today->dayIndex == dayIndex) return today->month;
    bool bValid = true;
    const TimeValue start = FromToday(*today, [&](struct tm& local) {
        // A start day past a month's last day is that month's last day (the 31st in February
        // is its 28th or 29th), never a day of the next month.
        const int64_t wanted = static_cast<int64_t>(dayIndex) + 1;
        const int64_t thisMonth = std::min<int64_t>(wanted, DaysInMonth(local.tm_year, local.tm_mon));
        if (local.tm_mday < thisMonth) {
            local.tm_mon -= 1;
            bValid = SetDayOfMonth(local, std::min<int64_t>(wanted, DaysInMonth(local.tm_year, local.tm_mon)));
        } else {
            bValid = SetDayOfMonth(local, thisMonth);
        }
    });
    s_day.bMonth = true;
    s_day.dayIndex = dayIndex;
    s_day.month = bValid ? start : 0;
    return s_day.month;
}

TimeValue GetThreeMonthsAgo() {
    CAutoLock lock(TimeLock());
    const DayCache* today = Today();
    return today != nullptr ? FromToday(*today, [](struct tm& local) { local.tm_mon -= 3; }) : 0;
}

bool IsInWeekFrom(TimeValue start, TimeValue t) {
    return IsBeforeEndFrom(start, t, [](struct tm& local) { local.tm_mday += 7; });
}

bool IsInMonthFrom(TimeValue start, TimeValue t) {
    // One month on, on the same day or the next month's last day: a month from 31 January
    // ends on 28 or 29 February, as the month starts do.
    return IsBeforeEndFrom(start, t, [](struct tm& local) {
        const int lastDay = DaysInMonth(local.tm_year, static_cast<int64_t>(local.tm_mon) + 1);
        local.tm_mon += 1;
        if (local.tm_mday > lastDay) local.tm_mday = lastDay;
    });
}
