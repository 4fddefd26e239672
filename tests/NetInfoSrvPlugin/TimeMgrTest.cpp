/*
 * Checks local-time functions against moments written out by hand as a wall clock reading plus its
 * UTC offset. ValueOf turns such a moment into an instant without looking at TZ, and IsMoment
 * reads a result back through localtime_r, so a result is compared with both the table and the
 * zone data. Tests that depend on the current time use the TimeMgrTest fixture, which makes GetNow
 * read s_fakeNow; clock and zone must both be set before the function is called. TZ belongs to the
 * whole process, so a ScopedTimeZone holds it for one case and has to outlive any threads that
 * convert times. The table loops first assert that a row names a real moment in its zone, and only
 * then judge the function.
 */
#include "TimeMgr.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Seconds, the unit of TimeValue and of tm_gmtoff, so offsets and spans can be added to an instant
// directly.
constexpr int kHour = 3600;
constexpr int kMinute = 60;

// Offsets of the zones used below, so expected values never come from the conversion code
// under test.
constexpr int kUtc = 0;
constexpr int kCet = 1 * kHour;
constexpr int kCest = 2 * kHour;
// Offsets count seconds east of UTC, so zones to the west are negative: kEst is -18000. This is
// the sign tm_gmtoff uses and the opposite of the one in a POSIX TZ string.
constexpr int kEst = -5 * kHour;
constexpr int kEdt = -4 * kHour;
// 19800 seconds. An offset that is not a whole number of hours catches code that shifts by hours
// alone.
constexpr int kIst = 5 * kHour + 30 * kMinute;
constexpr int kLhst = 10 * kHour + 30 * kMinute;  // Lord Howe standard
constexpr int kLhdt = 11 * kHour;                 // Lord Howe daylight (half an hour ahead)
// The same numbers as New York, but Havana changes its clocks at midnight, which gives days with
// no 00:00 and days with two.
constexpr int kCubaDst = -4 * kHour;
constexpr int kCubaStd = -5 * kHour;

// A local wall-clock moment together with the UTC offset in force at that moment.
struct Wall {
    // Year and month are as people write them, with months from 1 to 12. ValueOf and IsMoment do
    // the shift to struct tm, which counts years from 1900 and months from 0.
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    // Seconds east of UTC. This field tells the two passes of a repeated hour apart: 02:30 on 27
    // October 2024 in Berlin is 00:30 UTC with kCest and 01:30 UTC with kCet.
    int offset;
};

// The offset must be the one in force at that midnight, not later in the day: on 31 March 2024
// noon in Berlin is kCest, but the midnight before it is still kCet.
Wall Midnight(int year, int month, int day, int offset) { return {year, month, day, 0, 0, 0, offset}; }

// Reads the wall clock as if it were UTC and then takes the offset away, so the result is the same
// whatever TZ says. 23:30 on 1 June 2024 with kCest becomes 21:30 UTC. The caller must name a
// moment that fits in TimeValue.
TimeValue ValueOf(const Wall& w) {
    struct tm t = {};
    t.tm_year = w.year - 1900;
    t.tm_mon = w.month - 1;
    t.tm_mday = w.day;
    t.tm_hour = w.hour;
    t.tm_min = w.minute;
    t.tm_sec = w.second;
    // The offset comes off before the cast, so the subtraction runs in time_t and just the final
    // instant is converted.
    return static_cast<TimeValue>(timegm(&t) - w.offset);
}

// Serves the failure text of IsMoment. It reads the instant in whatever zone TZ names at the time
// of the call, so it must run while the case's ScopedTimeZone is alive.
std::string LocalText(TimeValue value) {
    const time_t t = value;
    struct tm local;
    // localtime_r returns null when the year does not fit struct tm. The raw number is then
    // printed, because local holds nothing to format.
    if (localtime_r(&t, &local) == nullptr) return "unconvertible " + std::to_string(value);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

// Uses the same layout as LocalText, so the two halves of a failure message can be compared field
// by field.
std::string WallText(const Wall& w) {
    char text[64];
    // The offset becomes a number that prints as +hhmm. For kIst, 19800 / 3600 * 100 is 500 and
    // the remaining 1800 seconds are 30 minutes, so 530 prints as +0530. Division and remainder
    // keep the sign, so kEst gives -500 and prints as -0500.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d %+05d", w.year, w.month, w.day, w.hour,
                  w.minute, w.second, w.offset / kHour * 100 + w.offset % kHour / kMinute);
    return text;
}

// Both the instant and its local reading must match: the instant alone would hide a wrong
// offset in a table, the reading alone a wrong instant in an ambiguous hour.
::testing::AssertionResult IsMoment(TimeValue actual, const Wall& expected) {
    // localtime_r takes a pointer to time_t, which need not be the type of TimeValue, so the value
    // is copied first.
    const time_t t = actual;
    struct tm local;
    const bool bConverted = localtime_r(&t, &local) != nullptr;
    // bConverted stands first so that the fields of local are not read after a failed conversion
    // has left them unset. Comparing tm_gmtoff is what separates the two passes of a repeated
    // hour, which read the same in all the other fields.
    const bool bReads = bConverted && local.tm_year == expected.year - 1900 && local.tm_mon == expected.month - 1 &&
                        local.tm_mday == expected.day && local.tm_hour == expected.hour &&
                        local.tm_min == expected.minute && local.tm_sec == expected.second &&
                        local.tm_gmtoff == expected.offset;
    if (bReads && actual == ValueOf(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual << " (" << LocalText(actual) << "), expected "
                                         << ValueOf(expected) << " (" << WallText(expected) << ")";
}

// Sets TZ for one case and puts the previous value back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The pointer from getenv may be overwritten by the setenv below, so the old text is
        // copied into m_old before the change.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        // localtime_r is not required to look at TZ again by itself, so tzset makes the new zone
        // take effect before the first conversion.
        tzset();
    }
    // Also runs when a failed ASSERT returns early from the function, so one bad row cannot leave
    // its zone behind for the next test.
    ~ScopedTimeZone() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            // A TZ that was absent is removed again rather than given a value, because its absence
            // is what selects the system's default zone.
            unsetenv("TZ");
        }
        // Without this call the C library could go on converting in the case's zone although the
        // variable is already back.
        tzset();
    }
    // A copy would restore TZ a second time, perhaps after another object had changed it.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty when TZ was not set before. Each object knows just the value it found, so two of them
    // must end in the reverse order of their creation for TZ to come back correctly.
    std::optional<std::string> m_old;
};

// Atomic because the worker threads of the concurrency test read it through FakeNow. It keeps its
// value from one test to the next, so a test must set it before relying on it.
std::atomic<TimeValue> s_fakeNow{0};
// The now source is a plain function pointer that carries no state of its own, so the time it
// returns lives in the variable above.
TimeValue FakeNow() { return s_fakeNow.load(); }

class TimeMgrTest : public ::testing::Test {
protected:
    void SetUp() override { SetNowSource(&FakeNow); }
    // Null brings the system clock back, as NullSourceRestoresTheSystemClock checks, so the fake
    // clock does not outlive the test.
    void TearDown() override { SetNowSource(nullptr); }
    static void At(TimeValue now) { s_fakeNow.store(now); }
};

// ---------------------------------------------------------------------------------------------
// Now source

TEST_F(TimeMgrTest, NowAndItsTextComeFromTheNowSource) {
    // The rows hold both ends of the 32-bit range and the values around zero, where a wrong sign
    // or width in the number or its text would show.
    const struct {
        TimeValue now;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {1718000000, "1718000000"},
        {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        At(c.now);
        EXPECT_EQ(GetNow(), c.now);
        EXPECT_EQ(GetTimeString(), c.text);
    }
}

TEST_F(TimeMgrTest, NullSourceRestoresTheSystemClock) {
    At(12345);
    SetNowSource(nullptr);
    // Reading the clock on both sides lets the test pass even when the second turns between the
    // calls. The fake time 12345 lies far below any present time, so a source still in place would
    // fail the first comparison.
    const time_t before = std::time(nullptr);
    const TimeValue now = GetNow();
    const time_t after = std::time(nullptr);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// ---------------------------------------------------------------------------------------------
// Same day / same year

struct SameCase {
    const char* name;
    const char* zone;
    Wall a;
    Wall b;
    // The answer expected for a and b in either order.
    bool bSame;
};

// The function comes in as a pointer, so one loop serves both IsSameDay and IsSameYear.
void CheckSame(const std::vector<SameCase>& cases, bool (*same)(TimeValue, TimeValue)) {
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row and before the checks below, because IsMoment and the function
        // under test both read the zone from TZ.
        ScopedTimeZone zone(c.zone);
        const TimeValue a = ValueOf(c.a);
        const TimeValue b = ValueOf(c.b);
        // This tests the row, not the function. An offset the zone did not have at that moment
        // stops here instead of showing up as a misleading failure further down. ASSERT returns
        // from CheckSame, so the rows after a bad one are not run.
        ASSERT_TRUE(IsMoment(a, c.a));
        ASSERT_TRUE(IsMoment(b, c.b));
        EXPECT_EQ(same(a, b), c.bSame);
        // Asked both ways round, because the answer must not depend on which time comes first.
        EXPECT_EQ(same(b, a), c.bSame);
    }
}

// Some rows differ in a single date field and others have UTC dates that disagree with the local
// ones, so comparing just the day number, or dividing the instant by 86400, would fail at least
// one. The first and last second of Berlin's fall-back day are 89999 seconds apart and still share
// a day.
TEST(TimeMgrSameDay, ComparesLocalDates) {
    CheckSame(
        {
            {"identical", "UTC", {2024, 3, 10, 12, 0, 0, kUtc}, {2024, 3, 10, 12, 0, 0, kUtc}, true},
            {"first and last second", "UTC", {2024, 3, 10, 0, 0, 0, kUtc}, {2024, 3, 10, 23, 59, 59, kUtc}, true},
            {"across midnight", "UTC", {2024, 3, 10, 23, 59, 59, kUtc}, {2024, 3, 11, 0, 0, 0, kUtc}, false},
            {"same day of another month", "UTC", {2024, 3, 10, 8, 0, 0, kUtc}, {2024, 4, 10, 8, 0, 0, kUtc}, false},
            {"same date of another year", "UTC", {2023, 3, 10, 8, 0, 0, kUtc}, {2024, 3, 10, 8, 0, 0, kUtc}, false},
            {"leap day and the next", "UTC", {2024, 2, 29, 23, 59, 59, kUtc}, {2024, 3, 1, 0, 0, 0, kUtc}, false},
            {"before 1970", "UTC", {1969, 12, 31, 23, 59, 59, kUtc}, {1970, 1, 1, 0, 0, 0, kUtc}, false},
            // 21:30 and 22:30 UTC on one UTC day, but either side of Berlin's midnight.
            {"one UTC day, two Berlin days", "Europe/Berlin", {2024, 6, 1, 23, 30, 0, kCest},
             {2024, 6, 2, 0, 30, 0, kCest}, false},
            // 23:00 and 01:00 UTC on two UTC days, both on 1 June in New York.
            {"two UTC days, one New York day", "America/New_York", {2024, 6, 1, 19, 0, 0, kEdt},
             {2024, 6, 1, 21, 0, 0, kEdt}, true},
            {"Kolkata midnight", "Asia/Kolkata", {2024, 1, 1, 23, 59, 59, kIst}, {2024, 1, 2, 0, 0, 0, kIst}, false},
            {"Kolkata day spanning two UTC days", "Asia/Kolkata", {2024, 1, 2, 0, 0, 0, kIst},
             {2024, 1, 2, 23, 59, 59, kIst}, true},
            {"spring-forward day", "Europe/Berlin", {2024, 3, 31, 0, 0, 0, kCet}, {2024, 3, 31, 23, 59, 59, kCest},
             true},
            {"fall-back day", "Europe/Berlin", {2024, 10, 27, 0, 0, 0, kCest}, {2024, 10, 27, 23, 59, 59, kCet},
             true},
            {"after fall-back, next midnight", "Europe/Berlin", {2024, 10, 27, 23, 59, 59, kCet},
             {2024, 10, 28, 0, 0, 0, kCet}, false},
            {"Lord Howe spring-forward day", "Australia/Lord_Howe", {2024, 10, 6, 0, 0, 0, kLhst},
             {2024, 10, 6, 23, 59, 59, kLhdt}, true},
        },
        &IsSameDay);
}

// 07:00 and 22:00 on 31 December in New York are 12:00 UTC in 2023 and 03:00 UTC in 2024, so the
// UTC years differ where the local ones agree. The first and last second of 2024 lie 366 days less
// one second apart, which a limit of 365 days would get wrong.
TEST(TimeMgrSameDay, YearsComparedLocally) {
    CheckSame(
        {
            {"new year's eve and day", "UTC", {2023, 12, 31, 23, 59, 59, kUtc}, {2024, 1, 1, 0, 0, 0, kUtc}, false},
            {"first and last second", "UTC", {2024, 1, 1, 0, 0, 0, kUtc}, {2024, 12, 31, 23, 59, 59, kUtc}, true},
            {"same date, next year", "UTC", {2023, 6, 1, 0, 0, 0, kUtc}, {2024, 6, 1, 0, 0, 0, kUtc}, false},
            // 03:00 UTC on 1 January is still the old year in New York.
            {"UTC new year, New York old year", "America/New_York", {2023, 12, 31, 7, 0, 0, kEst},
             {2023, 12, 31, 22, 0, 0, kEst}, true},
            {"Kolkata new year before UTC", "Asia/Kolkata", {2023, 12, 31, 23, 59, 59, kIst},
             {2024, 1, 1, 0, 0, 0, kIst}, false},
        },
        &IsSameYear);
}

// ---------------------------------------------------------------------------------------------
// Start of today, week, month, three months ago

struct StartCase {
    const char* name;
    const char* zone;
    Wall now;
    // The weekday for GetWeekStart and the day index for GetMonthStart. Rows for functions without
    // a parameter hold 0, which their lambda ignores.
    int arg;
    // Carries the offset in force at the start itself, which differs from that of now when the
    // clocks changed in between.
    Wall start;
};

// Start can be anything callable with an int: GetWeekStart and GetMonthStart go in directly, while
// functions without a parameter are wrapped in a lambda that drops it.
template <typename Start>
void CheckStarts(const std::vector<StartCase>& cases, Start start) {
    for (const StartCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", arg " + std::to_string(c.arg) + ", now " + WallText(c.now));
        ScopedTimeZone zone(c.zone);
        const TimeValue now = ValueOf(c.now);
        ASSERT_TRUE(IsMoment(now, c.now));
        // Stored directly because At is a protected member of the fixture and out of reach here.
        // The calling test must still be a TEST_F on TimeMgrTest, or GetNow would not read this
        // value.
        s_fakeNow.store(now);
        // EXPECT lets the remaining rows run after a wrong start, unlike the check of the row
        // itself above.
        EXPECT_TRUE(IsMoment(start(c.arg), c.start));
    }
}

// On a day the clocks change, midnight has another offset than the afternoon, so the time of day
// is not the distance to midnight. Noon on 31 March 2024 in Berlin is 10:00 UTC and its midnight
// 23:00 UTC the day before, eleven hours back. Noon on the fall-back day is thirteen hours after
// its midnight, and in Lord Howe the difference is half an hour.
TEST_F(TimeMgrTest, TodayStartsAtLocalMidnight) {
    CheckStarts(
        {
            {"midday", "UTC", {2024, 5, 15, 12, 0, 0, kUtc}, 0, Midnight(2024, 5, 15, kUtc)},
            {"at midnight", "UTC", {2024, 5, 15, 0, 0, 0, kUtc}, 0, Midnight(2024, 5, 15, kUtc)},
            {"last second", "UTC", {2024, 5, 15, 23, 59, 59, kUtc}, 0, Midnight(2024, 5, 15, kUtc)},
            {"leap day", "Asia/Kolkata", {2024, 2, 29, 3, 0, 0, kIst}, 0, Midnight(2024, 2, 29, kIst)},
            {"Kolkata new year, UTC old year", "Asia/Kolkata", {2024, 1, 1, 0, 0, 0, kIst}, 0,
             Midnight(2024, 1, 1, kIst)},
            {"New York evening, UTC next day", "America/New_York", {2024, 3, 1, 22, 0, 0, kEst}, 0,
             Midnight(2024, 3, 1, kEst)},
            {"Berlin spring-forward, afternoon", "Europe/Berlin", {2024, 3, 31, 12, 0, 0, kCest}, 0,
             Midnight(2024, 3, 31, kCet)},
            {"Berlin spring-forward, just after the gap", "Europe/Berlin", {2024, 3, 31, 3, 0, 0, kCest}, 0,
             Midnight(2024, 3, 31, kCet)},
            {"Berlin spring-forward, last second", "Europe/Berlin", {2024, 3, 31, 23, 59, 59, kCest}, 0,
             Midnight(2024, 3, 31, kCet)},
            {"Berlin fall-back, afternoon", "Europe/Berlin", {2024, 10, 27, 12, 0, 0, kCet}, 0,
             Midnight(2024, 10, 27, kCest)},
            {"Berlin fall-back, repeated hour first pass", "Europe/Berlin", {2024, 10, 27, 2, 30, 0, kCest}, 0,
             Midnight(2024, 10, 27, kCest)},
            {"Berlin fall-back, repeated hour second pass", "Europe/Berlin", {2024, 10, 27, 2, 30, 0, kCet}, 0,
             Midnight(2024, 10, 27, kCest)},
            {"New York spring-forward, last second", "America/New_York", {2024, 3, 10, 23, 59, 59, kEdt}, 0,
             Midnight(2024, 3, 10, kEst)},
            {"New York fall-back, repeated hour second pass", "America/New_York", {2024, 11, 3, 1, 30, 0, kEst}, 0,
             Midnight(2024, 11, 3, kEdt)},
            {"Lord Howe half-hour spring-forward", "Australia/Lord_Howe", {2024, 10, 6, 12, 0, 0, kLhdt}, 0,
             Midnight(2024, 10, 6, kLhst)},
            {"Lord Howe half-hour fall-back", "Australia/Lord_Howe", {2024, 4, 7, 12, 0, 0, kLhst}, 0,
             Midnight(2024, 4, 7, kLhdt)},
        },
        [](int) { return GetTodayStart(); });
}

// Where the clocks spring forward at midnight the day has no 00:00; it starts at its first
// instant, not at 23:00 of the day before.
TEST_F(TimeMgrTest, TodayWithoutAMidnightStartsAtItsFirstInstant) {
    // 01:00 at kCubaDst is 05:00 UTC, and one second earlier the clock still reads 23:59:59 on 9
    // March at kCubaStd. In the second row the clock stands exactly on that first instant, which
    // must then be its own day's start.
    CheckStarts(
        {
            {"Havana spring-forward, day begins 01:00", "America/Havana", {2024, 3, 10, 12, 0, 0, kCubaDst}, 0,
             {2024, 3, 10, 1, 0, 0, kCubaDst}},
            {"Havana spring-forward, at 01:00", "America/Havana", {2024, 3, 10, 1, 0, 0, kCubaDst}, 0,
             {2024, 3, 10, 1, 0, 0, kCubaDst}},
        },
        [](int) { return GetTodayStart(); });
}

// Where the clocks fall back from 01:00 to 00:00 the day has two midnights; the hour after the
// first already belongs to the day (IsSameDay says so), so the start must be the first one.
// Which of the two comes back depends on the previous conversion: after a start computed in
// standard time, the second midnight is returned and the day's first hour is left out.
TEST_F(TimeMgrTest, TodayWithTwoMidnightsStartsAtTheFirst) {
    // One zone object spans both starts, so neither setenv nor tzset comes between the two
    // conversions.
    ScopedTimeZone zone("America/Havana");
    At(ValueOf({2024, 1, 15, 12, 0, 0, kCubaStd}));
    ASSERT_TRUE(IsMoment(GetTodayStart(), Midnight(2024, 1, 15, kCubaStd)));
    At(ValueOf({2024, 11, 3, 12, 0, 0, kCubaStd}));
    // 04:30 UTC, which lies between the first midnight at 04:00 UTC and the second at 05:00 UTC.
    const TimeValue firstHour = ValueOf({2024, 11, 3, 0, 30, 0, kCubaDst});
    ASSERT_TRUE(IsSameDay(firstHour, GetNow()));
    EXPECT_TRUE(IsMoment(GetTodayStart(), Midnight(2024, 11, 3, kCubaDst)));
}

// Weekdays count from Sunday as 0, like tm_wday, and larger values wrap: 7 is Sunday again and 10
// is Wednesday. The way back is the clock's weekday minus the chosen one, modulo 7. Sunday 9 June
// with Monday weeks gives (0 - 1) mod 7 = 6 days, so 3 June; when today is the chosen weekday the
// distance is 0, not 7.
TEST_F(TimeMgrTest, WeekStartsOnTheMostRecentChosenWeekday) {
    // The way back is counted in calendar days, not in blocks of 86400 seconds. From midnight on 2
    // April 2024 in Berlin, three days back to 30 March are 71 hours, because one of those days is
    // an hour short.
    CheckStarts(
        {
            {"Sunday, Monday weeks", "UTC", {2024, 6, 9, 12, 0, 0, kUtc}, 1, Midnight(2024, 6, 3, kUtc)},
            {"Monday at midnight", "UTC", {2024, 6, 10, 0, 0, 0, kUtc}, 1, Midnight(2024, 6, 10, kUtc)},
            {"Monday last second", "UTC", {2024, 6, 10, 23, 59, 59, kUtc}, 1, Midnight(2024, 6, 10, kUtc)},
            {"Wednesday last second", "UTC", {2024, 6, 12, 23, 59, 59, kUtc}, 1, Midnight(2024, 6, 10, kUtc)},
            {"Wednesday, Sunday weeks", "UTC", {2024, 6, 12, 8, 0, 0, kUtc}, 0, Midnight(2024, 6, 9, kUtc)},
            {"Wednesday, Wednesday weeks", "UTC", {2024, 6, 12, 8, 0, 0, kUtc}, 3, Midnight(2024, 6, 12, kUtc)},
            {"Wednesday, Thursday weeks", "UTC", {2024, 6, 12, 8, 0, 0, kUtc}, 4, Midnight(2024, 6, 6, kUtc)},
            {"Wednesday, Saturday weeks", "UTC", {2024, 6, 12, 8, 0, 0, kUtc}, 6, Midnight(2024, 6, 8, kUtc)},
            {"Wednesday, weekday 10", "UTC", {2024, 6, 12, 8, 0, 0, kUtc}, 10, Midnight(2024, 6, 12, kUtc)},
            {"Sunday, weekday 7", "UTC", {2024, 6, 9, 8, 0, 0, kUtc}, 7, Midnight(2024, 6, 9, kUtc)},
            {"Monday, weekday 7", "UTC", {2024, 6, 10, 8, 0, 0, kUtc}, 7, Midnight(2024, 6, 9, kUtc)},
            {"new year's day back into December", "UTC", {2025, 1, 1, 9, 0, 0, kUtc}, 1, Midnight(2024, 12, 30, kUtc)},
            {"back across a leap February", "UTC", {2024, 3, 3, 9, 0, 0, kUtc}, 1, Midnight(2024, 2, 26, kUtc)},
            {"back onto the leap day", "UTC", {2024, 3, 1, 9, 0, 0, kUtc}, 4, Midnight(2024, 2, 29, kUtc)},
            // Sunday evening in New York is Monday in UTC.
            {"New York Sunday evening", "America/New_York", {2024, 6, 9, 21, 0, 0, kEdt}, 1,
             Midnight(2024, 6, 3, kEdt)},
            // Monday small hours in Kolkata are Sunday in UTC.
            {"Kolkata Monday small hours", "Asia/Kolkata", {2024, 6, 10, 1, 0, 0, kIst}, 1,
             Midnight(2024, 6, 10, kIst)},
            {"Berlin, back before spring-forward", "Europe/Berlin", {2024, 4, 2, 10, 0, 0, kCest}, 6,
             Midnight(2024, 3, 30, kCet)},
            {"Berlin, back to spring-forward day", "Europe/Berlin", {2024, 4, 2, 10, 0, 0, kCest}, 0,
             Midnight(2024, 3, 31, kCet)},
            {"Berlin, back before fall-back", "Europe/Berlin", {2024, 10, 30, 10, 0, 0, kCet}, 6,
             Midnight(2024, 10, 26, kCest)},
            {"New York, back before spring-forward", "America/New_York", {2024, 3, 12, 10, 0, 0, kEdt}, 6,
             Midnight(2024, 3, 9, kEst)},
            {"New York, back before fall-back", "America/New_York", {2024, 11, 6, 10, 0, 0, kEst}, 6,
             Midnight(2024, 11, 2, kEdt)},
            {"Lord Howe, back before spring-forward", "Australia/Lord_Howe", {2024, 10, 8, 10, 0, 0, kLhdt}, 6,
             Midnight(2024, 10, 5, kLhst)},
        },
        &GetWeekStart);
}

// Index n stands for day n + 1, cut down to the month's last day. That cut comes before the
// comparison with today: with index 29 in February 2023, day 30 becomes the 28th, so on the 28th
// the month starts that very day, while on the 27th the start is not reached yet and January's
// 30th is used.
TEST_F(TimeMgrTest, MonthStartsTheDayAfterTheIndex) {
    // The length is applied to each month on its own. On 1 March 2023 with index 30 this month's
    // start would be the 31st, so the answer comes from February and is cut to the 28th. In
    // January the step back also changes the year: index 14 on 10 January 2024 gives 15 December
    // 2023.
    CheckStarts(
        {
            {"index 0 on the 1st", "UTC", {2024, 6, 1, 0, 0, 0, kUtc}, 0, Midnight(2024, 6, 1, kUtc)},
            {"index 0 mid-month", "UTC", {2024, 6, 15, 12, 0, 0, kUtc}, 0, Midnight(2024, 6, 1, kUtc)},
            {"index 0 last second of the month", "UTC", {2024, 6, 30, 23, 59, 59, kUtc}, 0,
             Midnight(2024, 6, 1, kUtc)},
            {"index 14 on the 10th", "UTC", {2024, 6, 10, 12, 0, 0, kUtc}, 14, Midnight(2024, 5, 15, kUtc)},
            {"index 14 on the 14th, last second", "UTC", {2024, 6, 14, 23, 59, 59, kUtc}, 14,
             Midnight(2024, 5, 15, kUtc)},
            {"index 14 on the 15th at midnight", "UTC", {2024, 6, 15, 0, 0, 0, kUtc}, 14, Midnight(2024, 6, 15, kUtc)},
            {"index 14 on the 20th", "UTC", {2024, 6, 20, 12, 0, 0, kUtc}, 14, Midnight(2024, 6, 15, kUtc)},
            // A day February does not have is its last day, never a day of March.
            {"index 30 on 1 March", "UTC", {2023, 3, 1, 12, 0, 0, kUtc}, 30, Midnight(2023, 2, 28, kUtc)},
            {"index 30 on 1 March, leap year", "UTC", {2024, 3, 1, 12, 0, 0, kUtc}, 30, Midnight(2024, 2, 29, kUtc)},
            {"index 29 on 28 February: its last day", "UTC", {2023, 2, 28, 9, 0, 0, kUtc}, 29, Midnight(2023, 2, 28, kUtc)},
            {"index 29 on 27 February: January's 30th", "UTC", {2023, 2, 27, 9, 0, 0, kUtc}, 29,
             Midnight(2023, 1, 30, kUtc)},
            {"index 30 on 30 April: its last day", "UTC", {2024, 4, 30, 9, 0, 0, kUtc}, 30, Midnight(2024, 4, 30, kUtc)},
            {"index 30 on the 31st", "UTC", {2024, 3, 31, 12, 0, 0, kUtc}, 30, Midnight(2024, 3, 31, kUtc)},
            {"index 30 in May: April's last day", "UTC", {2024, 5, 20, 12, 0, 0, kUtc}, 30, Midnight(2024, 4, 30, kUtc)},
            {"index 28, leap day", "UTC", {2024, 3, 15, 12, 0, 0, kUtc}, 28, Midnight(2024, 2, 29, kUtc)},
            {"index 28, no leap day", "UTC", {2023, 3, 15, 12, 0, 0, kUtc}, 28, Midnight(2023, 2, 28, kUtc)},
            {"January back into December", "UTC", {2024, 1, 10, 12, 0, 0, kUtc}, 14, Midnight(2023, 12, 15, kUtc)},
            {"January index 30 on the 30th", "UTC", {2024, 1, 30, 12, 0, 0, kUtc}, 30,
             Midnight(2023, 12, 31, kUtc)},
            {"January index 0", "UTC", {2024, 1, 1, 0, 0, 0, kUtc}, 0, Midnight(2024, 1, 1, kUtc)},
            {"Berlin, back across spring-forward", "Europe/Berlin", {2024, 4, 10, 12, 0, 0, kCest}, 14,
             Midnight(2024, 3, 15, kCet)},
            {"Berlin, back across fall-back", "Europe/Berlin", {2024, 11, 5, 12, 0, 0, kCet}, 14,
             Midnight(2024, 10, 15, kCest)},
            {"Berlin, spring-forward day itself", "Europe/Berlin", {2024, 3, 31, 23, 30, 0, kCest}, 30,
             Midnight(2024, 3, 31, kCet)},
            {"Berlin, first half hour of the month", "Europe/Berlin", {2024, 4, 1, 0, 30, 0, kCest}, 0,
             Midnight(2024, 4, 1, kCest)},
            // Still 30 June in New York while UTC is in July.
            {"New York month end evening", "America/New_York", {2024, 6, 30, 21, 0, 0, kEdt}, 0,
             Midnight(2024, 6, 1, kEdt)},
            // Already July in Kolkata while UTC is in June.
            {"Kolkata month start small hours", "Asia/Kolkata", {2024, 7, 1, 2, 0, 0, kIst}, 0,
             Midnight(2024, 7, 1, kIst)},
            {"Lord Howe, back across fall-back", "Australia/Lord_Howe", {2024, 4, 10, 12, 0, 0, kLhst}, 14,
             Midnight(2024, 3, 15, kLhdt)},
        },
        &GetMonthStart);
}

// A day the target month lacks runs on into the next month, as mktime does, where GetMonthStart
// would cut it to the last day. 31 May 2023 leads to 31 February, three days past the 28th, so 3
// March. In 2024 it is two days past the 29th, so 2 March.
TEST_F(TimeMgrTest, ThreeMonthsAgoKeepsTheDayAndNormalises) {
    CheckStarts(
        {
            {"31 May, day 31 of February", "UTC", {2023, 5, 31, 12, 0, 0, kUtc}, 0, Midnight(2023, 3, 3, kUtc)},
            {"31 May, leap year", "UTC", {2024, 5, 31, 12, 0, 0, kUtc}, 0, Midnight(2024, 3, 2, kUtc)},
            {"15 February into last year", "UTC", {2024, 2, 15, 12, 0, 0, kUtc}, 0, Midnight(2023, 11, 15, kUtc)},
            {"31 March into last December", "UTC", {2024, 3, 31, 12, 0, 0, kUtc}, 0, Midnight(2023, 12, 31, kUtc)},
            {"new year's day at midnight", "UTC", {2024, 1, 1, 0, 0, 0, kUtc}, 0, Midnight(2023, 10, 1, kUtc)},
            {"new year's eve last second", "UTC", {2024, 12, 31, 23, 59, 59, kUtc}, 0, Midnight(2024, 10, 1, kUtc)},
            {"Berlin 31 May, back across spring-forward", "Europe/Berlin", {2023, 5, 31, 12, 0, 0, kCest}, 0,
             Midnight(2023, 3, 3, kCet)},
            {"Berlin 31 May, leap year", "Europe/Berlin", {2024, 5, 31, 12, 0, 0, kCest}, 0,
             Midnight(2024, 3, 2, kCet)},
            {"Berlin back across fall-back", "Europe/Berlin", {2025, 1, 15, 12, 0, 0, kCet}, 0,
             Midnight(2024, 10, 15, kCest)},
            // Still 31 May in New York while UTC is on 1 June.
            {"New York evening, UTC next day", "America/New_York", {2024, 5, 31, 21, 0, 0, kEdt}, 0,
             Midnight(2024, 3, 2, kEst)},
        },
        [](int) { return GetThreeMonthsAgo(); });
}

// The starts of one clock moving through a zone, step by step without a fresh start between the
// steps: across midnights, daylight-saving changes within a day, week and year boundaries, and
// the clock set back. Weeks begin on Monday (1), months on the 15th (14).
struct ClockStep {
    // The clock's reading. The three fields after it are the starts expected at that reading, each
    // with the offset in force at the start itself.
    Wall now;
    Wall today;
    Wall week;
    Wall month;
};

// One ScopedTimeZone covers all the steps, so anything the functions remember from one call is
// still there at the next. CheckStarts, by contrast, sets the zone again for each row. The order
// of the steps is therefore part of the test.
void CheckClock(const char* zoneName, const std::vector<ClockStep>& steps) {
    ScopedTimeZone zone(zoneName);
    for (const ClockStep& step : steps) {
        SCOPED_TRACE(std::string(zoneName) + ", now " + WallText(step.now));
        const TimeValue now = ValueOf(step.now);
        ASSERT_TRUE(IsMoment(now, step.now));
        s_fakeNow.store(now);
        // The trace names just the step, so the streamed word tells which of the three starts was
        // wrong.
        EXPECT_TRUE(IsMoment(GetTodayStart(), step.today)) << "today";
        EXPECT_TRUE(IsMoment(GetWeekStart(1), step.week)) << "week";
        EXPECT_TRUE(IsMoment(GetMonthStart(14), step.month)) << "month";
    }
}

// Going back matters as much as going forward: after midnight on 1 April the clock returns to noon
// on 30 March, and a start kept from the step before would then lie later than the clock.
TEST_F(TimeMgrTest, StartsFollowTheClockThroughDaysChangesAndSetBacks) {
    // 15 April 2024 is both a Monday and a 15th, so all three starts fall on it. One second
    // earlier they are 14 April, 8 April and 15 March, which checks all three boundaries at once.
    CheckClock("Europe/Berlin",
               {
                   {{2024, 3, 30, 23, 59, 59, kCet}, Midnight(2024, 3, 30, kCet), Midnight(2024, 3, 25, kCet),
                    Midnight(2024, 3, 15, kCet)},
                   {{2024, 3, 31, 0, 0, 0, kCet}, Midnight(2024, 3, 31, kCet), Midnight(2024, 3, 25, kCet),
                    Midnight(2024, 3, 15, kCet)},
                   {{2024, 3, 31, 1, 59, 59, kCet}, Midnight(2024, 3, 31, kCet), Midnight(2024, 3, 25, kCet),
                    Midnight(2024, 3, 15, kCet)},
                   // The clocks have sprung forward: the same day, another offset.
                   {{2024, 3, 31, 3, 0, 0, kCest}, Midnight(2024, 3, 31, kCet), Midnight(2024, 3, 25, kCet),
                    Midnight(2024, 3, 15, kCet)},
                   {{2024, 3, 31, 23, 59, 59, kCest}, Midnight(2024, 3, 31, kCet), Midnight(2024, 3, 25, kCet),
                    Midnight(2024, 3, 15, kCet)},
                   // Monday: a new week, a day of 24 hours again.
                   {{2024, 4, 1, 0, 0, 0, kCest}, Midnight(2024, 4, 1, kCest), Midnight(2024, 4, 1, kCest),
                    Midnight(2024, 3, 15, kCet)},
                   // Set back into the previous week, then forward to the month's start day.
                   {{2024, 3, 30, 12, 0, 0, kCet}, Midnight(2024, 3, 30, kCet), Midnight(2024, 3, 25, kCet),
                    Midnight(2024, 3, 15, kCet)},
                   {{2024, 4, 15, 0, 0, 0, kCest}, Midnight(2024, 4, 15, kCest), Midnight(2024, 4, 15, kCest),
                    Midnight(2024, 4, 15, kCest)},
                   {{2024, 4, 14, 23, 59, 59, kCest}, Midnight(2024, 4, 14, kCest), Midnight(2024, 4, 8, kCest),
                    Midnight(2024, 3, 15, kCet)},
                   // Fall-back day: the repeated hour's two passes, then the next Monday.
                   {{2024, 10, 27, 2, 30, 0, kCest}, Midnight(2024, 10, 27, kCest), Midnight(2024, 10, 21, kCest),
                    Midnight(2024, 10, 15, kCest)},
                   {{2024, 10, 27, 2, 30, 0, kCet}, Midnight(2024, 10, 27, kCest), Midnight(2024, 10, 21, kCest),
                    Midnight(2024, 10, 15, kCest)},
                   {{2024, 10, 27, 23, 59, 59, kCet}, Midnight(2024, 10, 27, kCest), Midnight(2024, 10, 21, kCest),
                    Midnight(2024, 10, 15, kCest)},
                   {{2024, 10, 28, 0, 0, 0, kCet}, Midnight(2024, 10, 28, kCet), Midnight(2024, 10, 28, kCet),
                    Midnight(2024, 10, 15, kCest)},
                   // Across new year: the week and the month began in the old year.
                   {{2024, 12, 31, 23, 59, 59, kCet}, Midnight(2024, 12, 31, kCet), Midnight(2024, 12, 30, kCet),
                    Midnight(2024, 12, 15, kCet)},
                   {{2025, 1, 1, 0, 0, 0, kCet}, Midnight(2025, 1, 1, kCet), Midnight(2024, 12, 30, kCet),
                    Midnight(2024, 12, 15, kCet)},
                   {{2024, 12, 31, 12, 0, 0, kCet}, Midnight(2024, 12, 31, kCet), Midnight(2024, 12, 30, kCet),
                    Midnight(2024, 12, 15, kCet)},
               });
    // 01:59:59 at kEst and 03:00:00 at kEdt on 10 March are one second apart, 06:59:59 and
    // 07:00:00 UTC. The two readings of 01:30 on 3 November look alike but are an hour apart.
    // Neither pair may move a start.
    CheckClock("America/New_York",
               {
                   {{2024, 3, 10, 1, 59, 59, kEst}, Midnight(2024, 3, 10, kEst), Midnight(2024, 3, 4, kEst),
                    Midnight(2024, 2, 15, kEst)},
                   {{2024, 3, 10, 3, 0, 0, kEdt}, Midnight(2024, 3, 10, kEst), Midnight(2024, 3, 4, kEst),
                    Midnight(2024, 2, 15, kEst)},
                   {{2024, 3, 11, 0, 0, 0, kEdt}, Midnight(2024, 3, 11, kEdt), Midnight(2024, 3, 11, kEdt),
                    Midnight(2024, 2, 15, kEst)},
                   {{2024, 11, 3, 1, 30, 0, kEdt}, Midnight(2024, 11, 3, kEdt), Midnight(2024, 10, 28, kEdt),
                    Midnight(2024, 10, 15, kEdt)},
                   {{2024, 11, 3, 1, 30, 0, kEst}, Midnight(2024, 11, 3, kEdt), Midnight(2024, 10, 28, kEdt),
                    Midnight(2024, 10, 15, kEdt)},
                   {{2024, 11, 4, 0, 0, 0, kEst}, Midnight(2024, 11, 4, kEst), Midnight(2024, 11, 4, kEst),
                    Midnight(2024, 10, 15, kEdt)},
                   // Set back an hour across midnight, into the Sunday before.
                   {{2024, 11, 3, 23, 30, 0, kEst}, Midnight(2024, 11, 3, kEdt), Midnight(2024, 10, 28, kEdt),
                    Midnight(2024, 10, 15, kEdt)},
               });
}

// The day runs to the next day's first instant, 23 or 25 hours on the days the clocks change;
// the year from its first instant to the next year's.
TEST_F(TimeMgrTest, TodaysRangesEndWhereTheNextDayAndYearBegin) {
    // Berlin's 31 March runs from 23:00 UTC to 22:00 UTC, 82800 seconds, and its 27 October is
    // 90000 seconds long, so an end found by adding 86400 would miss the next midnight. Havana's
    // 10 March is also 23 hours long, but there the missing hour is the first one.
    const struct {
        const char* name;
        const char* zone;
        Wall now;
        Wall dayStart, dayEnd, yearStart, yearEnd;
    } cases[] = {
        {"Berlin spring-forward day", "Europe/Berlin", {2024, 3, 31, 12, 0, 0, kCest}, Midnight(2024, 3, 31, kCet),
         Midnight(2024, 4, 1, kCest), Midnight(2024, 1, 1, kCet), Midnight(2025, 1, 1, kCet)},
        {"Berlin fall-back day", "Europe/Berlin", {2024, 10, 27, 2, 30, 0, kCet}, Midnight(2024, 10, 27, kCest),
         Midnight(2024, 10, 28, kCet), Midnight(2024, 1, 1, kCet), Midnight(2025, 1, 1, kCet)},
        {"New York new year's eve", "America/New_York", {2024, 12, 31, 23, 59, 59, kEst}, Midnight(2024, 12, 31, kEst),
         Midnight(2025, 1, 1, kEst), Midnight(2024, 1, 1, kEst), Midnight(2025, 1, 1, kEst)},
        {"New York new year's day", "America/New_York", {2025, 1, 1, 0, 0, 0, kEst}, Midnight(2025, 1, 1, kEst),
         Midnight(2025, 1, 2, kEst), Midnight(2025, 1, 1, kEst), Midnight(2026, 1, 1, kEst)},
        {"Havana day without a midnight", "America/Havana", {2024, 3, 10, 12, 0, 0, kCubaDst},
         {2024, 3, 10, 1, 0, 0, kCubaDst}, Midnight(2024, 3, 11, kCubaDst), Midnight(2024, 1, 1, kCubaStd),
         Midnight(2025, 1, 1, kCubaStd)},
        {"Kolkata", "Asia/Kolkata", {2024, 2, 29, 3, 0, 0, kIst}, Midnight(2024, 2, 29, kIst), Midnight(2024, 3, 1, kIst),
         Midnight(2024, 1, 1, kIst), Midnight(2025, 1, 1, kIst)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone zone(c.zone);
        At(ValueOf(c.now));
        ASSERT_TRUE(IsMoment(GetNow(), c.now));
        const TodayRanges ranges = GetTodayRanges();
        // Asserted before the four limits are compared, because without a valid result they would
        // give four more failures that explain nothing.
        ASSERT_TRUE(ranges.bValid);
        EXPECT_TRUE(IsMoment(static_cast<TimeValue>(ranges.dayStart), c.dayStart));
        EXPECT_TRUE(IsMoment(static_cast<TimeValue>(ranges.dayEnd), c.dayEnd));
        EXPECT_TRUE(IsMoment(static_cast<TimeValue>(ranges.yearStart), c.yearStart));
        EXPECT_TRUE(IsMoment(static_cast<TimeValue>(ranges.yearEnd), c.yearEnd));
    }
    // The last case's zone object has already restored TZ at the end of its loop round, so the two
    // never overlap.
    ScopedTimeZone zone("UTC");
    At(INT32_MIN);  // its day begins before the first 32-bit time
    // The smallest 32-bit time is 20:45:52 UTC on 13 December 1901, so the midnight before it
    // would lie 74752 seconds below the range.
    EXPECT_FALSE(GetTodayRanges().bValid);
}

// One instant, another zone: the starts are those of the new zone's day.
TEST_F(TimeMgrTest, StartsFollowAChangedZoneAtTheSameInstant) {
    // The clock can be set before a zone is chosen because ValueOf does not use TZ. It is not
    // touched again, so the zone is the one thing that changes between rows.
    At(ValueOf({2024, 6, 5, 12, 0, 0, kUtc}));  // a Wednesday everywhere below
    const struct {
        const char* zone;
        Wall today;
        Wall week;
        Wall month;
    } cases[] = {
        {"Europe/Berlin", Midnight(2024, 6, 5, kCest), Midnight(2024, 6, 3, kCest), Midnight(2024, 5, 15, kCest)},
        {"America/New_York", Midnight(2024, 6, 5, kEdt), Midnight(2024, 6, 3, kEdt), Midnight(2024, 5, 15, kEdt)},
        {"Asia/Kolkata", Midnight(2024, 6, 5, kIst), Midnight(2024, 6, 3, kIst), Midnight(2024, 5, 15, kIst)},
        {"Europe/Berlin", Midnight(2024, 6, 5, kCest), Midnight(2024, 6, 3, kCest), Midnight(2024, 5, 15, kCest)},
    };
    // The same date begins at different instants: 5 June starts at 22:00 UTC on the 4th in Berlin,
    // at 04:00 UTC on the 5th in New York and at 18:30 UTC on the 4th in Kolkata. A start carried
    // over from the previous zone would fail, and Berlin comes round twice to check the way back
    // as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        EXPECT_TRUE(IsMoment(GetTodayStart(), c.today));
        EXPECT_TRUE(IsMoment(GetWeekStart(1), c.week));
        EXPECT_TRUE(IsMoment(GetMonthStart(14), c.month));
    }
}

// Starts that fall outside the 32-bit range come back as 0.
TEST_F(TimeMgrTest, UnrepresentableStartsGiveZero) {
    // The 0 tested here is also a real instant, the midnight of 1 January 1970 in UTC, but the
    // clock in this test is decades away from it.
    ScopedTimeZone zone("UTC");
    At(INT32_MIN);  // 1901-12-13 20:45:52; that day's midnight is out of range
    EXPECT_EQ(GetTodayStart(), 0);
    // The other starts lie even further below the range: Monday 9 December, 1 December and 13
    // September 1901.
    EXPECT_EQ(GetWeekStart(1), 0);
    EXPECT_EQ(GetMonthStart(0), 0);
    EXPECT_EQ(GetThreeMonthsAgo(), 0);
    // This is 00:45:52 on 14 December 1901, 2752 seconds after a midnight that is already in
    // range.
    At(INT32_MIN + 4 * 3600);  // next day, whose midnight fits
    EXPECT_TRUE(IsMoment(GetTodayStart(), Midnight(1901, 12, 14, kUtc)));
    At(INT32_MAX);  // 2038-01-19 03:14:07, the last representable day
    EXPECT_TRUE(IsMoment(GetTodayStart(), Midnight(2038, 1, 19, kUtc)));
    // Index 20 means the 21st, which the 19th has not reached, so the start comes from December.
    // 21 January 2038 itself would be out of range.
    EXPECT_TRUE(IsMoment(GetMonthStart(20), Midnight(2037, 12, 21, kUtc)));
}

// ---------------------------------------------------------------------------------------------
// Within a week / month from a start

using SpanCheck = bool (*)(TimeValue, TimeValue);

struct EndCase {
    const char* name;
    const char* zone;
    // Called as inSpan(start, t), with the start first and the time in question second.
    SpanCheck inSpan;
    // May be any time of day; the span is counted from the local day it falls on.
    Wall start;
    Wall end;  // first instant no longer in the span
};

// A week ends seven calendar days after the start day's midnight, so from 10:00 on 12 June it
// lasts until 00:00 on 19 June, which is 6 days and 14 hours. A month ends on the same day number
// of the next month, cut to that month's last day: 31 January 2023 leads to 28 February.
TEST(TimeMgrSpan, EndsExactlyAtTheStartDayMidnightPlusTheSpan) {
    const SpanCheck week = &IsInWeekFrom;
    const SpanCheck month = &IsInMonthFrom;
    // Over a clock change the end is still a local midnight. From 28 March 2024 in Berlin the
    // week's seven days hold 167 hours, so adding 7 * 86400 seconds to the first midnight would
    // end it at 01:00 on 4 April. In the New York evening row a start day taken from UTC would be
    // 1 February and give 1 March instead of 29 February.
    const EndCase cases[] = {
        {"week from midday", "UTC", week, {2024, 6, 12, 10, 0, 0, kUtc}, Midnight(2024, 6, 19, kUtc)},
        {"week from the last second of a day", "UTC", week, {2024, 6, 12, 23, 59, 59, kUtc},
         Midnight(2024, 6, 19, kUtc)},
        {"week over the leap day", "UTC", week, {2024, 2, 26, 8, 0, 0, kUtc}, Midnight(2024, 3, 4, kUtc)},
        {"week over new year", "UTC", week, {2023, 12, 28, 8, 0, 0, kUtc}, Midnight(2024, 1, 4, kUtc)},
        {"week over Berlin spring-forward", "Europe/Berlin", week, {2024, 3, 28, 15, 0, 0, kCet},
         Midnight(2024, 4, 4, kCest)},
        {"week over Berlin fall-back", "Europe/Berlin", week, {2024, 10, 24, 9, 0, 0, kCest},
         Midnight(2024, 10, 31, kCet)},
        {"week over New York spring-forward", "America/New_York", week, {2024, 3, 5, 20, 0, 0, kEst},
         Midnight(2024, 3, 12, kEdt)},
        {"week over New York fall-back", "America/New_York", week, {2024, 11, 1, 12, 0, 0, kEdt},
         Midnight(2024, 11, 8, kEst)},
        {"week over Lord Howe spring-forward", "Australia/Lord_Howe", week, {2024, 10, 1, 12, 0, 0, kLhst},
         Midnight(2024, 10, 8, kLhdt)},
        // 23:30 in Kolkata is the same UTC day; the start day is the local one.
        {"week from a late Kolkata start", "Asia/Kolkata", week, {2024, 6, 12, 23, 30, 0, kIst},
         Midnight(2024, 6, 19, kIst)},
        {"month from 31 January: February's last day", "UTC", month, {2023, 1, 31, 10, 0, 0, kUtc},
         Midnight(2023, 2, 28, kUtc)},
        {"month from 31 January, leap year", "UTC", month, {2024, 1, 31, 10, 0, 0, kUtc},
         Midnight(2024, 2, 29, kUtc)},
        {"month from 31 March: April's last day", "UTC", month, {2024, 3, 31, 10, 0, 0, kUtc}, Midnight(2024, 4, 30, kUtc)},
        {"month from the leap day", "UTC", month, {2024, 2, 29, 10, 0, 0, kUtc}, Midnight(2024, 3, 29, kUtc)},
        {"month over new year", "UTC", month, {2023, 12, 15, 10, 0, 0, kUtc}, Midnight(2024, 1, 15, kUtc)},
        {"month from a midnight", "UTC", month, {2024, 6, 1, 0, 0, 0, kUtc}, Midnight(2024, 7, 1, kUtc)},
        {"month over Berlin spring-forward", "Europe/Berlin", month, {2024, 3, 10, 12, 0, 0, kCet},
         Midnight(2024, 4, 10, kCest)},
        {"month over Berlin fall-back", "Europe/Berlin", month, {2024, 10, 20, 12, 0, 0, kCest},
         Midnight(2024, 11, 20, kCet)},
        {"month from 31 May late in Kolkata", "Asia/Kolkata", month, {2024, 5, 31, 23, 30, 0, kIst},
         Midnight(2024, 6, 30, kIst)},
        // 21:00 on 31 January in New York is 1 February in UTC.
        {"month from a New York evening", "America/New_York", month, {2024, 1, 31, 21, 0, 0, kEst},
         Midnight(2024, 2, 29, kEst)},
        {"month over Lord Howe fall-back", "Australia/Lord_Howe", month, {2024, 3, 15, 12, 0, 0, kLhdt},
         Midnight(2024, 4, 15, kLhst)},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone zone(c.zone);
        const TimeValue start = ValueOf(c.start);
        const TimeValue end = ValueOf(c.end);
        ASSERT_TRUE(IsMoment(start, c.start));
        ASSERT_TRUE(IsMoment(end, c.end));
        EXPECT_TRUE(c.inSpan(start, start)) << "start itself";
        // This line and the next fix the edge to the second: the end itself no longer belongs to
        // the span.
        EXPECT_TRUE(c.inSpan(start, end - 1)) << "last second";
        EXPECT_FALSE(c.inSpan(start, end)) << "end";
        // A point well past the end catches an answer that turns true again later on.
        EXPECT_FALSE(c.inSpan(start, end + 7 * 24 * kHour)) << "a week after the end";
        // The span has no lower edge. With the arguments swapped, t lies days before the start and
        // still counts as inside, as do the year-before rows of PointsAroundTheSpan.
        EXPECT_TRUE(c.inSpan(end, start)) << "start later than t";
    }
}

// Names one time and its answer instead of the span's end, so it also works for spans whose end
// cannot be written as a TimeValue.
struct PointCase {
    const char* name;
    const char* zone;
    SpanCheck inSpan;
    Wall start;
    Wall t;
    bool bIn;
};

// The start's time of day does not count: 09:00 is inside a span that starts at 10:00 the same
// day. 23:00 on 18 June is inside a week from 12 June, since that week ends at the following
// midnight.
TEST(TimeMgrSpan, PointsAroundTheSpan) {
    const SpanCheck week = &IsInWeekFrom;
    const SpanCheck month = &IsInMonthFrom;
    const PointCase cases[] = {
        {"month: 27 February, non-leap", "UTC", month, {2023, 1, 31, 10, 0, 0, kUtc}, {2023, 2, 27, 23, 0, 0, kUtc}, true},
        {"month: 28 February, non-leap", "UTC", month, {2023, 1, 31, 10, 0, 0, kUtc}, {2023, 2, 28, 0, 0, 0, kUtc}, false},
        {"month: 2 March, non-leap", "UTC", month, {2023, 1, 31, 10, 0, 0, kUtc}, {2023, 3, 2, 0, 0, 0, kUtc}, false},
        {"month: 28 February, leap", "UTC", month, {2024, 1, 31, 10, 0, 0, kUtc}, {2024, 2, 28, 12, 0, 0, kUtc}, true},
        {"month: same day, earlier hour", "UTC", month, {2024, 6, 12, 10, 0, 0, kUtc}, {2024, 6, 12, 9, 0, 0, kUtc},
         true},
        {"month: a year before", "UTC", month, {2024, 6, 12, 10, 0, 0, kUtc}, {2023, 6, 12, 10, 0, 0, kUtc}, true},
        {"month: a year after", "UTC", month, {2024, 6, 12, 10, 0, 0, kUtc}, {2025, 6, 12, 10, 0, 0, kUtc}, false},
        {"week: same day, last second", "UTC", week, {2024, 6, 12, 10, 0, 0, kUtc}, {2024, 6, 12, 23, 59, 59, kUtc},
         true},
        {"week: a year before", "UTC", week, {2024, 6, 12, 10, 0, 0, kUtc}, {2023, 6, 12, 10, 0, 0, kUtc}, true},
        {"week: eight days on", "UTC", week, {2024, 6, 12, 10, 0, 0, kUtc}, {2024, 6, 20, 10, 0, 0, kUtc}, false},
        {"week: six days on, late", "UTC", week, {2024, 6, 12, 10, 0, 0, kUtc}, {2024, 6, 18, 23, 0, 0, kUtc}, true},
        // The span's end lies past 2038 here; later starts and same days must not depend on it.
        {"week: start in 2038 later than t", "UTC", week, {2038, 1, 19, 3, 14, 7, kUtc},
         {2038, 1, 18, 12, 0, 0, kUtc}, true},
        {"month: same day as a start in 2038", "UTC", month, {2038, 1, 19, 0, 0, 0, kUtc},
         {2038, 1, 19, 3, 14, 7, kUtc}, true},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone zone(c.zone);
        const TimeValue start = ValueOf(c.start);
        const TimeValue t = ValueOf(c.t);
        ASSERT_TRUE(IsMoment(start, c.start));
        ASSERT_TRUE(IsMoment(t, c.t));
        // Asked in one order only, unlike CheckSame, because start and t have different roles and
        // swapping them can change the answer.
        EXPECT_EQ(c.inSpan(start, t), c.bIn);
    }
}

// The span's end lies past 2038-01-19 03:14:07, so every representable t after the start is
// inside it. The end is computed in 32 bits and its failure value 0 is then compared with t,
// which reports these times as outside.
TEST(TimeMgrSpan, SpanEndingPastTheLastRepresentableTimeStillHoldsLaterTimes) {
    ScopedTimeZone zone("UTC");
    const TimeValue weekStart = ValueOf({2038, 1, 14, 10, 0, 0, kUtc});
    EXPECT_TRUE(IsInWeekFrom(weekStart, ValueOf({2038, 1, 18, 12, 0, 0, kUtc})));
    EXPECT_TRUE(IsInWeekFrom(weekStart, INT32_MAX));
    const TimeValue monthStart = ValueOf({2038, 1, 1, 10, 0, 0, kUtc});
    EXPECT_TRUE(IsInMonthFrom(monthStart, ValueOf({2038, 1, 10, 0, 0, 0, kUtc})));
}

// ---------------------------------------------------------------------------------------------
// Concurrency. The zone is set once before the threads start and left alone while they run.

TEST_F(TimeMgrTest, ConcurrentCallersGetTheSameAnswers) {
    // setenv and tzset must not run while other threads read the environment or convert times. The
    // object is created before the first thread, and its destructor runs after the joins at the
    // end of the test.
    ScopedTimeZone zone("Europe/Berlin");
    const TimeValue now = ValueOf({2024, 4, 10, 12, 0, 0, kCest});  // a Wednesday
    At(now);
    // The expected values are worked out here in one thread, so the only time conversions in the
    // workers are those of the functions under test.
    const TimeValue today = ValueOf(Midnight(2024, 4, 10, kCest));
    const TimeValue weekStart = ValueOf(Midnight(2024, 4, 8, kCest));
    const TimeValue monthStart = ValueOf(Midnight(2024, 3, 15, kCet));
    const TimeValue threeMonthsAgo = ValueOf(Midnight(2024, 1, 10, kCet));
    const TimeValue lastSecondOfSpringForward = ValueOf({2024, 3, 31, 23, 59, 59, kCest});
    const TimeValue monthFrom = ValueOf({2024, 3, 10, 12, 0, 0, kCet});
    // The same instant as today, because the month from 10 March ends at the midnight of 10 April.
    const TimeValue monthEnd = ValueOf(Midnight(2024, 4, 10, kCest));
    const TimeValue lastSecondOf2023 = ValueOf({2023, 12, 31, 23, 59, 59, kCet});
    const TimeValue springForwardDay = ValueOf(Midnight(2024, 3, 31, kCet));

    constexpr int kThreads = 8;
    // With seven different calls in turn, each thread makes each of them 42 or 43 times.
    constexpr int kRounds = 300;
    // The workers count wrong answers here and the main thread judges the total after the joins,
    // so a failure gives one report instead of one per round.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before these locals go
        // out of scope.
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts at a different call so that different conversions overlap.
                switch ((round + i) % 7) {
                    // The comparison is evaluated before the addition and adds 0 or 1, so a right
                    // answer leaves the counter alone. Threads 0 and 7 begin with this same call,
                    // so a conversion can also overlap with itself.
                    case 0: wrong += GetTodayStart() != today; break;
                    case 1: wrong += GetWeekStart(1) != weekStart; break;
                    case 2: wrong += GetMonthStart(14) != monthStart; break;
                    case 3: wrong += GetThreeMonthsAgo() != threeMonthsAgo; break;
                    case 4:
                        // 10 April has 24 hours, so its last second can be computed. The
                        // spring-forward day has only 23, so its last second was written out by
                        // hand above.
                        wrong += !IsSameDay(today, today + 24 * kHour - 1);
                        wrong += IsSameDay(today - 1, today);
                        wrong += !IsSameDay(springForwardDay, lastSecondOfSpringForward);
                        break;
                    case 5:
                        // One second past the end of 2023 in Berlin is the first second of 2024,
                        // which must separate it from the old year and join it to today's.
                        wrong += IsSameYear(lastSecondOf2023, lastSecondOf2023 + 1);
                        wrong += !IsSameYear(lastSecondOf2023 + 1, today);
                        break;
                    case 6:
                        // The month from 10 March crosses the clock change of 31 March, and these
                        // two calls test both sides of its end.
                        wrong += !IsInMonthFrom(monthFrom, monthEnd - 1);
                        wrong += IsInMonthFrom(monthFrom, monthEnd);
                        wrong += !IsInWeekFrom(weekStart, today);
                        break;
                }
            }
        });
    }
    // The joins come before the total is read and before the zone object puts TZ back, which would
    // otherwise happen under running workers.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Two fixed values, so a reading is right when it is one of them, and any other number means the
// source was not called properly.
TimeValue SourceA() { return 1000; }
TimeValue SourceB() { return 2000; }

TEST_F(TimeMgrTest, NowSourceCanBeSwappedWhileOthersRead) {
    // Installed before the readers start, so the value of FakeNow is never read and counted as
    // wrong.
    SetNowSource(&SourceA);
    std::atomic<bool> bStop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!bStop.load()) {
                const TimeValue now = GetNow();
                // Either value is right, because a swap may come at any moment. The text below is
                // compared with both values too, not with now, since the source may have changed
                // between the two calls.
                wrong += now != 1000 && now != 2000;
                const std::string text = GetTimeString();
                wrong += text != "1000" && text != "2000";
            }
        });
    }
    // Even rounds install SourceA and odd ones SourceB, so the source changes on each round after
    // the first. Null is never passed, as the system time would count as wrong.
    for (int i = 0; i < 2000; ++i) SetNowSource(i % 2 == 0 ? &SourceA : &SourceB);
    // Set after the last swap, so readers that are already running keep reading through all of
    // them.
    bStop.store(true);
    // The readers have to be gone before TearDown puts the system clock back, and before bStop and
    // wrong, which they hold by reference, go out of scope.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
