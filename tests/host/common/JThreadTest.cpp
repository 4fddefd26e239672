#include "hostcommon/JThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "hostcommon/Mutex.h"

namespace {

using namespace std::chrono_literals;

const auto kDeadline = 10s;

// What a body shares with the test. Bodies hold their own reference, so it outlives the JThread.
struct Shared {
    hostcommon::Mutex mutex;
    std::condition_variable cv;
    bool bReleased GUARDED_BY(mutex) = false;
    int finished GUARDED_BY(mutex) = 0;
    std::atomic<int> started{0};

    // Written by the body before ThreadStarted() and read by the test after Start() without any
    // other synchronisation: only Start()'s own hand-over makes that safe.
    int valueBeforeStarted = 0;
    std::thread::id bodyThread;

    void Release() {
        hostcommon::MutexLock lock(mutex);
        bReleased = true;
        cv.notify_all();
    }
    // Releases the body once `timeout` has passed, or as soon as someone else has.
    void ReleaseAfter(std::chrono::milliseconds timeout) {
        hostcommon::MutexLock lock(mutex);
        lock.WaitFor(cv, timeout, [&]() REQUIRES(mutex) { return bReleased; });
        bReleased = true;
        cv.notify_all();
    }
    void Rearm() {
        hostcommon::MutexLock lock(mutex);
        bReleased = false;
    }
    void WaitReleased() {
        hostcommon::MutexLock lock(mutex);
        lock.Wait(cv, [&]() REQUIRES(mutex) { return bReleased; });
    }
    void MarkFinished() {
        hostcommon::MutexLock lock(mutex);
        ++finished;
        cv.notify_all();
    }
    bool WaitFinished(int count) {
        hostcommon::MutexLock lock(mutex);
        return lock.WaitFor(cv, kDeadline, [&]() REQUIRES(mutex) { return finished >= count; });
    }
    int Finished() {
        hostcommon::MutexLock lock(mutex);
        return finished;
    }
};

// Sets up its result slowly, announces the start, then blocks until released.
class GatedThread : public JThread {
public:
    explicit GatedThread(std::shared_ptr<Shared> shared, bool bAnnounce = true)
        : m_shared(std::move(shared)), m_bAnnounce(bAnnounce) {}

protected:
    int Thread() override {
        // Everything the body needs is taken from the object before ThreadStarted(): after it,
        // the object may be gone.
        std::shared_ptr<Shared> shared = m_shared;
        const bool bAnnounce = m_bAnnounce;
        std::this_thread::sleep_for(20ms);  // a Start() that returned early would see no value yet
        shared->valueBeforeStarted = shared->started.load() + 1;
        shared->bodyThread = std::this_thread::get_id();
        shared->started.fetch_add(1);
        if (bAnnounce) ThreadStarted();
        shared->WaitReleased();
        shared->MarkFinished();
        return 0;
    }

private:
    std::shared_ptr<Shared> m_shared;
    bool m_bAnnounce;
};

bool WaitNotRunning(JThread& thread) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (thread.IsRunning()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(JThreadStart, BodyRunsOnNewThreadAndItsSetupIsVisibleAfterStart) {
    auto shared = std::make_shared<Shared>();
    GatedThread thread(shared);
    EXPECT_FALSE(thread.IsRunning());

    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(shared->valueBeforeStarted, 1);
    EXPECT_NE(shared->bodyThread, std::this_thread::get_id());
    EXPECT_TRUE(thread.IsRunning());

    shared->Release();
    ASSERT_TRUE(shared->WaitFinished(1));
    EXPECT_TRUE(WaitNotRunning(thread));
}

TEST(JThreadStart, RefusedWhileRunningAndAllowedAgainAfterBodyReturned) {
    auto shared = std::make_shared<Shared>();
    GatedThread thread(shared);
    ASSERT_EQ(thread.Start(), 0);

    EXPECT_EQ(thread.Start(), -1);
    EXPECT_TRUE(thread.IsRunning()) << "a refused Start must leave the running body alone";
    EXPECT_EQ(shared->started.load(), 1);

    shared->Release();
    ASSERT_TRUE(shared->WaitFinished(1));
    ASSERT_TRUE(WaitNotRunning(thread));

    shared->Rearm();
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(shared->valueBeforeStarted, 2);
    EXPECT_TRUE(thread.IsRunning());
    shared->Release();
    ASSERT_TRUE(shared->WaitFinished(2));
    EXPECT_TRUE(WaitNotRunning(thread));
}

TEST(JThreadStart, ReturnsWhenBodyReturnsWithoutAnnouncing) {
    auto shared = std::make_shared<Shared>();
    shared->Release();  // the body runs straight through
    GatedThread thread(shared, false);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(shared->valueBeforeStarted, 1);
    EXPECT_TRUE(WaitNotRunning(thread));
    EXPECT_EQ(shared->Finished(), 1);
}

// A body that returns at once, to restart the thread many times in a row.
class CountingThread : public JThread {
public:
    explicit CountingThread(std::atomic<int>& runs) : m_runs(runs) {}

protected:
    int Thread() override {
        std::atomic<int>& runs = m_runs;
        ThreadStarted();
        runs.fetch_add(1);
        return 0;
    }

private:
    std::atomic<int>& m_runs;
};

TEST(JThreadStart, RestartsManyTimes) {
    std::atomic<int> runs{0};
    CountingThread thread(runs);
    const int cycles = 50;
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(thread.Start(), 0) << "cycle " << i;
        ASSERT_TRUE(WaitNotRunning(thread)) << "cycle " << i;
    }
    EXPECT_EQ(runs.load(), cycles);
}

TEST(JThreadDestroy, DoesNotWaitForRunningBody) {
    auto shared = std::make_shared<Shared>();
    auto* thread = new GatedThread(shared);  // on the heap, so that a body using it afterwards is caught
    ASSERT_EQ(thread->Start(), 0);

    // Should the destructor wait for the body, this lets the test fail instead of hanging.
    std::thread watchdog([shared] { shared->ReleaseAfter(2s); });
    delete thread;
    EXPECT_EQ(shared->Finished(), 0) << "the destructor waited for the body";

    shared->Release();
    EXPECT_TRUE(shared->WaitFinished(1));
    watchdog.join();
}

TEST(JThreadDestroy, AfterBodyReturned) {
    std::atomic<int> runs{0};
    {
        CountingThread thread(runs);
        ASSERT_EQ(thread.Start(), 0);
        ASSERT_TRUE(WaitNotRunning(thread));
    }
    EXPECT_EQ(runs.load(), 1);
}

TEST(JThreadDestroy, NeverStarted) {
    auto shared = std::make_shared<Shared>();
    { GatedThread thread(shared); }
    EXPECT_EQ(shared->started.load(), 0);
}

}  // namespace
