#include "HeartBeat.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fstream>
#include <string>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "TraceCapture.h"
#include "hostcommon/Mutex.h"
#include "hostcommon/QelmApi.h"

// The module's clock, replaced for this executable so a test can set it back or hold it. It
// runs with the steady clock, shifted by s_clockShiftMs, unless s_heldClock is non-zero.
namespace {
std::atomic<int64_t> s_clockShiftMs{0};
std::atomic<int32_t> s_heldClock{0};
const auto s_clockStart = std::chrono::steady_clock::now();
}  // namespace

extern "C" int32_t QELM_clock(void) {
    if (const int32_t held = s_heldClock.load()) return held;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s_clockStart).count();
    return static_cast<int32_t>(1000000 + ms + s_clockShiftMs.load());
}

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Records when each call began and ended; can take a while or throw.
class RecordingListener final : public IHeartBeatNotify {
public:
    explicit RecordingListener(int workMs = 0, int throwTimes = 0) : m_workMs(workMs), m_throwsLeft(throwTimes) {}

    void OnHeartBeat() override {
        const Clock::time_point begin = Clock::now();
        if (m_workMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_workMs));
        hostcommon::MutexLock lock(m_mutex);
        m_calls.push_back({begin, Clock::now()});
        m_cv.notify_all();
        if (m_throwsLeft > 0) {
            --m_throwsLeft;
            throw std::runtime_error("listener failed");
        }
    }

    struct Call {
        Clock::time_point begin, end;
    };
    std::vector<Call> Calls() {
        hostcommon::MutexLock lock(m_mutex);
        return m_calls;
    }
    bool WaitForCalls(size_t n, int timeoutMs) {
        hostcommon::MutexLock lock(m_mutex);
        return lock.WaitFor(m_cv, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(m_mutex) { return m_calls.size() >= n; });
    }

private:
    const int m_workMs;
    hostcommon::Mutex m_mutex;
    std::condition_variable m_cv;
    int m_throwsLeft GUARDED_BY(m_mutex);
    std::vector<Call> m_calls GUARDED_BY(m_mutex);
};

// Tolerances are wide: the figures are about the rules (first call one interval after being
// seen, intervals measured from the end of a call), not about the machine's speed.
const double kLate = 400;

TEST(HeartBeat, RegistrationRules) {
    CHeartBeat heartBeat;
    RecordingListener a, b;
    EXPECT_EQ(heartBeat.AddListener(&a, 300), 1);
    EXPECT_EQ(heartBeat.AddListener(&a, 10), 0);  // already there: interval stays 300
    EXPECT_EQ(heartBeat.AddListener(&b, 300), 1);
    EXPECT_EQ(heartBeat.RemoveListener(&b), 1);
    EXPECT_EQ(heartBeat.RemoveListener(&b), 0);
    RecordingListener unknown;
    EXPECT_EQ(heartBeat.RemoveListener(&unknown), 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(750));
    const auto calls = a.Calls();
    EXPECT_GE(calls.size(), 1u);
    EXPECT_LE(calls.size(), 2u) << "the second registration must not shorten the interval";
    EXPECT_TRUE(b.Calls().empty());
}

TEST(HeartBeat, FirstCallOneIntervalAfterRegistrationThenOneIntervalAfterEachCall) {
    CHeartBeat heartBeat;
    RecordingListener listener;
    const Clock::time_point registered = Clock::now();
    heartBeat.AddListener(&listener, 1000);
    ASSERT_TRUE(listener.WaitForCalls(3, 5000));
    const auto calls = listener.Calls();
    const double first = MsBetween(registered, calls[0].begin);
    EXPECT_GE(first, 1000 - 5);
    EXPECT_LE(first, 1000 + 50 + kLate);
    for (size_t i = 1; i < calls.size(); ++i) {
        const double gap = MsBetween(calls[i - 1].end, calls[i].begin);
        EXPECT_GE(gap, 1000 - 5) << "call " << i;
        EXPECT_LE(gap, 1000 + 50 + kLate) << "call " << i;
    }
}

TEST(HeartBeat, LongCallsStretchThePeriodInsteadOfCatchingUp) {
    CHeartBeat heartBeat;
    RecordingListener slow(600);
    heartBeat.AddListener(&slow, 300);
    ASSERT_TRUE(slow.WaitForCalls(3, 6000));
    const auto calls = slow.Calls();
    for (size_t i = 1; i < calls.size(); ++i) {
        const double gap = MsBetween(calls[i - 1].end, calls[i].begin);
        EXPECT_GE(gap, 300 - 5) << "calls " << i - 1 << " and " << i << " ran without the interval between them";
        EXPECT_GE(MsBetween(calls[i - 1].begin, calls[i].begin), 900 - 5);
    }
}

// The interval is long, so that a retry after a new interval (2 s) cannot pass for one at the
// next scan (50 ms) however late a loaded machine wakes the scan.
TEST(HeartBeat, ThrowingListenerIsRetriedAtTheNextScan) {
    CHeartBeat heartBeat;
    RecordingListener failing(0, 1);  // throws on its first call
    heartBeat.AddListener(&failing, 2000);
    ASSERT_TRUE(failing.WaitForCalls(2, 6000));
    const auto calls = failing.Calls();
    const double retry = MsBetween(calls[0].end, calls[1].begin);
    EXPECT_GE(retry, 40);
    EXPECT_LT(retry, 2000 - 5) << "the failed listener waits for the next scan, not a new interval";
}

// With the clock held, every scan sees the same time, so the order of calls shows the rule:
// a throwing listener ends its scan, and the listeners after it wait for the next one. The
// clock must move between scans, never inside one (the scan reads it per listener), so it is
// moved by the last listener in the list, on the heartbeat's own thread.
TEST(HeartBeat, ThrowingListenerEndsItsScan) {
    struct ClockMover : IHeartBeatNotify {
        void OnHeartBeat() override { s_heldClock = 6000; }
    } mover;
    s_heldClock = 5000;
    CHeartBeat heartBeat;
    RecordingListener failing(0, 1);
    RecordingListener after;
    heartBeat.AddListener(&failing, 200);
    heartBeat.AddListener(&after, 200);
    heartBeat.AddListener(&mover, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all three seen at 5000
    EXPECT_TRUE(failing.Calls().empty());
    s_heldClock = 5100;  // only the mover is due; the others are not, whichever value they read
    ASSERT_TRUE(failing.WaitForCalls(2, 3000));
    ASSERT_TRUE(after.WaitForCalls(1, 3000));
    EXPECT_GE(after.Calls()[0].begin, failing.Calls()[1].end) << "the scan went on after a listener threw";
    heartBeat.RemoveListener(&mover);
    s_heldClock = 0;
}

TEST(HeartBeat, ClockSetBackRestartsTheInterval) {
    CHeartBeat heartBeat;
    RecordingListener listener;
    heartBeat.AddListener(&listener, 400);
    ASSERT_TRUE(listener.WaitForCalls(1, 3000));
    s_clockShiftMs -= 60000;  // a minute back
    const Clock::time_point shifted = Clock::now();
    ASSERT_TRUE(listener.WaitForCalls(2, 3000)) << "a clock set back must not stall the listener";
    const double wait = MsBetween(std::max(shifted, listener.Calls()[0].end), listener.Calls()[1].begin);
    EXPECT_GE(wait, 400 - 120);  // not at once: the interval starts again from the new reading
    s_clockShiftMs += 60000;
}

TEST(HeartBeat, RemovedListenerIsNeverCalledAgain) {
    CHeartBeat heartBeat;
    RecordingListener listener(100);
    heartBeat.AddListener(&listener, 50);
    ASSERT_TRUE(listener.WaitForCalls(2, 3000));
    EXPECT_EQ(heartBeat.RemoveListener(&listener), 1);  // waits for a call under way
    const size_t n = listener.Calls().size();
    const Clock::time_point removed = Clock::now();
    for (const auto& call : listener.Calls()) EXPECT_LE(call.end, removed);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(listener.Calls().size(), n);
}

TEST(HeartBeat, DestroyingAnUnstartedHeartBeatReturnsAtOnce) {
    const Clock::time_point begin = Clock::now();
    { CHeartBeat heartBeat; }
    EXPECT_LT(MsBetween(begin, Clock::now()), 500);
}

TEST(HeartBeat, StartAndStopAreTraced) {
    TraceCapture::Clear();
    {
        CHeartBeat heartBeat;
        RecordingListener listener;
        heartBeat.AddListener(&listener, 100);
        ASSERT_TRUE(listener.WaitForCalls(1, 3000));
        heartBeat.RemoveListener(&listener);
    }
    EXPECT_EQ(TraceCapture::Count("CHeartBeat::Thread() started"), 1);
    EXPECT_EQ(TraceCapture::Count("CHeartBeat::Thread() stopped"), 1);
    EXPECT_EQ(TraceCapture::Count("CHeartBeat::~CHeartBeat()"), 1);
    for (const TraceLine& line : TraceCapture::Lines()) {
        EXPECT_EQ(line.level, 4);
        EXPECT_EQ(line.tag, "NetInfoPlugin");
    }
}

// A listener call that outlasts the destructor's wait: the destructor gives up after about
// 5 s, and the thread, once the call returns, ends without touching the destroyed heartbeat
// (AddressSanitizer would see it) and without calling anyone else.
TEST(HeartBeat, DestructorGivesUpOnAStuckCallAndTheThreadEndsCleanly) {
    TraceCapture::Clear();
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bInCall{false};
    struct StuckListener : IHeartBeatNotify {
        std::atomic<bool>* pRelease;
        std::atomic<bool>* pInCall;
        void OnHeartBeat() override {
            pInCall->store(true);
            while (!pRelease->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } stuck;
    stuck.pRelease = &bRelease;
    stuck.pInCall = &bInCall;
    auto next = std::make_unique<RecordingListener>();  // after the stuck one in the list

    auto heartBeat = std::make_unique<CHeartBeat>();
    heartBeat->AddListener(&stuck, 50);
    heartBeat->AddListener(next.get(), 50);
    while (!bInCall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t callsBefore = next->Calls().size();

    const Clock::time_point begin = Clock::now();
    heartBeat.reset();
    const double waited = MsBetween(begin, Clock::now());
    EXPECT_GE(waited, 4500);
    EXPECT_LE(waited, 7000);

    bRelease.store(true);
    for (int i = 0; i < 200 && TraceCapture::Count("CHeartBeat::Thread() stopped") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(TraceCapture::Count("CHeartBeat::Thread() stopped"), 1);
    EXPECT_EQ(next->Calls().size(), callsBefore) << "a stopped heartbeat called another listener";
}

#if defined(__linux__)
// The thread sleeps until something is due instead of scanning on a timer: a long interval
// costs no wake-ups in between, and whatever must happen sooner wakes it. Linux only: the
// thread's wake-ups are counted in /proc.
TEST(HeartBeat, SleepsUntilAListenerIsDueAndWakesForAnAddedListenerOrTheStop) {
    struct TidListener : IHeartBeatNotify {
        std::atomic<long> tid{0};
        std::atomic<int> calls{0};
        void OnHeartBeat() override {
            tid = syscall(SYS_gettid);
            ++calls;
        }
    };
    // Voluntary context switches of one thread: each is a sleep that ended in a wake-up.
    const auto switches = [](long tid) {
        std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        }
        return -1L;
    };

    auto heartBeat = std::make_unique<CHeartBeat>();
    TidListener fast;
    heartBeat->AddListener(&fast, 250);
    while (fast.calls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long tid = fast.tid;
    const int callsBefore = fast.calls;
    const long before = switches(tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const int calls = fast.calls - callsBefore;
    const long woken = switches(tid) - before;
    EXPECT_GE(calls, 6);
    // A wake-up per call, and a few for the lock and the clock; a 50 ms scan would make 40.
    EXPECT_LE(woken, 2 * calls + 4) << calls << " calls";
    heartBeat->RemoveListener(&fast);

    TidListener slow, added;
    heartBeat->AddListener(&slow, 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread now sleeps for a minute
    const Clock::time_point registered = Clock::now();
    heartBeat->AddListener(&added, 300);
    while (added.calls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double first = MsBetween(registered, Clock::now());
    EXPECT_GE(first, 300 - 5);
    EXPECT_LE(first, 300 + kLate) << "the sleeping thread did not see the new listener";
    heartBeat->RemoveListener(&added);

    const Clock::time_point begin = Clock::now();
    heartBeat.reset();
    EXPECT_LE(MsBetween(begin, Clock::now()), kLate) << "the stop waited for the minute-long sleep";
    EXPECT_EQ(slow.calls.load(), 0);
}

#endif

}  // namespace
