#include "hostcommon/JMutex.h"

#include <atomic>
#include <thread>

#include "hostcommon/Mutex.h"

struct JMutex::Impl {
    hostcommon::RecursiveMutex mutex;
    std::atomic<bool> bInitialized{false};
    // Owner and depth let Unlock refuse a thread that does not hold the lock, which
    // std::recursive_mutex leaves undefined.
    std::atomic<std::thread::id> owner{};
    int depth GUARDED_BY(mutex) = 0;
};

JMutex::JMutex() : m_pImpl(new Impl) {}

JMutex::~JMutex() { delete m_pImpl; }

int JMutex::Init() {
    m_pImpl->bInitialized.store(true);
    return 0;
}

bool JMutex::IsInitialized() const { return m_pImpl->bInitialized.load(); }

// The lock's own two halves: Lock returns holding the inner mutex and Unlock lets it go, which the
// analysis, checking one function at a time, takes for a leak and for a release of what is not held.
int JMutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_pImpl->bInitialized.load()) return -1;
    m_pImpl->mutex.Lock();
    m_pImpl->owner.store(std::this_thread::get_id());
    ++m_pImpl->depth;
    return 0;
}

int JMutex::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_pImpl->bInitialized.load()) return -1;
    if (m_pImpl->owner.load() != std::this_thread::get_id()) return -1;
    if (--m_pImpl->depth == 0) m_pImpl->owner.store(std::thread::id());
    m_pImpl->mutex.Unlock();
    return 0;
}
