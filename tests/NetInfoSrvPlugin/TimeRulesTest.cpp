// The calendar helpers under time zones that every C runtime reads alike: POSIX TZ texts with a
// fixed offset, a half-hour offset, and the US daylight-saving rules (the only rules msvcrt
// knows; glibc applies the same ones to a zone text without rules). The same cases run on Linux
// and, through msvcrt's localtime and mktime, on Windows.
#include <gtest/gtest.h>

#include <atomic>

#include "TestEnv.h"
#include "TimeMgr.h"

namespace {

// The process keeps a zone set from its start, so each case's zone is put back to this one rather
// than removed: Wine's msvcrt, once it read the system's own zone (TZ unset), applies no
// daylight-saving rules to a TZ text any more.
const bool s_bZoneSet = (SetEnv("TZ", "UTC0"), true);

std::atomic<TimeValue> s_now{0};
TimeValue FakeNow() { return s_now.load(); }

class TimeRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(s_bZoneSet);
        SetNowSource(&FakeNow);
    }
    void TearDown() override { SetNowSource(nullptr); }
};

struct DayCase {
    const char* zone;
    TimeValue now;
    TimeValue todayStart;
    int64_t dayLength;       // seconds from today's start to the next day's
    TimeValue weekStart;     // weeks from Sunday
    TimeValue monthStart;    // months from the 1st
    TimeValue threeMonthsAgo;
    const char* local;       // now as "%Y-%m-%d %H:%M"
};

TEST_F(TimeRulesTest, DaysWeeksAndMonthsInLocalTime) {
    const DayCase cases[] = {
        // 2024-07-03 15:30 UTC, a Wednesday.
        {"UTC0", 1720020600, 1719964800, 86400, 1719705600, 1719792000, 1712102400, "2024-07-03 15:30"},
        // New York's spring change: 2024-03-10 has 23 hours; the day began in EST.
        {"EST5EDT", 1710086400, 1710046800, 82800, 1710046800, 1709269200, 1702184400, "2024-03-10 12:00"},
        // The autumn change: 2024-11-03 has 25 hours; the day began in EDT.
        {"EST5EDT", 1730653200, 1730606400, 90000, 1730606400, 1730433600, 1722657600, "2024-11-03 12:00"},
        // The Tuesday after: the week from Sunday began before the change, in EST.
        {"EST5EDT", 1710259200, 1710216000, 86400, 1710046800, 1709269200, 1702357200, "2024-03-12 12:00"},
        // Half an hour east: 20:00 UTC is 01:30 the next local day.
        {"IST-5:30", 1720036800, 1720031400, 86400, 1719685800, 1719772200, 1712169000, "2024-07-04 01:30"},
        // Three hours west: 01:00 UTC on New Year's Day is still the old year there.
        // Three months back from 31 December is "31 September": 1 October.
        {"XYZ3", 1704070800, 1703991600, 86400, 1703991600, 1701399600, 1696129200, "2023-12-31 22:00"},
    };
    for (const DayCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.local);
        ScopedTimeZone zone(c.zone);
        s_now = c.now;
        EXPECT_EQ(FormatLocalTime("%Y-%m-%d %H:%M", c.now), c.local);
        EXPECT_EQ(GetTodayStart(), c.todayStart);
        const TodayRanges ranges = GetTodayRanges();
        ASSERT_TRUE(ranges.bValid);
        EXPECT_EQ(ranges.dayStart, c.todayStart);
        EXPECT_EQ(ranges.dayEnd - ranges.dayStart, c.dayLength);
        EXPECT_EQ(GetWeekStart(0), c.weekStart);
        EXPECT_EQ(GetMonthStart(0), c.monthStart);
        EXPECT_EQ(GetThreeMonthsAgo(), c.threeMonthsAgo);
        EXPECT_TRUE(IsSameDay(c.now, c.todayStart));
        EXPECT_FALSE(IsSameDay(c.now, c.todayStart - 1));
        EXPECT_TRUE(IsSameDay(c.now, static_cast<TimeValue>(ranges.dayEnd - 1)));
        EXPECT_FALSE(IsSameDay(c.now, static_cast<TimeValue>(ranges.dayEnd)));
    }
}

TEST_F(TimeRulesTest, YearsAndPeriodsEndAtLocalMidnight) {
    ScopedTimeZone zone("XYZ3");
    s_now = 1704070800;  // 2023-12-31 22:00 local
    EXPECT_TRUE(IsSameYear(1704070800, 1704077940));   // 23:59 local
    EXPECT_FALSE(IsSameYear(1704070800, 1704078000));  // 00:00 local, 2024
    // A week from Sunday 2023-12-31 00:00 local ends on 2024-01-07 00:00 local.
    EXPECT_TRUE(IsInWeekFrom(1703991600, 1703991600 + 7 * 86400 - 1));
    EXPECT_FALSE(IsInWeekFrom(1703991600, 1703991600 + 7 * 86400));
    // A month from 2024-01-31 ends on the last day of February, the 29th (local 00:00).
    ScopedTimeZone est("EST5EDT");
    const TimeValue january31 = 1706677200;  // 2024-01-31 00:00 EST
    const TimeValue february29 = 1709182800;  // 2024-02-29 00:00 EST
    EXPECT_TRUE(IsInMonthFrom(january31, february29 - 1));
    EXPECT_FALSE(IsInMonthFrom(january31, february29));
}

// The day kept from one question to the next is left when the zone's offset changes under it.
TEST_F(TimeRulesTest, AChangedZoneIsFollowedAtOnce) {
    s_now = 1720020600;  // 2024-07-03 15:30 UTC
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(GetTodayStart(), 1719964800);
    }
    ScopedTimeZone zone("IST-5:30");  // 21:00 local, the same date
    EXPECT_EQ(GetTodayStart(), 1719945000);
}

}  // namespace
