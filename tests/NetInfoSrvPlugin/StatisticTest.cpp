// The statistic engine against a host and a dial-up library written for the test: beats are
// driven directly, the counters and the clock are the test's.
#include "Statistic.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <cstring>
#include <string>
#include <tuple>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "FakeDialup.h"
#include "FakeHost.h"
#include "NetInfoPlugin.h"
#include "TestEnv.h"
#include "TimeMgr.h"
#include "TraceCapture.h"
#include "hostcommon/Mutex.h"

namespace {

// The clock is shared by all tests of the process and SetUp does not put it back, so it runs on
// from test to test and keeps a jump a test leaves behind. Expected times must therefore be taken
// from s_now, not from the starting number.
std::atomic<TimeValue> s_now{1750248000};  // 2025-06-18 12:00 UTC
TimeValue FakeNow() { return s_now.load(); }

const std::u16string kEth = u"eth0 (Ethernet)";
const std::u16string kWlan = u"wlan0 (iwlwifi)";
const std::u16string kPpp = u"ppp0 (PPP)";

// Keeps the events in the order they were raised. The mutex covers both the append and the
// hand-out, so events may arrive from another thread than the one that reads them.
class RecordingSink : public INetInfoEvent {
public:
    void OnNetInfoEvent(uint8_t code, uint32_t devType) override {
        hostcommon::MutexLock lock(m_mutex);
        m_events.emplace_back(code, devType);
    }
    // Copies and clears under one lock, so no event can slip in between and be lost. Since it
    // empties the list, each expectation sees only what was raised after the previous Take(), and
    // a bare call throws away events a test does not care about.
    std::vector<std::pair<int, uint32_t>> Take() {
        hostcommon::MutexLock lock(m_mutex);
        auto events = m_events;
        m_events.clear();
        return events;
    }

private:
    hostcommon::Mutex m_mutex;
    std::vector<std::pair<int, uint32_t>> m_events GUARDED_BY(m_mutex);
};

using Events = std::vector<std::pair<int, uint32_t>>;

// Takes 32-bit counters; for larger values, and for a row whose address must match the device
// list, use RowOf() further down.
fake_dialup::Row Row(const std::u16string& name, uint32_t received, uint32_t sent) {
    return fake_dialup::RowFor(name, received, sent);
}

class EngineTest : public ::testing::Test {
protected:
    // The order matters: the fakes and the clock are in place before the engine is built, because
    // its constructor already works with them. Later calls to SetDevices() and SendConnections()
    // reach an engine that is running.
    void SetUp() override {
        fake_dialup::Reset();
        CDeviceMgr::ResetFirstEvent();
        // Cleared before the engine is built and not after, so the constructor's own trace lines
        // stay and RegistersWithTheDeviceManagerPlugin can count them.
        TraceCapture::Clear();
        SetNowSource(&FakeNow);
        // Day limits depend on the time zone. With UTC the starting clock is noon on every
        // machine, far from a midnight that would split the "today" figures; tzset() makes the C
        // library take the new value.
        SetEnv("TZ", "UTC");
        tzset();
        m_plugin = CreatePlugin();
        // The engine looks for the device manager plugin through this container while it is
        // constructed. Without it the constructor traces a failure and does not register.
        m_plugin->SetPluginContainer(&m_host.container);
        m_host.SetDevices({{kEth, DEVICE_TYPE_ADSL, u"0A1B2C3D4E5F"}, {kWlan, DEVICE_TYPE_WIFI, u""}, {kPpp, DEVICE_TYPE_DIALUP, u""}});
        m_device = std::make_unique<CDeviceMgr>();
        m_engine = std::make_unique<CStatistic>(m_device.get(), false);
        m_engine->RegisterEventSink(&m_sink);
    }
    void TearDown() override {
        // The connected flag outlives an engine: leave it as a fresh process has it.
        m_host.SendConnections({{kEth, u"", 0}, {kWlan, u"", 0}, {kPpp, u"", 0}});
        fake_dialup::SetRows({});
        fake_dialup::SetConnections({});
        // This beat lets the engine see that nothing is connected any more; sending the
        // disconnections alone would leave that undone.
        Beat();
        // The engine was built with a raw pointer to the device manager, so it goes first. It also
        // has to go here rather than with the members: m_sink is declared after m_engine and would
        // be destroyed before it.
        m_engine.reset();
        m_device.reset();
        ReleasePlugin();
        SetNowSource(nullptr);
    }

    void Connect(std::vector<fake::Connection> connections) { m_host.SendConnections(std::move(connections)); }
    // Moves two clocks before the engine runs: the millisecond clock by the exact time and the
    // wall clock by whole seconds, rounded up. 2000 ms gives (2000 + 999) / 1000 = 2 s, while 1 ms
    // already gives a full second.
    void Beat(int32_t elapsedMs = 1000) {
        fake_clock::Advance(elapsedMs);
        s_now += (elapsedMs + 999) / 1000;
        m_engine->OnHeartBeat();
    }
    // The result starts zeroed, so a call that writes nothing reads as no traffic and not as stray
    // memory.
    PeriodData Today(int devType) {
        PeriodData out{};
        m_engine->GetTodayData(&out, devType);
        return out;
    }
    SnapShot Current(int devType) {
        SnapShot out;
        m_engine->GetCurrentSnapShot(&out, devType);
        return out;
    }
    // The engine may return no record set at all, which counts as an empty history. A returned set
    // is a reference the caller has to release.
    uint32_t HistoryCount() {
        IConnRecord* records = m_engine->GetAllConnRecords();
        const uint32_t n = records != nullptr ? records->GetCount() : 0;
        if (records != nullptr) records->Release();
        return n;
    }
    std::string LastItemApn() {
        IConnRecord* last = m_engine->GetLastConnRecord();
        // The text is copied into a std::string before the record is released, since the pointer
        // from GetApn() belongs to the record. An empty result stands for a missing record as well
        // as for an empty profile.
        std::string apn = last != nullptr ? last->GetApn() : "";
        if (last != nullptr) last->Release();
        return apn;
    }

    // Must stay above the two environment variables, which build their values from its path. All
    // three are members, so the variables are set before SetUp() builds the engine and are undone
    // only after TearDown().
    TempDir m_dir;
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", (m_dir.Path().string() + "/").c_str()};
    ScopedEnv m_settings{"NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()};
    fake::Host m_host;
    IBasePlugin* m_plugin = nullptr;
    std::unique_ptr<CDeviceMgr> m_device;
    std::unique_ptr<CStatistic> m_engine;
    RecordingSink m_sink;
    // History items present before the current scenario; DeviceMixTest subtracts it to count a
    // scenario's own items.
    uint32_t m_items = 0;
};

// Each device's own figures as the engine hands them out.
std::vector<DeviceFigures> Figures(CStatistic& engine) {
    // Room is made for the announced number of devices, then the vector is cut to the number
    // really copied, so no blank records remain if the second call returns fewer.
    std::vector<DeviceFigures> out(static_cast<size_t>(engine.GetDeviceCount()));
    out.resize(static_cast<size_t>(engine.GetDevices(out.data(), static_cast<int32_t>(out.size()))));
    return out;
}

// The result points into the vector passed in, so callers keep that vector in a local variable for
// as long as they use the pointer. It is null when no device has that name.
const DeviceFigures* FiguresOf(const std::vector<DeviceFigures>& figures, const std::u16string& name) {
    for (const DeviceFigures& f : figures) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

TEST_F(EngineTest, NothingIsSampledWhileNoDeviceIsConnected) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    for (int i = 0; i < 3; ++i) Beat();
    // Traffic waits in the table, yet the release count stays at zero: a table that was fetched
    // would have had to be released.
    EXPECT_EQ(fake_dialup::TableReleases(), 0) << "the counters were read";
    EXPECT_TRUE(m_sink.Take().empty());
    EXPECT_EQ(HistoryCount(), 0u);
}

TEST_F(EngineTest, AConnectionIsMeasuredFromItsFirstBeat) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();  // base taken; the first increment is 0
    // Each pair is the event code and then the device kind. In these tests code 1 comes with every
    // beat that counts a running kind, not just the first, and code 0 marks an end; the kinds are
    // 0 for dial-up, 1 for WiFi and 4 for ADSL.
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}}));
    EXPECT_EQ(HistoryCount(), 1u);
    EXPECT_EQ(LastItemApn(), "office");
    // Against the base of 1000 and 100 this is 3000 received and 500 sent. The beat lasts two
    // seconds, so a speed that wrongly took one beat as one second would show 3000 instead of
    // 1500.
    fake_dialup::SetRows({Row(kEth, 4000, 600)});
    Beat(2000);
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}}));
    const SnapShot current = Current(DEVICE_TYPE_ADSL);
    EXPECT_EQ(current.ullDL, 3000u);
    EXPECT_EQ(current.ullUL, 500u);
    EXPECT_EQ(current.ulDLSpeed, 1500u) << "3000 bytes over 2000 ms";
    EXPECT_EQ(current.ulDuration, 2u);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 3000u);
    // The totals keep growing from the same base: 4100 - 1000 = 3100 and 650 - 100 = 550, still in
    // one history item.
    fake_dialup::SetRows({Row(kEth, 4100, 650)});
    Beat();
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 3100u);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).uploaded, 550u);
    EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(EngineTest, KindsWithoutTrafficGiveNoIncrementAndCurrentSnapShotIsZero) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    SnapShot out;
    // Filled with leftovers on purpose: the call has to overwrite the figures of a kind without a
    // connection, even when the caller's structure was used before.
    out.name = u"kept";
    out.ullDL = 99;
    m_engine->GetCurrentSnapShot(&out, DEVICE_TYPE_WIFI);
    EXPECT_EQ(out.devType, DEVICE_TYPE_WIFI);
    EXPECT_EQ(out.ullDL, 0u);
    EXPECT_EQ(out.clkSample, 0);
    EXPECT_EQ(out.name, u"kept") << "texts are left alone";
    // A null target has to be ignored; the check is that the call returns.
    m_engine->GetCurrentSnapShot(nullptr, DEVICE_TYPE_WIFI);
}

TEST_F(EngineTest, AnEndedKindIsSavedAnnouncedAndPausesTheBeat) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    // Dial-up counters come from the connection statistics and not from the interface rows. This
    // connection keeps the engine active, so the ADSL end below is the end of one kind and not the
    // last disconnection, which announces differently.
    fake_dialup::SetConnections({{7, kPpp, 50, 60}});
    Connect({{kEth, u"office", 1}, {kPpp, u"isp", 1}});
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}, {1, 0}}));
    fake_dialup::SetRows({Row(kEth, 3500, 350)});
    Beat();
    m_sink.Take();
    const std::string before = ReadFile(m_dir.File("NetInfo.dat"));
    fake_dialup::SetRows({});  // the ADSL sample stops coming
    // The pause is spent in real time, so the steady clock measures it; the fake clocks move only
    // inside Beat() and would show nothing.
    const auto begin = std::chrono::steady_clock::now();
    Beat();
    const double paused = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 0}, {0, 4}}));
    EXPECT_GE(paused, 1400) << "an ended connection pauses the beat";
    const std::string saved = ReadFile(m_dir.File("NetInfo.dat"));
    EXPECT_NE(saved, before);
    EXPECT_NE(saved.find("apn=\"office\" starttime="), std::string::npos) << saved;
    // The item keeps the figures of the last good beat: 350 - 100 = 250 sent and 3500 - 1000 =
    // 2500 received.
    EXPECT_NE(saved.find("uploaded=\"250\" downloaded=\"2500\""), std::string::npos) << "the ended connection's item, saved: " << saved;
}

// Throws on the first event it gets with this code.
class ThrowingSink : public INetInfoEvent {
public:
    explicit ThrowingSink(uint8_t code) : m_code(code) {}
    void OnNetInfoEvent(uint8_t code, uint32_t) override {
        // Throws once only. Later events with the same code pass quietly, so the beats that follow
        // show how the engine recovers.
        if (code != m_code || m_bThrown) return;
        m_bThrown = true;
        throw std::runtime_error("sink failed");
    }

private:
    uint8_t m_code;
    bool m_bThrown = false;
};

// Collects the whole lines and not just their number, so a test can tell which of the numbered
// exception messages was traced.
std::vector<std::string> BeatFailures() {
    std::vector<std::string> failures;
    for (const TraceLine& line : TraceCapture::Lines()) {
        if (line.message.find("OnHeartBeat() Exception") != std::string::npos) failures.push_back(line.message);
    }
    return failures;
}

// A sink that throws while a connection is tracked ends that beat's tracking, traced; the
// connection stays one and the next beat counts it.
TEST_F(EngineTest, ASinkThatThrowsWhileTrackingEndsTheBeatAndTheConnectionGoesOn) {
    ThrowingSink thrower(NETINFO_EVENT_CONNECTED);
    m_engine->RegisterEventSink(&thrower);
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    EXPECT_EQ(BeatFailures(), (std::vector<std::string>{"CStatistic::OnHeartBeat() Exception No.2!"}));
    EXPECT_EQ(HistoryCount(), 1u);
    TraceCapture::Clear();
    fake_dialup::SetRows({Row(kEth, 4000, 600)});
    Beat();
    EXPECT_TRUE(BeatFailures().empty());
    // The base read in the failed beat must have survived the exception: 4000 - 1000 = 3000 and
    // 600 - 100 = 500. A base taken anew here would give 0.
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 3000u);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).uploaded, 500u);
    EXPECT_EQ(HistoryCount(), 1u) << "no second item for the same connection";
    // The sink is a local of the test and is gone before TearDown(), whose beat raises events
    // again. Left registered, it would be called through a dangling pointer.
    m_engine->UnRegisterEventSink(&thrower);
}

// A sink that throws on the ends of the last connection is passed over without a trace; the
// next connection begins afresh.
TEST_F(EngineTest, ASinkThatThrowsOnTheLastEndIsPassedOver) {
    ThrowingSink thrower(NETINFO_EVENT_DISCONNECTED);
    m_engine->RegisterEventSink(&thrower);
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    Connect({{kEth, u"", 0}});
    Beat();
    EXPECT_TRUE(BeatFailures().empty());
    // The throw must not cost the user the record: the ended connection is on the disk although
    // announcing its end failed.
    EXPECT_NE(ReadFile(m_dir.File("NetInfo.dat")).find("apn=\"office\""), std::string::npos) << "saved at the last end";
    fake_dialup::SetRows({Row(kEth, 2000, 200)});
    Connect({{kEth, u"home", 1}});
    Beat();
    EXPECT_EQ(HistoryCount(), 2u);
    EXPECT_EQ(LastItemApn(), "home");
    m_engine->UnRegisterEventSink(&thrower);
}

TEST_F(EngineTest, WhileWifiIsConnectedOnlyWifiEventsAreRaised) {
    fake_dialup::SetRows({Row(kWlan, 1000, 100)});
    fake_dialup::SetConnections({{7, kPpp, 50, 60}});
    // Both kinds run and both have counters, but the dial-up events are held back as long as WiFi
    // is connected.
    Connect({{kWlan, u"home", 1}, {kPpp, u"isp", 1}});
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 1}}));
    fake_dialup::SetConnections({});  // the dial-up connection ends while WiFi goes on
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 1}})) << "its end is not announced either";
}

TEST_F(EngineTest, TheLastDisconnectionSavesAndAnnouncesEveryKind) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    fake_dialup::SetRows({Row(kEth, 1700, 170)});
    Beat();
    m_sink.Take();
    // The state 0 ends the connection even though the profile text is still given, and the row
    // with the last counters is still in the table.
    Connect({{kEth, u"office", 0}});
    Beat();
    // An end is announced for dial-up, WiFi and ADSL in the order of their numbers, though only
    // ADSL was running. A subscriber must accept an end for a kind it never saw connected.
    EXPECT_EQ(m_sink.Take(), (Events{{0, 0}, {0, 1}, {0, 4}}));
    const std::string saved = ReadFile(m_dir.File("NetInfo.dat"));
    EXPECT_NE(saved.find("uploaded=\"70\" downloaded=\"700\" unitprice"), std::string::npos) << "the item, saved: " << saved;
    // With nothing connected a further beat stays silent, so the ends are announced only once.
    Beat();
    EXPECT_TRUE(m_sink.Take().empty());
}

TEST_F(EngineTest, AStartInTheFutureBecomesNow) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    // The connection now starts almost an hour after "now", and an unsigned duration taken from
    // that would be huge. The engine moves the start to the present instead. Beat() adds its
    // second before the engine runs, so the start equals s_now as read after the beat.
    s_now -= 3600;  // the clock is set back an hour
    Beat();
    const SnapShot current = Current(DEVICE_TYPE_ADSL);
    EXPECT_EQ(current.tStart, s_now.load());
    EXPECT_EQ(current.ulDuration, 0u);
}

TEST_F(EngineTest, SubscribersAreEachCalledOnce) {
    RecordingSink other;
    EXPECT_EQ(m_engine->RegisterEventSink(&other), 1);
    // A second registration is refused with 0 and leaves a single entry, which is why one event
    // arrives below and one removal is enough.
    EXPECT_EQ(m_engine->RegisterEventSink(&other), 0);
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    EXPECT_EQ(other.Take(), (Events{{1, 4}}));
    EXPECT_EQ(m_engine->UnRegisterEventSink(&other), 1);
    EXPECT_EQ(m_engine->UnRegisterEventSink(&other), 0);
    Beat();
    EXPECT_TRUE(other.Take().empty());
}

TEST_F(EngineTest, AFailingSnapshotEndsTheConnectionAndTheNextSampleStartsANewItem) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    // One failed read is treated like a missing sample: the running connection ends at once,
    // without waiting for a second failure.
    fake_dialup::FailTable(1);
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}, {0, 4}}));
    fake_dialup::FailTable(0);
    fake_dialup::SetRows({Row(kEth, 1500, 150)});
    Beat();
    EXPECT_EQ(HistoryCount(), 2u);
    // The device's last reading outlives the ended connection: 1500 - 1000 = 500. The new item
    // therefore misses nothing that moved during the failure and repeats nothing counted before
    // it.
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 500u) << "what moved since the last reading, once";
}

// A new connection on a device whose previous connection ended while the engine stayed active
// counts only what moved since the device's last reading.
TEST_F(EngineTest, ANewConnectionOnTheSameDeviceDoesNotCountTheOldOneAgain) {
    // The wired row never changes in this test. It only keeps one connection alive, so the engine
    // stays active while the WiFi connections come and go.
    fake_dialup::SetRows({Row(kWlan, 10000, 1000), Row(kEth, 500, 50)});
    Connect({{kWlan, u"home", 1}, {kEth, u"office", 1}});
    Beat();
    fake_dialup::SetRows({Row(kWlan, 15000, 1500), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 5000u);

    // Another WiFi network on the same adapter: the profile changes, a new connection begins.
    Connect({{kWlan, u"cafe", 1}});
    fake_dialup::SetRows({Row(kWlan, 15200, 1520), Row(kEth, 500, 50)});
    Beat();
    // 15200 - 15000 = 200, measured from the last reading of the "home" connection. Measuring from
    // that connection's first reading would give 5200.
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 200u) << "the ended connection's bytes are not counted again";
    fake_dialup::SetRows({Row(kWlan, 15300, 1530), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 300u);
    // One item each for "home", "office" and "cafe".
    EXPECT_EQ(HistoryCount(), 3u);

    // The adapter drops out and comes back while the wired device stays connected.
    fake_dialup::SetRows({Row(kEth, 500, 50)});
    Beat();
    fake_dialup::SetRows({Row(kWlan, 15400, 1540), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 100u);
    PeriodData since{};
    Beat();
    m_engine->GetSinceData(&since, DEVICE_TYPE_WIFI);
    EXPECT_EQ(since.downloaded, 5400u) << "every byte once: 5000 + 200 + 100 + 100";
}

// A counter that fell back by more than a wrap counts nothing on that beat, and the beats after
// it measure from the new reading, not from the old one.
TEST_F(EngineTest, AfterACounterResetTheNextBeatsCountAgain) {
    fake_dialup::SetRows({Row(kEth, 600000000, 1000)});
    Connect({{kEth, u"office", 1}});
    Beat();
    fake_dialup::SetRows({Row(kEth, 600001000, 1100)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 1000u);
    // Taken as a 32-bit wrap, this fall from 600001000 to 100 would add about 3.7 billion bytes in
    // one beat. It counts 0 instead, and 100 becomes the new base, so 350 adds 250 and 400 adds
    // another 50.
    fake_dialup::SetRows({Row(kEth, 100, 1200)});  // the counter started again
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 1000u) << "a reset counts nothing";
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullUL, 200u) << "the other direction goes on";
    fake_dialup::SetRows({Row(kEth, 350, 1300)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 1250u) << "measured from the reading after the reset";
    fake_dialup::SetRows({Row(kEth, 400, 1400)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 1300u);
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullUL, 400u);
}

TEST_F(EngineTest, ADeviceJoiningLaterStartsFromItsFirstReading) {
    fake_dialup::SetRows({Row(kEth, 500, 50)});
    Connect({{kEth, u"office", 1}});
    Beat();
    // The WiFi adapter, with a day's traffic on its counters, connects while ADSL runs.
    Connect({{kWlan, u"home", 1}});
    // A first reading is only a base, however large: the 900000000 bytes add nothing, and the next
    // reading, 700 higher, adds 700.
    fake_dialup::SetRows({Row(kWlan, 900000000, 9000000), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 0u) << "its past traffic is not this connection's";
    fake_dialup::SetRows({Row(kWlan, 900000700, 9000070), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 700u);
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullUL, 70u);
}

TEST_F(EngineTest, DialupReportsTakePrecedenceAndCountOnce) {
    // After the name come the bytes sent and then the bytes received. The first beat takes 1000
    // received as its base, so the later 1200 would count 200 if no report replaced it.
    fake_dialup::SetConnections({{7, kPpp, 100, 1000}});
    Connect({{kPpp, u"isp", 1}});
    Beat();
    DialupTrafficReport report{};
    report.ullDL = 5000;
    report.ullUL = 400;
    report.ulDLSpeed = 77;
    report.ulDuration = 30;
    // Delivering a report only hands it over; its bytes appear in the figures with the next beat.
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, &report), 1);
    fake_dialup::SetConnections({{7, kPpp, 120, 1200}});
    Beat();
    SnapShot current = Current(DEVICE_TYPE_DIALUP);
    EXPECT_EQ(current.ullDL, 5000u) << "the first report counts its whole counters, replacing the sample's 200";
    EXPECT_EQ(current.ulDLSpeed, 77u);
    {
        // The report is its device's figures too.
        const std::vector<DeviceFigures> figures = Figures(*m_engine);
        const DeviceFigures* ppp = FiguresOf(figures, kPpp);
        ASSERT_NE(ppp, nullptr);
        EXPECT_EQ(ppp->ullReceived, 5000u) << "not the connection statistics' 200";
        EXPECT_EQ(ppp->ullSent, 400u);
        EXPECT_EQ(ppp->ulDLSpeed, 77u);
        // The report has to reach the device's figures and the kind's figures alike, or the two
        // would drift apart.
        EXPECT_EQ(Today(DEVICE_TYPE_DIALUP).downloaded, ppp->ullReceived);
    }
    report.ullDL = 5600;
    m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, &report);
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_DIALUP).ullDL, 5600u) << "a later report counts what is new";
    // Neither a new report nor new counters since the last beat: taking the old report again would
    // add its 600 bytes a second time.
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_DIALUP).ullDL, 5600u) << "a report counts once";
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT_END, nullptr), 1);
    report.ullDL = 9999;
    fake_dialup::SetConnections({{7, kPpp, 120, 1200}});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_DIALUP).ullDL, 5600u) << "no report is taken after their end";
}

TEST_F(EngineTest, AReportWithoutAMatchingSampleIsAnIncrementOfItsOwn) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}, {kPpp, u"isp", 1}});  // no dial-up counters from the system
    Beat();
    DialupTrafficReport report{};
    report.ullDL = 300;
    report.ullUL = 30;
    m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, &report);
    Beat();
    // The connection statistics list no dial-up connection here, so the report alone opens the
    // dial-up item, takes its profile from the host's connection and counts all its 300 bytes.
    EXPECT_EQ(Current(DEVICE_TYPE_DIALUP).ullDL, 300u);
    EXPECT_EQ(LastItemApn(), "isp");
}

TEST_F(EngineTest, DeviceEventsWithoutDataOrDevice) {
    // The return value is 1 for a handled event and 0 otherwise. A report and a power event need
    // their data, a reject does not, and an unknown code is turned down.
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, nullptr), 0);
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DEVICE_POWER_MANAGEMENT, nullptr), 0);
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DEVICE_REJECT, nullptr), 1);
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(12345, nullptr), 0);
    // An engine without a device manager must survive both calls: the beat does nothing but trace,
    // and even the reject event, handled above, returns 0. The traces are cleared after its
    // construction, so only these two calls are counted.
    CStatistic orphan(nullptr, false);
    TraceCapture::Clear();
    orphan.OnHeartBeat();
    EXPECT_EQ(orphan.OnDeviceMgrEvent(EVENT_DEVICE_REJECT, nullptr), 0);
    EXPECT_EQ(TraceCapture::Count("CStatistic::OnHeartBeat() m_pDevice!"), 1);
    EXPECT_EQ(TraceCapture::Count("CStatistic::OnDeviceMgrEvent(DWORD dwNotify, void *pNotifyData)  m_pDevice is NULL "), 1);
}

TEST_F(EngineTest, RegistersWithTheDeviceManagerPlugin) {
    {
        hostcommon::RecursiveMutexLock lock(m_host.container.deviceMgr.mutex);
        // The cast is needed because a base class can lie at another address than the whole
        // object, and the container holds the pointer as an IDeviceMgrEvent. The lock ends with
        // the block, before the container is taken away.
        EXPECT_EQ(m_host.container.deviceMgr.sinks.count(static_cast<IDeviceMgrEvent*>(m_engine.get())), 1u);
    }
    EXPECT_EQ(TraceCapture::Count("pDeviceMgr->RegisterDeviceCallback(this) succed!"), 1);
    m_plugin->SetPluginContainer(nullptr);
    TraceCapture::Clear();
    { CStatistic alone(m_device.get(), false); }
    // The engine is built and destroyed within the braces, while no container is set, so its
    // failure to register is traced exactly once. The container is then put back for TearDown().
    EXPECT_EQ(TraceCapture::Count("get PluginContain interface failed"), 1);
    m_plugin->SetPluginContainer(&m_host.container);
}

}  // namespace

// --- Several devices of a kind, on 64-bit and on 32-bit interface rows ---

const std::u16string kEth1 = u"eth1 (r8169)";
const std::u16string kEth2 = u"eth2 (igb)";

// A row of `name` whose address ends in `last`, as the device list has it.
fake_dialup::Row RowOf(const std::u16string& name, unsigned char last, uint64_t received, uint64_t sent) {
    fake_dialup::Row row = fake_dialup::RowFor(name, received, sent);
    const unsigned char mac[6] = {0x0a, 0, 0, 0, 0, last};
    std::memcpy(row.mac, mac, sizeof(mac));
    return row;
}
fake_dialup::Row Eth0(uint64_t received, uint64_t sent) { return RowOf(kEth, 0x01, received, sent); }
fake_dialup::Row Eth1(uint64_t received, uint64_t sent) { return RowOf(kEth1, 0x02, received, sent); }
fake_dialup::Row Eth2(uint64_t received, uint64_t sent) { return RowOf(kEth2, 0x03, received, sent); }
fake_dialup::Row Wlan(uint64_t received, uint64_t sent) { return RowOf(kWlan, 0x04, received, sent); }

// Runs the same expectations over 64-bit and 32-bit rows; only a counter passing 2^32 may give a
// different result.
class DeviceMixTest : public EngineTest, public ::testing::WithParamInterface<CounterWidth> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Set after the base SetUp(), because that resets the fake library. The device list below
        // then replaces the base's shorter one while the engine is already running.
        fake_dialup::OfferWideRows(GetParam() == CounterWidth::Bits64);
        m_host.SetDevices({{kEth, DEVICE_TYPE_ADSL, u"0A0000000001"}, {kEth1, DEVICE_TYPE_ADSL, u"0A0000000002"},
                           {kEth2, DEVICE_TYPE_ADSL, u"0A0000000003"}, {kWlan, DEVICE_TYPE_WIFI, u"0A0000000004"},
                           {kPpp, DEVICE_TYPE_DIALUP, u""}});
    }
    void TearDown() override {
        // The base TearDown() knows only the first wired device, WiFi and dial-up. The two extra
        // ones have to be off before its last beat, or that beat would still see a connection.
        m_host.SendConnections({{kEth1, u"", 0}, {kEth2, u"", 0}});
        EngineTest::TearDown();
    }
    std::string LastItemDownloaded() {
        IConnRecord* last = m_engine->GetLastConnRecord();
        // The record set has to be placed on its first record before a value can be read. A
        // missing or empty set gives an empty text.
        std::string bytes = last != nullptr && last->MoveFirst() ? last->GetDownloaded() : "";
        if (last != nullptr) last->Release();
        return bytes;
    }
};

struct Step {
    std::vector<fake::Connection> connections;  // sent before the beat when not empty
    std::vector<fake_dialup::Row> rows;
    uint64_t dl, ul;  // the kind's bytes today after the beat
    uint32_t items;   // history items
    Events events;
};
struct Scenario {
    const char* what;
    DeviceType kind;
    std::vector<Step> steps;
};

const Events kAdsl{{1, 4}};
const Events kWifi{{1, 1}};

TEST_P(DeviceMixTest, EachDeviceCountsWhatItsOwnCounterMoved) {
    // The first scenario, traced: eth0 moves 2000, then 500 while eth1's 400000000 is only a base;
    // 500 + 1000 make 4000; eth1 alone adds 1000; eth0 returns at its old 4000 and adds nothing
    // beside eth1's 1000; 500 + 500 end at 7000. One item suffices, as the kind never lost its
    // last device.
    const std::vector<Scenario> scenarios = {
        {"a second device joins with a large counter; the first leaves and comes back", DEVICE_TYPE_ADSL,
         {{{{kEth, u"office", 1}}, {Eth0(1000, 100)}, 0, 0, 1, kAdsl},
          {{}, {Eth0(3000, 300)}, 2000, 200, 1, kAdsl},
          {{{kEth1, u"dock", 1}}, {Eth0(3500, 350), Eth1(400000000, 40000000)}, 2500, 250, 1, kAdsl},
          {{}, {Eth0(4000, 400), Eth1(400001000, 40000100)}, 4000, 400, 1, kAdsl},
          {{{kEth, u"", 0}}, {Eth1(400002000, 40000200)}, 5000, 500, 1, kAdsl},
          {{{kEth, u"office", 1}}, {Eth0(4000, 400), Eth1(400003000, 40000300)}, 6000, 600, 1, kAdsl},
          {{}, {Eth0(4500, 450), Eth1(400003500, 40000350)}, 7000, 700, 1, kAdsl}}},
        {"three of a kind, each from its own first reading", DEVICE_TYPE_ADSL,
         {{{{kEth, u"office", 1}}, {Eth0(3000000000, 300000000)}, 0, 0, 1, kAdsl},
          {{{kEth1, u"dock", 1}}, {Eth0(3000000100, 300000010), Eth1(1500000000, 150000000)}, 100, 10, 1, kAdsl},
          {{{kEth2, u"lab", 1}}, {Eth0(3000000200, 300000020), Eth1(1500001000, 150000100), Eth2(4000000000, 400000000)},
           1200, 120, 1, kAdsl},
          {{}, {Eth0(3000000300, 300000030), Eth1(1500001000, 150000100), Eth2(4000005000, 400000500)}, 6300, 630, 1, kAdsl},
          {{{kEth1, u"", 0}}, {Eth0(3000000400, 300000040), Eth2(4000006000, 400000600)}, 7400, 740, 1, kAdsl}}},
        {"a device whose counters read zero beside a busy one of its kind", DEVICE_TYPE_ADSL,
         {{{{kEth, u"office", 1}}, {Eth0(1000, 100)}, 0, 0, 1, kAdsl},
          {{{kEth1, u"dock", 1}}, {Eth0(4000, 400), Eth1(0, 0)}, 3000, 300, 1, kAdsl},
          {{}, {Eth0(7000, 700), Eth1(0, 0)}, 6000, 600, 1, kAdsl},
          {{}, {Eth0(8000, 800), Eth1(500, 0)}, 7500, 700, 1, kAdsl},
          {{}, {Eth0(9000, 900), Eth1(800, 0)}, 8800, 800, 1, kAdsl}}},
        {"a wired device with a zero sent counter joins busy WiFi", DEVICE_TYPE_WIFI,
         {{{{kWlan, u"home", 1}}, {Wlan(1000, 100)}, 0, 0, 1, kWifi},
          {{}, {Wlan(4000, 400)}, 3000, 300, 1, kWifi},
          {{{kEth, u"office", 1}}, {Wlan(7000, 700), Eth0(5000, 0)}, 6000, 600, 2, kWifi},
          {{}, {Wlan(8000, 800), Eth0(6000, 0)}, 7000, 700, 2, kWifi}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        // Clears the kind's period figures, so the byte totals in a scenario's steps can start
        // from 0 whatever ran before.
        m_engine->ResetData(scenario.kind);
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& step = scenario.steps[i];
            if (!step.connections.empty()) Connect(step.connections);
            fake_dialup::SetRows(step.rows);
            // Read before the first beat, because that beat already adds the scenario's first
            // item. Later steps do not need it.
            const uint32_t itemsBefore = i == 0 ? HistoryCount() : 0;
            Beat();
            using Getter = void (CStatistic::*)(PeriodData*, int);
            // All traffic falls within seconds of the reset, so the five periods must show the
            // same totals; a difference means that one of them is updated separately.
            for (Getter period : {&CStatistic::GetTodayData, &CStatistic::GetSinceData, &CStatistic::GetWeekData,
                                  &CStatistic::GetMonthData, &CStatistic::GetYearData}) {
                PeriodData data{};
                (m_engine.get()->*period)(&data, scenario.kind);
                EXPECT_EQ(data.downloaded, step.dl);
                EXPECT_EQ(data.uploaded, step.ul);
            }
            EXPECT_EQ(m_sink.Take(), step.events);
            if (i == 0) m_items = itemsBefore;
            EXPECT_EQ(HistoryCount() - m_items, step.items);
        }
        // Only checked for ADSL: in the WiFi scenario the wired device joins later, so the last
        // item is not the WiFi one.
        if (scenario.kind == DEVICE_TYPE_ADSL) {
            EXPECT_EQ(LastItemDownloaded(), std::to_string(scenario.steps.back().dl)) << "one history item holds it all";
            EXPECT_EQ(LastItemApn(), "office") << "the connection keeps its first device's profile";
        }
        // Every device leaves; the next scenario starts from a fresh connection.
        m_host.SendConnections({{kEth, u"", 0}, {kEth1, u"", 0}, {kEth2, u"", 0}, {kWlan, u"", 0}});
        fake_dialup::SetRows({});
        // No reading may carry over into the next scenario. eth0 ends the first one at 4500 and
        // opens the second at 3000000000, where 0 is expected and not the difference.
        Beat();
        m_sink.Take();
        m_items = HistoryCount();
    }
}

TEST_P(DeviceMixTest, ARenamedDeviceGoesOnBeingCounted) {
    Connect({{kEth, u"office", 1}});
    fake_dialup::SetRows({Eth0(1000, 100)});
    Beat();
    // The interface is renamed; its address stays. The host lists it anew and reports both names.
    m_host.SetDevices({{u"lan0 (e1000e)", DEVICE_TYPE_ADSL, u"0A0000000001"}});
    // The old name must be reported as disconnected, since the engine knows it as connected and
    // the new device list no longer holds it.
    Connect({{u"lan0 (e1000e)", u"office", 1}, {kEth, u"", 0}});
    fake_dialup::SetRows({RowOf(u"lan0 (e1000e)", 0x01, 3000, 300)});
    Beat();  // a new counter: its first reading
    fake_dialup::SetRows({RowOf(u"lan0 (e1000e)", 0x01, 8000, 800)});
    Beat();
    // The base belongs to the name and not to the address: 3000 is a first reading, so 8000 - 3000
    // = 5000 is counted, and the 2000 bytes since the reading of 1000 are not.
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 5000u);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).uploaded, 500u);
    // TearDown() does not know the new name, so the test has to end this connection itself.
    m_host.SendConnections({{u"lan0 (e1000e)", u"", 0}});
}

TEST_P(DeviceMixTest, AKindSetAnewTakesTheBytesFromThenOn) {
    Connect({{kEth, u"office", 1}});
    fake_dialup::SetRows({Eth0(1000, 100)});
    Beat();
    fake_dialup::SetRows({Eth0(3000, 300)});
    Beat();
    // The same name and address under another kind. The reading of 3000 stays with the device, so
    // 7000 - 3000 = 4000 goes to WiFi, while ADSL keeps the 2000 it had.
    m_host.SetDevices({{kEth, DEVICE_TYPE_WIFI, u"0A0000000001"}});
    Connect({{kEth, u"office", 1}});
    fake_dialup::SetRows({Eth0(7000, 700)});
    Beat();
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 2000u);
    EXPECT_EQ(Today(DEVICE_TYPE_WIFI).downloaded, 4000u) << "measured from the device's last reading";
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 4000u);
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 0u) << "the ADSL connection ended";
}

// After a beat without a reading, the speed is over the time since the device's last reading.
TEST_P(DeviceMixTest, SpeedsAfterAFailedReadSpanTheRealInterval) {
    Connect({{kEth, u"office", 1}});
    fake_dialup::SetRows({Eth0(1000000, 1000)});
    Beat();
    fake_dialup::SetRows({Eth0(2000000, 2000)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulDLSpeed, 1000000u);
    fake_dialup::FailTable(1);
    Beat();
    fake_dialup::FailTable(0);
    // The last good reading is two beats old, so the bytes are divided by 2000 ms; over one beat
    // the speed would show 2000000. The total is 2000000 and not 3000000, because the failed read
    // ended the first connection and a new one began.
    fake_dialup::SetRows({Eth0(4000000, 4000)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 2000000u);
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulDLSpeed, 1000000u) << "2,000,000 bytes over 2000 ms";
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulULSpeed, 1000u);
}

// The peak is the larger of this beat's speed and the previous beat's, not a running maximum.
TEST_P(DeviceMixTest, PeaksAreAgainstThePreviousBeat) {
    Connect({{kEth, u"office", 1}});
    uint64_t counter = 1000;
    fake_dialup::SetRows({Eth0(counter, 10)});
    Beat();
    // Bytes moved in the beat, then the expected peak. Beats last one second, so bytes equal
    // speed. The third shows the rule: after 800 and 500 comes 300, and the peak is 500, where a
    // running maximum would still say 800.
    const std::vector<std::pair<uint64_t, uint32_t>> beats = {{800, 800}, {500, 800}, {300, 500}, {900, 900}};
    for (const auto& [bytes, peak] : beats) {
        counter += bytes;
        fake_dialup::SetRows({Eth0(counter, 10)});
        Beat();
        EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulDLSpeed, bytes);
        EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulDLPeakSpeed, peak) << "after " << bytes;
    }
}

// --- Each device's own figures ---

// Two devices of one kind: each counts what its own counter moved, across a counter reset and
// a device that leaves and comes back, and the two add up to the kind's bytes to the byte.
TEST_P(DeviceMixTest, EachDeviceHasItsOwnFiguresAndTheyAddUpToTheKind) {
    // Bytes are totals over the whole test, while speeds belong to the latest beat and fall back
    // to 0 when nothing moves or the device leaves.
    struct Own {
        uint64_t rx, tx;
        uint32_t down, up;
        int32_t connected;
    };
    struct DeviceStep {
        const char* what;
        std::vector<fake::Connection> connections;
        std::vector<fake_dialup::Row> rows;
        Own eth0, eth1;
    };
    // eth1 falls from 51000 to 100, which adds nothing, and then counts 600 - 100 = 500 to reach
    // 1500. eth0 leaves at 4000 and returns at 4600: it adds 600 to its 3000, at 300 a second over
    // two beats. The kind stays connected through the other device, so these readings are kept.
    const std::vector<DeviceStep> steps = {
        {"eth0 connects: its base", {{kEth, u"office", 1}}, {Eth0(1000, 100)}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}},
        {"eth1 joins from its first reading", {{kEth1, u"dock", 1}}, {Eth0(3000, 300), Eth1(50000, 5000)},
         {2000, 200, 2000, 200, 1}, {0, 0, 0, 0, 1}},
        {"both move", {}, {Eth0(3500, 350), Eth1(51000, 5100)}, {2500, 250, 500, 50, 1}, {1000, 100, 1000, 100, 1}},
        {"eth1's counter starts again: nothing for it", {}, {Eth0(4000, 400), Eth1(100, 10)}, {3000, 300, 500, 50, 1},
         {1000, 100, 0, 0, 1}},
        {"eth1 counts from the reading after the reset", {}, {Eth0(4000, 400), Eth1(600, 60)}, {3000, 300, 0, 0, 1},
         {1500, 150, 500, 50, 1}},
        {"eth0 leaves and keeps its totals", {{kEth, u"", 0}}, {Eth1(700, 70)}, {3000, 300, 0, 0, 0}, {1600, 160, 100, 10, 1}},
        {"eth0 comes back: what it moved meanwhile counts once", {{kEth, u"office", 1}}, {Eth0(4600, 460), Eth1(800, 80)},
         {3600, 360, 300, 30, 1}, {1700, 170, 100, 10, 1}},  // its speed over the two seconds since its last reading
    };
    for (const DeviceStep& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.connections.empty()) Connect(step.connections);
        fake_dialup::SetRows(step.rows);
        Beat();
        const std::vector<DeviceFigures> figures = Figures(*m_engine);
        uint64_t kindRx = 0, kindTx = 0;
        // Disconnected devices are summed too. After eth0 leaves, the kind's 4600 is made of its
        // 3000 and eth1's 1600, so leaving it out would break the sum.
        for (const DeviceFigures& f : figures) {
            if (f.devType != DEVICE_TYPE_ADSL) continue;
            kindRx += f.ullReceived;
            kindTx += f.ullSent;
        }
        EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, kindRx) << "the kind is the sum of its devices";
        EXPECT_EQ(Today(DEVICE_TYPE_ADSL).uploaded, kindTx);
        for (const auto& [name, own] : {std::pair<std::u16string, Own>{kEth, step.eth0}, {kEth1, step.eth1}}) {
            SCOPED_TRACE(name == kEth ? "eth0" : "eth1");
            const DeviceFigures* f = FiguresOf(figures, name);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->ullReceived, own.rx);
            EXPECT_EQ(f->ullSent, own.tx);
            EXPECT_EQ(f->ulDLSpeed, own.down);
            EXPECT_EQ(f->ulULSpeed, own.up);
            EXPECT_EQ(f->bConnected, own.connected);
        }
    }
    // Every listed device, in the list's order, with the device manager's texts.
    const std::vector<DeviceFigures> figures = Figures(*m_engine);
    ASSERT_EQ(figures.size(), 5u);
    EXPECT_EQ(std::u16string(figures[0].name), kEth);
    EXPECT_EQ(std::u16string(figures[0].mac), u"0A0000000001");
    EXPECT_EQ(std::u16string(figures[0].profile), u"office");
    EXPECT_EQ(std::u16string(figures[1].profile), u"dock");
    EXPECT_EQ(std::u16string(figures[2].name), kEth2);
    EXPECT_EQ(figures[2].bConnected, 0);
    // A listed device that never connected still has a record, with zero figures, so callers can
    // rely on one record per device.
    EXPECT_EQ(figures[2].ullReceived, 0u);
    EXPECT_EQ(figures[3].devType, DEVICE_TYPE_WIFI);
    EXPECT_EQ(std::u16string(figures[4].name), kPpp);
    m_host.SendConnections({{kEth1, u"", 0}});
}

// A counter that passes 2^32 counts for its device exactly as for its kind: the plain difference
// on 64-bit rows, the wrapped one (modulo 2^32 - 1) on 32-bit rows.
TEST_P(DeviceMixTest, ADeviceCountsAWrapAsItsKindDoes) {
    const uint64_t k32 = 1ULL << 32;
    Connect({{kEth, u"office", 1}, {kEth1, u"dock", 1}});
    fake_dialup::SetRows({Eth0(1000, 100), Eth1(k32 - 300, 50)});
    Beat();
    fake_dialup::SetRows({Eth0(1600, 160), Eth1(k32 + 500, 60)});
    Beat();
    // eth1 goes from 300 below 2^32 to 500 above it, a difference of 800. A 32-bit row shows
    // 4294966996 and then 500, and the engine adds 2^32 - 1: 500 + 4294967295 - 4294966996 = 799.
    const uint64_t wrapped = GetParam() == CounterWidth::Bits64 ? 800 : 799;
    const std::vector<DeviceFigures> figures = Figures(*m_engine);
    ASSERT_NE(FiguresOf(figures, kEth1), nullptr);
    EXPECT_EQ(FiguresOf(figures, kEth1)->ullReceived, wrapped);
    EXPECT_EQ(FiguresOf(figures, kEth)->ullReceived, 600u);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 600 + wrapped);
    m_host.SendConnections({{kEth1, u"", 0}});
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceMixTest, ::testing::Values(CounterWidth::Bits64, CounterWidth::Bits32),
                         [](const ::testing::TestParamInfo<CounterWidth>& info) {
                             // These words end the test names, so a failure shows at once which
                             // row width it belongs to. googletest requires them to be unique.
                             return info.param == CounterWidth::Bits64 ? "Wide" : "Narrow";
                         });

// 64-bit rows count any amount a beat: 5 GiB a beat across 2^32 - 1 and 2^32, over two devices.
TEST_F(EngineTest, WideRowsCountGigabytesABeat) {
    const uint64_t kGiB = 1ULL << 30;
    const uint64_t M = 4294967295ULL;
    m_host.SetDevices({{kEth, DEVICE_TYPE_ADSL, u"0A0000000001"}, {kEth1, DEVICE_TYPE_ADSL, u"0A0000000002"}});
    Connect({{kEth, u"office", 1}});
    // The counters start just below and at 2^32 - 1, and eth1 later starts at exactly 2^32. 5 GiB
    // is more than the full 4 GiB range of 32 bits, so 32-bit rows could not show these amounts.
    fake_dialup::SetRows({Eth0(M - 1, M)});
    Beat();
    fake_dialup::SetRows({Eth0(M - 1 + 5 * kGiB, M + 5 * kGiB)});
    Beat();
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 5 * kGiB);
    Connect({{kEth1, u"dock", 1}});
    fake_dialup::SetRows({Eth0(M - 1 + 10 * kGiB, M + 10 * kGiB), Eth1(M + 1, M)});
    Beat();
    fake_dialup::SetRows({Eth0(M - 1 + 15 * kGiB, M + 15 * kGiB), Eth1(M + 1 + 5 * kGiB, M + 5 * kGiB)});
    Beat();
    // eth0 moved three times 5 GiB and eth1 once, after a beat that only took its base, which
    // makes 20 GiB. The last beat alone moved 10 GiB in one second, more than the 32-bit speed
    // field can hold.
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 20 * kGiB);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).uploaded, 20 * kGiB);
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulDLSpeed, 0xFFFFFFFFu) << "10 GiB/s saturates";
    EXPECT_EQ(HistoryCount(), 1u);
    EXPECT_EQ(fake_dialup::WideTableReleases(), fake_dialup::TableReleases()) << "only 64-bit rows were read";
    m_host.SendConnections({{kEth1, u"", 0}});
}

// Texts are cut to their arrays and terminated; a copy takes no more records than it is given.
TEST_F(EngineTest, DeviceFiguresAreBoundedByTheirArraysAndTheCallersCapacity) {
    const std::u16string longName(300, u'n');
    m_host.SetDevices({{longName, DEVICE_TYPE_ADSL, u""}, {kEth, DEVICE_TYPE_ADSL, u"0A1B2C3D4E5F"}});
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    ASSERT_EQ(m_engine->GetDeviceCount(), 2);
    DeviceFigures out[2];
    // The pattern makes untouched memory visible: a record that was not written still reads
    // 0x55555555, while zeroed memory could pass for a valid kind.
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(m_engine->GetDevices(out, 1), 1);
    // The name array has 256 places, so 255 characters of the 300 fit and the last place holds the
    // terminator.
    EXPECT_EQ(std::u16string(out[0].name), longName.substr(0, 255));
    EXPECT_EQ(out[0].name[255], u'\0');
    EXPECT_EQ(out[1].devType, 0x55555555) << "past the capacity nothing is written";
    EXPECT_EQ(m_engine->GetDevices(out, 0), 0);
    EXPECT_EQ(m_engine->GetDevices(out, -3), 0);
    EXPECT_EQ(m_engine->GetDevices(nullptr, 2), 0);
    // The capacity given here is larger than the array, so the call depends on the list having
    // just two devices, as the ASSERT above has established.
    EXPECT_EQ(m_engine->GetDevices(out, 9), 2) << "no more than there are";
    EXPECT_EQ(std::u16string(out[1].name), kEth);
}

// A report whose counters fell below the last one's is the modem's next session: its bytes
// count from zero. Reports no beat took in between are all counted.
TEST_F(EngineTest, DialupReportSeriesThatStartAgainCountTheirOwnBytes) {
    fake_dialup::SetConnections({{7, kPpp, 100, 1000}});
    Connect({{kPpp, u"isp", 1}});
    Beat();
    DialupTrafficReport report{};
    // The fourth and fifth rows, traced: 800 - 300 = 500 waits without a beat, so today's figure
    // stays at 5900; 1000 - 800 = 200 joins it, and the next beat adds 700 to reach 6600. Upload
    // goes the same way: 40 + 30 take 470 to 540.
    const std::vector<std::tuple<uint64_t, uint64_t, bool, uint64_t, uint64_t>> reports = {
        // dl, ul, beat after it, then today's dl, ul
        {5000, 400, true, 5000, 400},
        {5600, 450, true, 5600, 450},
        {300, 20, true, 5900, 470},   // a new series
        {800, 60, false, 5900, 470},  // two reports before the next beat
        {1000, 90, true, 6600, 540},
    };
    for (const auto& [dl, ul, bBeat, todayDL, todayUL] : reports) {
        SCOPED_TRACE(dl);
        report.ullDL = dl;
        report.ullUL = ul;
        ASSERT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, &report), 1);
        if (bBeat) Beat();
        EXPECT_EQ(Today(DEVICE_TYPE_DIALUP).downloaded, todayDL);
        EXPECT_EQ(Today(DEVICE_TYPE_DIALUP).uploaded, todayUL);
    }
    PeriodData since{};
    m_engine->GetSinceData(&since, DEVICE_TYPE_DIALUP);
    EXPECT_EQ(since.downloaded, 6600u);
}

namespace fs = std::filesystem;

class CheckpointTest : public EngineTest {
protected:
    // A new engine that reads `settings` at its construction.
    void RestartWith(const std::string& settings) {
        m_engine.reset();
        // The file is removed after the old engine is gone and before the new one is built.
        // Otherwise figures saved by an earlier run could satisfy WaitForFileWith() or be loaded
        // by the new engine.
        fs::remove(m_dir.File("NetInfo.dat"));
        WriteFile(m_dir.File("settings.ini"), settings);
        m_engine = std::make_unique<CStatistic>(m_device.get(), false);
        // The sink was registered with the old engine, so the new one has to be told again.
        m_engine->RegisterEventSink(&m_sink);
    }
    std::string DataFile() { return ReadFile(m_dir.File("NetInfo.dat")); }
    // The checkpoint is written on a thread of its own: wait for it to land.
    bool WaitForFileWith(const std::string& text, int patienceMs = 5000) {
        for (int i = 0; i < patienceMs / 10; ++i) {
            if (DataFile().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// While a connection runs, the store reaches the disk every interval with the running item's
// figures as they stand, so that a crash loses at most one interval.
TEST_F(CheckpointTest, ARunningConnectionIsSavedEveryInterval) {
    RestartWith("[store]\ncheckpoint = 3\n");
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    fake_dialup::SetRows({Row(kEth, 2000, 150)});
    Beat();
    // Two seconds have passed, one short of the interval, so the 1000 bytes counted so far must
    // not be on the disk yet.
    EXPECT_FALSE(WaitForFileWith("downloaded=\"1000\"", 300));
    fake_dialup::SetRows({Row(kEth, 3500, 170)});
    Beat();  // three seconds since the engine was built
    // The item is still running but is written with its present figures: 3500 - 1000 = 2500, 170 -
    // 100 = 70, and two seconds since the first beat, which began the connection.
    EXPECT_TRUE(WaitForFileWith("time=\"2\" uploaded=\"70\" downloaded=\"2500\" unitprice")) << DataFile();
    EXPECT_NE(DataFile().find("<today uploaded=\"70\" downloaded=\"2500\" todaytime=\"2\""), std::string::npos) << DataFile();
}

TEST_F(CheckpointTest, ZeroTurnsCheckpointsOffAndNonsenseIsTraced) {
    struct Case {
        const char* setting;
        bool bSaved;  // within 4 s of connected time
        int traced;
    };
    // Only 2 falls within the four beats. "abc" and a number above 86400 are traced and replaced
    // by 60 seconds, too long to be reached here, and 0 is a valid setting that saves nothing and
    // is not traced.
    for (const Case& c : {Case{"0", false, 0}, Case{"abc", false, 1}, Case{"2", true, 0}, Case{"99999999999", false, 1}}) {
        SCOPED_TRACE(c.setting);
        TraceCapture::Clear();
        RestartWith(std::string("[store]\ncheckpoint = ") + c.setting + "\n");
        fake_dialup::SetRows({Row(kEth, 1000, 100)});
        Connect({{kEth, u"office", 1}});
        Beat();
        // The counter moves once and then stands still, so any checkpoint written from here on
        // holds 1777 - 1000 = 777, whichever beat starts it.
        fake_dialup::SetRows({Row(kEth, 1777, 100)});
        for (int i = 0; i < 3; ++i) Beat();
        EXPECT_EQ(WaitForFileWith("downloaded=\"777\"", c.bSaved ? 5000 : 300), c.bSaved);
        EXPECT_EQ(TraceCapture::Count(std::string("[store] checkpoint = ") + c.setting + " is not a number of seconds up to 86400; 60 is used"),
                  c.traced);
        // Ends the connection before the next case, because the connected flag outlives the
        // engine. This end may write 777 to the file itself, which is harmless only because
        // RestartWith() removes the file.
        Connect({{kEth, u"office", 0}});
        Beat();
    }
}

// Connected seconds are the time that really passed: a wall clock set far back and forward
// again adds nothing but the beats' own seconds.
TEST_F(EngineTest, AWallClockJumpIsNoConnectedTime) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    Beat();
    s_now -= 400 * 86400;
    Beat();  // the start lies in the future: it becomes now
    s_now += 400 * 86400;
    Beat();
    Beat();
    // The third beat moved the start to its own time, so the duration holds just the fourth and
    // fifth beats. The total since the reset, checked below, is 3: the second, fourth and fifth
    // beats, with nothing for the 400 days in either direction.
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ulDuration, 2u);
    Connect({{kEth, u"office", 0}});
    Beat();  // the end saves
    const std::string saved = ReadFile(m_dir.File("NetInfo.dat"));
    EXPECT_NE(saved.find("sincetime=\"3\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("time=\"2\" uploaded=\"0\" downloaded=\"0\" unitprice"), std::string::npos) << saved;
}

// Before the machine sleeps the host tells the module (6616 with 0): the store is on the disk
// before the call returns, as the system may never wake.
TEST_F(EngineTest, GoingToSleepSavesBeforeTheCallReturns) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    fake_dialup::SetRows({Row(kEth, 5321, 100)});
    Beat();
    int32_t state = 1;
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DEVICE_POWER_MANAGEMENT, &state), 0) << "waking up saves nothing";
    // 5321 - 1000 = 4321 is counted in memory by now but not yet in the file, so finding it later
    // proves that the sleep event wrote it.
    EXPECT_EQ(ReadFile(m_dir.File("NetInfo.dat")).find("4321"), std::string::npos);
    state = 0;
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DEVICE_POWER_MANAGEMENT, &state), 1);
    // Read once, without WaitForFileWith(): a save that was still running on another thread after
    // the call returned would have to fail this test.
    EXPECT_NE(ReadFile(m_dir.File("NetInfo.dat")).find("uploaded=\"0\" downloaded=\"4321\" unitprice"), std::string::npos);
}
