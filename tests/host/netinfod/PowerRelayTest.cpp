// Sleep and wake-up through the daemon's own plug-in classes, with the module's device manager
// and engine behind them and a dial-up library written for the test.
#include "PowerRelay.h"

#include <memory>

#include <gtest/gtest.h>

#include "DaemonPluginsTest.h"
#include "FakeDialup.h"
#include "NetInfoPlugin.h"
#include "Statistic.h"

namespace {

using netinfod::Device;

const std::string kName = "eth0 (e1000e)";

class PowerRelayTest : public DaemonPluginsTest {
protected:
    void SetUp() override {
        fake_dialup::Reset();
        CDeviceMgr::ResetFirstEvent();
        m_plugin = CreatePlugin();
        m_plugin->SetPluginContainer(&m_container);
        m_device = std::make_unique<CDeviceMgr>();
        m_engine = std::make_unique<CStatistic>(m_device.get(), false);
        m_wired.interfaceName = "eth0";
        m_wired.name = kName;
        m_wired.kind = 4;
        m_wired.bConnected = true;
        m_wired.profile = "eth0";
    }
    void TearDown() override {
        Device gone = m_wired;
        gone.bConnected = false;
        gone.profile.clear();
        m_connect.Update({gone});
        fake_dialup::SetRows({});
        m_engine->OnHeartBeat();  // the module-wide connected flag as a new process has it
        m_engine.reset();
        m_device.reset();
        ReleasePlugin();
    }
    void Beat(uint64_t received) {
        fake_dialup::SetRows({fake_dialup::RowFor(u"eth0 (e1000e)", received, received / 10)});
        m_engine->OnHeartBeat();
    }
    uint64_t Today() {
        PeriodData out{};
        m_engine->GetTodayData(&out, 4);
        return out.downloaded;
    }
    void Relay(bool bGoingToSleep) {
        netinfod::RelayPowerEvent(bGoingToSleep, m_deviceMgr, m_connect, [this] { return std::vector<Device>{m_wired}; });
    }

    std::unique_ptr<CDeviceMgr> m_device;
    std::unique_ptr<CStatistic> m_engine;
    Device m_wired;
};

// A link that stays up across the sleep never changes, so only the wake-up itself can tell the
// module it is connected again.
TEST_F(PowerRelayTest, ALinkThatStayedUpIsCountedAgainAfterWakingUp) {
    m_connect.Update({m_wired});
    Beat(1000);
    Beat(3000);
    ASSERT_EQ(Today(), 2000u);

    Relay(true);
    EXPECT_FALSE(m_device->HasConnectedDevice()) << "every device is disconnected for the sleep";
    Beat(3000);

    Relay(false);
    EXPECT_TRUE(m_device->HasConnectedDevice());
    Beat(5000);   // the connection begins again from this reading
    Beat(15000);
    EXPECT_EQ(Today(), 12000u) << "the 10,000 bytes after waking are counted";
}

}  // namespace
