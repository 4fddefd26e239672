// The hourly archive: figures added up per hour, the views in local time (DST days of 23 and 25
// hours, a zone half an hour off), files that are no archive kept aside, a writer locked out or
// killed mid-write, and a reader beside the writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Archive.h"
#include "TestEnv.h"
#include "netinfo/Vocabulary.h"

namespace {

namespace fs = std::filesystem;
using netinfod::Archive;
using netinfod::ArchiveFilter;
using netinfod::ArchiveRow;
using netinfod::ArchiveSlot;
using netinfod::ArchiveUnit;
using netinfod::DeviceTotals;
using netinfod::ProfileTotals;
using WriteResult = netinfod::Archive::WriteResult;

// start, end, received, sent, seconds
using SlotFigures = std::tuple<int64_t, int64_t, uint64_t, uint64_t, uint64_t>;

// Tuples compare and print as a whole, so a single EXPECT_EQ checks the number of slots, their
// order, both bounds and all three figures at once.
std::vector<SlotFigures> Figures(const std::vector<ArchiveSlot>& slots) {
    std::vector<SlotFigures> out;
    for (const ArchiveSlot& s : slots) out.emplace_back(s.start, s.end, s.received, s.sent, s.seconds);
    return out;
}

// timegm reads the fields as UTC whatever TZ is set to, so expected bounds stay fixed while a test
// switches zones. Fields out of range are carried over: Utc(2026, 2, 1, -1) is 23:00 on 31
// January.
int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0) {
    struct tm t = CalendarTime(year, month, day, hour, minute);
    return static_cast<int64_t>(timegm(&t));
}

// `hour` is the start of a UTC hour in epoch seconds. The braces fill ArchiveRow by position, so
// the order of the arguments has to follow the order of its fields.
ArchiveRow Row(int64_t hour, const std::string& device, int32_t kind, const std::string& profile, uint64_t received, uint64_t sent,
               uint64_t seconds) {
    return {hour, device, kind, profile, received, sent, seconds};
}

// An archive in a directory of its own, for one case of a table.
struct OwnArchive {
    TempDir dir;
    // Members are built in the order they are declared, so `dir` must stand before `path`. They go
    // in reverse order, so `archive` is destroyed before the directory its file lies in.
    std::string path = dir.File("archive.sqlite");
    Archive archive;
    std::string why, note;

    // The messages stay in the object, so a case can print `why` after a failed Open and use it
    // again for its Add.
    bool Open() { return archive.Open(path, &why, &note); }
};

// Writes a time in the same local form as the stamp in the name of a file kept aside. The width is
// fixed and the largest unit comes first, so comparing two stamps as text compares their times.
std::string Stamp(time_t t) {
    struct tm local = {};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The names of the files in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    // The iterator gives entries in no particular order, hence the sort before a test compares the
    // list.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A connection of the test's own to an archive file.
class Raw {
public:
    // CREATE lets the cases build a file from nothing with the same class that looks into an
    // existing archive.
    explicit Raw(const std::string& path) { sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr); }
    // Tests mostly use an unnamed Raw, as in Raw(path).Text(...). It is closed at the end of that
    // statement, so it holds no lock on the file while the test goes on.
    ~Raw() { sqlite3_close_v2(m_db); }
    // A copy would close the same connection a second time.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // Runs all statements of a text parted by semicolons, stopping at the first that fails, and
    // returns SQLite's code. Locking tests check the code.
    int Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of every row, one a line.
    std::string Text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string out;
        // An SQL error comes back as the text itself, so the failed comparison in the test shows
        // SQLite's message.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return sqlite3_errmsg(m_db);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite gives a null pointer for an SQL NULL, which std::string must not be built
            // from. Each value ends in a newline, so a lone version 2 reads as "2\n".
            const unsigned char* text = sqlite3_column_text(statement, 0);
            out += std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL") + "\n";
        }
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// Gives every test a directory of its own and the zone UTC. The archive is not opened here: a test
// first puts its own file at m_path or changes the zone, then calls OpenArchive or Open.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        SetZone("UTC");
    }

    static void SetZone(const char* zone) {
        // The C library takes a changed TZ for certain only at tzset; localtime_r alone may go on
        // with the zone read earlier. Both calls are needed each time the zone changes.
        setenv("TZ", zone, 1);
        tzset();
    }
    // For files that must be accepted as they are: a note would mean that Open had something to
    // tell about the file. The assertion leaves this helper only, so the test itself runs on after
    // a failure.
    void OpenArchive() {
        std::string why, note;
        ASSERT_TRUE(m_archive.Open(m_path, &why, &note)) << why;
        ASSERT_EQ(note, "");
    }
    // For writes that must succeed. Tests that expect a refusal call m_archive.Add themselves and
    // look at its result.
    void Add(const std::vector<ArchiveRow>& rows) {
        std::string why;
        ASSERT_EQ(m_archive.Add(rows, &why), WriteResult::kOk) << why;
    }
    // The files kept aside in the data directory, by name.
    std::vector<std::string> Backups() const {
        std::vector<std::string> found;
        const std::string prefix = std::string(netinfo::kArchiveFileName) + ".corrupt-";
        for (const auto& entry : fs::directory_iterator(m_dir.Path())) {
            const std::string name = entry.path().filename().string();
            // rfind from position 0 matches at the start of the name only. The live archive and
            // its -wal and -shm files lack the prefix and are left out.
            if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
        }
        // Full paths in sorted order: a log kept aside has its file's name plus "-wal", and the
        // longer name sorts after the shorter one.
        std::sort(found.begin(), found.end());
        return found;
    }

    // The zone is restored (and read again) after the test.
    struct ZoneRead {
        // Declared ahead of m_tz and so destroyed after it: TZ has its former value again by the
        // time tzset reads it. With the two swapped, the C library would keep the test's zone.
        ~ZoneRead() { tzset(); }
    } m_zoneRead;
    ScopedEnv m_tz{"TZ", "UTC"};
    TempDir m_dir;
    // Built from m_dir, so it must be declared below it. ArchivePath puts the file name straight
    // after the directory text, which is why the slash is added here.
    std::string m_path = netinfod::ArchivePath(m_dir.Path().string() + "/");
    // Declared last and so destroyed first, before the directory and the zone it works with.
    Archive m_archive;
};

TEST_F(ArchiveTest, PathIsInTheDataDirectory) {
    EXPECT_EQ(netinfod::ArchivePath("/var/lib/netinfo/"), "/var/lib/netinfo/archive.sqlite");
}

// The same rows seen by hour, day, month and year (UTC), across a month's and a year's end.
TEST_F(ArchiveTest, SlotsOfEachUnitSumTheirRows) {
    OpenArchive();
    // At 23:00 on 31 January two devices have a row, so that hour's slot adds them: 200 + 4000 =
    // 4200 received and 120 + 3600 = 3720 seconds. The other rows stand on either side of the turn
    // of a month and of a year.
    Add({Row(Utc(2026, 1, 31, 22), "eth0", 3, "lan", 100, 10, 60), Row(Utc(2026, 1, 31, 23), "eth0", 3, "lan", 200, 20, 120),
         Row(Utc(2026, 1, 31, 23), "wlan0", 2, "home", 4000, 400, 3600), Row(Utc(2026, 2, 1, 0), "wlan0", 2, "home", 300, 30, 600),
         Row(Utc(2026, 12, 31, 23), "eth0", 3, "lan", 1000, 1, 1), Row(Utc(2027, 1, 1, 0), "eth0", 3, "lan", 5, 6, 7)});
    // A slot's end is the next slot's start. The year 2026 takes 4300 + 300 + 1000 = 5600
    // received, while the row at midnight on 1 January 2027 already belongs to the next year.
    const struct {
        ArchiveUnit unit;
        std::vector<SlotFigures> slots;
    } cases[] = {
        {ArchiveUnit::kHour,
         {{Utc(2026, 1, 31, 22), Utc(2026, 1, 31, 23), 100, 10, 60},
          {Utc(2026, 1, 31, 23), Utc(2026, 2, 1, 0), 4200, 420, 3720},
          {Utc(2026, 2, 1, 0), Utc(2026, 2, 1, 1), 300, 30, 600},
          {Utc(2026, 12, 31, 23), Utc(2027, 1, 1, 0), 1000, 1, 1},
          {Utc(2027, 1, 1, 0), Utc(2027, 1, 1, 1), 5, 6, 7}}},
        {ArchiveUnit::kDay,
         {{Utc(2026, 1, 31), Utc(2026, 2, 1), 4300, 430, 3780},
          {Utc(2026, 2, 1), Utc(2026, 2, 2), 300, 30, 600},
          {Utc(2026, 12, 31), Utc(2027, 1, 1), 1000, 1, 1},
          {Utc(2027, 1, 1), Utc(2027, 1, 2), 5, 6, 7}}},
        {ArchiveUnit::kMonth,
         {{Utc(2026, 1, 1), Utc(2026, 2, 1), 4300, 430, 3780},
          {Utc(2026, 2, 1), Utc(2026, 3, 1), 300, 30, 600},
          {Utc(2026, 12, 1), Utc(2027, 1, 1), 1000, 1, 1},
          {Utc(2027, 1, 1), Utc(2027, 2, 1), 5, 6, 7}}},
        {ArchiveUnit::kYear, {{Utc(2026, 1, 1), Utc(2027, 1, 1), 5600, 461, 4381}, {Utc(2027, 1, 1), Utc(2028, 1, 1), 5, 6, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        // The empty filter lets every row through. With false as the last argument units without
        // rows are left out, so the months go from February straight to December.
        EXPECT_EQ(Figures(m_archive.Slots(c.unit, {}, false)), c.slots);
    }
}

// Rows of the same hour, device, kind and profile add up, within one write and across writes;
// any other field apart makes a row of its own.
TEST_F(ArchiveTest, RowsOfTheSameKeyAddUp) {
    OpenArchive();
    const int64_t h = Utc(2026, 5, 4, 10);
    // Two rows of one key in a single write must not collide. Together with the write after it
    // they give 100 + 1 + 1000 = 1101 received, 10 + 2 + 20 = 32 sent and 60 + 3 + 30 = 93
    // seconds.
    Add({Row(h, "eth0", 3, "lan", 100, 10, 60), Row(h, "eth0", 3, "lan", 1, 2, 3)});
    Add({Row(h, "eth0", 3, "lan", 1000, 20, 30)});
    EXPECT_EQ(m_archive.State().rows, 1);
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kHour, {}, false)), (std::vector<SlotFigures>{{h, h + 3600, 1101, 32, 93}}));

    // Each of these four rows differs from the first in exactly one field of the key: device,
    // kind, profile, then hour. None may add to it, so the count goes from 1 to 5.
    Add({Row(h, "eth1", 3, "lan", 1, 0, 0), Row(h, "eth0", 1, "lan", 1, 0, 0), Row(h, "eth0", 3, "", 1, 0, 0),
         Row(h + 3600, "eth0", 3, "lan", 1, 0, 0)});
    EXPECT_EQ(m_archive.State().rows, 5);
    // With device, kind and profile all set, the three rows that differ in one of them drop out.
    // What remains is the summed row and the one an hour later.
    ArchiveFilter one;
    one.device = "eth0";
    one.kinds = {3};
    one.profile = "lan";
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kHour, one, false)),
              (std::vector<SlotFigures>{{h, h + 3600, 1101, 32, 93}, {h + 3600, h + 7200, 1, 0, 0}}));
}

// A figure past what SQLite's INTEGER holds stays at its largest, alone or added up.
TEST_F(ArchiveTest, FiguresBeyondTheColumnStayAtItsLargest) {
    OpenArchive();
    const int64_t h = Utc(2026, 5, 4, 10);
    // 2^63 - 1, the top of a signed 64-bit integer.
    const uint64_t largest = 9223372036854775807ULL;
    // The received figure is too large by itself. The sent figure still fits, and passes the limit
    // by 5 when the next write adds 10 to it.
    Add({Row(h, "eth0", 3, "lan", UINT64_MAX, largest - 5, 7)});
    // Received already stands at the largest value and one more must not wrap it to a negative
    // number. Seconds show that an ordinary figure of the same row still adds up: 7 + 8 = 15.
    Add({Row(h, "eth0", 3, "lan", 1, 10, 8)});
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kHour, {}, false)), (std::vector<SlotFigures>{{h, h + 3600, largest, largest, 15}}));
}

// Each filter field alone and together. Each row's received is a bit of its own, so the day's
// sum tells which rows matched.
TEST_F(ArchiveTest, FiltersPickTheirRows) {
    OpenArchive();
    // Midnight UTC, so all six rows fall into one day and a case yields either a single slot or
    // none.
    const int64_t d = Utc(2026, 7, 1);
    // Sent and seconds are 1 in every row, so in a sum they count the matching rows. "wlan0" must
    // give 4 + 8 + 32 = 44 received and a count of 3.
    Add({Row(d + 0 * 3600, "eth0", 3, "lan", 1, 1, 1), Row(d + 1 * 3600, "eth0", 3, "office", 2, 1, 1),
         Row(d + 2 * 3600, "wlan0", 2, "home", 4, 1, 1), Row(d + 3 * 3600, "wlan0", 2, "office", 8, 1, 1),
         Row(d + 4 * 3600, "ppp0", 1, "apn.example", 16, 1, 1), Row(d + 5 * 3600, "wlan0", 2, "", 32, 1, 1)});
    // An empty device, profile or list of kinds sets no limit. The row with an empty profile is
    // therefore found by asking for any profile: "everything" sums to 63 with its 32 included.
    auto filter = [](int64_t begin, int64_t end, std::string device, std::vector<int32_t> kinds, std::string profile) {
        ArchiveFilter f;
        f.begin = begin;
        f.end = end;
        f.device = std::move(device);
        f.kinds = std::move(kinds);
        f.profile = std::move(profile);
        return f;
    };
    // The two ends of the type stand for a range open on that side.
    const int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    // A row is judged by the start of its hour. With `begin` one second before 02:00 the row of
    // 01:00 stays out, though its last second lies in the range: the sum is 60, the same as for
    // `begin` at 02:00.
    const struct {
        const char* what;
        ArchiveFilter filter;
        uint64_t received;  // 0: no slot at all
        uint64_t count;
    } cases[] = {
        {"everything", filter(kMin, kMax, "", {}, ""), 63, 6},
        {"device", filter(kMin, kMax, "wlan0", {}, ""), 4 + 8 + 32, 3},
        {"one kind", filter(kMin, kMax, "", {3}, ""), 1 + 2, 2},
        {"two kinds", filter(kMin, kMax, "", {1, 3}, ""), 1 + 2 + 16, 3},
        {"a kind no row has", filter(kMin, kMax, "", {7}, ""), 0, 0},
        {"profile", filter(kMin, kMax, "", {}, "office"), 2 + 8, 2},
        {"begin at an hour", filter(d + 2 * 3600, kMax, "", {}, ""), 4 + 8 + 16 + 32, 4},
        {"begin within an hour", filter(d + 2 * 3600 - 1, kMax, "", {}, ""), 4 + 8 + 16 + 32, 4},
        {"end is not included", filter(kMin, d + 2 * 3600, "", {}, ""), 1 + 2, 2},
        {"begin and end", filter(d + 1 * 3600, d + 4 * 3600, "", {}, ""), 2 + 4 + 8, 3},
        {"all fields", filter(d + 1 * 3600, d + 4 * 3600, "wlan0", {2}, "office"), 8, 1},
        {"device of another kind", filter(kMin, kMax, "eth0", {2}, ""), 0, 0},
        {"a range without rows", filter(d + 6 * 3600, d + 9 * 3600, "", {}, ""), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ArchiveSlot> slots = m_archive.Slots(ArchiveUnit::kDay, c.filter, false);
        // When nothing matches, the answer is an empty list and not a day with zeros.
        if (c.received == 0) {
            EXPECT_TRUE(slots.empty());
            continue;
        }
        EXPECT_EQ(Figures(slots), (std::vector<SlotFigures>{{d, d + 86400, c.received, c.count, c.count}}));
        // The totals per network and per device must pick the same rows as the slots, so their
        // sums are held against the same figure.
        uint64_t byProfile = 0;
        for (const ProfileTotals& t : m_archive.ByProfile(c.filter)) byProfile += t.received;
        EXPECT_EQ(byProfile, c.received);
        uint64_t byDevice = 0;
        for (const DeviceTotals& t : m_archive.ByDevice(c.filter)) byDevice += t.received;
        EXPECT_EQ(byDevice, c.received);
    }
}

// Per network and kind, the largest total (received and sent) first, ties by name.
TEST_F(ArchiveTest, ByProfileOrdersByTotal) {
    OpenArchive();
    const int64_t h = Utc(2026, 7, 1);
    // "home" of kind 2 is gathered over two devices and two hours: 110 + 50 = 160. "bar" and
    // "cafe" both come to 100 with different shares, so the name decides. "apn" has no traffic but
    // connected seconds, and is still listed, last.
    Add({Row(h, "wlan0", 2, "home", 100, 50, 10), Row(h + 3600, "wlan1", 2, "home", 10, 0, 5), Row(h, "eth0", 3, "home", 1, 1, 1),
         Row(h, "wlan0", 2, "cafe", 60, 40, 20), Row(h, "wlan0", 2, "bar", 99, 1, 30), Row(h, "ppp0", 1, "apn", 0, 0, 40)});
    std::vector<std::tuple<std::string, int32_t, uint64_t, uint64_t, uint64_t>> got;
    for (const ProfileTotals& t : m_archive.ByProfile({})) got.emplace_back(t.profile, t.kind, t.received, t.sent, t.seconds);
    // "home" appears twice because the kind is part of the group: 160 bytes under kind 2 and 2
    // bytes under kind 3.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int32_t, uint64_t, uint64_t, uint64_t>>{
                       {"home", 2, 110, 50, 15}, {"bar", 2, 99, 1, 30}, {"cafe", 2, 60, 40, 20}, {"home", 3, 1, 1, 1}, {"apn", 1, 0, 0, 40}}));
}

// Per device, kind and network over all hours, in that order: one device on two networks, two
// devices on one, a network of the same name under another kind, an empty profile.
TEST_F(ArchiveTest, ByDeviceSumsEachDeviceKindAndProfile) {
    OpenArchive();
    const int64_t h = Utc(2026, 7, 1);
    // The rows are given out of order so that the sorting shows. Only the first two share device,
    // kind and profile: 100 + 10 = 110 received, 50 + 5 = 55 sent, 10 + 20 = 30 seconds.
    Add({Row(h, "wlan0", 2, "home", 100, 50, 10), Row(h + 3600, "wlan0", 2, "home", 10, 5, 20), Row(h, "wlan0", 2, "cafe", 7, 3, 30),
         Row(h, "wlan1", 2, "home", 1, 2, 3), Row(h, "eth0", 3, "home", 4, 4, 4), Row(h, "eth0", 7, "home", 9, 9, 9),
         Row(h + 7200, "eth0", 3, "", 6, 0, 1)});
    std::vector<std::tuple<std::string, int32_t, std::string, uint64_t, uint64_t, uint64_t>> got;
    for (const DeviceTotals& t : m_archive.ByDevice({})) got.emplace_back(t.device, t.kind, t.profile, t.received, t.sent, t.seconds);
    // Within a device the kind comes before the profile, and an empty profile sorts ahead of any
    // name.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int32_t, std::string, uint64_t, uint64_t, uint64_t>>{
                       {"eth0", 3, "", 6, 0, 1},
                       {"eth0", 3, "home", 4, 4, 4},
                       {"eth0", 7, "home", 9, 9, 9},
                       {"wlan0", 2, "cafe", 7, 3, 30},
                       {"wlan0", 2, "home", 110, 55, 30},
                       {"wlan1", 2, "home", 1, 2, 3}}));
}

// Europe/Berlin: 2026-03-29 has 23 hours (02:00 CET becomes 03:00 CEST), 2026-10-25 has 25
// (03:00 CEST becomes 02:00 CET). 24 hourly rows from `first`, row i receiving 2^i.
TEST_F(ArchiveTest, DaysAcrossDaylightSavingChanges) {
    SetZone("Europe/Berlin");
    // Powers of two show which rows a slot took: rows 0 to 22 sum to 2^23 - 1, and row 23 alone is
    // 2^23. In the month case row 0 is still in February, so March holds 2^24 - 2. A slot's bounds
    // come from the calendar and not from its rows: the autumn day starts two hours before its
    // first row.
    const struct {
        const char* what;
        int64_t first;
        ArchiveUnit unit;
        std::vector<SlotFigures> slots;
    } cases[] = {
        // Local midnight of the 29th is 23:00 UTC; of the 30th 22:00 UTC, 23 hours on.
        {"spring day", Utc(2026, 3, 28, 23), ArchiveUnit::kDay,
         {{Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22), (1u << 23) - 1, 23, 23 * 60},
          {Utc(2026, 3, 29, 22), Utc(2026, 3, 30, 22), 1u << 23, 1, 60}}},
        // Local midnight of the 25th is 22:00 UTC on the 24th; of the 26th 23:00 UTC, 25 hours on.
        // Rows from 00:00 UTC: 23 of them within the 25th, the last one on the 26th.
        {"autumn day", Utc(2026, 10, 25, 0), ArchiveUnit::kDay,
         {{Utc(2026, 10, 24, 22), Utc(2026, 10, 25, 23), (1u << 23) - 1, 23, 23 * 60},
          {Utc(2026, 10, 25, 23), Utc(2026, 10, 26, 23), 1u << 23, 1, 60}}},
        // March is an hour short; its rows all in it, bar one before it.
        {"spring month", Utc(2026, 2, 28, 22), ArchiveUnit::kMonth,
         {{Utc(2026, 2, 1, -1), Utc(2026, 2, 28, 23), 1, 1, 60},
          {Utc(2026, 2, 28, 23), Utc(2026, 3, 31, 22), (1u << 24) - 2, 23, 23 * 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty archive, as rows left from another one would add to its slots.
        OwnArchive own;
        ASSERT_TRUE(own.Open()) << own.why;
        std::vector<ArchiveRow> rows;
        // The hours step by 3600 seconds of UTC, so the clock change leaves no gap and no double
        // among the stored keys.
        for (int i = 0; i < 24; ++i) rows.push_back(Row(c.first + i * 3600, "eth0", 3, "lan", 1u << i, 1, 60));
        ASSERT_EQ(own.archive.Add(rows, &own.why), WriteResult::kOk) << own.why;
        EXPECT_EQ(Figures(own.archive.Slots(c.unit, {}, false)), c.slots);
        // By the hour, the repeated and the skipped local hour are each a UTC hour like any other.
        const std::vector<ArchiveSlot> hours = own.archive.Slots(ArchiveUnit::kHour, {}, false);
        ASSERT_EQ(hours.size(), 24u);
        for (int i = 0; i < 24; ++i) {
            // Were hours grouped by their local clock reading, the two hours that both read 02:00
            // in autumn would merge and there would be 23 slots.
            EXPECT_EQ(Figures({hours[i]})[0], SlotFigures(c.first + i * 3600, c.first + i * 3600 + 3600, 1u << i, 1, 60));
        }
    }
}

// Asia/Kolkata (+05:30): a UTC hour spans two local hours and counts in the one its start is in;
// 18:00 UTC is 23:30 local, the day before the midnight at 18:30 UTC.
TEST_F(ArchiveTest, ZoneHalfAnHourOffCountsEachHourWhereItStarts) {
    SetZone("Asia/Kolkata");
    OpenArchive();
    // The local midnight at 18:30 UTC lies inside the first row's hour. That row is not divided:
    // it counts whole in the 17th, where it starts, and the second row opens the 18th.
    Add({Row(Utc(2026, 6, 17, 18), "eth0", 3, "lan", 1, 0, 0), Row(Utc(2026, 6, 17, 19), "eth0", 3, "lan", 2, 0, 0)});
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kDay, {}, false)),
              (std::vector<SlotFigures>{{Utc(2026, 6, 16, 18, 30), Utc(2026, 6, 17, 18, 30), 1, 0, 0},
                                        {Utc(2026, 6, 17, 18, 30), Utc(2026, 6, 18, 18, 30), 2, 0, 0}}));
    // Hour slots have the bounds of local hours, so the row stored for 18:00 UTC shows up in the
    // slot from 17:30 to 18:30 UTC.
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kHour, {}, false)),
              (std::vector<SlotFigures>{{Utc(2026, 6, 17, 17, 30), Utc(2026, 6, 17, 18, 30), 1, 0, 0},
                                        {Utc(2026, 6, 17, 18, 30), Utc(2026, 6, 17, 19, 30), 2, 0, 0}}));
}

// With bContiguous the days without rows come too, from the range's first to its last day, or
// from the first to the last row's day where the range is open.
TEST_F(ArchiveTest, ContiguousSlotsFillTheGaps) {
    const int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    // A whole day in UTC as a slot; zero for `received` is the form expected of a day filled in.
    auto day = [](int d, uint64_t received) { return SlotFigures{Utc(2026, 1, d), Utc(2026, 1, d + 1), received, 0, 0}; };
    // `begin` is taken back to the start of its day, and a day that `end` reaches into counts in
    // full: an end at 00:01 on the 7th brings in the 7th, while an end at midnight on the 9th
    // stops with the 8th. An open side of the range takes its limit from the rows, so an empty
    // archive with an open range has no days to give.
    const struct {
        const char* what;
        int64_t begin, end;
        bool bRows;
        std::vector<SlotFigures> slots;
    } cases[] = {
        {"open range", kMin, kMax, true, {day(3, 1), day(4, 0), day(5, 0), day(6, 2)}},
        {"begin and end on midnights", Utc(2026, 1, 1), Utc(2026, 1, 9), true,
         {day(1, 0), day(2, 0), day(3, 1), day(4, 0), day(5, 0), day(6, 2), day(7, 0), day(8, 0)}},
        {"begin and end within days", Utc(2026, 1, 2, 12), Utc(2026, 1, 7, 0, 1), true,
         {day(2, 0), day(3, 1), day(4, 0), day(5, 0), day(6, 2), day(7, 0)}},
        {"begin only", Utc(2026, 1, 1), kMax, true, {day(1, 0), day(2, 0), day(3, 1), day(4, 0), day(5, 0), day(6, 2)}},
        {"end only", kMin, Utc(2026, 1, 8), true, {day(3, 1), day(4, 0), day(5, 0), day(6, 2), day(7, 0)}},
        {"a range without rows", Utc(2026, 1, 10), Utc(2026, 1, 12), true, {day(10, 0), day(11, 0)}},
        {"an empty archive, range open", kMin, kMax, false, {}},
        {"an empty archive, range closed", Utc(2026, 1, 1), Utc(2026, 1, 3), false, {day(1, 0), day(2, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnArchive own;
        ASSERT_TRUE(own.Open()) << own.why;
        if (c.bRows) {
            // One row on the 3rd and one in the last hour of the 6th, so two empty days lie
            // between them and the days around them are free for the closed ranges.
            ASSERT_EQ(own.archive.Add({Row(Utc(2026, 1, 3, 5), "eth0", 3, "", 1, 0, 0), Row(Utc(2026, 1, 6, 23), "eth0", 3, "", 2, 0, 0)},
                                      &own.why),
                      WriteResult::kOk);
        }
        ArchiveFilter filter;
        filter.begin = c.begin;
        filter.end = c.end;
        EXPECT_EQ(Figures(own.archive.Slots(ArchiveUnit::kDay, filter, true)), c.slots);
    }
    // Months likewise, of their own lengths.
    OpenArchive();
    // The second row is in the last hour of April. Steps of a fixed length would drift off the
    // month starts over 31, 28 and 31 days.
    Add({Row(Utc(2026, 1, 3), "eth0", 3, "", 1, 0, 0), Row(Utc(2026, 4, 30, 23), "eth0", 3, "", 2, 0, 0)});
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kMonth, {}, true)),
              (std::vector<SlotFigures>{{Utc(2026, 1, 1), Utc(2026, 2, 1), 1, 0, 0},
                                        {Utc(2026, 2, 1), Utc(2026, 3, 1), 0, 0, 0},
                                        {Utc(2026, 3, 1), Utc(2026, 4, 1), 0, 0, 0},
                                        {Utc(2026, 4, 1), Utc(2026, 5, 1), 2, 0, 0}}));
}

// A new file, an empty one and a database without tables all become version 1; the file is the
// daemon's own (0600), its log and index too.
TEST_F(ArchiveTest, StartsAnArchiveInANewOrEmptyFile) {
    // `make` prepares the path before Open sees it. Creating and dropping a table leaves a real
    // database file that is not empty but holds no tables, unlike the file of zero bytes.
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"no file", [](const std::string&) {}},
        {"an empty file", [](const std::string& path) { WriteFile(path, ""); }},
        {"a database at version 0 without tables", [](const std::string& path) { Raw(path).Exec("CREATE TABLE t(x); DROP TABLE t"); }},
        {"a file of another mode", [](const std::string& path) {
             WriteFile(path, "");
             chmod(path.c_str(), 0666);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("archive.sqlite");
        c.make(path);
        Archive archive;
        // Filled beforehand so that the check below proves Open empties `note` when it has nothing
        // to tell.
        std::string why, note = "left over";
        ASSERT_TRUE(archive.Open(path, &why, &note)) << why;
        EXPECT_EQ(note, "");
        // The write comes before the look at the directory, so that the log and its index exist
        // for the checks that follow.
        ASSERT_EQ(archive.Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 1, 2, 3)}, &why), WriteResult::kOk) << why;
        // Asked over a second connection, so the answers come from the file itself: both the
        // version and the WAL mode are stored in it.
        EXPECT_EQ(Raw(path).Text("PRAGMA user_version"), "2\n");
        EXPECT_EQ(Raw(path).Text("PRAGMA journal_mode"), "wal\n");
        // The archive is still open here. SQLite normally removes the -wal and -shm files when the
        // last connection closes, so these checks would fail after a Close.
        for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
            struct stat info = {};
            ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
            // The mask keeps the permission bits only. The file prepared with 0666 must have been
            // narrowed to 0600 as well.
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }
        // No fourth name: nothing was kept aside for any of these files.
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"archive.sqlite", "archive.sqlite-shm", "archive.sqlite-wal"}));
    }
}

// A valid archive of a few hundred rows, closed (its log folded into it); its file size.
size_t MakeArchive(const std::string& path, int rows) {
    // Any failure gives size 0, which the caller's check for a least size turns into a failed
    // test.
    Archive archive;
    std::string why, note;
    if (!archive.Open(path, &why, &note)) return 0;
    std::vector<ArchiveRow> list;
    // One row per hour gives every row a key of its own, so the file really grows with the count
    // instead of adding into a few rows.
    for (int i = 0; i < rows; ++i) list.push_back(Row(Utc(2025, 1, 1) + i * 3600, "wlp2s0", 2, "some network name", 1000 + i, i, 60));
    if (archive.Add(list, &why) != WriteResult::kOk) return 0;
    // The rows may still be in the log until the archive is closed; the size read next is that of
    // the main file alone.
    archive.Close();
    return fs::file_size(path);
}

// Files that are no archive are kept aside byte for byte, and a new archive starts in their place.
TEST_F(ArchiveTest, KeepsAsideWhatIsNoArchive) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string fault;  // a regular expression
    } cases[] = {
        {"bytes that are no database",
         [](const std::string& path) {
             std::string bytes;
             // A fixed seed gives the same bytes in each run, so the message expected for them is
             // stable too.
             std::mt19937 random(7);
             for (int i = 0; i < 8192; ++i) bytes += static_cast<char>(random());
             WriteFile(path, bytes);
         },
         "is damaged \\(file is not a database\\)"},
        {"an archive with pages overwritten in the middle",
         [](const std::string& path) {
             const size_t size = MakeArchive(path, 3000);
             // More than 16 pages keeps the overwritten middle well away from the first page,
             // which has the file's header. With that page whole SQLite still takes the file for a
             // database, and the fault is found in a page further in.
             ASSERT_GT(size, 16 * 4096u);
             std::string bytes = ReadFile(path);
             // Rounded down to the start of a page: for a file of 41 pages, 167936 / 2 = 83968,
             // which is 20.5 pages, so the writing starts at 20 * 4096 = 81920.
             const size_t middle = size / 2 / 4096 * 4096;
             for (size_t i = middle; i < middle + 2 * 4096; ++i) bytes[i] = static_cast<char>(0x5a ^ (i & 0xff));
             WriteFile(path, bytes);
         },
         "is damaged \\(Page [0-9]+: [^\n]+\\)"},
        {"a schema newer than known", [](const std::string& path) { Raw(path).Exec("CREATE TABLE later(x); PRAGMA user_version=99"); },
         "has schema version 99, which this program does not know \\(it knows up to 2\\)"},
        {"a table of another shape",
         [](const std::string& path) { Raw(path).Exec("CREATE TABLE hours(hour INTEGER, bytes INTEGER); PRAGMA user_version=1"); },
         "has a table hours of another shape"},
        {"a column of another type",
         [](const std::string& path) {
             // Names, order and key are those of the real table, and only `received` is REAL.
             // Comparing column names alone would let this file through.
             Raw(path).Exec("CREATE TABLE hours(hour INTEGER NOT NULL, device TEXT NOT NULL, kind INTEGER NOT NULL, profile TEXT NOT NULL, "
                            "received REAL NOT NULL, sent INTEGER NOT NULL, seconds INTEGER NOT NULL, PRIMARY KEY(hour, device, kind, "
                            "profile)) WITHOUT ROWID; PRAGMA user_version=1");
         },
         "has a table hours of another shape"},
        {"another program's tables", [](const std::string& path) { Raw(path).Exec("CREATE TABLE notes(text)"); },
         "holds tables but no schema version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("archive.sqlite");
        c.make(path);
        // Read before Open touches the file, to be compared with the copy kept aside.
        const std::string bytes = ReadFile(path);
        // The stamp in the new name must lie between the two times taken around Open, so the test
        // needs no fixed clock.
        const time_t before = time(nullptr);
        Archive archive;
        std::string why, note;
        ASSERT_TRUE(archive.Open(path, &why, &note)) << why;
        const time_t after = time(nullptr);
        ASSERT_EQ(archive.Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 1, 2, 3)}, &why), WriteResult::kOk) << why;

        // The new archive (with its log and index) and one file beside it.
        const std::vector<std::string> names = Names(dir.Path());
        // In sorted order '-' comes before '.', so the archive, its -shm and its -wal are the
        // first three names and the file kept aside is the fourth.
        ASSERT_EQ(names.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
                  (std::vector<std::string>{"archive.sqlite", "archive.sqlite-shm", "archive.sqlite-wal"}));
        const std::string backup = dir.File(names[3]);
        const std::string stamp = names[3].substr(std::string("archive.sqlite.corrupt-").size());
        EXPECT_TRUE(std::regex_match(names[3], std::regex("archive\\.sqlite\\.corrupt-[0-9]{8}-[0-9]{6}"))) << names[3];
        EXPECT_TRUE(stamp >= Stamp(before) && stamp <= Stamp(after)) << stamp;
        // The fault is written as a pattern because SQLite's wording names a page that depends on
        // the file's layout. The rest of the note must match in full, with the new name in it.
        EXPECT_TRUE(std::regex_match(note, std::regex("the archive " + path + " " + c.fault + "; it is kept as " + backup +
                                                      " and a new one is started")))
            << note;
        // The note has to stay on one line even where the text from SQLite could run over several.
        EXPECT_EQ(note.find('\n'), std::string::npos) << note;
        // Compared inside EXPECT_TRUE so that a failure prints the sentence and not thousands of
        // raw bytes.
        EXPECT_TRUE(ReadFile(backup) == bytes) << "the file kept aside is not the file as it was";

        // Just the row added above: no row of the old file is carried over, not even from the
        // archive with only its middle pages overwritten.
        EXPECT_EQ(archive.State().rows, 1);
        EXPECT_EQ(Raw(path).Text("PRAGMA user_version"), "2\n");
    }
}

// A file of the first schema, written before plans had warnings, is taken forward with its rows.
TEST_F(ArchiveTest, MigratesAFirstVersionFileForwardWithItsRows) {
    const std::string path = m_path;
    // The table `hours` as version 1 has it, with one row. The unnamed Raw is closed at the end of
    // the statement, before the archive opens the file.
    Raw(path).Exec(
        "CREATE TABLE hours(hour INTEGER NOT NULL, device TEXT NOT NULL, kind INTEGER NOT NULL, profile TEXT NOT NULL, "
        "received INTEGER NOT NULL, sent INTEGER NOT NULL, seconds INTEGER NOT NULL, PRIMARY KEY(hour, device, kind, profile)) "
        "WITHOUT ROWID; INSERT INTO hours VALUES(1798106400, 'eth0', 4, 'eth0', 1000, 10, 60); PRAGMA user_version=1");
    Archive archive;
    std::string why, note;
    ASSERT_TRUE(archive.Open(path, &why, &note)) << why;
    // A known older version is no fault, so there is no note and nothing is put aside.
    EXPECT_EQ(note, "");
    EXPECT_EQ(Raw(path).Text("PRAGMA user_version"), "2\n");
    EXPECT_EQ(archive.State().rows, 1);
    // Returns 1 for a warning newly recorded, which shows that the upgraded file can store
    // warnings.
    EXPECT_EQ(archive.RecordWarning("phone", 1798070400, 80, 1798106500, &why), 1) << why;
}

// One warning per plan, period and threshold, remembered by the file.
TEST_F(ArchiveTest, RecordsEachWarningOncePerPeriod) {
    std::string why, note;
    {
        Archive archive;
        ASSERT_TRUE(archive.Open(m_path, &why, &note)) << why;
        EXPECT_EQ(archive.RecordWarning("phone", 1798070400, 50, 1798106500, &why), 1);
        // The time differs from the first call and the answer is still 0: the time is stored with
        // a warning but does not tell two warnings apart.
        EXPECT_EQ(archive.RecordWarning("phone", 1798070400, 50, 1798106600, &why), 0) << "the same warning again";
        EXPECT_EQ(archive.RecordWarning("phone", 1798070400, 100, 1798106600, &why), 1) << "another threshold";
        EXPECT_EQ(archive.RecordWarning("home", 1798070400, 50, 1798106600, &why), 1) << "another plan";
    }
    // The first archive has gone out of scope, so what this one knows about earlier warnings can
    // come from the file only.
    Archive reopened;
    ASSERT_TRUE(reopened.Open(m_path, &why, &note)) << why;
    EXPECT_EQ(reopened.RecordWarning("phone", 1798070400, 50, 1798110000, &why), 0) << "remembered across a restart";
    // The period's start is one day later, which makes it a different warning for the same plan
    // and threshold.
    EXPECT_EQ(reopened.RecordWarning("phone", 1798156800, 50, 1798160000, &why), 1) << "a new period";
}

// A damaged file's log goes aside with it: the new file must not replay it.
TEST_F(ArchiveTest, KeepsTheLogOfADamagedFileBesideIt) {
    // A full page of one letter has no SQLite header, so the file is refused as no database at
    // all.
    WriteFile(m_path, std::string(4096, 'x'));
    WriteFile(m_path + "-wal", "a log of some other file");
    WriteFile(m_path + "-shm", std::string(32768, '\1'));
    std::string why, note;
    ASSERT_TRUE(m_archive.Open(m_path, &why, &note)) << why;
    const std::vector<std::string> backups = Backups();
    // The file and its log are kept; the -shm index is not among them.
    ASSERT_EQ(backups.size(), 2u);
    // Both carry the same stamp, so the log still fits its file by name and the two can be opened
    // together.
    EXPECT_EQ(backups[1], backups[0] + "-wal");
    EXPECT_EQ(ReadFile(backups[1]), "a log of some other file");
    EXPECT_EQ(note, "the archive " + m_path + " is damaged (file is not a database); it is kept as " + backups[0] + " and a new one is started");
    Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 1, 2, 3)});
    EXPECT_EQ(m_archive.State().rows, 1);
}

TEST_F(ArchiveTest, OpenFailsWhereNoFileCanBe) {
    // The parent directory does not exist, and opening a database creates a file but no directory.
    const std::string path = m_dir.File("missing/archive.sqlite");
    std::string why, note;
    EXPECT_FALSE(m_archive.Open(path, &why, &note));
    EXPECT_EQ(why, "the archive " + path + " cannot be opened (No such file or directory)");
    EXPECT_EQ(m_archive.State().path, "");
    // After a failed Open each call must give its own answer for failure: kFailed from Add, an
    // empty list from Slots even when gaps are to be filled, and -1 from Prune, where 0 would mean
    // that no row was old enough.
    EXPECT_EQ(m_archive.Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 1, 2, 3)}, &why), WriteResult::kFailed);
    EXPECT_EQ(why, "no archive is open");
    EXPECT_TRUE(m_archive.Slots(ArchiveUnit::kDay, {}, true).empty());
    EXPECT_EQ(m_archive.Prune(Utc(2026, 1, 1), &why), -1);
    EXPECT_EQ(why, "no archive is open");
}

// Overwrites the table's pages (all but the first) of the archive at `path` behind its connection.
void Damage(const std::string& path) {
    {
        Raw raw(path);
        // Moves the pages waiting in the log into the main file and empties the log. Pages still
        // in the log would be read in place of the overwritten ones and hide the damage.
        raw.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::string bytes = ReadFile(path);
    // Starts at the second page. The first keeps the header and the schema, so the open connection
    // still sees a database and stumbles only over the table's content.
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xa5 ^ (i * 7));
    WriteFile(path, bytes);
}

// The file goes bad while open: the write is refused as damaged, the file kept aside, and the
// next write goes into a new archive.
TEST_F(ArchiveTest, AFileDamagedWhileOpenIsReplaced) {
    OpenArchive();
    std::vector<ArchiveRow> rows;
    // Enough rows for the table to fill many pages beyond the first, all of which are then
    // overwritten.
    for (int i = 0; i < 2000; ++i) rows.push_back(Row(Utc(2025, 1, 1) + i * 3600, "wlp2s0", 2, "some network name", 1, 1, 1));
    Add(rows);
    Damage(m_path);

    std::string why;
    // The row of this write is in neither file afterwards. The caller has to keep it and write it
    // again, as the test does further down.
    EXPECT_EQ(m_archive.Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 5, 6, 7)}, &why), WriteResult::kDamaged);
    const std::vector<std::string> backups = Backups();
    // At least one, because a log may have been put aside together with the file. The first name
    // in order is the database.
    ASSERT_GE(backups.size(), 1u);
    EXPECT_TRUE(std::regex_match(why, std::regex("the archive " + m_path + " is damaged \\(database disk image is malformed\\); it is kept as " +
                                                 backups[0] + " and a new one is started")))
        << why;
    // The new archive is already in place and empty, yet the state goes on reporting the fault
    // until a write has succeeded.
    EXPECT_FALSE(m_archive.State().bOk);
    EXPECT_EQ(m_archive.State().error, why);
    EXPECT_EQ(m_archive.State().rows, 0);

    Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 5, 6, 7)});
    EXPECT_TRUE(m_archive.State().bOk);
    EXPECT_EQ(m_archive.State().error, "");
    // Only the repeated row is there; the 2000 earlier ones stay in the file kept aside.
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kDay, {}, false)),
              (std::vector<SlotFigures>{{Utc(2026, 1, 1), Utc(2026, 1, 2), 5, 6, 7}}));
}

// Another program holds the write lock: the write gives up within the busy timeout, writes
// nothing, and the next one after the lock is gone goes in.
TEST_F(ArchiveTest, AWriteLockedOutIsRefusedAsBusy) {
    OpenArchive();
    Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 1, 1, 1)});
    // The other program may end its lock either way. It changed nothing, so the archive must look
    // the same after both.
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(end);
        Raw other(m_path);
        ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        std::string why;
        // One row would add to an existing key and one would be new. Neither may show up later,
        // which is why the first has the telling figure 100.
        EXPECT_EQ(m_archive.Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 100, 100, 100), Row(Utc(2026, 1, 2), "eth0", 3, "", 1, 1, 1)}, &why),
                  WriteResult::kBusy);
        EXPECT_EQ(why, "the archive " + m_path + " is in use by another program (database is locked)");
        EXPECT_FALSE(m_archive.State().bOk);
        EXPECT_EQ(m_archive.State().error, why);
        EXPECT_EQ(other.Exec(end), SQLITE_OK);
        // Read once the lock is gone: still one row, so the refused write left no part behind.
        EXPECT_EQ(m_archive.State().rows, 1);
        EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kDay, {}, false)),
                  (std::vector<SlotFigures>{{Utc(2026, 1, 1), Utc(2026, 1, 2), 1, 1, 1}}));
    }
    // The day ends at 1 + 1 = 2. The two refused writes of 100 do not come in later by themselves:
    // repeating them is up to the caller. This success also clears the error in the state.
    Add({Row(Utc(2026, 1, 1), "eth0", 3, "", 1, 1, 1)});
    EXPECT_TRUE(m_archive.State().bOk);
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kDay, {}, false)), (std::vector<SlotFigures>{{Utc(2026, 1, 1), Utc(2026, 1, 2), 2, 2, 2}}));
}

// Nothing to write leaves the file alone.
TEST_F(ArchiveTest, NoRowsWriteNothing) {
    OpenArchive();
    // Names and sizes of all files, the log included: a transaction without rows could still show
    // as a grown log.
    auto files = [&] {
        std::vector<std::pair<std::string, uintmax_t>> list;
        for (const auto& entry : fs::directory_iterator(m_dir.Path())) list.emplace_back(entry.path().string(), entry.file_size());
        std::sort(list.begin(), list.end());
        return list;
    };
    const auto before = files();
    // A successful Add leaves the caller's text as it was, so `why` has a meaning only after a
    // result other than kOk.
    std::string why = "untouched";
    EXPECT_EQ(m_archive.Add({}, &why), WriteResult::kOk);
    EXPECT_EQ(why, "untouched");
    EXPECT_EQ(files(), before);
    // Zero means that nothing was written since the archive was opened; a call without rows does
    // not count as a write.
    EXPECT_EQ(m_archive.State().lastWrite, 0);
}

TEST_F(ArchiveTest, PruneAndState) {
    OpenArchive();
    netinfod::ArchiveState state = m_archive.State();
    EXPECT_EQ(state.path, m_path);
    EXPECT_TRUE(state.bOk);
    EXPECT_EQ(state.error, "");
    EXPECT_EQ(state.firstHour, 0);
    EXPECT_EQ(state.lastWrite, 0);
    EXPECT_EQ(state.rows, 0);

    const int64_t h = Utc(2026, 3, 1, 12);
    const time_t before = time(nullptr);
    // Two rows at h, one an hour later and two at h + 7200, so each prune below has a different
    // number to return.
    Add({Row(h, "eth0", 3, "", 1, 0, 0), Row(h, "wlan0", 2, "home", 2, 0, 0), Row(h + 3600, "eth0", 3, "", 4, 0, 0),
         Row(h + 7200, "eth0", 3, "", 8, 0, 0), Row(h + 7200, "wlan0", 2, "home", 16, 0, 0)});
    const time_t after = time(nullptr);
    state = m_archive.State();
    EXPECT_EQ(state.firstHour, h);
    EXPECT_EQ(state.rows, 5);
    EXPECT_TRUE(state.lastWrite >= before && state.lastWrite <= after) << state.lastWrite;

    std::string why;
    // Rows whose hour starts before the limit go. The limit itself is not included, so a prune at
    // h finds nothing and returns 0.
    EXPECT_EQ(m_archive.Prune(h, &why), 0);
    EXPECT_EQ(m_archive.Prune(h + 3600, &why), 2);
    EXPECT_EQ(m_archive.State().firstHour, h + 3600);
    EXPECT_EQ(m_archive.State().rows, 3);
    // One second past the start of the last hour is enough to take its rows, though that hour is
    // not over at the limit. With the table empty firstHour goes back to 0.
    EXPECT_EQ(m_archive.Prune(h + 7201, &why), 3);
    EXPECT_EQ(m_archive.State().firstHour, 0);
    EXPECT_EQ(m_archive.State().rows, 0);

    m_archive.Close();
    EXPECT_EQ(m_archive.State().path, "");
    // What was written stays: reopened, the archive holds what the prunes left.
    OpenArchive();
    // A count of 1 after reopening shows that the pruned rows are gone from the file as well: had
    // those at h come back, there would be more.
    Add({Row(h, "eth0", 3, "", 1, 0, 0)});
    EXPECT_EQ(m_archive.State().rows, 1);
}

// A writer killed at any moment leaves an intact archive holding every write it finished, and
// at most the one it was finishing.
TEST_F(ArchiveTest, AWriterKilledLosesNoFinishedWrite) {
    std::mt19937 random(std::random_device{}());
    const int64_t base = Utc(2024, 1, 1);
    for (int delay : {2, 10, 25, 60, 120}) {
        // Up to 9 ms more, different in each run, so that over time the kill falls at many points
        // of a write.
        delay += static_cast<int>(random() % 10);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        TempDir dir;
        const std::string path = dir.File("archive.sqlite");
        // The child reports each finished write through the pipe. What it has sent stays readable
        // after it is killed.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            // Opened after the fork, inside the child: an SQLite connection must not be carried
            // across a fork. The fixture's own archive stays closed in this test.
            Archive archive;
            std::string why, note;
            // _exit leaves at once, without running the test program's exit handlers a second time
            // in the child. Each place has its own code, which the parent prints if the writer
            // ended by itself.
            if (!archive.Open(path, &why, &note)) _exit(2);
            for (int64_t done = 0;; ++done) {
                // Row n holds n as its received figure, so the parent can check the content of
                // each row and not just their number.
                if (archive.Add({Row(base + done * 3600, "eth0", 3, "lan", static_cast<uint64_t>(done + 1), 1, 60)}, &why) != WriteResult::kOk) {
                    _exit(3);
                }
                const int64_t count = done + 1;
                // Sent only after Add has returned kOk. Eight bytes go into a pipe in one piece,
                // so the parent cannot read half a number.
                if (write(fds[1], &count, sizeof count) != static_cast<ssize_t>(sizeof count)) _exit(4);
            }
        }
        // The parent must give up its own writing end. Otherwise the reading loop below would wait
        // for ever instead of seeing the end of the data.
        close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Ended by the signal, as planned. An exit of its own would mean that an Open, an Add or a
        // report failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended with " << WEXITSTATUS(status);
        int64_t reported = 0, count = 0;
        while (read(fds[0], &count, sizeof count) == static_cast<ssize_t>(sizeof count)) reported = count;
        close(fds[0]);

        // With the shortest delays the child may have been killed before it created the file.
        if (fs::exists(path)) {
            // Checked before Archive opens the file, since Archive would put a damaged one aside
            // and start anew, and the damage would no longer be seen at this path.
            EXPECT_EQ(Raw(path).Text("PRAGMA integrity_check"), "ok\n");
        }
        Archive archive;
        std::string why, note;
        ASSERT_TRUE(archive.Open(path, &why, &note)) << why;
        EXPECT_EQ(note, "");
        const std::vector<ArchiveSlot> hours = archive.Slots(ArchiveUnit::kHour, {}, false);
        const int64_t held = static_cast<int64_t>(hours.size());
        // The kill can fall between the end of an Add and its report, which leaves one row more
        // than reported. Fewer rows would mean a lost write.
        EXPECT_TRUE(held == reported || held == reported + 1) << held << " rows, " << reported << " reported";
        for (int64_t i = 0; i < held; ++i) {
            // The rows must be the first `held` ones without a gap, each with its full figures.
            EXPECT_EQ(Figures({hours[i]})[0], SlotFigures(base + i * 3600, base + i * 3600 + 3600, i + 1, 1, 60));
        }
    }
}

// The recorder writes while a control client reads: every read sees whole writes, and the sums
// come out exact.
TEST_F(ArchiveTest, ReadersBesideTheWriter) {
    OpenArchive();
    const int64_t h = Utc(2026, 2, 1);
    // Goes over the 48 hours of two days six times, so most writes add to rows that exist already.
    constexpr int kWrites = 48 * 6;
    std::atomic<bool> bDone{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            std::string why;
            EXPECT_EQ(m_archive.Add({Row(h + (i % 48) * 3600, "eth0", 3, "lan", 10, 1, 60), Row(h + (i % 48) * 3600, "wlan0", 2, "home", 20, 2, 60)}, &why),
                      WriteResult::kOk)
                << why;
        }
        // Set after the last write, so the reading loop runs beside the writer for as long as it
        // has work.
        bDone = true;
    });
    // Both threads use the same Archive object with no lock of the test's own, so Add, Slots and
    // State have to bear being called at the same time.
    while (!bDone) {
        uint64_t received = 0, sent = 0;
        for (const ArchiveSlot& s : m_archive.Slots(ArchiveUnit::kDay, {}, true)) {
            received += s.received;
            sent += s.sent;
        }
        EXPECT_EQ(received, sent * 10);  // whole writes only: 30 received for each 3 sent
        // A read beside a write must not leave the archive marked as failed.
        EXPECT_TRUE(m_archive.State().bOk);
    }
    // Waits for the thread before the exact sums are checked; a std::thread destroyed without a
    // join would end the program.
    writer.join();
    // Each hour got six writes of 10 + 20 received, so a day of 24 hours holds 30 * 6 * 24 = 4320,
    // with 432 sent and 17280 seconds.
    EXPECT_EQ(Figures(m_archive.Slots(ArchiveUnit::kDay, {}, true)),
              (std::vector<SlotFigures>{{h, h + 86400, 30u * 6 * 24, 3u * 6 * 24, 120u * 6 * 24},
                                        {h + 86400, h + 2 * 86400, 30u * 6 * 24, 3u * 6 * 24, 120u * 6 * 24}}));
    // 48 hours with two devices each; the repeated rounds added no rows.
    EXPECT_EQ(m_archive.State().rows, 96);
}

}  // namespace
