// The statistic engine against a host and a dial-up library written for the test: beats are
// driven directly, the counters and the clock are the test's.
#include "Statistic.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "FakeDialup.h"
#include "FakeHost.h"
#include "NetInfoPlugin.h"
#include "TestEnv.h"
#include "TimeMgr.h"
#include "TraceCapture.h"

namespace {

std::atomic<TimeValue> s_now{1750248000};  // 2025-06-18 12:00 UTC
TimeValue FakeNow() { return s_now.load(); }

const std::u16string kEth = u"eth0 (Ethernet)";
const std::u16string kWlan = u"wlan0 (iwlwifi)";
const std::u16string kPpp = u"ppp0 (PPP)";

class RecordingSink : public INetInfoEvent {
public:
    void OnNetInfoEvent(uint8_t code, uint32_t devType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(code, devType);
    }
    std::vector<std::pair<int, uint32_t>> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto events = m_events;
        m_events.clear();
        return events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, uint32_t>> m_events;
};

using Events = std::vector<std::pair<int, uint32_t>>;

fake_dialup::Row Row(const std::u16string& name, uint32_t received, uint32_t sent) {
    return fake_dialup::RowFor(name, received, sent);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_dialup::Reset();
        CDeviceMgr::ResetFirstEvent();
        TraceCapture::Clear();
        SetNowSource(&FakeNow);
        setenv("TZ", "UTC", 1);
        tzset();
        m_plugin = CreatePlugin();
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
        Beat();
        m_engine.reset();
        m_device.reset();
        ReleasePlugin();
        SetNowSource(nullptr);
    }

    void Connect(std::vector<fake::Connection> connections) { m_host.SendConnections(std::move(connections)); }
    void Beat(int32_t elapsedMs = 1000) {
        fake_clock::Advance(elapsedMs);
        s_now += (elapsedMs + 999) / 1000;
        m_engine->OnHeartBeat();
    }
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
    uint32_t HistoryCount() {
        IConnRecord* records = m_engine->GetAllConnRecords();
        const uint32_t n = records != nullptr ? records->GetCount() : 0;
        if (records != nullptr) records->Release();
        return n;
    }
    std::string LastItemApn() {
        IConnRecord* last = m_engine->GetLastConnRecord();
        std::string apn = last != nullptr ? last->GetApn() : "";
        if (last != nullptr) last->Release();
        return apn;
    }

    TempDir m_dir;
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", (m_dir.Path().string() + "/").c_str()};
    ScopedEnv m_settings{"NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()};
    fake::Host m_host;
    IBasePlugin* m_plugin = nullptr;
    std::unique_ptr<CDeviceMgr> m_device;
    std::unique_ptr<CStatistic> m_engine;
    RecordingSink m_sink;
};

TEST_F(EngineTest, NothingIsSampledWhileNoDeviceIsConnected) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    for (int i = 0; i < 3; ++i) Beat();
    EXPECT_EQ(fake_dialup::TableReleases(), 0) << "the counters were read";
    EXPECT_TRUE(m_sink.Take().empty());
    EXPECT_EQ(HistoryCount(), 0u);
}

TEST_F(EngineTest, AConnectionIsMeasuredFromItsFirstBeat) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();  // base taken; the first increment is 0
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}}));
    EXPECT_EQ(HistoryCount(), 1u);
    EXPECT_EQ(LastItemApn(), "office");
    fake_dialup::SetRows({Row(kEth, 4000, 600)});
    Beat(2000);
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}}));
    const SnapShot current = Current(DEVICE_TYPE_ADSL);
    EXPECT_EQ(current.ullDL, 3000u);
    EXPECT_EQ(current.ullUL, 500u);
    EXPECT_EQ(current.ulDLSpeed, 1500u) << "3000 bytes over 2000 ms";
    EXPECT_EQ(current.ulDuration, 2u);
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 3000u);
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
    out.name = u"kept";
    out.ullDL = 99;
    m_engine->GetCurrentSnapShot(&out, DEVICE_TYPE_WIFI);
    EXPECT_EQ(out.devType, DEVICE_TYPE_WIFI);
    EXPECT_EQ(out.ullDL, 0u);
    EXPECT_EQ(out.clkSample, 0);
    EXPECT_EQ(out.name, u"kept") << "texts are left alone";
    m_engine->GetCurrentSnapShot(nullptr, DEVICE_TYPE_WIFI);
}

TEST_F(EngineTest, AnEndedKindIsSavedAnnouncedAndPausesTheBeat) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    fake_dialup::SetConnections({{7, kPpp, 50, 60}});
    Connect({{kEth, u"office", 1}, {kPpp, u"isp", 1}});
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}, {1, 0}}));
    fake_dialup::SetRows({});  // the ADSL sample stops coming
    const auto begin = std::chrono::steady_clock::now();
    Beat();
    const double paused = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 0}, {0, 4}}));
    EXPECT_GE(paused, 1400) << "an ended connection pauses the beat";
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("NetInfo.dat"))) << "saved";
}

TEST_F(EngineTest, WhileWifiIsConnectedOnlyWifiEventsAreRaised) {
    fake_dialup::SetRows({Row(kWlan, 1000, 100)});
    fake_dialup::SetConnections({{7, kPpp, 50, 60}});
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
    m_sink.Take();
    Connect({{kEth, u"office", 0}});
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{0, 0}, {0, 1}, {0, 4}}));
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("NetInfo.dat")));
    Beat();
    EXPECT_TRUE(m_sink.Take().empty());
}

TEST_F(EngineTest, AStartInTheFutureBecomesNow) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    Connect({{kEth, u"office", 1}});
    Beat();
    s_now -= 3600;  // the clock is set back an hour
    Beat();
    const SnapShot current = Current(DEVICE_TYPE_ADSL);
    EXPECT_EQ(current.tStart, s_now.load());
    EXPECT_EQ(current.ulDuration, 0u);
}

TEST_F(EngineTest, SubscribersAreEachCalledOnce) {
    RecordingSink other;
    EXPECT_EQ(m_engine->RegisterEventSink(&other), 1);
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
    fake_dialup::FailTable(1);
    Beat();
    EXPECT_EQ(m_sink.Take(), (Events{{1, 4}, {0, 4}}));
    fake_dialup::FailTable(0);
    fake_dialup::SetRows({Row(kEth, 1500, 150)});
    Beat();
    EXPECT_EQ(HistoryCount(), 2u);
    EXPECT_EQ(Current(DEVICE_TYPE_ADSL).ullDL, 500u) << "what moved since the last reading, once";
}

// A new connection on a device whose previous connection ended while the engine stayed active
// counts only what moved since the device's last reading.
TEST_F(EngineTest, ANewConnectionOnTheSameDeviceDoesNotCountTheOldOneAgain) {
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
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 200u) << "the ended connection's bytes are not counted again";
    fake_dialup::SetRows({Row(kWlan, 15300, 1530), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 300u);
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
    fake_dialup::SetRows({Row(kWlan, 900000000, 9000000), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 0u) << "its past traffic is not this connection's";
    fake_dialup::SetRows({Row(kWlan, 900000700, 9000070), Row(kEth, 500, 50)});
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullDL, 700u);
    EXPECT_EQ(Current(DEVICE_TYPE_WIFI).ullUL, 70u);
}

TEST_F(EngineTest, DialupReportsTakePrecedenceAndCountOnce) {
    fake_dialup::SetConnections({{7, kPpp, 100, 1000}});
    Connect({{kPpp, u"isp", 1}});
    Beat();
    DialupTrafficReport report{};
    report.ullDL = 5000;
    report.ullUL = 400;
    report.ulDLSpeed = 77;
    report.ulDuration = 30;
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, &report), 1);
    fake_dialup::SetConnections({{7, kPpp, 120, 1200}});
    Beat();
    SnapShot current = Current(DEVICE_TYPE_DIALUP);
    EXPECT_EQ(current.ullDL, 5000u) << "the first report counts its whole counters, replacing the sample's 200";
    EXPECT_EQ(current.ulDLSpeed, 77u);
    report.ullDL = 5600;
    m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, &report);
    Beat();
    EXPECT_EQ(Current(DEVICE_TYPE_DIALUP).ullDL, 5600u) << "a later report counts what is new";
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
    EXPECT_EQ(Current(DEVICE_TYPE_DIALUP).ullDL, 300u);
    EXPECT_EQ(LastItemApn(), "isp");
}

TEST_F(EngineTest, DeviceEventsWithoutDataOrDevice) {
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DIALUP_REPORT, nullptr), 0);
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DEVICE_POWER_MANAGEMENT, nullptr), 0);
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(EVENT_DEVICE_REJECT, nullptr), 1);
    EXPECT_EQ(m_engine->OnDeviceMgrEvent(12345, nullptr), 0);
    CStatistic orphan(nullptr, false);
    TraceCapture::Clear();
    orphan.OnHeartBeat();
    EXPECT_EQ(orphan.OnDeviceMgrEvent(EVENT_DEVICE_REJECT, nullptr), 0);
    EXPECT_EQ(TraceCapture::Count("CStatistic::OnHeartBeat() m_pDevice!"), 1);
    EXPECT_EQ(TraceCapture::Count("CStatistic::OnDeviceMgrEvent(DWORD dwNotify, void *pNotifyData)  m_pDevice is NULL "), 1);
}

TEST_F(EngineTest, RegistersWithTheDeviceManagerPlugin) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_host.container.deviceMgr.mutex);
        EXPECT_EQ(m_host.container.deviceMgr.sinks.count(static_cast<IDeviceMgrEvent*>(m_engine.get())), 1u);
    }
    EXPECT_EQ(TraceCapture::Count("pDeviceMgr->RegisterDeviceCallback(this) succed!"), 1);
    m_plugin->SetPluginContainer(nullptr);
    TraceCapture::Clear();
    { CStatistic alone(m_device.get(), false); }
    EXPECT_EQ(TraceCapture::Count("get PluginContain interface failed"), 1);
    m_plugin->SetPluginContainer(&m_host.container);
}

}  // namespace
