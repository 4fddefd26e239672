#pragma once
#include <cstdint>
#include <string>

// Calendar questions of the usage store. Time values are signed 32-bit seconds since
// 1970-01-01 00:00 UTC; days, weeks and months are judged in local time. Every helper that
// converts times holds the module-wide time lock while it does, and none holds it while calling
// another helper that takes it. Thread-safe.

using TimeValue = int32_t;

// The current time. Every "now" of the module comes from here.
TimeValue GetNow();
// Decimal digits of the current time.
std::string GetTimeString();

// True when a and b give the same text (first 11 bytes) under the strftime format; false when
// either cannot be converted.
bool CompareFormatedTime(const char* format, TimeValue a, TimeValue b);
bool IsSameDay(TimeValue a, TimeValue b);
bool IsSameYear(TimeValue a, TimeValue b);

// The local time t under the strftime format (at most 63 characters); empty when it cannot be
// converted.
std::string FormatLocalTime(const char* format, TimeValue t);

// Local 00:00:00 of: today; the most recent day (today included) whose weekday (0 = Sunday) is
// `firstWeekday`; day n + 1 of this month, or of the previous month when today is before it,
// a day past a month's last day meaning its last day; today's date three calendar months back.
// Other days and months out of range are normalised; a time that cannot be represented gives 0.
// Today's day and the starts last asked for are kept until now leaves that day or its UTC offset
// changes; a time zone changed meanwhile counts from then on.
TimeValue GetTodayStart();
TimeValue GetWeekStart(int firstWeekday);
TimeValue GetMonthStart(int dayIndex);
TimeValue GetThreeMonthsAgo();

// Today's local day and year as ranges of instants, for a caller that asks about many times at
// one moment: t has today's local date exactly when dayStart <= t < dayEnd, and today's year
// when yearStart <= t < yearEnd. bValid false when today or its year cannot be converted.
struct TodayRanges {
    bool bValid = false;
    int64_t dayStart = 0;
    int64_t dayEnd = 0;
    int64_t yearStart = 0;
    int64_t yearEnd = 0;
};
TodayRanges GetTodayRanges();

// Whether t lies before the start day's 00:00 plus seven days / plus one calendar month (on the
// next month's last day when it has no such day). True when start is later than t or on the
// same day.
bool IsInWeekFrom(TimeValue start, TimeValue t);
bool IsInMonthFrom(TimeValue start, TimeValue t);

// Replaces the source of GetNow (null restores the system clock), so hosts and tests can run
// the module at a time of their choosing.
using NowSource = TimeValue (*)();
void SetNowSource(NowSource source);
