#include "HeartBeat.h"

#include <algorithm>
#include <new>

#include "AutoLock.h"
#include "MyFunction.h"
#include "hostcommon/QelmApi.h"
#include "hosttrace/TraceSrv.h"

namespace {
const uint32_t kScanPauseMs = 50;
// The destructor waits this many pauses (about 5 s) for the thread to end.
const int kStopWaitPauses = 100;

// A listener's exception: the scan stops, the listener is retried at the next scan.
struct ListenerFailed {};
}  // namespace

CHeartBeat::CHeartBeat() : m_pShared(std::make_shared<Shared>()) { m_pShared->m_listLock.Init(); }

CHeartBeat::~CHeartBeat() {
    try {
        m_pShared->m_bStop.store(true);
        for (int i = 0; i < kStopWaitPauses && IsRunning(); ++i) QELM_Sleep(kScanPauseMs);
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
    return result;
}

int CHeartBeat::Run(Shared& shared) {
    try {
        while (!shared.m_bStop.load()) {
            try {
                CAutoLock lock(shared.m_listLock);
                for (Listener& record : shared.m_listeners) {
                    // A stopped heartbeat calls no one else, even if the destructor gave up waiting.
                    if (shared.m_bStop.load()) break;
                    const int32_t now = QELM_clock();
                    if (record.clkLast == 0) {
                        record.clkLast = now;
                        continue;
                    }
                    if (now < record.clkLast) record.clkLast = now;  // the clock went back
                    const int64_t elapsed = static_cast<int64_t>(now) - record.clkLast;
                    if ((elapsed < 0 ? -elapsed : elapsed) >= record.ulInterval) {
                        try {
                            record.pNotify->OnHeartBeat();
                        } catch (...) {
                            throw ListenerFailed();
                        }
                        record.clkLast = QELM_clock();
                    }
                }
            } catch (const ListenerFailed&) {
            }
            QELM_Sleep(kScanPauseMs);
        }
    } catch (...) {
        return 0;
    }
    return 0;
}
