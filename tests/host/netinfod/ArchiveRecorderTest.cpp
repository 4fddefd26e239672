// Readings of the devices' own figures turned into the archive's hourly rows: which hour, which
// network and how many connected seconds each difference goes to.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ArchiveRecorder.h"
#include "NetNamespace.h"  // WaitUntil
#include "TestEnv.h"
#include "hostcommon/Mutex.h"

namespace {

using netinfod::ArchiveAccumulator;
using netinfod::ArchiveRow;
using netinfod::HostDevice;

constexpr int64_t kTen = 1798106400;  // 2026-12-24 10:00:00 UTC, an hour's start

HostDevice Device(const std::string& interface, int32_t kind, bool bConnected, const std::string& profile, uint64_t received,
                  uint64_t sent) {
    HostDevice device;
    device.name = interface + " (driver)";
    device.interface = interface;
    device.kind = kind;
    device.connected = bConnected;
    device.profile = profile;
    device.downloaded = received;
    device.uploaded = sent;
    return device;
}

struct Reading {
    int64_t time;
    std::vector<HostDevice> devices;
};

struct AccumulatorCase {
    const char* name;
    std::vector<Reading> readings;
    std::vector<ArchiveRow> rows;  // pending after the last reading, in key order
};

ArchiveRow Row(int64_t hour, const char* device, int32_t kind, const char* profile, uint64_t received, uint64_t sent,
               uint64_t seconds) {
    return ArchiveRow{hour, device, kind, profile, received, sent, seconds};
}

class AccumulatorTest : public ::testing::TestWithParam<AccumulatorCase> {};

TEST_P(AccumulatorTest, GivesEachDifferenceItsHourNetworkAndSeconds) {
    ArchiveAccumulator accumulator;
    for (const Reading& reading : GetParam().readings) accumulator.Take(reading.devices, reading.time);
    const std::vector<ArchiveRow> rows = accumulator.Pending();
    ASSERT_EQ(rows.size(), GetParam().rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const ArchiveRow& want = GetParam().rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(rows[i].hour, want.hour);
        EXPECT_EQ(rows[i].device, want.device);
        EXPECT_EQ(rows[i].kind, want.kind);
        EXPECT_EQ(rows[i].profile, want.profile);
        EXPECT_EQ(rows[i].received, want.received);
        EXPECT_EQ(rows[i].sent, want.sent);
        EXPECT_EQ(rows[i].seconds, want.seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, AccumulatorTest,
    ::testing::Values(
        // What the module counted before the first reading is counted: it started after the
        // last run's final write.
        AccumulatorCase{"FirstReadingCountsFromZero",
                        {{kTen + 30, {Device("eth0", 4, true, "eth0", 1000, 200)}}},
                        {Row(kTen, "eth0", 4, "eth0", 1000, 200, 0)}},
        // A reading at 11:00:00 closes the hour from 10:00.
        AccumulatorCase{"AReadingOnTheHourClosesTheHourBefore",
                        {{kTen + 3540, {Device("eth0", 4, true, "eth0", 0, 0)}},
                         {kTen + 3600, {Device("eth0", 4, true, "eth0", 5000, 7)}}},
                        {Row(kTen, "eth0", 4, "eth0", 5000, 7, 60)}},
        // Seconds across the hour's end go to both hours; the bytes to the one the reading ends in.
        AccumulatorCase{"SecondsAreSplitAtTheHour",
                        {{kTen + 3570, {Device("eth0", 4, true, "eth0", 0, 0)}},
                         {kTen + 3630, {Device("eth0", 4, true, "eth0", 900, 90)}}},
                        {Row(kTen, "eth0", 4, "eth0", 0, 0, 30), Row(kTen + 3600, "eth0", 4, "eth0", 900, 90, 30)}},
        // A figure below the last one: the module started again from zero.
        AccumulatorCase{"AFigureBelowTheLastStartsFromZero",
                        {{kTen + 60, {Device("eth0", 4, true, "eth0", 10000, 1000)}},
                         {kTen + 120, {Device("eth0", 4, true, "eth0", 300, 30)}}},
                        {Row(kTen, "eth0", 4, "eth0", 10300, 1030, 60)}},
        // The last bytes of a connection that ended stay with its network; a disconnected
        // device adds no seconds.
        AccumulatorCase{"AnEndedConnectionKeepsItsNetwork",
                        {{kTen + 60, {Device("wlan0", 1, true, "Home", 100, 10)}},
                         {kTen + 90, {Device("wlan0", 1, false, "", 150, 12)}},
                         {kTen + 150, {Device("wlan0", 1, false, "", 150, 12)}}},
                        {Row(kTen, "wlan0", 1, "Home", 150, 12, 30)}},
        // A new network from the reading that sees it connected.
        AccumulatorCase{"ANewNetworkFromItsFirstReading",
                        {{kTen + 60, {Device("wlan0", 1, true, "Home", 100, 0)}},
                         {kTen + 120, {Device("wlan0", 1, true, "Cafe", 400, 0)}}},
                        {Row(kTen, "wlan0", 1, "Cafe", 300, 0, 60), Row(kTen, "wlan0", 1, "Home", 100, 0, 0)}},
        // Two devices of one kind keep rows of their own.
        AccumulatorCase{"DevicesOfOneKindKeepTheirOwnRows",
                        {{kTen + 60, {Device("eth0", 4, true, "eth0", 0, 0), Device("eth1", 4, true, "eth1", 0, 0)}},
                         {kTen + 120, {Device("eth0", 4, true, "eth0", 4096, 0), Device("eth1", 4, true, "eth1", 0, 1)}}},
                        {Row(kTen, "eth0", 4, "eth0", 4096, 0, 60), Row(kTen, "eth1", 4, "eth1", 0, 1, 60)}},
        // A device without an interface name (a dial-up link the host names) goes by its name.
        AccumulatorCase{"ADeviceWithoutAnInterfaceGoesByItsName",
                        {{kTen + 60, {[] {
                              HostDevice device = Device("", 0, true, "Provider", 64, 32);
                              device.name = "Modem";
                              return device;
                          }()}}},
                        {Row(kTen, "Modem", 0, "Provider", 64, 32, 0)}},
        // Hours of sleep between two readings: the seconds to each hour, the bytes to the last.
        AccumulatorCase{"ALongGapSpreadsItsSeconds",
                        {{kTen + 3000, {Device("eth0", 4, true, "eth0", 0, 0)}},
                         {kTen + 7200 + 600, {Device("eth0", 4, true, "eth0", 42, 0)}}},
                        {Row(kTen, "eth0", 4, "eth0", 0, 0, 600), Row(kTen + 3600, "eth0", 4, "eth0", 0, 0, 3600),
                         Row(kTen + 7200, "eth0", 4, "eth0", 42, 0, 600)}}),
    [](const ::testing::TestParamInfo<AccumulatorCase>& info) { return std::string(info.param.name); });

TEST(Accumulator, ClearedRowsAreNotWrittenTwiceAndLaterDifferencesAddUp) {
    ArchiveAccumulator accumulator;
    accumulator.Take({Device("eth0", 4, true, "eth0", 100, 0)}, kTen + 60);
    accumulator.ClearPending();
    accumulator.Take({Device("eth0", 4, true, "eth0", 100, 0)}, kTen + 120);
    accumulator.Take({Device("eth0", 4, true, "eth0", 250, 0)}, kTen + 180);
    const std::vector<ArchiveRow> rows = accumulator.Pending();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].received, 150u);
    EXPECT_EQ(rows[0].seconds, 120u);
}

// The recorder on a real archive: when it writes, and what becomes of rows a write could not take.
namespace recorder {

using netinfod::Archive;
using netinfod::ArchiveFilter;
using netinfod::ArchiveRecorder;
using netinfod::ArchiveSlot;
using netinfod::ArchiveUnit;

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        std::string why, note;
        ASSERT_TRUE(m_archive.Open(Path(), &why, &note)) << why;
        ASSERT_EQ(note, "");
    }
    std::string Path() const { return m_dir.File("archive.sqlite"); }
    // Sets what the next reading of the one device sees.
    void Counted(uint64_t received, uint64_t sent) {
        hostcommon::MutexLock lock(m_mutex);
        m_device = Device("eth0", 4, true, "eth0", received, sent);
    }
    ArchiveRecorder::Reader Reader() {
        return [this] {
            hostcommon::MutexLock lock(m_mutex);
            return std::vector<HostDevice>{m_device};
        };
    }
    ArchiveRecorder::Clock FixedClock() const {
        return [] { return kTen + 600; };
    }
    std::pair<uint64_t, uint64_t> Archived() {
        uint64_t received = 0, sent = 0;
        for (const ArchiveSlot& slot : m_archive.Slots(ArchiveUnit::kHour, ArchiveFilter(), false)) {
            received += slot.received;
            sent += slot.sent;
        }
        return {received, sent};
    }

    TempDir m_dir;
    Archive m_archive;
    hostcommon::Mutex m_mutex;
    HostDevice m_device GUARDED_BY(m_mutex) = Device("eth0", 4, true, "eth0", 0, 0);
};

TEST_F(RecorderTest, StopWritesTheLastReading) {
    ArchiveRecorder recorder(&m_archive, Reader(), FixedClock(), 3600);
    recorder.Start();
    Counted(777, 77);
    recorder.Stop();
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{777}, uint64_t{77}));
    recorder.Stop();  // once is enough: nothing is added twice
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{777}, uint64_t{77}));
}

TEST_F(RecorderTest, ANudgeWritesSoonOnTheRecordersThread) {
    ArchiveRecorder recorder(&m_archive, Reader(), FixedClock(), 3600);
    recorder.Start();
    Counted(4096, 512);
    recorder.Nudge();
    EXPECT_TRUE(test_support::WaitUntil([&] { return Archived() == std::make_pair(uint64_t{4096}, uint64_t{512}); }, 10));
}

// Another program holding the file's write lock: the rows wait in memory and go in with the
// next write that works, none lost and none twice.
TEST_F(RecorderTest, RowsALockedArchiveRefusedGoInWithTheNextWrite) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ArchiveRecorder recorder(&m_archive, Reader(), FixedClock(), 3600);
    Counted(1000, 10);
    recorder.Start();
    recorder.Flush();
    EXPECT_FALSE(m_archive.State().bOk);
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{0}, uint64_t{0}));
    Counted(1500, 20);
    recorder.Flush();
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{1500}, uint64_t{20}));
    EXPECT_TRUE(m_archive.State().bOk);
    recorder.Stop();
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{1500}, uint64_t{20}));
}

// The live counters: at every moment the archive's sums plus what it is yet to be given, so
// they never wait for a write, never count a byte twice across one, and only grow.
TEST_F(RecorderTest, TotalsHoldEveryByteBeforeAndAfterEachWrite) {
    std::string why;
    ASSERT_EQ(m_archive.Add({Row(kTen - 7200, "eth0", 4, "eth0", 100, 10, 60)}, &why), Archive::WriteResult::kOk) << why;
    ArchiveRecorder recorder(&m_archive, Reader(), FixedClock(), 3600);
    recorder.Start();
    const auto totals = [&] {
        std::vector<std::string> text;
        for (const netinfod::DeviceTotals& t : recorder.Totals()) {
            text.push_back(t.device + "/" + std::to_string(t.kind) + "/" + t.profile + " " + std::to_string(t.received) + " " +
                           std::to_string(t.sent));
        }
        return text;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 100 10"}) << "an earlier run's rows";
    Counted(1000, 10);
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 1100 20"}) << "counted, not yet written";
    recorder.Flush();
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 1100 20"}) << "written: the same bytes, once";
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{1100}, uint64_t{20}));
    Counted(5, 5);  // the module started again
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 1105 25"});

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    recorder.Flush();  // refused: the rows wait
    Counted(50, 5);
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 1150 25"}) << "rows waiting and bytes since";
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    recorder.Flush();
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 1150 25"});
    EXPECT_EQ(Archived(), std::make_pair(uint64_t{1150}, uint64_t{25}));

    // A prune takes rows away by another way than the recorder: the sums are read again.
    ASSERT_EQ(m_archive.Prune(kTen, &why), 1) << why;
    EXPECT_EQ(totals(), Lines{"eth0/4/eth0 1050 15"});
    recorder.Stop();
}

// A connection's bytes not yet written stay with the network they were counted on once it ends.
TEST(Accumulator, UnrecordedBytesKeepTheirNetwork) {
    ArchiveAccumulator accumulator;
    accumulator.Take({Device("wlan0", 1, true, "home", 100, 10), Device("eth0", 4, false, "", 0, 0)}, kTen + 60);
    const std::vector<netinfod::DeviceTotals> unrecorded =
        accumulator.Unrecorded({Device("wlan0", 1, false, "", 160, 11), Device("eth0", 4, true, "office", 7, 0)});
    std::vector<std::string> text;
    for (const netinfod::DeviceTotals& t : unrecorded) {
        text.push_back(t.device + "/" + std::to_string(t.kind) + "/" + t.profile + " " + std::to_string(t.received) + " " +
                       std::to_string(t.sent));
    }
    EXPECT_EQ(text, (std::vector<std::string>{"eth0/4/office 7 0", "wlan0/1/home 160 11"}));
}

}  // namespace recorder

}  // namespace
