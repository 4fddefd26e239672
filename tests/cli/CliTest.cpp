// The command line's own parts: unit formatting and argument parsing.
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "Layout.h"
#include "PlanView.h"
#include "TestEnv.h"
#include "Units.h"
#include "Views.h"

namespace {

using netinfo_cli::FormatBytes;
using netinfo_cli::FormatDuration;
using netinfo_cli::FormatSpeed;
using netinfo_cli::FormatTime;
using netinfo_cli::ParseKinds;
using netinfo_cli::ParseLocalDate;
using netinfo_cli::ViewSlot;
using netinfod::ArchiveUnit;

// Checks the text the command line prints and the words and dates it reads, mostly by running
// tables of input and expected output through one function at a time. The byte and time formatters
// come first, then the kind and date parsers, then the larger outputs that show such figures: slot
// tables, CSV and the blocks of data plans. Tests whose result depends on local time set a
// ScopedTimeZone before the first call, since the expected strings hold in that zone alone. The
// second half builds PlanItem values by hand, so the plan functions are tested on given figures
// and not on how these are computed.
constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024, kPiB = kTiB * 1024,
                   kEiB = kPiB * 1024;

// Shared by the size and the speed tests: a count and the exact text expected for it. The count is
// also streamed into the failure message, as the text alone would not tell which input failed.
struct BytesCase {
    uint64_t bytes;
    const char* text;
};

// Three significant digits, so a size never takes more than 8 columns.
TEST(FormatBytes, PicksTheLargestIecUnitWithThreeSignificantDigits) {
    // The number of decimals follows from the rounded value, not the raw one. 10 KiB less 6 bytes
    // is 9.994 and keeps two decimals, while 5 bytes less is 9.995, which rounds to 10 and so has
    // to appear as 10.0 and not 10.00. In the same way 99 MiB and 973 KiB is 99.9502 and becomes
    // 100. Values from 1000 to 1023 keep four digits, because the next unit begins at 1024.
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
    // The switch to the next unit lies at half a unit below it. 1 MiB less 512 bytes is 1023.5
    // KiB, which would round to 1024 and so moves up to 1.00 MiB; one byte less still rounds down
    // to 1023 KiB.
    const BytesCase cases[] = {
        {kMiB - 1, "1.00 MiB"}, {kMiB - kKiB / 2, "1.00 MiB"}, {kMiB - kKiB / 2 - 1, "1023 KiB"},
        {kGiB - 1, "1.00 GiB"}, {kTiB - 1, "1.00 TiB"},        {kEiB - 1, "1.00 EiB"},
    };
    for (const BytesCase& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// A total of two counts near 2^64 is shown, not wrapped round to a small one.
TEST(FormatBytes, SumsPastSixtyFourBits) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // One pair of counts is checked in both forms, since the rounded text could hide a small error
    // that the exact digits show. The largest pair gives 2^65 - 2, so the sum needs 65 bits. The
    // last case halves the range: 2^63 twice is exactly 2^64, which would wrap to 0 in a uint64_t.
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
    // The last value is one byte short of 4 GiB, so the rule against 1024 of a unit has to hold
    // for speeds too: 4.00 GiB/s and not 1024 MiB/s.
    const BytesCase cases[] = {{0, "0 B/s"},           {999, "999 B/s"},           {1536, "1.50 KiB/s"},
                               {2 * kMiB, "2.00 MiB/s"}, {5 * kGiB, "5.00 GiB/s"}, {0xFFFFFFFFull, "4.00 GiB/s"}};
    for (const BytesCase& c : cases) EXPECT_EQ(FormatSpeed(c.bytes), c.text) << c.bytes;
}

struct DurationCase {
    uint64_t seconds;
    const char* text;
};

// Smaller units are cut off, not rounded: from one day on the seconds are dropped, so 400 days
// 23:59:59 stays at 23h 59m and does not become 401 days. Units after the first are padded to two
// digits. The largest count leaves 25215 seconds after its whole days, which is 7 hours and 15
// seconds, hence 07h 00m.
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
    // Zero stands for no time here, whereas FormatMoment below takes the same zero as the real
    // moment 1970-01-01. Callers must pick the function by whether zero can be a genuine value.
    EXPECT_EQ(FormatTime(0), "-");
    EXPECT_EQ(netinfo_cli::FormatMoment(0), "1970-01-01 00:00") << "a moment the user named is shown, the epoch too";
    EXPECT_EQ(FormatTime(1797943210), "2026-12-22 12:40");
    // Declared while the UTC zone is still in scope, so the same moment is formatted again an hour
    // later on the clock. The two objects are destroyed in reverse order, this one first.
    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(FormatTime(1797943210), "2026-12-22 13:40");
}

TEST(FormatSaveFailure, SaysWhyAndWhenInOneLineAndNothingWhileSavesWork) {
    ScopedTimeZone zone("UTC");
    // The success flag decides alone: with it set the line is empty, even when a time and a reason
    // are still filled in. On failure a zero time leaves out the "at" part, and an empty reason is
    // replaced by a fixed phrase so that the line does not end after the colon.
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
    // What counts is the local calendar day, not the time elapsed. The start is 12:40:10, so
    // 11:19:49 later is 23:59:59 on the same day, and one more second more than that reaches
    // midnight; the case with 11:20:00 shows 00:00 with its date. The year is left out even when
    // the end falls in the next one. An end of 0 gives a dash, but a start of 0 is just a
    // different day.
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
    // In UTC both times would fall on the same day, as 15:40 follows 12:40, and the date would be
    // left out. Only the change of zone makes the date appear.
    ScopedTimeZone tokyo("Asia/Tokyo");  // UTC+9: the start is at 21:40, 03:00 later is the next day
    EXPECT_EQ(netinfo_cli::FormatEnd(start, start + 3 * 3600), "12-23 00:40");
}

TEST(FormatRecentTime, LeavesTheYearOutInTheCurrentYear) {
    ScopedTimeZone zone("UTC");
    const int64_t now = 1797943210;  // 2026-12-22 12:40 UTC
    EXPECT_EQ(netinfo_cli::FormatRecentTime(now, now), "12-22 12:40");
    // This moment and the next are one second apart on either side of New Year, so they pin the
    // comparison to the calendar year and not to a distance in days.
    EXPECT_EQ(netinfo_cli::FormatRecentTime(1767225600, now), "01-01 00:00") << "the year's first minute";
    EXPECT_EQ(netinfo_cli::FormatRecentTime(1767225599, now), "2025-12-31 23:59");
    EXPECT_EQ(netinfo_cli::FormatRecentTime(0, now), "-");
}

// The kinds are compared only when the word is known; for an unknown word the test makes no demand
// on what the vector holds afterwards.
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
        // Starts with a value that is no expected kind, so a parser that appended to the vector
        // instead of replacing its contents would fail.
        std::vector<int32_t> kinds = {99};
        EXPECT_EQ(ParseKinds(c.word, &kinds), c.bKnown) << '"' << c.word << '"';
        if (c.bKnown) {
            EXPECT_EQ(kinds, c.kinds) << c.word;
        }
    }
}

struct DateCase {
    const char* text;
    // Seconds since the epoch. The tests that use this table run in UTC, so no offset has to be
    // added: 10:20 is 37200 seconds after midnight, which takes 1767225600 to 1767262800.
    int64_t seconds;  // in UTC
};

TEST(ParseLocalDate, TakesDatesAndDateTimes) {
    ScopedTimeZone zone("UTC");
    // A date alone means its midnight, and a time without seconds means second 0. Both the T and a
    // space are accepted between date and time. 2024-02-29 is there as the leap day, the
    // counterpart of 2025-02-29 among the refused dates.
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
        // Preset to a value no case expects, so a call that returned true without storing a result
        // would be noticed.
        int64_t seconds = -1;
        EXPECT_TRUE(ParseLocalDate(c.text, &seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(ParseLocalDate, ReadsTheDateInTheLocalZone) {
    ScopedTimeZone zone("Europe/Berlin");
    int64_t winter = 0, summer = 0;
    // ASSERT stops the test here if parsing fails, since the comparisons below would then only
    // report the preset zeros.
    ASSERT_TRUE(ParseLocalDate("2026-01-01", &winter));
    ASSERT_TRUE(ParseLocalDate("2026-07-01", &summer));
    // Local midnight in Berlin comes before midnight in UTC, so the offset is subtracted. The
    // offset has to be that of the parsed date and not of today: one hour in January, two in July.
    EXPECT_EQ(winter, 1767225600 - 3600);
    EXPECT_EQ(summer, 1782864000 - 7200) << "summer time is UTC+2";
}

TEST(ParseLocalDate, RefusesWhatIsNoDate) {
    ScopedTimeZone zone("UTC");
    // The list covers wrong shapes, such as one-digit months, slashes or an hour without minutes,
    // and right shapes with impossible values. 2026-02-31 must be refused and not carried over
    // into March, which is what mktime would do with such fields.
    for (const char* text : {"", "yesterday", "2026", "2026-01", "2026-1-1", "2026-1-1x", "2026-01-1", "2026-01-01x", "2026/01/01",
                             "2026-02-31", "2025-02-29", "2026-04-31", "2026-13-01", "2026-00-10", "2026-01-00", "2026-01-32",
                             "2026-01-01T", "2026-01-01T10", "2026-01-01X10:00", "2026-01-01T24:00", "2026-01-01T10:60",
                             "2026-01-01T10:00:61", "2026-01-01T-1:00", "2026-01-01T10:00:00x", "20260-01-01"}) {
        // A refused text must leave the caller's variable as it was, so a default put there
        // beforehand survives.
        int64_t seconds = 12345;
        EXPECT_FALSE(ParseLocalDate(text, &seconds)) << '"' << text << "\" taken as " << seconds;
        EXPECT_EQ(seconds, 12345) << text;
    }
}

// Fault: anything after "HH:MM" that does not begin with ':' is ignored, and the fields take
// signs, so these are taken as dates.
TEST(ParseLocalDate, RefusesTrailingTextAndSigns) {
    ScopedTimeZone zone("UTC");
    // The signed date has the ten characters and the dashes of a proper one, so checking length
    // and separators is not enough; the fields themselves must consist of digits.
    for (const char* text : {"2026-01-01T10:00x", "2026-01-01 10:00 tomorrow", "2026-+1-+1"}) {
        int64_t seconds = 0;
        EXPECT_FALSE(ParseLocalDate(text, &seconds)) << '"' << text << "\" taken as " << seconds;
    }
}

// The archive's local days of December 2026 in central Europe.
const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// Each value is a local midnight in UTC+1, so 1797807600 is 23:00 UTC on the 20th. Adding 86400
// steps to the next midnight only because no clock change falls in these days.
constexpr int64_t kDec21 = 1797807600, kDec22 = kDec21 + 86400, kDec23 = kDec22 + 86400, kDec24 = kDec23 + 86400;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

struct TableCase {
    const char* name;
    ArchiveUnit unit;
    std::vector<ViewSlot> slots;
    // True asks for exact byte counts instead of rounded units, which widens the columns and
    // leaves less room for the bar.
    bool bBytes;
    std::vector<std::string> lines;
};

// The bar takes the columns the figures leave of 80, scaled to the largest total shown.
TEST(SlotTable, ShowsEachSlotWithABarAndTheRunningSlotsEstimate) {
    ScopedTimeZone zone(kCentralEurope);
    // In the first table the figures take 43 columns, which leaves 37 for the bar. The 4 MiB day
    // fills them: 3 of 4 parts are 27.75, drawn as 28 marks for received, and the other 9 are
    // sent. The next day's 145 KiB come to 1.3 columns, hence a single mark. With exact bytes only
    // 12 columns remain, too few for the 18 characters of the legend, so the heading drops it.
    const TableCase cases[] = {
        {"a running day with its estimate, an empty day",
         ArchiveUnit::kDay,
         {{{kDec21, kDec22, 3 * kMiB, kMiB}, false, false, 0, 0},
          {{kDec22, kDec23, 147630, 1000}, true, true, 259200, 1755},
          {{kDec23, kDec24, 0, 0}, false, false, 0, 0}},
         false,
         {"day          received      sent     total  # received, = sent",
          "2026-12-21   3.00 MiB  1.00 MiB  4.00 MiB  ############################=========",
          "2026-12-22    144 KiB    1000 B   145 KiB  #",
          "  estimated   253 KiB  1.71 KiB   255 KiB",
          "2026-12-23        0 B       0 B       0 B"}},
        // A total past 2^64 is the largest and still scales the others.
        {"a huge value",
         ArchiveUnit::kMonth,
         {{{kDec21, kDec22, kMax64, kMax64}, false, false, 0, 0}, {{kDec22, kDec23, kMax64 / 2, 0}, false, false, 0, 0}},
         false,
         {"month    received      sent     total  # received, = sent",
          "2026-12  16.0 EiB  16.0 EiB  32.0 EiB  #####################====================",
          "2026-12  8.00 EiB       0 B  8.00 EiB  ##########"}},
        {"exact bytes leave room for a bar, not for its legend",
         ArchiveUnit::kHour,
         {{{kDec22 + 13 * 3600, kDec22 + 14 * 3600, kMax64, 1}, true, true, kMax64, 2}},
         true,
         {"hour                          received  sent                 total",
          "2026-12-22 13:00  18446744073709551615     1  18446744073709551616  ############",
          "  estimated       18446744073709551615     2  18446744073709551617"}},
        {"a year",
         ArchiveUnit::kYear,
         {{{1767222000, 1798758000, 5 * kGiB, 5 * kGiB}, false, false, 0, 0}},
         false,
         {"year  received      sent     total  # received, = sent",
          "2026  5.00 GiB  5.00 GiB  10.0 GiB  ######################======================"}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(netinfo_cli::SlotTable(c.unit, c.slots, c.bBytes), c.lines);
    }
}

TEST(SlotCsv, GivesExactBytesAndLocalIsoStarts) {
    ScopedTimeZone zone(kCentralEurope);
    // The first slot is running and has an estimate, yet the output has no trace of it: the CSV
    // holds counted bytes only. The second slot leaves out the trailing members, which are then
    // initialised to their defaults. It starts at midnight UTC, so its local start is 02:00 with
    // the summer offset.
    const std::vector<ViewSlot> slots = {{{kDec22, kDec23, kMax64, kMax64}, true, true, 1, 1}, {{1782864000, 1782950400, 0, 7}}};
    EXPECT_EQ(netinfo_cli::SlotCsv(slots),
              "start,received,sent,total\n"
              "2026-12-22T00:00:00+01:00,18446744073709551615,18446744073709551615,36893488147419103230\n"
              "2026-07-01T02:00:00+02:00,0,7,7\n");
}

TEST(NetworkCsv, QuotesTextsAsRfc4180) {
    // Only a comma, a quote or a line break brings on the quotes, and a quote inside is doubled.
    // Plain and empty names stay bare, and UTF-8 bytes pass through unchanged.
    const std::vector<netinfo_cli::NetworkRow> rows = {
        {"Home", 1, 10, 20}, {"Caf\xC3\xA9, 2nd floor", 1, 1, 2}, {"say \"hi\"", 4, 0, 0}, {"two\nlines", 7, 3, 0}, {"", 0, 5, 5}};
    EXPECT_EQ(netinfo_cli::NetworkCsv(rows),
              "profile,kind,received,sent,total\n"
              "Home,wifi,10,20,30\n"
              "\"Caf\xC3\xA9, 2nd floor\",wifi,1,2,3\n"
              "\"say \"\"hi\"\"\",adsl,0,0,0\n"
              "\"two\nlines\",other,3,0,3\n"
              ",dialup,5,5,10\n");
}

// --begin from the start of the slot holding it, --end to the end of the slot holding it, in
// local time across a DST change.
TEST(SlotStart, FindsTheLocalSlotOfAMoment) {
    ScopedTimeZone zone(kCentralEurope);
    const int64_t kOct25 = 1792879200;  // 2026-10-25T00:00:00+02:00, a day of 25 hours
    // A slot includes its start and excludes its end: kDec22 itself belongs to the 22nd, and so
    // does kDec23 - 1. On the 25-hour day, 24 hours after midnight is still 23:00 on the same
    // date, so adding 86400 to the start would not give the next slot.
    const struct {
        ArchiveUnit unit;
        int64_t moment, start, next;
    } cases[] = {
        {ArchiveUnit::kHour, kDec22 + 3599, kDec22, kDec22 + 3600},
        {ArchiveUnit::kDay, kDec22, kDec22, kDec23},
        {ArchiveUnit::kDay, kDec23 - 1, kDec22, kDec23},
        {ArchiveUnit::kDay, kOct25 + 3600 * 24, kOct25, kOct25 + 3600 * 25},
        {ArchiveUnit::kMonth, kDec22, 1796079600, 1798758000},
        {ArchiveUnit::kYear, kDec22, 1767222000, 1798758000},
    };
    for (const auto& c : cases) {
        // Names the unit and moment for both checks below, as the two functions are expected to
        // agree on which slot holds the moment.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.unit)) + " " + std::to_string(c.moment));
        EXPECT_EQ(netinfo_cli::SlotStart(c.unit, c.moment), c.start);
        EXPECT_EQ(netinfo_cli::NextSlotStart(c.unit, c.moment), c.next);
    }
}

}  // namespace

namespace {

using netinfo_cli::PlanItem;
using netinfo_cli::PlanLevel;

// Midnights in UTC for the plan tests, an hour later than the central European kDec21 and its
// followers above. Mixing the two sets would move a period's begin off midnight and change the
// printed dates.
const int64_t kUtcDec01 = 1796083200;          // 2026-12-01 00:00 UTC
const int64_t kUtcDec21 = kUtcDec01 + 20 * 86400;  // a Monday
const int64_t kUtcDec25 = kUtcDec01 + 24 * 86400;
const int64_t kUtcJan01 = 1798761600;

// The basic plan the other cases copy and alter. Period, count and kind are left at their
// defaults, which the expected block shows as monthly, total bytes and no kind. The figures are
// consistent with each other: used is 2.1 GiB rounded up to a whole byte, so that its share of 5
// GiB, rounded down, is 42 % and not 41 %.
PlanItem PhoneHotspot() {
    PlanItem plan;
    plan.name = "phone-hotspot";
    plan.profile = "MyPhone";
    plan.limit = 5 * kGiB;
    plan.warn = {80, 95};
    plan.begin = kUtcDec01;
    plan.end = kUtcJan01;
    plan.used = 2254857831;  // 2.10 GiB
    plan.percent = 42;
    plan.remaining = plan.limit - plan.used;
    plan.projected = 5153960755;      // 4.80 GiB
    plan.dailyBudget = 444835898;     // remaining / 7
    return plan;
}

struct PlanBlockCase {
    const char* what;
    PlanItem plan;
    // The moment the block is printed for, passed in rather than read from the clock, so the count
    // of days left is the same on every run.
    int64_t now;
    std::vector<std::string> lines;
};

// A block per plan, every line within 80 columns, for each state a plan can be in.
TEST(PlanBlock, SaysUsedLeftProjectedAndTheWarningsWithin80Columns) {
    ScopedTimeZone zone("UTC0");
    PlanItem warned;
    warned.name = "laptop";
    warned.kind = 1;
    warned.device = "wlan0";
    warned.period = "week";
    warned.count = "received";
    warned.limit = kGiB;
    warned.warn = {80, 95};
    warned.begin = kUtcDec21;
    warned.end = kUtcDec21 + 7 * 86400;
    warned.used = 870 * kMiB;
    // 870 of 1024 MiB is 84.96 %, and percentages are rounded down, so 84 is the value that goes
    // with these figures.
    warned.percent = 84;
    warned.remaining = 154 * kMiB;
    warned.projected = 1400 * kMiB;
    warned.dailyBudget = warned.remaining / 3;
    warned.reached = {80};
    PlanItem over;
    over.name = "daily";
    over.period = "day";
    over.limit = 100 * kMiB;
    over.begin = kUtcDec25;
    over.end = kUtcDec25 + 86400;
    over.used = 150 * kMiB;
    over.percent = 150;
    over.projected = 360 * kMiB;
    over.reached = {100};
    // Copied after the plan above is filled in, and only the usage changes. The limit is thus met
    // with nothing over it, which needs its own wording.
    PlanItem full = over;
    full.used = full.limit;
    full.percent = 100;
    PlanItem total;
    total.name = "stick";
    total.device = "wwan0";
    total.period = "total";
    total.count = "sent";
    total.limit = 10 * kGiB;
    total.warn = {50};
    total.used = kGiB;
    total.percent = 10;
    total.remaining = 9 * kGiB;
    total.projected = kGiB;
    PlanItem huge = total;
    huge.limit = 1023;
    huge.used = huge.projected = std::numeric_limits<uint64_t>::max();
    // Multiplying the largest count by 100 does not fit in 64 bits, though the quotient does, so
    // the value is written out here instead of being calculated.
    huge.percent = 1803200789218920001;  // used * 100 / limit
    huge.remaining = 0;
    huge.reached = {50, 100};
    PlanItem longNames = PhoneHotspot();
    longNames.name = "a plan whose name runs on and on past anything a line can hold";
    longNames.profile = "A network with a 32-letter SSID! and more";
    longNames.device = "enp0s31f6abcdefghij";
    longNames.kind = 4;
    // Does not match used and limit on purpose of the case: the block prints the remaining and
    // daily figures it is given and does not work them out again.
    longNames.remaining = 100 * kMiB;
    longNames.dailyBudget = longNames.remaining;
    // The ellipsis takes three bytes in UTF-8 but one column. It counts towards the width a name
    // is cut to: 40 columns for the plan's name, 32 for the network and 16 for the device.
    const std::string cut = "\xE2\x80\xA6";
    // The bar has 24 places, filled in proportion and rounded: 42 % is 10.08, so 10 marks, and
    // anything past 100 % stays at 24. A projection past the limit is pointed out only while the
    // limit itself is not yet reached. 100 % closes the list of warnings even when the plan names
    // none.
    const PlanBlockCase cases[] = {
        {"under the first warning", PhoneHotspot(), kUtcDec25 + 10 * 3600,
         {"phone-hotspot: network MyPhone, monthly (from 2026-12-01), total bytes",
          "  used       2.10 GiB of 5.00 GiB, 42 %   [##########..............]",
          "  left       2.90 GiB: 424 MiB a day for the 7 days until 2027-01-01",
          "  projected  4.80 GiB by 2027-01-01 00:00",
          "  warnings   80 %, 95 %, 100 %; none reached"}},
        {"a warning reached, the projection past the limit", warned, kUtcDec25 + 10 * 3600,
         {"laptop: kind wifi, device wlan0, weekly (from 2026-12-21), received bytes",
          "  used       870 MiB of 1.00 GiB, 84 %    [####################....]",
          "  left       154 MiB: 51.3 MiB a day for the 3 days until 2026-12-28",
          "  projected  1.37 GiB by 2026-12-28 00:00, over the limit by 376 MiB",
          "  warnings   80 %, 95 %, 100 %; reached 80 %"}},
        {"over the limit, no filters", over, kUtcDec25 + 12 * 3600,
         {"daily: all traffic, daily (2026-12-25), total bytes",
          "  used       150 MiB of 100 MiB, 150 %    [########################]",
          "  left       none: over by 50.0 MiB",
          "  projected  360 MiB by 2026-12-26 00:00",
          "  warnings   100 %; reached 100 %"}},
        {"at the limit exactly", full, kUtcDec25 + 12 * 3600,
         {"daily: all traffic, daily (2026-12-25), total bytes",
          "  used       100 MiB of 100 MiB, 100 %    [########################]",
          "  left       none: the limit is reached",
          "  projected  360 MiB by 2026-12-26 00:00",
          "  warnings   100 %; reached 100 %"}},
        {"the whole time: no end, projection or budget", total, kUtcDec25,
         {"stick: device wwan0, all time, sent bytes",
          "  used       1.00 GiB of 10.0 GiB, 10 %   [##......................]",
          "  left       9.00 GiB",
          "  warnings   50 %, 100 %; none reached"}},
        {"a percent too wide for the bar", huge, kUtcDec25,
         {"stick: device wwan0, all time, sent bytes",
          "  used       16.0 EiB of 1023 B, 1803200789218920001 %",
          "  left       none: over by 16.0 EiB",
          "  warnings   50 %, 100 %; reached 50 %, 100 %"}},
        {"long names cut, the header wrapped, the last day", longNames, kUtcDec01 + 30 * 86400 + 12 * 3600,
         {"a plan whose name runs on and on past a" + cut + ": network A network with a 32-letter",
          "    SSID" + cut + ", kind adsl, device enp0s31f6abcdef" + cut + ", monthly (from 2026-12-01), total",
          "    bytes",
          "  used       2.10 GiB of 5.00 GiB, 42 %   [##########..............]",
          "  left       100 MiB for the last day, until 2027-01-01",
          "  projected  4.80 GiB by 2027-01-01 00:00",
          "  warnings   80 %, 95 %, 100 %; none reached"}},
    };
    for (const PlanBlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = netinfo_cli::PlanBlock(c.plan, c.now);
        EXPECT_EQ(lines, c.lines);
        // Measured in columns and not with size(), since the bytes of an ellipsis would make a
        // fitting line look too long.
        for (const std::string& line : lines) EXPECT_LE(netinfo_cli::TextWidth(line), 80u) << line;
    }
}

// --check's line and level: a warning counts from its own percent on, the limit at 100 %.
TEST(PlanCheck, TellsTheLevelFromThePercentRoundedDown) {
    const struct {
        std::vector<int> warn;
        uint64_t percent;
        PlanLevel level;
        const char* line;
    } cases[] = {
        {{80, 95}, 79, PlanLevel::kUnder, "phone-hotspot 79 % of 5.00 GiB"},
        {{80, 95}, 80, PlanLevel::kWarned, "phone-hotspot 80 % of 5.00 GiB"},
        {{80, 95}, 99, PlanLevel::kWarned, "phone-hotspot 99 % of 5.00 GiB"},
        {{80, 95}, 100, PlanLevel::kOver, "phone-hotspot 100 % of 5.00 GiB"},
        {{}, 99, PlanLevel::kUnder, "phone-hotspot 99 % of 5.00 GiB"},
        {{}, 250, PlanLevel::kOver, "phone-hotspot 250 % of 5.00 GiB"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, in which only warn and percent change. The list of reached
        // warnings stays empty, so the level has to come from the percent.
        PlanItem plan = PhoneHotspot();
        plan.warn = c.warn;
        plan.percent = c.percent;
        EXPECT_EQ(netinfo_cli::LevelOf(plan), c.level) << c.line;
        EXPECT_EQ(netinfo_cli::PlanCheckLine(plan), c.line);
    }
}

// The local days left, today included, from midnight to midnight across a DST change.
TEST(PlanDaysLeft, CountsTheLocalDaysUpToTheEnd) {
    ScopedTimeZone zone(kCentralEurope);
    const int64_t mar27 = 1806102000;  // 2027-03-27 00:00 CET; the clocks go forward on the 28th
    const int64_t apr01 = 1806530400;  // 2027-04-01 00:00 CEST
    // The clock change makes these five local days 428400 seconds long, an hour less than 5 *
    // 86400, so dividing by 86400 would give 4 even from midnight. A day that has begun counts in
    // full, and from the end on the result is 0, not negative.
    const struct {
        int64_t now, end;
        int days;
    } cases[] = {
        {mar27 + 12 * 3600, apr01, 5},
        {mar27, apr01, 5},
        {apr01 - 1, apr01, 1},
        {apr01, apr01, 0},
        {apr01 + 3600, apr01, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(netinfo_cli::DaysLeft(c.now, c.end), c.days) << c.now << " to " << c.end;
}

TEST(PlanText, ProblemsAndEventsAreOneLineEach) {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(netinfo_cli::PlanProblemText("cap", 12, "limit \"5 GB/s\" is not a size"),
              "plan \"cap\" (line 12) is left out: limit \"5 GB/s\" is not a size.");
    EXPECT_EQ(netinfo_cli::PlanEventText("phone-hotspot", 80, 4 * kGiB, 5 * kGiB, kUtcDec25 + 14 * 3600 + 180),
              "14:03 plan phone-hotspot reached 80 % (4.00 GiB of 5.00 GiB)");
    // The name gives way to the figures.
    const std::string line = netinfo_cli::PlanEventText(std::string(100, 'n'), 100, std::numeric_limits<uint64_t>::max(),
                                                        std::numeric_limits<uint64_t>::max(), kUtcDec25);
    // The time, the word plan and the figures take 48 of the 80 columns, which leaves 32 for the
    // name: 31 letters and the ellipsis.
    EXPECT_EQ(line, "00:00 plan " + std::string(31, 'n') + "\xE2\x80\xA6 reached 100 % (16.0 EiB of 16.0 EiB)");
    EXPECT_EQ(netinfo_cli::TextWidth(line), 80u);
}

}  // namespace
