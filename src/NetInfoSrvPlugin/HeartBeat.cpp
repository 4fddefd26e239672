#include "HeartBeat.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "AutoLock.h"
#include "MyFunction.h"
#include "hostcommon/QelmApi.h"
#include "hosttrace/TraceSrv.h"

namespace {
// A listener that threw is retried after this pause.
const uint32_t kRetryPauseMs = 50;
// The destructor waits this long for the thread to end.
const auto kStopWait = std::chrono::seconds(5);

// A listener's exception: the scan stops, the listener is retried after a pause.
struct ListenerFailed {};
}  // namespace

CHeartBeat::CHeartBeat() : m_pShared(std::make_shared<Shared>()) { m_pShared->m_listLock.Init(); }

CHeartBeat::~CHeartBeat() {
    try {
        Shared& shared = *m_pShared;
        hostcommon::MutexLock lock(shared.m_wakeMutex);
        shared.m_bStop.store(true);
        shared.m_wake.notify_all();
        // An unstarted thread has nothing to wait for; a running one ends at once unless it is
        // inside a listener call.
        const auto finished = [&shared]() REQUIRES(shared.m_wakeMutex) { return shared.m_bFinished; };
        if (IsRunning()) lock.WaitFor(shared.m_wake, kStopWait, finished);
        lock.Unlock();
        TraceInfo(TRACE_LEVEL_STATE, "CHeartBeat::~CHeartBeat()");
    } catch (...) {
    }
    // The list and its lock go with the last reference: ours, or the thread's when it ends.
}

int CHeartBeat::AddListener(IHeartBeatNotify* listener, uint32_t intervalMs) {
    int result = 0;
    {
        CAutoLock lock(m_pShared->m_listLock);
        auto& listeners = m_pShared->m_listeners;
        const bool bKnown = std::any_of(listeners.begin(), listeners.end(),
                                        [listener](const Listener& record) { return record.pNotify == listener; });
        if (!bKnown) {
            try {
                listeners.push_back(Listener{listener, intervalMs, 0});
                result = 1;
            } catch (const std::bad_alloc&) {
                result = 0;
            }
        }
    }
    if (result == 1) {
        // The sleeping thread sees the new listener now, so its interval starts now.
        hostcommon::MutexLock lock(m_pShared->m_wakeMutex);
        m_pShared->m_bAdded = true;
        m_pShared->m_wake.notify_all();
    }
    if (!IsRunning()) Start();
    return result;
}

int CHeartBeat::RemoveListener(IHeartBeatNotify* listener) {
    CAutoLock lock(m_pShared->m_listLock);
    auto& listeners = m_pShared->m_listeners;
    auto it = std::find_if(listeners.begin(), listeners.end(),
                           [listener](const Listener& record) { return record.pNotify == listener; });
    if (it == listeners.end()) return 0;
    listeners.erase(it);
    return 1;
}

int CHeartBeat::Thread() {
    // Taken before ThreadStarted(), after which this object may be destroyed at any time.
    std::shared_ptr<Shared> shared = m_pShared;
    ThreadStarted();
    TraceInfo(TRACE_LEVEL_STATE, "CHeartBeat::Thread() started");
    const int result = Run(*shared);
    TraceInfo(TRACE_LEVEL_STATE, "CHeartBeat::Thread() stopped");
    hostcommon::MutexLock lock(shared->m_wakeMutex);
    shared->m_bFinished = true;
    shared->m_wake.notify_all();
    return result;
}

uint32_t CHeartBeat::Scan(Shared& shared) {
    // With no listener there is nothing to be due; AddListener and the destructor wake the thread.
    uint32_t sleepMs = UINT32_MAX;
    try {
        CAutoLock lock(shared.m_listLock);
        for (Listener& record : shared.m_listeners) {
            // A stopped heartbeat calls no one else, even if the destructor gave up waiting.
            if (shared.m_bStop.load()) break;
            int32_t now = QELM_clock();
            if (record.clkLast == 0) {
                record.clkLast = now;
            } else {
                if (now < record.clkLast) record.clkLast = now;  // the clock went back
                const int64_t elapsed = static_cast<int64_t>(now) - record.clkLast;
                if (elapsed >= record.ulInterval) {
                    try {
                        record.pNotify->OnHeartBeat();
                    } catch (...) {
                        throw ListenerFailed();
                    }
                    record.clkLast = now = QELM_clock();
                }
            }
            // Due one interval after its last call. The clock is read per listener, so a long
            // call earlier in the list counts against those after it.
            const int64_t due = static_cast<int64_t>(record.clkLast) + record.ulInterval - now;
            sleepMs = std::min<uint32_t>(sleepMs, static_cast<uint32_t>(std::clamp<int64_t>(due, 0, UINT32_MAX)));
        }
    } catch (const ListenerFailed&) {
        return kRetryPauseMs;
    }
    return sleepMs;
}

int CHeartBeat::Run(Shared& shared) {
    try {
        while (!shared.m_bStop.load()) {
            const uint32_t sleepMs = Scan(shared);
            hostcommon::MutexLock lock(shared.m_wakeMutex);
            const auto wake = [&shared]() REQUIRES(shared.m_wakeMutex) { return shared.m_bStop.load() || shared.m_bAdded; };
            if (sleepMs == UINT32_MAX) {
                lock.Wait(shared.m_wake, wake);
            } else {
                lock.WaitFor(shared.m_wake, std::chrono::milliseconds(sleepMs), wake);
            }
            shared.m_bAdded = false;
        }
    } catch (...) {
        return 0;
    }
    return 0;
}
