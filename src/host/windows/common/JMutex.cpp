#include "hostcommon/JMutex.h"

#include <windows.h>

#include <atomic>

// A critical section is re-entrant for its owner already; the owner and depth are kept so that
// Unlock can refuse a thread that does not hold it, which LeaveCriticalSection leaves undefined.
struct JMutex::Impl {
    CRITICAL_SECTION section;
    std::atomic<bool> bInitialized{false};
    std::atomic<DWORD> owner{0};
    int depth = 0;  // touched only by the owner
};

JMutex::JMutex() : m_pImpl(new Impl) { InitializeCriticalSection(&m_pImpl->section); }

JMutex::~JMutex() {
    DeleteCriticalSection(&m_pImpl->section);
    delete m_pImpl;
}

int JMutex::Init() {
    m_pImpl->bInitialized.store(true);
    return 0;
}

bool JMutex::IsInitialized() const { return m_pImpl->bInitialized.load(); }

int JMutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_pImpl->bInitialized.load()) return -1;
    EnterCriticalSection(&m_pImpl->section);
    m_pImpl->owner.store(GetCurrentThreadId());
    ++m_pImpl->depth;
    return 0;
}

int JMutex::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_pImpl->bInitialized.load()) return -1;
    if (m_pImpl->owner.load() != GetCurrentThreadId()) return -1;
    if (--m_pImpl->depth == 0) m_pImpl->owner.store(0);
    LeaveCriticalSection(&m_pImpl->section);
    return 0;
}
