#pragma once
#include "hostcommon/HostCommonApi.h"
#include "hostcommon/ThreadAnnotations.h"

// A mutual-exclusion lock of the host's common library.
// Init() must run once before the first Lock(); IsInitialized() tells whether it has.
// The lock is re-entrant for the thread that holds it: every Lock() is matched by one Unlock().
// Results: 0 success, -1 failure (not initialised, or unlocking a lock the caller does not hold).
class CAPABILITY("mutex") HOSTCOMMON_API JMutex {
public:
    JMutex();
    ~JMutex();
    JMutex(const JMutex&) = delete;
    JMutex& operator=(const JMutex&) = delete;

    int Init();
    int Lock() ACQUIRE();
    int Unlock() RELEASE();
    bool IsInitialized() const;

private:
    struct Impl;
    Impl* m_pImpl;
};
