#pragma once
#include "hostcommon/JMutex.h"

// Holds a JMutex for the lifetime of the object, so the lock is released on every path.
class SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(JMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CAutoLock() RELEASE() { m_mutex.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    JMutex& m_mutex;
};
