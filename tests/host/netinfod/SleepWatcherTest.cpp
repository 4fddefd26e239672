// The sleep watcher against a D-Bus daemon of the test's own: a private bus in a temporary
// directory, on which the test plays logind by owning its name and sending PrepareForSleep.
// Nothing reaches the machine's own buses except in the one test that asks for the system bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SleepWatcher.h"

namespace {

using netinfod::SleepWatcher;
using namespace std::chrono_literals;

const char kLogindName[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";
const char kSignal[] = "PrepareForSleep";

// Long enough for a loaded machine; reached only when something is wrong.
constexpr auto kPatience = 10s;

std::string FindDbusDaemon() {
    for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon", "/usr/local/bin/dbus-daemon"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return std::string();
}

// A temporary directory, removed with what the test left in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/sleepwatcher-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A dbus-daemon listening on a socket in a temporary directory, ended with the object.
class PrivateBus {
public:
    ~PrivateBus() { Kill(SIGTERM); }
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False with `*why` when the daemon could not be started or did not say where it listens.
    bool Start(const std::string& daemon, std::string* why) {
        if (m_dir.Path().empty()) return *why = "mkdtemp failed", false;
        const std::string config = m_dir.Path() + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path="
                              << m_dir.Path()
                              << "/bus</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        // What the daemon says goes to a file, shown when it fails to start, so it neither
        // clutters the test output nor holds the test's pipes open.
        const std::string log = m_dir.Path() + "/daemon.log";
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0) return *why = "cannot create " + log, false;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            ::close(logFd);
            return *why = "pipe failed", false;
        }
        // Everything the child needs is made before fork: it may only exec or exit.
        const std::string configArg = "--config-file=" + config;
        const std::string printArg = "--print-address=" + std::to_string(pipeFds[1]);
        std::vector<char*> argv = {const_cast<char*>(daemon.c_str()), const_cast<char*>("--nofork"),
                                   const_cast<char*>(configArg.c_str()), const_cast<char*>(printArg.c_str()), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            // Ends with the test process, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(pipeFds[0]);
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(logFd);
        ::close(pipeFds[1]);
        if (m_pid < 0) {
            ::close(pipeFds[0]);
            return *why = "fork failed", false;
        }
        std::string line;
        pollfd readable{pipeFds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof(buffer));
            if (got <= 0) break;
            line.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipeFds[0]);
        const size_t end = line.find('\n');
        if (end == std::string::npos) {
            std::ifstream said(log);
            const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
            return *why = daemon + " did not print its address: " + text, false;
        }
        m_address = line.substr(0, end);
        return true;
    }

    const std::string& Address() const { return m_address; }
    const std::string& Dir() const { return m_dir.Path(); }

    // Ends the daemon now, as a crash of the bus would.
    void Kill(int signal) {
        if (m_pid <= 0) return;
        ::kill(m_pid, signal);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_address;
};

// A client of the private bus, playing logind or a pretender.
class BusClient {
public:
    explicit BusClient(const std::string& address) {
        sd_bus* bus = nullptr;
        int result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_start(bus);
        if (result >= 0) {
            m_pBus = bus;
        } else {
            sd_bus_close_unref(bus);
        }
    }
    ~BusClient() {
        if (m_pBus != nullptr) sd_bus_flush_close_unref(m_pBus);
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool Connected() const { return m_pBus != nullptr; }
    bool Own(const char* name) { return sd_bus_request_name(m_pBus, name, 0) >= 0; }

    // The arguments follow `signature`: "b" carries `bValue`, "s" a word, "bb" `bValue` twice,
    // "" nothing.
    bool Emit(const char* path, const char* interface, const char* member, const std::string& signature, bool bValue) {
        const int value = bValue ? 1 : 0;
        int result = -EINVAL;
        if (signature == "b") result = sd_bus_emit_signal(m_pBus, path, interface, member, "b", value);
        if (signature == "s") result = sd_bus_emit_signal(m_pBus, path, interface, member, "s", "sleep");
        if (signature == "bb") result = sd_bus_emit_signal(m_pBus, path, interface, member, "bb", value, value);
        if (signature.empty()) result = sd_bus_emit_signal(m_pBus, path, interface, member, nullptr);
        return result >= 0 && sd_bus_flush(m_pBus) >= 0;
    }
    bool EmitSleep(bool bGoingToSleep) { return Emit(kLogindPath, kManager, kSignal, "b", bGoingToSleep); }

    // Returns once the bus daemon has handled everything this client sent before: it answers
    // a connection's messages in order, and has passed earlier signals on by then.
    bool Sync() {
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(m_pBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                              nullptr, &reply, nullptr);
        sd_bus_message_unref(reply);
        return result >= 0;
    }

private:
    sd_bus* m_pBus = nullptr;
};

// What the callback saw, and on which threads.
class Recorder {
public:
    std::function<void(bool)> Callback() {
        return [this](bool bGoingToSleep) { Record(bGoingToSleep); };
    }
    void Record(bool bGoingToSleep) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(bGoingToSleep);
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    // The calls so far once there are `count` of them, or after kPatience with fewer.
    std::vector<bool> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_seen.size() >= count; });
        return m_seen;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_seen;
    std::vector<std::thread::id> m_threads;
};

// Whether `stop` returned within kPatience. On a hang the watcher is left to the hung thread
// (and leaked) so the test reports the failure instead of hanging itself.
bool StopsWithinPatience(std::unique_ptr<SleepWatcher> watcher) {
    auto done = std::make_shared<std::promise<void>>();  // shared: a hung stopper outlives this frame
    std::future<void> stopped = done->get_future();
    SleepWatcher* raw = watcher.release();
    std::thread stopper([raw, done] {
        raw->Stop();
        delete raw;
        done->set_value();
    });
    if (stopped.wait_for(kPatience) != std::future_status::ready) {
        stopper.detach();
        return false;
    }
    stopper.join();
    return true;
}

class SleepWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string daemon = FindDbusDaemon();
        if (daemon.empty()) GTEST_SKIP() << "no dbus-daemon on this machine (package dbus): the watcher needs a bus to watch";
        std::string why;
        ASSERT_TRUE(m_bus.Start(daemon, &why)) << why;
        m_logind = std::make_unique<BusClient>(m_bus.Address());
        ASSERT_TRUE(m_logind->Connected());
        ASSERT_TRUE(m_logind->Own(kLogindName));
    }

    PrivateBus m_bus;
    std::unique_ptr<BusClient> m_logind;
    Recorder m_recorder;
};

TEST_F(SleepWatcherTest, ReportsSleepThenWakeInOrderOnItsOwnThread) {
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    ASSERT_TRUE(m_logind->EmitSleep(true));
    ASSERT_TRUE(m_logind->EmitSleep(false));
    EXPECT_EQ(m_recorder.WaitFor(2), (std::vector<bool>{true, false}));
    for (const std::thread::id& thread : m_recorder.Threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

// Each row sends something that is not logind's sleep signal, then the real one (waking): only
// the real one may reach the callback.
struct Ignored {
    const char* what;
    bool bFromLogind;
    const char* path;
    const char* interface;
    const char* member;
    const char* signature;
};

void PrintTo(const Ignored& row, std::ostream* out) { *out << row.what; }

class SleepWatcherIgnores : public SleepWatcherTest, public ::testing::WithParamInterface<Ignored> {};

TEST_P(SleepWatcherIgnores, EverythingButLogindsSleepSignal) {
    const Ignored& row = GetParam();
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;

    BusClient pretender(m_bus.Address());
    ASSERT_TRUE(pretender.Connected());
    BusClient& sender = row.bFromLogind ? *m_logind : pretender;
    ASSERT_TRUE(sender.Emit(row.path, row.interface, row.member, row.signature, true));
    ASSERT_TRUE(sender.Sync());  // passed on before the real signal below
    ASSERT_TRUE(m_logind->EmitSleep(false));
    EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<bool>{false}));
    // Give anything wrongly let through in between a chance to show up.
    ASSERT_TRUE(m_logind->Sync());
    EXPECT_EQ(m_recorder.WaitFor(1).size(), 1u);
}

const Ignored kIgnored[] = {
    {"SignalFromAnotherClient", false, kLogindPath, kManager, kSignal, "b"},
    {"OtherObjectPath", true, "/org/freedesktop/login1/session/self", kManager, kSignal, "b"},
    {"OtherInterface", true, kLogindPath, "org.freedesktop.login1.Session", kSignal, "b"},
    {"OtherMember", true, kLogindPath, kManager, "PrepareForShutdown", "b"},
    {"StringArgument", true, kLogindPath, kManager, kSignal, "s"},
    {"TwoArguments", true, kLogindPath, kManager, kSignal, "bb"},
    {"NoArgument", true, kLogindPath, kManager, kSignal, ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, SleepWatcherIgnores, ::testing::ValuesIn(kIgnored),
                         [](const ::testing::TestParamInfo<Ignored>& info) { return std::string(info.param.what); });

TEST_F(SleepWatcherTest, KeepsWatchingWhenTheCallbackThrows) {
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    int calls = 0;  // the watcher's thread only
    ASSERT_TRUE(watcher.Start(
        [&](bool bGoingToSleep) {
            m_recorder.Record(bGoingToSleep);
            if (++calls == 1) throw std::runtime_error("callback failure");
            throw 42;  // not even an exception class
        },
        &why))
        << why;
    ASSERT_TRUE(m_logind->EmitSleep(true));
    ASSERT_TRUE(m_logind->EmitSleep(false));
    ASSERT_TRUE(m_logind->EmitSleep(true));
    EXPECT_EQ(m_recorder.WaitFor(3), (std::vector<bool>{true, false, true}));
}

TEST_F(SleepWatcherTest, StopReturnsWhileIdle) {
    auto watcher = std::make_unique<SleepWatcher>(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher->Start(m_recorder.Callback(), &why)) << why;
    std::this_thread::sleep_for(50ms);  // the thread is in poll by now
    EXPECT_TRUE(StopsWithinPatience(std::move(watcher)));
}

TEST_F(SleepWatcherTest, DestructorStopsAndNoCallbackFollows) {
    {
        SleepWatcher watcher(m_bus.Address());
        std::string why;
        ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    }
    // The recorder outlives the watcher here; a callback after destruction would be recorded.
    ASSERT_TRUE(m_logind->EmitSleep(true));
    ASSERT_TRUE(m_logind->Sync());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m_recorder.Threads().empty());
}

TEST_F(SleepWatcherTest, StopReturnsAfterTheBusWentAway) {
    auto watcher = std::make_unique<SleepWatcher>(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher->Start(m_recorder.Callback(), &why)) << why;
    m_logind.reset();
    m_bus.Kill(SIGKILL);
    std::this_thread::sleep_for(50ms);  // the thread has seen the hang-up by now
    EXPECT_TRUE(StopsWithinPatience(std::move(watcher)));
    EXPECT_TRUE(m_recorder.Threads().empty());
}

TEST_F(SleepWatcherTest, StopIsHarmlessWhenNotStartedOrRepeated) {
    SleepWatcher watcher(m_bus.Address());
    watcher.Stop();
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    watcher.Stop();
    watcher.Stop();
}

TEST_F(SleepWatcherTest, SecondStartFailsAndTheFirstKeepsWorkingOnce) {
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    Recorder second;
    why.clear();
    EXPECT_FALSE(watcher.Start(second.Callback(), &why));
    EXPECT_FALSE(why.empty());
    ASSERT_TRUE(m_logind->EmitSleep(true));
    ASSERT_TRUE(m_logind->EmitSleep(false));
    EXPECT_EQ(m_recorder.WaitFor(2), (std::vector<bool>{true, false}));
    ASSERT_TRUE(m_logind->Sync());
    EXPECT_EQ(m_recorder.WaitFor(2).size(), 2u);  // one subscription, not two
    EXPECT_TRUE(second.Threads().empty());
}

TEST_F(SleepWatcherTest, StartsAgainAfterStop) {
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start([](bool) {}, &why)) << why;
    watcher.Stop();
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    ASSERT_TRUE(m_logind->EmitSleep(true));
    EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<bool>{true}));
}

// A socket file nobody accepts on: bound, never listening.
class DeafSocket {
public:
    explicit DeafSocket(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~DeafSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    DeafSocket(const DeafSocket&) = delete;
    DeafSocket& operator=(const DeafSocket&) = delete;
    bool Bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

TEST(SleepWatcherStart, FailsWithAReasonWhenTheBusCannotBeReached) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    DeafSocket deaf(dir.Path() + "/deaf");
    ASSERT_TRUE(deaf.Bound());
    const struct {
        const char* what;
        std::string address;
    } rows[] = {
        {"no socket there", "unix:path=" + dir.Path() + "/nobody"},
        {"socket not listening", "unix:path=" + dir.Path() + "/deaf"},
        {"a directory", "unix:path=" + dir.Path()},
        {"not an address", "no bus here"},
        {"unknown transport", "carrier-pigeon:coop=roof"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SleepWatcher watcher(row.address);
        std::string why;
        bool called = false;
        EXPECT_FALSE(watcher.Start([&](bool) { called = true; }, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find('\n'), std::string::npos);
        EXPECT_NE(why.back(), '.');  // the daemon's trace line ends the sentence
        watcher.Stop();
        EXPECT_FALSE(called);
    }
}

// The production path: the machine's system bus, where there is one.
TEST(SleepWatcherStart, SystemBusEitherWatchesOrSaysWhyNot) {
    SleepWatcher watcher;
    std::string why;
    if (watcher.Start([](bool) {}, &why)) {
        watcher.Stop();
    } else {
        EXPECT_NE(why.find("system bus"), std::string::npos) << why;
    }
}

}  // namespace
