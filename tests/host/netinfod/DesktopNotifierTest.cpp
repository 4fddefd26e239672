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
#include "PrivateDbus.h"
#include "TestEnv.h"
#include "hostcommon/Mutex.h"

namespace {

using netinfod::DesktopNotifier;
using namespace std::chrono_literals;

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";

// One Notify call as the service read it; a hint's value as its type and value, e.g. "y 2".
struct NotifyCall {
    std::string appName;
    uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
    int32_t expireTimeout = 0;

    bool operator==(const NotifyCall& other) const {
        return appName == other.appName && replacesId == other.replacesId && icon == other.icon && summary == other.summary &&
               body == other.body && actions == other.actions && hints == other.hints && expireTimeout == other.expireTimeout;
    }
};

void PrintTo(const NotifyCall& call, std::ostream* out) {
    *out << "{" << call.appName << ", " << call.replacesId << ", " << call.icon << ", \"" << call.summary << "\", \"" << call.body
         << "\", actions " << call.actions.size() << ", hints";
    for (const auto& [key, value] : call.hints) *out << " " << key << "=" << value;
    *out << ", " << call.expireTimeout << "}";
}

NotifyCall Expected(const std::string& summary, const std::string& body, int urgency) {
    return {"netinfo", 0, "network-transmit-receive", summary, body, {}, {{"urgency", "y " + std::to_string(urgency)}}, -1};
}

// org.freedesktop.Notifications on the private bus, served by a thread of its own that alone
// uses its connection: it records each Notify and answers as told.
class FakeNotifications {
public:
    enum class Answer {
        kId,      // the notification's id, as a real server does
        kError,   // an error with a message
        kSilent,  // nothing, ever
    };
    static constexpr uint32_t kId = 42;
    static constexpr char kErrorName[] = "org.freedesktop.Notifications.Error.Refused";
    static constexpr char kErrorMessage[] = "Too many notifications";

    FakeNotifications(const std::string& address, Answer answer) : m_answer(answer) {
        m_thread = std::thread([this, address] { Serve(address); });
    }
    ~FakeNotifications() {
        m_bStop = true;
        m_thread.join();
    }
    FakeNotifications(const FakeNotifications&) = delete;
    FakeNotifications& operator=(const FakeNotifications&) = delete;

    // Whether the service got its name and serves, once it has tried.
    bool Serving() {
        hostcommon::MutexLock lock(m_mutex);
        lock.WaitFor(m_changed, test_support::kBusPatience, [&]() REQUIRES(m_mutex) { return m_state != State::kStarting; });
        return m_state == State::kServing;
    }
    // The calls so far once there are `count` of them, or after the patience with fewer.
    std::vector<NotifyCall> WaitForCalls(size_t count) {
        hostcommon::MutexLock lock(m_mutex);
        lock.WaitFor(m_changed, test_support::kBusPatience, [&]() REQUIRES(m_mutex) { return m_calls.size() >= count; });
        return m_calls;
    }

private:
    enum class State { kStarting, kServing, kFailed };

    void SetState(State state) {
        hostcommon::MutexLock lock(m_mutex);
        m_state = state;
        m_changed.notify_all();
    }

    void Serve(const std::string& address) {
        test_support::BusConnection client(address);
        if (!client.Connected() || sd_bus_add_object_vtable(client.Bus(), nullptr, kPath, kInterface, kVtable, this) < 0 ||
            !client.Own(kService)) {
            SetState(State::kFailed);
            return;
        }
        SetState(State::kServing);
        while (!m_bStop) {
            const int result = sd_bus_process(client.Bus(), nullptr);
            if (result < 0) return;  // the bus went away
            if (result == 0) sd_bus_wait(client.Bus(), 20000);
        }
    }

    static int OnNotify(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
        return static_cast<FakeNotifications*>(self)->Notify(message);
    }
    int Notify(sd_bus_message* message) {
        NotifyCall call;
        const char* words[4] = {nullptr, nullptr, nullptr, nullptr};
        if (sd_bus_message_read(message, "susss", &words[0], &call.replacesId, &words[1], &words[2], &words[3]) < 0) return -EINVAL;
        call.appName = words[0];
        call.icon = words[1];
        call.summary = words[2];
        call.body = words[3];
        char** actions = nullptr;
        if (sd_bus_message_read_strv(message, &actions) < 0) return -EINVAL;
        for (char** action = actions; action != nullptr && *action != nullptr; ++action) {
            call.actions.emplace_back(*action);
            free(*action);
        }
        free(actions);
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return -EINVAL;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            const char* contents = nullptr;
            if (sd_bus_message_read(message, "s", &key) < 0 || sd_bus_message_peek_type(message, nullptr, &contents) < 0) return -EINVAL;
            std::string value = contents;
            if (value == "y") {
                uint8_t byte = 0;
                if (sd_bus_message_read(message, "v", "y", &byte) < 0) return -EINVAL;
                value += " " + std::to_string(byte);
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return -EINVAL;
            }
            call.hints[key] = value;
            if (sd_bus_message_exit_container(message) < 0) return -EINVAL;
        }
        if (sd_bus_message_exit_container(message) < 0 || sd_bus_message_read(message, "i", &call.expireTimeout) < 0) return -EINVAL;
        {
            hostcommon::MutexLock lock(m_mutex);
            m_calls.push_back(call);
            m_changed.notify_all();
        }
        switch (m_answer) {
            case Answer::kId:
                return sd_bus_reply_method_return(message, "u", kId);
            case Answer::kError:
                return sd_bus_reply_method_errorf(message, kErrorName, "%s", kErrorMessage);
            case Answer::kSilent:
                break;
        }
        return 1;
    }

    static const sd_bus_vtable kVtable[];

    const Answer m_answer;
    hostcommon::Mutex m_mutex;
    std::condition_variable m_changed;
    State m_state GUARDED_BY(m_mutex) = State::kStarting;
    std::vector<NotifyCall> m_calls GUARDED_BY(m_mutex);
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

const sd_bus_vtable FakeNotifications::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotifications::OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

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
    EXPECT_EQ(m_service->WaitForCalls(2), (std::vector<NotifyCall>{Expected(warning, warningBody, 1), Expected(limit, limitBody, 2)}));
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
    EXPECT_EQ(m_service->WaitForCalls(1), std::vector<NotifyCall>{Expected("second", "on the bus started again", 1)});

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
    EXPECT_EQ(m_service->WaitForCalls(1), std::vector<NotifyCall>{Expected("fourth", "on the bus back again", 2)});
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
