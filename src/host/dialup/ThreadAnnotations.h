#pragma once
#include <mutex>

// Lock annotations that clang's -Wthread-safety checks; other compilers see nothing.
#if defined(__clang__)
#define NETINFO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NETINFO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NETINFO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NETINFO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NETINFO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) NETINFO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) NETINFO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) NETINFO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NETINFO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) NETINFO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace hostdialup {

// A plain (not re-entrant) mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
public:
    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for the lifetime of the object, so the lock is released on every path.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* pMutex) ACQUIRE(pMutex) : m_pMutex(pMutex) { m_pMutex->Lock(); }
    ~MutexLock() RELEASE() { m_pMutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const m_pMutex;
};

}  // namespace hostdialup
