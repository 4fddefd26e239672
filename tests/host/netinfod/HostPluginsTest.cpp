// The daemon's plug-in objects as the module meets them: the container's answers for the
// module's own interface numbers, each object called by slot number as a plug-in written
// elsewhere calls it, and the power codes the device-manager plug-in passes to its sinks. The
// module behind them is the real one, started on a data file the test writes.
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DaemonPluginsTest.h"
#include "DeviceMgr.h"
#include "FakeDialup.h"
#include "NetInfoPlugin.h"
#include "PowerRelay.h"
#include "netinfo/PeriodData.h"

namespace {

const char kModuleId[] = "B6CC3245-43E7-4eee-92F9-BBE69DBAA8B7";

template <typename R, typename... Args>
R CallSlot(void* object, int slot, Args... args) {
    void** table = *static_cast<void***>(object);
    using Fn = R (*)(void*, Args...);
    return reinterpret_cast<Fn>(table[slot - 1])(object, args...);
}

// Slots of the record object (interface 4) and of its record sets.
enum { kRecGetLastError = 2, kRecGetAll = 3 };
enum { kSetRelease = 1, kSetGetApn = 5, kSetGetStartTime = 6, kSetGetDownloaded = 10, kSetGetCount = 13, kSetGetType = 14 };
// Slots of the service (interface 1).
enum { kSvcGetSinceData = 4 };

// What a sink of the device-manager plug-in is told: each event's code and the state it points at.
class RecordingSink : public IDeviceMgrEvent {
public:
    int32_t OnDeviceMgrEvent(uint32_t code, void* data) override {
        events.emplace_back(code, data != nullptr ? *static_cast<const int32_t*>(data) : -1);
        return 1;
    }
    std::vector<std::pair<uint32_t, int32_t>> events;
};

class HostPluginsTest : public DaemonPluginsTest {
protected:
    void SetUp() override {
        fake_dialup::Reset();
        CDeviceMgr::ResetFirstEvent();
        // One ADSL connection in the history, ended an hour ago (the store keeps three months),
        // 5,000 bytes down since the count began.
        WriteFile(m_dir.File("NetInfo.dat"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<xml>\n"
                  "<transfer type=\"ADSL\"><since time=\"1700000000\" uploaded=\"700\" downloaded=\"5000\" /></transfer>\n"
                  "<total><item device=\"eth0 (e1000e)\" apn=\"home\" starttime=\"" + m_start + "\" endtime=\"" + m_end +
                      "\" time=\"3600\" uploaded=\"700\" downloaded=\"5000\" unitprice=\"0\" fee=\"0\" type=\"4\" /></total>\n</xml>\n");
        m_plugin = CreatePlugin();
        m_plugin->SetPluginContainer(&m_container);
        ASSERT_EQ(m_plugin->Initialize(), 1);
        m_container.SetModule(m_plugin);
    }
    void TearDown() override {
        m_container.SetModule(nullptr);
        m_plugin->OnDestroy();
        ReleasePlugin();
    }

    // The container's answer for the module's interface `id`; checks that it is the module's own.
    void* ModuleInterface(int32_t id) {
        void* own = nullptr;
        m_plugin->QueryInterface(id, &own);
        void* out = &m_dir;  // anything but null: the container must clear it
        const int32_t found = m_container.QueryInterface(kModuleId, id, &out);
        EXPECT_EQ(found, out != nullptr ? 1 : 0);
        EXPECT_EQ(out, own) << "interface " << id;
        return out;
    }

    const std::time_t m_now = std::time(nullptr);
    const std::string m_start = std::to_string(m_now - 7200);
    const std::string m_end = std::to_string(m_now - 3600);
};

// A client of the module reaches the connection history through the container alone.
TEST_F(HostPluginsTest, TheContainerHandsOutTheModulesHistoryAndService) {
    void* records = ModuleInterface(4);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(CallSlot<int32_t>(records, kRecGetLastError), 0);
    void* set = CallSlot<void*>(records, kRecGetAll);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(CallSlot<uint32_t>(set, kSetGetCount), 1u);
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetApn), "home");
    EXPECT_EQ(CallSlot<const char*>(set, kSetGetStartTime), m_start);
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetDownloaded), "5000");
    EXPECT_EQ(CallSlot<int32_t>(set, kSetGetType), 4);
    CallSlot<void>(set, kSetRelease);

    void* service = ModuleInterface(1);
    ASSERT_NE(service, nullptr);
    PeriodData since{};
    CallSlot<void>(service, kSvcGetSinceData, &since, int32_t{4});
    EXPECT_EQ(since.downloaded, 5000u);
    EXPECT_EQ(since.uploaded, 700u);

    // Numbers the module does not answer, and the module's numbers under another plug-in's id.
    for (const int32_t id : {0, 2, 3, 5, 16385}) EXPECT_EQ(ModuleInterface(id), nullptr);
    void* out = &m_dir;
    EXPECT_EQ(m_container.QueryInterface(NETINFO_CONNECT_PLUGIN_ID, 4, &out), 0);
    EXPECT_EQ(out, nullptr);
    // Before the module is loaded and after it is gone, nothing is forwarded.
    m_container.SetModule(nullptr);
    out = &m_dir;
    EXPECT_EQ(m_container.QueryInterface(kModuleId, 4, &out), 0);
    EXPECT_EQ(out, nullptr);
}

// The module disconnects everything on 0 and takes 1 as the wake-up: a sink sees exactly one
// power event per relay, with the state the module acts on.
TEST_F(HostPluginsTest, APowerEventReachesTheSinksAsZeroForSleepAndOneForWaking) {
    struct Case {
        const char* what;
        bool bGoingToSleep;
        int32_t state;
    };
    for (const Case& c : {Case{"going to sleep", true, 0}, Case{"woken up", false, 1}}) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        ASSERT_EQ(m_deviceMgr.RegisterDeviceCallback(&sink), 1);
        netinfod::RelayPowerEvent(c.bGoingToSleep, m_deviceMgr, m_connect, [] { return std::vector<netinfod::Device>{}; });
        EXPECT_EQ(m_deviceMgr.UnRegisterDeviceCallback(&sink), 1);
        EXPECT_EQ(sink.events, (std::vector<std::pair<uint32_t, int32_t>>{{6616u, c.state}}));
    }
}

}  // namespace
