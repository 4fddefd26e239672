// The sleep watcher against a D-Bus daemon of the test's own: a private bus in a temporary
// directory, on which the test plays logind by owning its name and sending PrepareForSleep.
// Nothing reaches the machine's own buses except in the one test that asks for the system bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PrivateDbus.h"
#include "SleepWatcher.h"
#include "TestEnv.h"
#include "hostcommon/Mutex.h"

namespace {

using netinfod::SleepWatcher;
using test_support::FindDbusDaemon;
using test_support::PrivateBus;
using namespace std::chrono_literals;

const char kLogindName[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";
const char kSignal[] = "PrepareForSleep";

// Long enough for a loaded machine; reached only when something is wrong.
constexpr auto kPatience = 10s;

// A client of the private bus, playing logind or a pretender.
class BusClient : public test_support::BusConnection {
public:
    using BusConnection::BusConnection;
    // The arguments follow `signature`: "b" carries `bValue`, "s" a word, "bb" `bValue` twice,
    // "" nothing.
    bool Emit(const char* path, const char* interface, const char* member, const std::string& signature, bool bValue) {
        const int value = bValue ? 1 : 0;
        int result = -EINVAL;
        if (signature == "b") result = sd_bus_emit_signal(Bus(), path, interface, member, "b", value);
        if (signature == "s") result = sd_bus_emit_signal(Bus(), path, interface, member, "s", "sleep");
        if (signature == "bb") result = sd_bus_emit_signal(Bus(), path, interface, member, "bb", value, value);
        if (signature.empty()) result = sd_bus_emit_signal(Bus(), path, interface, member, nullptr);
        return result >= 0 && sd_bus_flush(Bus()) >= 0;
    }
    bool EmitSleep(bool bGoingToSleep) { return Emit(kLogindPath, kManager, kSignal, "b", bGoingToSleep); }
};

// Whether the pipe behind `readEnd` still has a writer: no end of file after `wait`.
bool StillOpen(int readEnd, std::chrono::milliseconds wait = 0ms) {
    pollfd readable{readEnd, POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(wait.count())) == 0;
}

// Whether the last writer of the pipe behind `readEnd` lets go within kPatience.
bool ClosesWithinPatience(int readEnd) {
    return !StillOpen(readEnd, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
}

const std::vector<std::string> kLockRequest = {"sleep", "netinfod", "Saving the traffic counts before sleep", "delay"};

// logind as the watcher sees it: owns the name, sends PrepareForSleep and answers Inhibit. A
// thread of its own answers, since the watcher's Start waits for the answer; every use of the
// connection is under m_mutex. Each lock granted is the write end of a fresh pipe whose read end
// stays here: end of file there means the watcher has let go of that lock.
class FakeLogind {
public:
    enum class Answer {
        kGrant,
        kRefuse,    // what logind's policy says to a caller it does not allow
        kNotAnFd,   // a reply without the file descriptor
    };

    explicit FakeLogind(const std::string& address) : m_client(address) {
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!m_client.Connected() || m_wakeFd < 0) return;
        if (sd_bus_add_object(m_client.Bus(), nullptr, kLogindPath, &FakeLogind::OnCall, this) < 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeLogind() {
        if (m_thread.joinable()) {
            m_bStop = true;
            Wake();
            m_thread.join();
        }
        if (m_wakeFd >= 0) ::close(m_wakeFd);
        for (int fd : m_lockEnds) ::close(fd);
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool Serving() const { return m_thread.joinable(); }
    bool Own() { return Locked([&]() REQUIRES(m_mutex) { return m_client.Own(kLogindName); }); }
    bool Release() { return Locked([&]() REQUIRES(m_mutex) { return m_client.Release(kLogindName); }); }
    bool Emit(const char* path, const char* interface, const char* member, const std::string& signature, bool bValue) {
        return Locked([&]() REQUIRES(m_mutex) { return m_client.Emit(path, interface, member, signature, bValue); });
    }
    bool EmitSleep(bool bGoingToSleep) { return Emit(kLogindPath, kManager, kSignal, "b", bGoingToSleep); }
    bool Sync() { return Locked([&]() REQUIRES(m_mutex) { return m_client.Sync(); }); }

    void SetAnswer(Answer answer) {
        hostcommon::MutexLock lock(m_mutex);
        m_answer = answer;
    }
    // The Inhibit calls answered so far, each with its four arguments, once there are `count`
    // of them (or after kPatience with fewer).
    std::vector<std::vector<std::string>> WaitForRequests(size_t count) {
        hostcommon::MutexLock lock(m_mutex);
        lock.WaitFor(m_changed, kPatience, [&]() REQUIRES(m_mutex) { return m_requests.size() >= count; });
        return m_requests;
    }
    // The read ends of the locks granted so far, oldest first; they stay owned here.
    std::vector<int> LockEnds() {
        hostcommon::MutexLock lock(m_mutex);
        return m_lockEnds;
    }

private:
    template <typename F>
    bool Locked(F use) {
        bool result = false;
        {
            hostcommon::MutexLock lock(m_mutex);
            result = use();
        }
        Wake();  // what came in meanwhile waits in sd-bus's queue, not on the socket
        return result;
    }
    void Wake() {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
    }

    void Serve() {
        for (;;) {
            pollfd fds[2] = {{-1, 0, 0}, {m_wakeFd, POLLIN, 0}};
            {
                hostcommon::MutexLock lock(m_mutex);
                int result = 0;
                do {
                    result = sd_bus_process(m_client.Bus(), nullptr);
                } while (result > 0);
                if (result < 0) return;
                const int events = sd_bus_get_events(m_client.Bus());
                if (events < 0) return;
                fds[0] = {sd_bus_get_fd(m_client.Bus()), static_cast<short>(events), 0};
            }
            ::poll(fds, 2, 100);
            uint64_t count = 0;
            (void)!::read(m_wakeFd, &count, sizeof(count));
            if (m_bStop) return;
        }
    }

    // Runs in Serve, under m_mutex: sd_bus_process calls it back, where the analysis cannot
    // follow the lock.
    static int OnCall(sd_bus_message* call, void* self, sd_bus_error* /*error*/) NO_THREAD_SAFETY_ANALYSIS {
        if (!sd_bus_message_is_method_call(call, kManager, "Inhibit")) return 0;
        return static_cast<FakeLogind*>(self)->Inhibit(call);
    }
    int Inhibit(sd_bus_message* call) REQUIRES(m_mutex) {
        const char* words[4] = {nullptr, nullptr, nullptr, nullptr};
        if (sd_bus_message_read(call, "ssss", &words[0], &words[1], &words[2], &words[3]) < 0) return -EINVAL;
        m_requests.emplace_back(std::begin(words), std::end(words));
        m_changed.notify_all();
        if (m_answer == Answer::kRefuse) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
        if (m_answer == Answer::kNotAnFd) return sd_bus_reply_method_return(call, "s", "no descriptor here");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        const int result = sd_bus_reply_method_return(call, "h", ends[1]);  // the reply takes a copy
        ::close(ends[1]);
        if (result < 0) {
            ::close(ends[0]);
            return result;
        }
        m_lockEnds.push_back(ends[0]);
        return 1;
    }

    BusClient m_client GUARDED_BY(m_mutex);  // once Serve runs
    hostcommon::Mutex m_mutex;
    std::condition_variable m_changed;
    Answer m_answer GUARDED_BY(m_mutex) = Answer::kGrant;
    std::vector<std::vector<std::string>> m_requests GUARDED_BY(m_mutex);
    std::vector<int> m_lockEnds GUARDED_BY(m_mutex);
    std::atomic<bool> m_bStop{false};
    int m_wakeFd = -1;
    std::thread m_thread;
};

// What the callback saw, and on which threads.
class Recorder {
public:
    std::function<void(bool)> Callback() {
        return [this](bool bGoingToSleep) { Record(bGoingToSleep); };
    }
    void Record(bool bGoingToSleep) {
        hostcommon::MutexLock lock(m_mutex);
        m_seen.push_back(bGoingToSleep);
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    // The calls so far once there are `count` of them, or after kPatience with fewer.
    std::vector<bool> WaitFor(size_t count) {
        hostcommon::MutexLock lock(m_mutex);
        lock.WaitFor(m_changed, kPatience, [&]() REQUIRES(m_mutex) { return m_seen.size() >= count; });
        return m_seen;
    }
    std::vector<std::thread::id> Threads() {
        hostcommon::MutexLock lock(m_mutex);
        return m_threads;
    }

private:
    hostcommon::Mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_seen GUARDED_BY(m_mutex);
    std::vector<std::thread::id> m_threads GUARDED_BY(m_mutex);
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
        m_logind = std::make_unique<FakeLogind>(m_bus.Address());
        ASSERT_TRUE(m_logind->Serving());
        ASSERT_TRUE(m_logind->Own());
    }

    PrivateBus m_bus;
    std::unique_ptr<FakeLogind> m_logind;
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
    if (row.bFromLogind) {
        ASSERT_TRUE(m_logind->Emit(row.path, row.interface, row.member, row.signature, true));
        ASSERT_TRUE(m_logind->Sync());  // passed on before the real signal below
    } else {
        ASSERT_TRUE(pretender.Emit(row.path, row.interface, row.member, row.signature, true));
        ASSERT_TRUE(pretender.Sync());
    }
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

// Lets the sleep callback through one call at a time, so the test can look at the lock while
// the callback runs.
class Gate {
public:
    // Blocks until the test has opened the gate once more than before this call.
    void Pass() {
        hostcommon::MutexLock lock(m_mutex);
        const int ticket = ++m_arrived;
        m_changed.notify_all();
        lock.Wait(m_changed, [&]() REQUIRES(m_mutex) { return m_opened >= ticket; });
    }
    bool WaitArrived(int count) {
        hostcommon::MutexLock lock(m_mutex);
        return lock.WaitFor(m_changed, kPatience, [&]() REQUIRES(m_mutex) { return m_arrived >= count; });
    }
    void Open(int times = 1) {
        hostcommon::MutexLock lock(m_mutex);
        m_opened += times;
        m_changed.notify_all();
    }

private:
    hostcommon::Mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived GUARDED_BY(m_mutex) = 0;
    int m_opened GUARDED_BY(m_mutex) = 0;
};

// Opens the gate for good when the test ends, before the watcher it is declared after is
// stopped: a failed assertion must not leave the callback blocked in Stop's way.
class GateOpener {
public:
    explicit GateOpener(Gate& gate) : m_gate(gate) {}
    ~GateOpener() { m_gate.Open(1000); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    Gate& m_gate;
};

// What the watcher said about its delay lock, from whichever thread.
class NoLockLog {
public:
    std::function<void(const std::string&)> Callback() {
        return [this](const std::string& why) {
            hostcommon::MutexLock lock(m_mutex);
            m_said.push_back(why);
        };
    }
    std::vector<std::string> Said() {
        hostcommon::MutexLock lock(m_mutex);
        return m_said;
    }

private:
    hostcommon::Mutex m_mutex;
    std::vector<std::string> m_said GUARDED_BY(m_mutex);
};

TEST_F(SleepWatcherTest, HoldsTheDelayLockUntilTheSleepCallbackReturnsAndTakesItAgainOnWaking) {
    Gate gate;
    NoLockLog noLock;
    SleepWatcher watcher(m_bus.Address());
    GateOpener opener(gate);
    std::string why;
    ASSERT_TRUE(watcher.Start(
        [&](bool bGoingToSleep) {
            m_recorder.Record(bGoingToSleep);
            if (bGoingToSleep) gate.Pass();
        },
        &why, noLock.Callback()))
        << why;
    // Start waits for logind's answer: the lock is held before any sleep.
    ASSERT_EQ(m_logind->WaitForRequests(1), (std::vector<std::vector<std::string>>{kLockRequest}));
    std::vector<int> locks = m_logind->LockEnds();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_TRUE(StillOpen(locks[0]));

    // A sleep: the lock stays while the callback runs, and goes once it has returned.
    auto sleepWith = [&](int lock, int nth) {
        ASSERT_TRUE(m_logind->EmitSleep(true));
        ASSERT_TRUE(gate.WaitArrived(nth));
        EXPECT_TRUE(StillOpen(lock, 100ms)) << "let go while the callback still runs";
        gate.Open();
        EXPECT_TRUE(ClosesWithinPatience(lock));
    };
    sleepWith(locks[0], 1);

    ASSERT_TRUE(m_logind->EmitSleep(false));
    EXPECT_EQ(m_recorder.WaitFor(2), (std::vector<bool>{true, false}));
    ASSERT_EQ(m_logind->WaitForRequests(2), (std::vector<std::vector<std::string>>{kLockRequest, kLockRequest}));
    locks = m_logind->LockEnds();
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_TRUE(StillOpen(locks[1]));

    // The new lock is the watcher's: the next sleep holds it for its callback, then lets go.
    sleepWith(locks[1], 2);
    ASSERT_TRUE(m_logind->Sync());
    EXPECT_EQ(m_logind->WaitForRequests(2).size(), 2u);  // none asked for while asleep
    EXPECT_EQ(noLock.Said(), std::vector<std::string>());
}

TEST_F(SleepWatcherTest, LetsGoOfTheLockWhenTheCallbackThrows) {
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start([](bool) { throw std::runtime_error("callback failure"); }, &why)) << why;
    const std::vector<int> locks = m_logind->LockEnds();
    ASSERT_EQ(locks.size(), 1u);
    ASSERT_TRUE(m_logind->EmitSleep(true));
    EXPECT_TRUE(ClosesWithinPatience(locks[0]));
}

TEST_F(SleepWatcherTest, StopLetsGoOfTheLock) {
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    const std::vector<int> locks = m_logind->LockEnds();
    ASSERT_EQ(locks.size(), 1u);
    watcher.Stop();
    // While the watcher still exists: Stop let go, not its destructor. The copy the bus daemon
    // passed the descriptor through may go a moment later on a loaded machine, so not "at once".
    EXPECT_TRUE(ClosesWithinPatience(locks[0]));
}

// Each row makes the delay lock unavailable at Start: the watching goes on, sleep signals still
// come, and the reason is said once, however often the lock is asked for again after waking.
struct NoLock {
    const char* what;
    FakeLogind::Answer answer;
    bool bOwnedAtStart;  // false: nobody has logind's name yet when the watcher starts
    const char* reason;
};

void PrintTo(const NoLock& row, std::ostream* out) { *out << row.what; }

class SleepWatcherWithoutLock : public SleepWatcherTest, public ::testing::WithParamInterface<NoLock> {};

TEST_P(SleepWatcherWithoutLock, WatchesOnAndSaysWhyOnce) {
    const NoLock& row = GetParam();
    m_logind->SetAnswer(row.answer);
    if (!row.bOwnedAtStart) {
        ASSERT_TRUE(m_logind->Release());
    }
    SleepWatcher watcher(m_bus.Address());
    NoLockLog noLock;
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why, noLock.Callback())) << why;
    EXPECT_EQ(noLock.Said(), std::vector<std::string>{row.reason});  // from Start itself
    if (!row.bOwnedAtStart) {
        ASSERT_TRUE(m_logind->Own());
    }

    ASSERT_TRUE(m_logind->EmitSleep(true));
    ASSERT_TRUE(m_logind->EmitSleep(false));
    EXPECT_EQ(m_recorder.WaitFor(2), (std::vector<bool>{true, false}));
    // Asked again after waking; the answer reaches the watcher before the signal sent after it.
    const size_t asked = row.bOwnedAtStart ? 2 : 1;
    EXPECT_EQ(m_logind->WaitForRequests(asked).size(), asked);
    ASSERT_TRUE(m_logind->EmitSleep(true));
    EXPECT_EQ(m_recorder.WaitFor(3), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(noLock.Said(), std::vector<std::string>{row.reason});
}

const NoLock kNoLock[] = {
    {"RefusedByPolicy", FakeLogind::Answer::kRefuse, true, "no delay lock on sleep from logind: Permission denied"},
    {"AnswerWithoutDescriptor", FakeLogind::Answer::kNotAnFd, true,
     "no delay lock on sleep from logind: its answer holds no file descriptor"},
    {"NoLogindYet", FakeLogind::Answer::kGrant, false,
     "no delay lock on sleep from logind: The name org.freedesktop.login1 was not provided by any .service files"},
};
INSTANTIATE_TEST_SUITE_P(Rows, SleepWatcherWithoutLock, ::testing::ValuesIn(kNoLock),
                         [](const ::testing::TestParamInfo<NoLock>& info) { return std::string(info.param.what); });

// logind came late: the lock taken after waking is held like the first.
TEST_F(SleepWatcherTest, TakesTheLockOnWakingWhenLogindCameAfterStart) {
    ASSERT_TRUE(m_logind->Release());
    SleepWatcher watcher(m_bus.Address());
    std::string why;
    ASSERT_TRUE(watcher.Start(m_recorder.Callback(), &why)) << why;
    ASSERT_TRUE(m_logind->Own());
    ASSERT_TRUE(m_logind->EmitSleep(false));
    EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<bool>{false}));
    ASSERT_EQ(m_logind->WaitForRequests(1).size(), 1u);
    const std::vector<int> locks = m_logind->LockEnds();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_TRUE(StillOpen(locks[0]));
    ASSERT_TRUE(m_logind->EmitSleep(true));
    EXPECT_TRUE(ClosesWithinPatience(locks[0]));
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
    DeafSocket deaf(dir.File("deaf"));
    ASSERT_TRUE(deaf.Bound());
    const struct {
        const char* what;
        std::string address;
    } rows[] = {
        {"no socket there", "unix:path=" + dir.File("nobody")},
        {"socket not listening", "unix:path=" + dir.File("deaf")},
        {"a directory", "unix:path=" + dir.Path().string()},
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
