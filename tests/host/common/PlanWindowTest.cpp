// The windows of plans' periods: local days, and weeks and months exactly as the module's
// TimeMgr begins them.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "TimeMgr.h"
#include "hostcommon/PlanSettings.h"

namespace {

using netinfod::PlanPeriod;
using netinfod::PlanWindow;

// "2024-03-31 00:00 +0100" as UTC seconds, from the offset written: not through mktime, which
// the code under test uses.
int64_t At(const char* text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    char sign = '+';
    // The sign is read apart from the digits, so "+0100" gives '+' and 100. %d reads "08" as
    // decimal, where %i would take it as octal.
    const int read = std::sscanf(text, "%d-%d-%d %d:%d:%d %c%4d", &year, &month, &day, &hour, &minute, &second, &sign, &offset);
    // All eight conversions must succeed; a text without seconds or offset would otherwise yield a
    // wrong time unnoticed.
    EXPECT_EQ(read, 8) << text;
    struct tm utc = CalendarTime(year, month, day, hour, minute, second);
    // The offset is hhmm written as one number, so hours and minutes are split at 100: 530 would
    // be 5 * 3600 + 30 * 60 = 19800 seconds.
    const int64_t seconds = (offset / 100) * 3600 + (offset % 100) * 60;
    // timegm() reads the fields as UTC whatever the zone in force, and taking off the offset gives
    // true UTC. "2024-03-31 00:00:00 +0100" becomes 23:00 UTC on the 30th, while "-0400" adds four
    // hours.
    return static_cast<int64_t>(timegm(&utc)) - (sign == '-' ? -seconds : seconds);
}

TEST(PlanWindow, DaysWeeksAndMonthsInLocalTime) {
    // startWeekday counts from 0 for Sunday, and startMonthDay from 0 for the 1st, so 30 means
    // billing day 31. In a shorter month that day falls on the last one, for that month alone: the
    // window from 28 February 2023 ends on 31 March, not on the 28th. The end is the first second
    // of the next window. Adding 86400 seconds to a day's begin would be wrong at clock changes:
    // 31 March 2024 in Berlin has 82800 and 27 October has 90000.
    const struct {
        const char* what;
        const char* zone;
        PlanPeriod period;
        int startWeekday, startMonthDay;
        const char* now;
        const char* begin;
        const char* end;
    } cases[] = {
        {"a day of 23 hours", "Europe/Berlin", PlanPeriod::kDay, 0, 0, "2024-03-31 12:00:00 +0200", "2024-03-31 00:00:00 +0100",
         "2024-04-01 00:00:00 +0200"},
        {"a day of 25 hours", "Europe/Berlin", PlanPeriod::kDay, 0, 0, "2024-10-27 12:00:00 +0100", "2024-10-27 00:00:00 +0200",
         "2024-10-28 00:00:00 +0100"},
        {"a day's last second", "America/New_York", PlanPeriod::kDay, 0, 0, "2024-06-30 23:59:59 -0400",
         "2024-06-30 00:00:00 -0400", "2024-07-01 00:00:00 -0400"},
        {"a week from Monday, on Sunday, across the change to summer time", "Europe/Berlin", PlanPeriod::kWeek, 1, 0,
         "2024-03-31 10:00:00 +0200", "2024-03-25 00:00:00 +0100", "2024-04-01 00:00:00 +0200"},
        {"a week from Monday, at its first second", "Europe/Berlin", PlanPeriod::kWeek, 1, 0, "2024-04-01 00:00:00 +0200",
         "2024-04-01 00:00:00 +0200", "2024-04-08 00:00:00 +0200"},
        {"a week from Sunday, on Saturday night", "Europe/Berlin", PlanPeriod::kWeek, 0, 0, "2024-12-28 23:59:59 +0100",
         "2024-12-22 00:00:00 +0100", "2024-12-29 00:00:00 +0100"},
        {"a week from Monday across the year's end", "Europe/Berlin", PlanPeriod::kWeek, 1, 0, "2025-01-01 08:00:00 +0100",
         "2024-12-30 00:00:00 +0100", "2025-01-06 00:00:00 +0100"},
        {"a week from Saturday", "Europe/Berlin", PlanPeriod::kWeek, 6, 0, "2024-06-14 09:00:00 +0200", "2024-06-08 00:00:00 +0200",
         "2024-06-15 00:00:00 +0200"},
        {"billing day 31 on 29 February of a leap year", "Europe/Berlin", PlanPeriod::kMonth, 0, 30, "2024-02-29 12:00:00 +0100",
         "2024-02-29 00:00:00 +0100", "2024-03-31 00:00:00 +0100"},  // summer time begins at 02:00 that day
        {"billing day 31 on 28 February of a leap year", "Europe/Berlin", PlanPeriod::kMonth, 0, 30, "2024-02-28 12:00:00 +0100",
         "2024-01-31 00:00:00 +0100", "2024-02-29 00:00:00 +0100"},
        {"billing day 31 on 28 February", "Europe/Berlin", PlanPeriod::kMonth, 0, 30, "2023-02-28 08:00:00 +0100",
         "2023-02-28 00:00:00 +0100", "2023-03-31 00:00:00 +0200"},
        {"billing day 31 on 27 February", "Europe/Berlin", PlanPeriod::kMonth, 0, 30, "2023-02-27 08:00:00 +0100",
         "2023-01-31 00:00:00 +0100", "2023-02-28 00:00:00 +0100"},
        {"billing day 31 on 30 March", "Europe/Berlin", PlanPeriod::kMonth, 0, 30, "2023-03-30 08:00:00 +0200",
         "2023-02-28 00:00:00 +0100", "2023-03-31 00:00:00 +0200"},
        {"billing day 31 in April", "Europe/Berlin", PlanPeriod::kMonth, 0, 30, "2023-04-30 08:00:00 +0200",
         "2023-04-30 00:00:00 +0200", "2023-05-31 00:00:00 +0200"},
        {"month from the 15th, on the 14th", "Europe/Berlin", PlanPeriod::kMonth, 0, 14, "2024-06-14 23:59:59 +0200",
         "2024-05-15 00:00:00 +0200", "2024-06-15 00:00:00 +0200"},
        {"month from the 15th, on the 15th", "Europe/Berlin", PlanPeriod::kMonth, 0, 14, "2024-06-15 00:00:00 +0200",
         "2024-06-15 00:00:00 +0200", "2024-07-15 00:00:00 +0200"},
        {"month from the 15th across the year's end", "Europe/Berlin", PlanPeriod::kMonth, 0, 14, "2025-01-10 12:00:00 +0100",
         "2024-12-15 00:00:00 +0100", "2025-01-15 00:00:00 +0100"},
        {"calendar month, the year's last second", "Europe/Berlin", PlanPeriod::kMonth, 0, 0, "2024-12-31 23:59:59 +0100",
         "2024-12-01 00:00:00 +0100", "2025-01-01 00:00:00 +0100"},
    };
    for (const auto& c : cases) {
        // CurrentWindow() has no parameter for the zone, so the zone has to be in force before the
        // call. At() gives the same result in any zone.
        ScopedTimeZone zone(c.zone);
        const PlanWindow window = hostcommon::CurrentWindow(c.period, At(c.now), c.startWeekday, c.startMonthDay);
        EXPECT_EQ(window.begin, At(c.begin)) << c.what;
        EXPECT_EQ(window.end, At(c.end)) << c.what;
    }
}

TEST(PlanWindow, TotalHasNoWindow) {
    ScopedTimeZone zone("Europe/Berlin");
    // A start weekday and month day other than 0 are passed to show that they do not leak into the
    // result.
    const PlanWindow window = hostcommon::CurrentWindow(PlanPeriod::kTotal, At("2024-06-15 12:00:00 +0200"), 1, 14);
    EXPECT_EQ(window.begin, 0);
    // With both ends 0 no real time lies inside the window, so a caller cannot test a total plan
    // with now < end.
    EXPECT_EQ(window.end, 0);
}

// FakeNow() is handed over as a plain function without arguments, so the time it returns has to
// live outside the test.
std::atomic<TimeValue> s_now{0};
TimeValue FakeNow() { return s_now.load(); }

// Fault this guards: a plan's month or week that begins on another day than the module's, so a
// plan and `netinfo usage` count different periods. Each window also ends where the next begins.
TEST(PlanWindow, BeginsWhereTheModuleBeginsItsWeeksAndMonths) {
    // GetTodayStart(), GetWeekStart() and GetMonthStart() take no time and rely on this source,
    // whereas CurrentWindow() is given its time directly.
    SetNowSource(&FakeNow);
    // Counted from 0: the 1st, the 15th, and the 28th to the 31st. The 28th is the last day that
    // every month has; the three after it reach the short months.
    const int kMonthDays[] = {0, 14, 27, 28, 29, 30};
    // One zone east and one west of UTC, which change their clocks on different dates. The three
    // years hold 1096 days, or about 3645 steps for each zone, and include the leap year 2024.
    for (const char* name : {"Europe/Berlin", "America/New_York"}) {
        ScopedTimeZone zone(name);
        // Three years, every 7 hours and 13 minutes: every weekday and hour of the day comes by.
        for (int64_t now = At("2023-01-01 00:00:00 +0000"); now < At("2026-01-01 00:00:00 +0000"); now += 7 * 3600 + 13 * 60) {
            // Both sides must see the same instant, so the module's clock is set before anything
            // is compared.
            s_now.store(static_cast<TimeValue>(now));
            const PlanWindow day = hostcommon::CurrentWindow(PlanPeriod::kDay, now, 0, 0);
            ASSERT_EQ(day.begin, GetTodayStart()) << name << " " << now;
            // The begin belongs to the window and the end does not, so no second counts twice.
            ASSERT_TRUE(now >= day.begin && now < day.end) << name << " " << now;
            for (int weekday = 0; weekday < 7; ++weekday) {
                const PlanWindow week = hostcommon::CurrentWindow(PlanPeriod::kWeek, now, weekday, 0);
                ASSERT_EQ(week.begin, GetWeekStart(weekday)) << name << " " << now << " weekday " << weekday;
                // Asking again at the window's end must give a window that begins right there,
                // which rules out a gap or an overlap between weeks.
                ASSERT_EQ(hostcommon::CurrentWindow(PlanPeriod::kWeek, week.end, weekday, 0).begin, week.end) << name << " " << now;
            }
            for (const int monthDay : kMonthDays) {
                const PlanWindow month = hostcommon::CurrentWindow(PlanPeriod::kMonth, now, 0, monthDay);
                ASSERT_EQ(month.begin, GetMonthStart(monthDay)) << name << " " << now << " month day " << monthDay;
                ASSERT_TRUE(now >= month.begin && now < month.end) << name << " " << now;
                // The module's start at the window's end is the end.
                s_now.store(static_cast<TimeValue>(month.end));
                ASSERT_EQ(GetMonthStart(monthDay), month.end) << name << " " << now << " month day " << monthDay;
                // The clock goes back to now, because the next month day is compared with
                // GetMonthStart() at now and not at the end of this window.
                s_now.store(static_cast<TimeValue>(now));
            }
        }
    }
    // Takes FakeNow() out again, so that tests run later in this process do not stay at the last
    // s_now.
    SetNowSource(nullptr);
}

}  // namespace
