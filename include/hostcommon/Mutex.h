#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "hostcommon/ThreadAnnotations.h"

// std::mutex and std::recursive_mutex as locks the thread-safety analysis knows (the standard
// library's are not annotated), with RAII holders. Header-only: the module and the host share it.
namespace hostcommon {

// A plain mutex: a second Lock() by the thread that holds it deadlocks.
class CAPABILITY("mutex") Mutex {
public:
    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class MutexLock;
    std::mutex m_mutex;
};

// Holds a Mutex for its lifetime, so the lock is released on every path. Waits on a condition
// variable through the held lock; the analysis counts the lock as held across the wait, which
// is what the code around the wait sees.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Gives the lock up before the end of the scope, and takes it again.
    void Unlock() RELEASE() { m_lock.unlock(); }
    void Lock() ACQUIRE() { m_lock.lock(); }

    // Until ready() holds; a predicate that reads guarded fields carries REQUIRES(the mutex), as
    // it runs with the lock held.
    template <class Predicate>
    void Wait(std::condition_variable& cv, Predicate ready) {
        cv.wait(m_lock, std::move(ready));
    }
    // The same for at most `timeout`; false when ready() still does not hold.
    template <class Rep, class Period, class Predicate>
    bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
        return cv.wait_for(m_lock, timeout, std::move(ready));
    }

private:
    std::unique_lock<std::mutex> m_lock;
};

// A mutex the thread that holds it may take again; each Lock() is matched by one Unlock(). The
// analysis does not count re-entry: taking it twice in one function it sees is reported.
class CAPABILITY("mutex") RecursiveMutex {
public:
    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class SCOPED_CAPABILITY RecursiveMutexLock {
public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~RecursiveMutexLock() RELEASE() { m_mutex.Unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

private:
    RecursiveMutex& m_mutex;
};

}  // namespace hostcommon
