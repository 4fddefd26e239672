#include "hostcommon/JMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long another thread is given to (wrongly) get a lock that is still held.
const auto kGrabWindow = 100ms;
const auto kDeadline = 10s;

// The tests lock and unlock as no annotated caller may (again while held, without holding, from
// another thread, across a loop) to check the lock's answers; the analysis would refuse them.
int LockOf(JMutex& mutex) NO_THREAD_SAFETY_ANALYSIS { return mutex.Lock(); }
int UnlockOf(JMutex& mutex) NO_THREAD_SAFETY_ANALYSIS { return mutex.Unlock(); }

bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A thread that takes the lock once, records that it got it, and lets it go.
class Grabber {
public:
    explicit Grabber(JMutex& mutex)
        : m_thread([this, &mutex] {
              m_lockResult = LockOf(mutex);
              m_acquired.store(true);
              m_unlockResult = UnlockOf(mutex);
          }) {}
    ~Grabber() {
        if (m_thread.joinable()) m_thread.join();
    }
    const std::atomic<bool>& Acquired() const { return m_acquired; }
    void Join() { m_thread.join(); }
    int LockResult() const { return m_lockResult; }
    int UnlockResult() const { return m_unlockResult; }

private:
    std::atomic<bool> m_acquired{false};
    int m_lockResult = 1;
    int m_unlockResult = 1;
    std::thread m_thread;
};

TEST(JMutexInit, LockAndUnlockFailBeforeInit) {
    JMutex mutex;
    EXPECT_FALSE(mutex.IsInitialized());
    EXPECT_EQ(LockOf(mutex), -1);
    EXPECT_EQ(UnlockOf(mutex), -1);

    EXPECT_EQ(mutex.Init(), 0);
    EXPECT_TRUE(mutex.IsInitialized());
    EXPECT_EQ(LockOf(mutex), 0);
    EXPECT_EQ(UnlockOf(mutex), 0);
}

TEST(JMutexInit, FailedLockBeforeInitLeavesItFree) {
    JMutex mutex;
    ASSERT_EQ(LockOf(mutex), -1);
    ASSERT_EQ(mutex.Init(), 0);
    Grabber other(mutex);
    ASSERT_TRUE(WaitFor(other.Acquired(), kDeadline));
    other.Join();
    EXPECT_EQ(other.LockResult(), 0);
    EXPECT_EQ(other.UnlockResult(), 0);
}

class JMutexLocked : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_mutex.Init(), 0); }
    JMutex m_mutex;
};

TEST_F(JMutexLocked, ReentrantLockHeldUntilLastUnlock) {
    const int depth = 3;
    for (int i = 0; i < depth; ++i) ASSERT_EQ(LockOf(m_mutex), 0) << "lock " << i;

    Grabber other(m_mutex);
    for (int i = 0; i < depth - 1; ++i) {
        ASSERT_EQ(UnlockOf(m_mutex), 0) << "unlock " << i;
        std::this_thread::sleep_for(kGrabWindow);
        EXPECT_FALSE(other.Acquired().load()) << "released after " << i + 1 << " of " << depth << " unlocks";
    }
    ASSERT_EQ(UnlockOf(m_mutex), 0);
    EXPECT_TRUE(WaitFor(other.Acquired(), kDeadline));
    other.Join();
    EXPECT_EQ(other.UnlockResult(), 0);
}

TEST_F(JMutexLocked, UnlockByOtherThreadFailsAndKeepsLockHeld) {
    ASSERT_EQ(LockOf(m_mutex), 0);
    int foreignUnlock = 0;
    std::thread([&] { foreignUnlock = UnlockOf(m_mutex); }).join();
    EXPECT_EQ(foreignUnlock, -1);

    Grabber other(m_mutex);
    std::this_thread::sleep_for(kGrabWindow);
    EXPECT_FALSE(other.Acquired().load()) << "a foreign Unlock released the lock";

    EXPECT_EQ(UnlockOf(m_mutex), 0);
    EXPECT_TRUE(WaitFor(other.Acquired(), kDeadline));
}

TEST_F(JMutexLocked, UnlockWithoutHoldingFails) {
    EXPECT_EQ(UnlockOf(m_mutex), -1);  // never locked

    ASSERT_EQ(LockOf(m_mutex), 0);
    ASSERT_EQ(LockOf(m_mutex), 0);
    EXPECT_EQ(UnlockOf(m_mutex), 0);
    EXPECT_EQ(UnlockOf(m_mutex), 0);
    EXPECT_EQ(UnlockOf(m_mutex), -1);  // one more than locked

    // The extra Unlock must not have broken the lock for others.
    Grabber other(m_mutex);
    EXPECT_TRUE(WaitFor(other.Acquired(), kDeadline));
}

TEST_F(JMutexLocked, ExcludesOtherThreads) {
    const int threads = 8;
    const int rounds = 2000;
    long long counter = 0;  // guarded only by m_mutex: a failure of exclusion loses increments
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> failures{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                if (LockOf(m_mutex) != 0) failures.fetch_add(1);
                // Nested locking inside the critical section, as callers of a re-entrant lock do.
                if (i % 7 == 0 && LockOf(m_mutex) != 0) failures.fetch_add(1);
                const int now = inside.fetch_add(1) + 1;
                int seen = maxInside.load();
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                ++counter;
                inside.fetch_sub(1);
                if (i % 7 == 0 && UnlockOf(m_mutex) != 0) failures.fetch_add(1);
                if (UnlockOf(m_mutex) != 0) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(counter, static_cast<long long>(threads) * rounds);
}

}  // namespace
