// The command line's own parts: unit formatting and argument parsing.
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "TestEnv.h"
#include "Units.h"

namespace {

using netinfo_cli::FormatBytes;
using netinfo_cli::FormatDuration;
using netinfo_cli::FormatSpeed;
using netinfo_cli::FormatTime;
using netinfo_cli::ParseKinds;
using netinfo_cli::ParseLocalDate;

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024, kPiB = kTiB * 1024,
                   kEiB = kPiB * 1024;

struct BytesCase {
    uint64_t bytes;
    const char* text;
};

// Three significant digits, so a size never takes more than 8 columns.
TEST(FormatBytes, PicksTheLargestIecUnitWithThreeSignificantDigits) {
    const BytesCase cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {10 * kKiB - 6, "9.99 KiB"},
        {10 * kKiB - 5, "10.0 KiB"},
        {10 * kKiB + 5, "10.0 KiB"},
        {2 * kMiB, "2.00 MiB"},
        {8 * kMiB + 300 * kKiB, "8.29 MiB"},
        {99 * kMiB + 972 * kKiB, "99.9 MiB"},
        {99 * kMiB + 973 * kKiB, "100 MiB"},
        {1023 * kMiB, "1023 MiB"},
        {3 * kGiB + kGiB / 10 + 1, "3.10 GiB"},
        {kTiB, "1.00 TiB"},
        {kPiB * 5 / 2, "2.50 PiB"},
        {kEiB, "1.00 EiB"},
        {std::numeric_limits<uint64_t>::max(), "16.0 EiB"},
    };
    for (const BytesCase& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// Fault: a count just under a unit boundary is rounded up to 1024 of the smaller unit
// (1048575 B shows as "1024 KiB"), a figure no IEC display should show.
TEST(FormatBytes, NeverShows1024OfAUnit) {
    const BytesCase cases[] = {
        {kMiB - 1, "1.00 MiB"}, {kMiB - kKiB / 2, "1.00 MiB"}, {kMiB - kKiB / 2 - 1, "1023 KiB"},
        {kGiB - 1, "1.00 GiB"}, {kTiB - 1, "1.00 TiB"},        {kEiB - 1, "1.00 EiB"},
    };
    for (const BytesCase& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// A total of two counts near 2^64 is shown, not wrapped round to a small one.
TEST(FormatBytes, SumsPastSixtyFourBits) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const struct {
        uint64_t a, b;
        const char* iec;
        const char* exact;
    } cases[] = {
        {0, 0, "0 B", "0"},
        {1000, 23, "1023 B", "1023"},
        {1000, 24, "1.00 KiB", "1024"},
        {kGiB, kGiB, "2.00 GiB", "2147483648"},
        {max, 1, "16.0 EiB", "18446744073709551616"},
        {max, max, "32.0 EiB", "36893488147419103230"},
        {max / 2 + 1, max / 2 + 1, "16.0 EiB", "18446744073709551616"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(netinfo_cli::FormatBytesOfSum(c.a, c.b), c.iec) << c.a << " + " << c.b;
        EXPECT_EQ(netinfo_cli::ExactSum(c.a, c.b), c.exact) << c.a << " + " << c.b;
    }
}

TEST(FormatSpeed, IsTheByteCountPerSecond) {
    const BytesCase cases[] = {{0, "0 B/s"},           {999, "999 B/s"},           {1536, "1.50 KiB/s"},
                               {2 * kMiB, "2.00 MiB/s"}, {5 * kGiB, "5.00 GiB/s"}, {0xFFFFFFFFull, "4.00 GiB/s"}};
    for (const BytesCase& c : cases) EXPECT_EQ(FormatSpeed(c.bytes), c.text) << c.bytes;
}

struct DurationCase {
    uint64_t seconds;
    const char* text;
};

TEST(FormatDuration, ShowsTheTwoOrThreeLargestUnits) {
    const DurationCase cases[] = {
        {0, "0s"},
        {6, "6s"},
        {59, "59s"},
        {60, "1m 00s"},
        {245, "4m 05s"},
        {3599, "59m 59s"},
        {3600, "1h 00m 00s"},
        {3723, "1h 02m 03s"},
        {86399, "23h 59m 59s"},
        {86400, "1d 00h 00m"},
        {2 * 86400 + 3 * 3600 + 4 * 60 + 5, "2d 03h 04m"},
        {400 * 86400 + 23 * 3600 + 59 * 60 + 59, "400d 23h 59m"},
        {std::numeric_limits<uint64_t>::max(), "213503982334601d 07h 00m"},
    };
    for (const DurationCase& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(FormatTime, IsLocalMinutesAndADashForNone) {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(FormatTime(0), "-");
    EXPECT_EQ(netinfo_cli::FormatMoment(0), "1970-01-01 00:00") << "a moment the user named is shown, the epoch too";
    EXPECT_EQ(FormatTime(1797943210), "2026-12-22 12:40");
    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(FormatTime(1797943210), "2026-12-22 13:40");
}

TEST(FormatSaveFailure, SaysWhyAndWhenInOneLineAndNothingWhileSavesWork) {
    ScopedTimeZone zone("UTC");
    const struct {
        bool bOk;
        int64_t time;
        const char* reason;
        const char* line;
    } cases[] = {
        {true, 0, "", ""},
        {true, 1797943210, "", ""},
        {true, 1797943210, "cannot write NetInfo.dat.tmp: No space left on device", ""},
        {false, 1797943402, "cannot write NetInfo.dat.tmp: No space left on device",
         "Save failed at 12:43:22: cannot write NetInfo.dat.tmp: No space left on device"},
        {false, 1797943402, "cannot replace NetInfo.dat: Is a directory", "Save failed at 12:43:22: cannot replace NetInfo.dat: Is a directory"},
        {false, 0, "cannot replace NetInfo.dat: Is a directory", "Save failed: cannot replace NetInfo.dat: Is a directory"},
        {false, 1797943402, "", "Save failed at 12:43:22: no reason given"},
    };
    for (const auto& c : cases) EXPECT_EQ(netinfo_cli::FormatSaveFailure(c.bOk, c.time, c.reason), c.line) << c.reason;
    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(netinfo_cli::FormatSaveFailure(false, 1797943402, "x"), "Save failed at 13:43:22: x") << "local time";
}

TEST(FormatEnd, IsTheTimeOnTheStartsDayElseWithTheDate) {
    ScopedTimeZone zone("UTC");
    const int64_t start = 1797943210;  // 2026-12-22 12:40 UTC
    const struct {
        int64_t start, end;
        const char* text;
    } cases[] = {
        {start, start, "12:40"},
        {start, start + 11 * 3600 + 19 * 60 + 49, "23:59"},
        {start, start + 11 * 3600 + 20 * 60, "12-23 00:00"},
        {start, start + 10 * 86400, "01-01 12:40"},
        {start, 0, "-"},
        {0, start, "12-22 12:40"},
    };
    for (const auto& c : cases) EXPECT_EQ(netinfo_cli::FormatEnd(c.start, c.end), c.text) << c.end;
    ScopedTimeZone tokyo("Asia/Tokyo");  // UTC+9: the start is at 21:40, 03:00 later is the next day
    EXPECT_EQ(netinfo_cli::FormatEnd(start, start + 3 * 3600), "12-23 00:40");
}

TEST(FormatRecentTime, LeavesTheYearOutInTheCurrentYear) {
    ScopedTimeZone zone("UTC");
    const int64_t now = 1797943210;  // 2026-12-22 12:40 UTC
    EXPECT_EQ(netinfo_cli::FormatRecentTime(now, now), "12-22 12:40");
    EXPECT_EQ(netinfo_cli::FormatRecentTime(1767225600, now), "01-01 00:00") << "the year's first minute";
    EXPECT_EQ(netinfo_cli::FormatRecentTime(1767225599, now), "2025-12-31 23:59");
    EXPECT_EQ(netinfo_cli::FormatRecentTime(0, now), "-");
}

struct KindsCase {
    const char* word;
    bool bKnown;
    std::vector<int32_t> kinds;
};

TEST(ParseKinds, NamesTheModuleKinds) {
    const KindsCase cases[] = {
        {"dialup", true, {0}},
        {"wifi", true, {1}},
        {"adsl", true, {4}},
        {"other", true, {7}},
        {"all", true, {0, 1, 4, 7}},
        {"", false, {}},
        {"nonsense", false, {}},
        {"adsl ", false, {}},
        {"4", false, {}},
        {"dialup,wifi", false, {}},
    };
    for (const KindsCase& c : cases) {
        std::vector<int32_t> kinds = {99};
        EXPECT_EQ(ParseKinds(c.word, &kinds), c.bKnown) << '"' << c.word << '"';
        if (c.bKnown) {
            EXPECT_EQ(kinds, c.kinds) << c.word;
        }
    }
}

struct DateCase {
    const char* text;
    int64_t seconds;  // in UTC
};

TEST(ParseLocalDate, TakesDatesAndDateTimes) {
    ScopedTimeZone zone("UTC");
    const DateCase cases[] = {
        {"2026-01-01", 1767225600},
        {"2000-01-01", 946684800},
        {"2024-02-29", 1709164800},
        {"2026-01-01T10:20", 1767262800},
        {"2026-01-01 10:20", 1767262800},
        {"2026-01-01T10:20:30", 1767262830},
        {"2026-01-01 10:20:30", 1767262830},
        {"2026-01-01T00:00", 1767225600},
        {"2026-01-01T23:59:59", 1767225600 + 86399},
    };
    for (const DateCase& c : cases) {
        int64_t seconds = -1;
        EXPECT_TRUE(ParseLocalDate(c.text, &seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(ParseLocalDate, ReadsTheDateInTheLocalZone) {
    ScopedTimeZone zone("Europe/Berlin");
    int64_t winter = 0, summer = 0;
    ASSERT_TRUE(ParseLocalDate("2026-01-01", &winter));
    ASSERT_TRUE(ParseLocalDate("2026-07-01", &summer));
    EXPECT_EQ(winter, 1767225600 - 3600);
    EXPECT_EQ(summer, 1782864000 - 7200) << "summer time is UTC+2";
}

TEST(ParseLocalDate, RefusesWhatIsNoDate) {
    ScopedTimeZone zone("UTC");
    for (const char* text : {"", "yesterday", "2026", "2026-01", "2026-1-1", "2026-1-1x", "2026-01-1", "2026-01-01x", "2026/01/01",
                             "2026-02-31", "2025-02-29", "2026-04-31", "2026-13-01", "2026-00-10", "2026-01-00", "2026-01-32",
                             "2026-01-01T", "2026-01-01T10", "2026-01-01X10:00", "2026-01-01T24:00", "2026-01-01T10:60",
                             "2026-01-01T10:00:61", "2026-01-01T-1:00", "2026-01-01T10:00:00x", "20260-01-01"}) {
        int64_t seconds = 12345;
        EXPECT_FALSE(ParseLocalDate(text, &seconds)) << '"' << text << "\" taken as " << seconds;
        EXPECT_EQ(seconds, 12345) << text;
    }
}

// Fault: anything after "HH:MM" that does not begin with ':' is ignored, and the fields take
// signs, so these are taken as dates.
TEST(ParseLocalDate, RefusesTrailingTextAndSigns) {
    ScopedTimeZone zone("UTC");
    for (const char* text : {"2026-01-01T10:00x", "2026-01-01 10:00 tomorrow", "2026-+1-+1"}) {
        int64_t seconds = 0;
        EXPECT_FALSE(ParseLocalDate(text, &seconds)) << '"' << text << "\" taken as " << seconds;
    }
}

}  // namespace
