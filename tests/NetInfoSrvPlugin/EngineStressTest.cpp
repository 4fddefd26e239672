// Clients hammer the service and the record object while beats, connection events and
// device-manager notifications run; then the plug-in is torn down with the host still busy.
// Run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "FakeDialup.h"
#include "FakeHost.h"
#include "NetInfoPlugin.h"
#include "Statistic.h"
#include "TestEnv.h"
#include "netinfo/INetInfoRecord.h"
#include "netinfo/INetInfoService.h"

namespace {

// Names shared by the host's device list, the connection events and the traffic rows, so a change
// here reaches all three together.
const std::u16string kEth = u"eth0 (Ethernet)";
const std::u16string kWlan = u"wlan0 (iwlwifi)";

// Atomic because the callback can run on a different thread from the one that reads the total at
// the end of the tear-down test.
std::atomic<int> s_callbackEvents{0};
void CountingCallback(int, void*) { ++s_callbackEvents; }

fake_dialup::Row Row(const std::u16string& name, uint32_t received, uint32_t sent) {
    return fake_dialup::RowFor(name, received, sent);
}

// Client work against the shared objects until told to stop.
void HammerClients(INetInfoService* service, INetInfoRecord* records, std::atomic<bool>& bStop, std::vector<std::thread>& threads) {
    // The lambdas capture the flag by reference and the interface pointers by value, so the caller
    // must keep both the flag and the objects alive until these threads are joined.
    threads.emplace_back([&bStop, service] {
        while (!bStop) {
            PeriodData out{};
            service->GetTodayData(&out, DEVICE_TYPE_ADSL);
            service->GetMonthData(&out, DEVICE_TYPE_WIFI);
            service->GetTotalDataSince(&out, 0);
            SnapShot snap;
            service->GetCurrentSnapShot(&snap, DEVICE_TYPE_ADSL);
        }
    });
    threads.emplace_back([&bStop, service] {
        while (!bStop) {
            // Each pass ends registered, so the callback can be heard during the sleep and after
            // the loop stops. From the second pass on, the first call registers a callback that is
            // already there.
            service->RegisterCallback(&CountingCallback);
            service->UnRegisterCallback(&CountingCallback);
            service->RegisterCallback(&CountingCallback);
            service->ResetData(DEVICE_TYPE_WIFI);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    threads.emplace_back([&bStop, records] {
        while (!bStop) {
            if (IConnRecord* set = records->GetAllConnRecords()) {
                // An empty set makes MoveFirst return false and skips the walk, but the set is
                // still released.
                for (bool b = set->MoveFirst(); b; b = set->MoveNext()) (void)set->GetDownloaded();
                set->Release();
            }
            // Clearing first drops marks left from before, so the delete acts on what this pass
            // marks. All three calls stay on one thread to keep that order.
            records->ClearDeleteMarks();
            records->MarkConnRecordForDelete(0);
            records->DeleteMarkedConnRecords();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
}

class EngineStressTest : public ::testing::Test {
protected:
    // Clears the state held outside the fixture, which would otherwise carry over from one test to
    // the next.
    void SetUp() override {
        fake_dialup::Reset();
        CDeviceMgr::ResetFirstEvent();
        m_host.SetDevices({{kEth, DEVICE_TYPE_ADSL, u""}, {kWlan, DEVICE_TYPE_WIFI, u""}});
    }
    // Must stay ahead of the two environment members, whose initialisers read its path. Members
    // are destroyed in reverse, so the variables go before the directory.
    TempDir m_dir;
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", (m_dir.Path().string() + "/").c_str()};
    ScopedEnv m_settings{"NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()};
    fake::Host m_host;
};

// Many quick beats from one beat thread (as the heartbeat would), with everything else at once.
TEST_F(EngineStressTest, BeatsClientsAndHostEventsAtOnce) {
    IBasePlugin* plugin = CreatePlugin();
    plugin->SetPluginContainer(&m_host.container);
    {
        // The engine keeps working with this device's address, so the device is declared first and
        // destroyed last. The block ends both before ReleasePlugin.
        CDeviceMgr device;
        CStatistic engine(&device, false);
        std::atomic<bool> bStop{false};
        std::atomic<bool> bBeatsDone{false};
        std::vector<std::thread> threads;

        m_host.SendConnections({{kEth, u"office", 1}, {kWlan, u"home", 1}});
        std::thread beats([&] {
            uint32_t counter = 1000;
            for (int i = 0; i < 300; ++i) {
                counter += 1500;
                // Rows and clock move before the beat, so each beat finds new counters. The
                // Ethernet counter goes 2500, 4000 and so on up to 451000, and the doubled Wi-Fi
                // value peaks at 902000, well inside 32 bits.
                fake_dialup::SetRows({Row(kEth, counter, counter / 10), Row(kWlan, counter * 2, counter / 5)});
                fake_clock::Advance(1000);
                engine.OnHeartBeat();
            }
            // Set after the last beat; it ends both loops below, which therefore overlap the whole
            // run of beats.
            bBeatsDone = true;
        });
        threads.emplace_back([&] {  // the host: reports and power notifications
            while (!bBeatsDone) {
                DialupTrafficReport report{};
                report.ullDL = 10;
                m_host.SendDeviceEvent(EVENT_DIALUP_REPORT, &report);
                int32_t wake = 1;
                m_host.SendDeviceEvent(EVENT_DEVICE_POWER_MANAGEMENT, &wake);
                m_host.SendConnections({{kEth, u"office", 1}, {kWlan, u"home", 1}});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        threads.emplace_back([&] {
            while (!bBeatsDone) {
                PeriodData out{};
                engine.GetTodayData(&out, DEVICE_TYPE_ADSL);
                SnapShot snap;
                engine.GetCurrentSnapShot(&snap, DEVICE_TYPE_WIFI);
                if (IConnRecord* set = engine.GetLastConnRecord()) set->Release();
                // Resets a device type other than the ADSL one whose total is checked below, so
                // the expected sum is not wiped midway.
                engine.ResetData(DEVICE_TYPE_DIALUP);
            }
        });
        beats.join();
        bStop = true;
        for (std::thread& t : threads) t.join();

        PeriodData since{};
        engine.GetSinceData(&since, DEVICE_TYPE_ADSL);
        // The first beat only sets the baseline at 2500. The other 299 beats add 1500 each, giving
        // 448500; a lost or doubled beat would change the sum.
        EXPECT_EQ(since.downloaded, 299u * 1500) << "every moved byte counted once";
        // Comes after the check, so this closing beat cannot affect the total.
        m_host.SendConnections({{kEth, u"", 0}, {kWlan, u"", 0}});
        engine.OnHeartBeat();
    }
    ReleasePlugin();
}

// The whole plug-in with its own heartbeat; torn down while the host keeps sending events.
TEST_F(EngineStressTest, OnDestroyWhileTheHostIsBusy) {
    fake_dialup::SetRows({Row(kEth, 1000, 100)});
    IBasePlugin* plugin = CreatePlugin();
    plugin->SetPluginContainer(&m_host.container);
    // The ASSERT lines return from the test on failure, so they all come before any thread starts;
    // destroying a joinable std::thread would terminate the process.
    ASSERT_EQ(plugin->Initialize(), 1);
    void* service = nullptr;
    void* records = nullptr;
    ASSERT_EQ(plugin->QueryInterface(NETINFO_IID_SERVICE, &service), 1);
    ASSERT_EQ(plugin->QueryInterface(NETINFO_IID_RECORD, &records), 1);
    m_host.SendConnections({{kEth, u"office", 1}});

    std::atomic<bool> bStopClients{false};
    std::vector<std::thread> clients;
    // The casts from void* are valid only if QueryInterface stored a pointer of exactly the
    // interface type asked for.
    HammerClients(static_cast<INetInfoService*>(service), static_cast<INetInfoRecord*>(records), bStopClients, clients);
    std::atomic<bool> bStopHost{false};
    // Keeps running through OnDestroy, since its flag is set only after that call returns. Its
    // counter starts at the seeded 1000, so the first row it publishes is 1100.
    std::thread host([&] {
        uint32_t counter = 1000;
        while (!bStopHost) {
            counter += 100;
            fake_dialup::SetRows({Row(kEth, counter, counter)});
            m_host.SendConnections({{kEth, u"office", 1}});
            m_host.SendDeviceEvent(EVENT_DEVICE_REJECT, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fake_clock::Advance(5);  // the module's clock, which this executable keeps
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a few real beats
    bStopClients = true;
    for (std::thread& t : clients) t.join();  // clients let go of the shared objects first

    // Real time is measured with steady_clock, because the host thread is still advancing the fake
    // clock.
    const auto begin = std::chrono::steady_clock::now();
    plugin->OnDestroy();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 10.0) << "tear-down must not hang";
    EXPECT_GT(s_callbackEvents.load(), 0) << "the clients' callbacks heard the engine";
    bStopHost = true;
    host.join();
    {
        // Looked at before ReleasePlugin, so OnDestroy by itself must have removed the plug-in's
        // sinks from both host objects.
        hostcommon::RecursiveMutexLock lock(m_host.container.connect.mutex);
        EXPECT_TRUE(m_host.container.connect.sinks.empty());
    }
    {
        hostcommon::RecursiveMutexLock lock(m_host.container.deviceMgr.mutex);
        EXPECT_TRUE(m_host.container.deviceMgr.sinks.empty());
    }
    ReleasePlugin();
    // Checked while the fixture still holds the temporary directory, which NETINFO_DATA_DIR points
    // to.
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("NetInfo.dat")));
}

}  // namespace
