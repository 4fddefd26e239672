/*
 * A recursive lock that returns -1 instead of blocking before Init, and refuses an Unlock from a
 * thread that does not hold it.
 */
#include "hostcommon/JMutex.h"

#include <atomic>
#include <mutex>
#include <thread>

struct JMutex::Impl {
    std::recursive_mutex mutex;
    std::atomic<bool> bInitialized{false};
    // Owner and depth let Unlock refuse a thread that does not hold the lock, which
    // std::recursive_mutex leaves undefined.
    std::atomic<std::thread::id> owner{};
    int depth = 0;  // GUARDED_BY(mutex)
};

JMutex::JMutex() : m_pImpl(new Impl) {}

JMutex::~JMutex() { delete m_pImpl; }

int JMutex::Init() {
    m_pImpl->bInitialized.store(true);
    return 0;
}

bool JMutex::IsInitialized() const { return m_pImpl->bInitialized.load(); }

int JMutex::Lock() {
    if (!m_pImpl->bInitialized.load()) return -1;
    m_pImpl->mutex.lock();
    m_pImpl->owner.store(std::this_thread::get_id());
    ++m_pImpl->depth;
    return 0;
}

int JMutex::Unlock() {
    if (!m_pImpl->bInitialized.load()) return -1;
    if (m_pImpl->owner.load() != std::this_thread::get_id()) return -1;
    // The owner is cleared while the mutex is still held; after unlock() this store could wipe the
    // id of the next holder, whose own Unlock would then be refused.
    if (--m_pImpl->depth == 0) m_pImpl->owner.store(std::thread::id());
    m_pImpl->mutex.unlock();
    return 0;
}
