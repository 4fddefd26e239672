// The desktop notifier against a session bus of the test's own (a private dbus-daemon, found
// through DBUS_SESSION_BUS_ADDRESS as the user's would be), on which the test plays the
// notification service with sd-bus of its own, linked.
#include <gtest/gtest.h>

#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopNotifier.h"
#include "FakeNotifications.h"
#include "PrivateDbus.h"
#include "TestEnv.h"
#include "hostcommon/Mutex.h"

namespace {

using netinfod::DesktopNotifier;
using namespace std::chrono_literals;

using test_support::FakeNotifications;
using test_support::NotifyCall;
using test_support::ExpectedNotify;

class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_daemon = test_support::FindDbusDaemon();
        if (m_daemon.empty()) GTEST_SKIP() << "no dbus-daemon on this machine (package dbus): the notifier needs a session bus";
        std::string why;
        ASSERT_TRUE(m_bus.Start(m_daemon, &why)) << why;
        // Before any thread runs: the environment is the process's. Without the daemon's id, so
        // that a daemon started again in the same place is the same bus to the notifier.
        m_address = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_bus.SocketAddress().c_str());
    }
    void TearDown() override {
        m_service.reset();
        m_address.reset();
    }

    void StartService(FakeNotifications::Answer answer) {
        m_service = std::make_unique<FakeNotifications>(m_bus.Address(), answer);
        ASSERT_TRUE(m_service->Serving());
    }

    std::string m_daemon;
    test_support::PrivateBus m_bus;
    std::unique_ptr<ScopedEnv> m_address;
    std::unique_ptr<FakeNotifications> m_service;
};

TEST_F(DesktopNotifierTest, SendsExactlyTheNotificationWithItsUrgency) {
    StartService(FakeNotifications::Answer::kId);
    DesktopNotifier notifier;
    std::string why;
    bool bAlreadySaid = true;
    EXPECT_TRUE(notifier.Available(&why, &bAlreadySaid)) << why;
    EXPECT_FALSE(bAlreadySaid);
    const std::string warning = "Plan phone-hotspot: 80 % used";
    const std::string warningBody = "4.00 GiB of 5.00 GiB \xE2\x80\x94 1.00 GiB left until 1 March";
    const std::string limit = "Plan phone-hotspot: limit reached";
    const std::string limitBody = "5.00 GiB of 5.00 GiB";
    ASSERT_TRUE(notifier.Notify(warning, warningBody, false, &why)) << why;
    ASSERT_TRUE(notifier.Notify(limit, limitBody, true, &why)) << why;
    EXPECT_EQ(m_service->WaitForCalls(2), (std::vector<NotifyCall>{ExpectedNotify(warning, warningBody, 1), ExpectedNotify(limit, limitBody, 2)}));
}

// Each row makes the service fail the call: false, with what it said.
struct Refusal {
    const char* what;
    bool bService;  // false: nobody owns the name
    FakeNotifications::Answer answer;
    const char* reason;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.what; }

class DesktopNotifierRefused : public DesktopNotifierTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DesktopNotifierRefused, FailsWithWhatTheServiceSaid) {
    const Refusal& row = GetParam();
    if (row.bService) StartService(row.answer);
    DesktopNotifier notifier(1000ms);
    std::string why;
    bool bAlreadySaid = true;
    EXPECT_FALSE(notifier.Notify("Plan home: 50 % used", "2.00 MiB of 4.00 MiB", false, &why, &bAlreadySaid));
    EXPECT_EQ(why, row.reason);
    EXPECT_FALSE(bAlreadySaid);
    if (row.bService) {
        EXPECT_EQ(m_service->WaitForCalls(1).size(), 1u);
    }
    // The same failure again is one the caller has already said.
    why.clear();
    EXPECT_FALSE(notifier.Notify("Plan home: 50 % used", "2.00 MiB of 4.00 MiB", false, &why, &bAlreadySaid));
    EXPECT_EQ(why, row.reason);
    EXPECT_TRUE(bAlreadySaid);
    // The bus itself is still there.
    EXPECT_TRUE(notifier.Available(&why, &bAlreadySaid)) << why;
}

const Refusal kRefusals[] = {
    {"ErrorAnswer", true, FakeNotifications::Answer::kError,
     "cannot notify through org.freedesktop.Notifications: Too many notifications"},
    {"NoService", false, FakeNotifications::Answer::kId,
     "cannot notify through org.freedesktop.Notifications: The name org.freedesktop.Notifications was not provided by any .service "
     "files"},
    {"NeverAnswers", true, FakeNotifications::Answer::kSilent,
     "cannot notify through org.freedesktop.Notifications: no answer within 1000 ms"},
};
INSTANTIATE_TEST_SUITE_P(Rows, DesktopNotifierRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST_F(DesktopNotifierTest, ReconnectsWhenTheBusCameBack) {
    StartService(FakeNotifications::Answer::kId);
    DesktopNotifier notifier;
    std::string why;
    ASSERT_TRUE(notifier.Notify("first", "before the bus went away", false, &why)) << why;
    ASSERT_EQ(m_service->WaitForCalls(1).size(), 1u);

    // A new bus between two notifications: the kept connection is dead, the next one works.
    m_service.reset();
    m_bus.Kill(SIGKILL);
    ASSERT_TRUE(m_bus.Start(m_daemon, &why)) << why;
    StartService(FakeNotifications::Answer::kId);
    ASSERT_TRUE(notifier.Notify("second", "on the bus started again", false, &why)) << why;
    EXPECT_EQ(m_service->WaitForCalls(1), std::vector<NotifyCall>{ExpectedNotify("second", "on the bus started again", 1)});

    // No bus at all for a while: refused connections, said once, then back.
    m_service.reset();
    m_bus.Kill(SIGKILL);
    bool bAlreadySaid = true;
    const std::string refused = "cannot connect to the session bus at " + m_bus.SocketAddress() + ": Connection refused";
    EXPECT_FALSE(notifier.Notify("third", "while there is no bus", true, &why, &bAlreadySaid));
    EXPECT_EQ(why, refused);
    EXPECT_FALSE(bAlreadySaid);
    EXPECT_FALSE(notifier.Available(&why, &bAlreadySaid));
    EXPECT_EQ(why, refused);
    EXPECT_TRUE(bAlreadySaid);
    ASSERT_TRUE(m_bus.Start(m_daemon, &why)) << why;
    StartService(FakeNotifications::Answer::kId);
    ASSERT_TRUE(notifier.Notify("fourth", "on the bus back again", true, &why, &bAlreadySaid)) << why;
    EXPECT_FALSE(bAlreadySaid);
    EXPECT_EQ(m_service->WaitForCalls(1), std::vector<NotifyCall>{ExpectedNotify("fourth", "on the bus back again", 2)});
}

// The system service's case and its likes: no session bus where sd-bus would look. Each row
// fails at once, for the reason given, on every call; only the first is new to the caller.
TEST(DesktopNotifierWithoutBus, SaysWhyOnce) {
    TempDir runtimeDir;
    ASSERT_FALSE(runtimeDir.Path().empty());
    const std::string nowhere = "unix:path=" + runtimeDir.File("nobody");
    const struct {
        const char* what;
        const char* address;  // DBUS_SESSION_BUS_ADDRESS; nullptr unsets
        const char* runtime;  // XDG_RUNTIME_DIR; nullptr unsets
        std::string reason;
    } rows[] = {
        {"address pointing nowhere", nowhere.c_str(), runtimeDir.Path().c_str(),
         "cannot connect to the session bus at " + nowhere + ": No such file or directory"},
        {"runtime directory without a bus", nullptr, runtimeDir.Path().c_str(),
         "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no " + runtimeDir.File("bus")},
        {"neither", nullptr, nullptr, "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", row.address);
        ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtime);
        DesktopNotifier notifier;
        std::string why;
        bool bAlreadySaid = true;
        EXPECT_FALSE(notifier.Available(&why, &bAlreadySaid));
        EXPECT_EQ(why, row.reason);
        EXPECT_FALSE(bAlreadySaid);
        why.clear();
        EXPECT_FALSE(notifier.Notify("Plan home: limit reached", "4.00 MiB of 4.00 MiB", true, &why, &bAlreadySaid));
        EXPECT_EQ(why, row.reason);
        EXPECT_TRUE(bAlreadySaid);
        EXPECT_FALSE(notifier.Notify("Plan home: limit reached", "4.00 MiB of 4.00 MiB", true, &why, nullptr));
        EXPECT_EQ(why, row.reason);
    }
}

}  // namespace
