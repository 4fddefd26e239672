/*
 * Client calls go down to the engine through one forwarding helper, while engine events come back
 * up through OnNetInfoEvent and fan out to the registered callbacks. The object is itself an event
 * sink of the engine, from the end of its constructor to the start of its destructor. The callback
 * set is the state shared between client threads and event delivery, and one lock guards it, held
 * even while callbacks run.
 */
#include "NetInfoImpl.h"

#include "AutoLock.h"
#include "Statistic.h"

namespace {

// One operation forwarded to the engine: nothing without one, and no exception goes on to the
// caller (the result is then the empty one).
template <typename Result, typename... Params, typename... Args>
Result Forward(CStatistic* engine, Result (CStatistic::*operation)(Params...), Args... args) {
    try {
        if (engine != nullptr) return (engine->*operation)(args...);
    } catch (...) {
    }
    // Value-initialised, so an int32_t result is 0; for void this is a plain return.
    return Result();
}

}  // namespace

CNetInfoImpl::CNetInfoImpl(CDeviceMgr* deviceMgr, CStatistic* statistic) : m_pDeviceMgr(deviceMgr), m_pStatistic(statistic) {
    // The lock must be ready before the subscription, since an event may arrive as soon as the
    // engine knows this sink.
    m_callbackLock.Init();
    if (m_pStatistic != nullptr) m_pStatistic->RegisterEventSink(this);
}

CNetInfoImpl::~CNetInfoImpl() {
    if (m_pStatistic != nullptr) {
        try {
            // Must come before the members go: an event delivered later would use a destroyed lock
            // and set.
            m_pStatistic->UnRegisterEventSink(this);
        } catch (...) {
        }
        m_pStatistic = nullptr;
    }
    m_pDeviceMgr = nullptr;
}

void CNetInfoImpl::Release() {
    // Shared by every client and deleted by the plug-in: a client's Release must not free it
    // under the others (or under the plug-in, which would free it again).
}

// Exceptions swallowed by Forward are not recorded, so callers cannot learn of them here.
int32_t CNetInfoImpl::GetLastError() { return 0; }

void CNetInfoImpl::GetTodayData(PeriodData* out, int32_t devType) { Forward(m_pStatistic, &CStatistic::GetTodayData, out, devType); }

void CNetInfoImpl::GetSinceData(PeriodData* out, int32_t devType) { Forward(m_pStatistic, &CStatistic::GetSinceData, out, devType); }

void CNetInfoImpl::GetWeekData(PeriodData* out, int32_t devType) { Forward(m_pStatistic, &CStatistic::GetWeekData, out, devType); }

void CNetInfoImpl::GetMonthData(PeriodData* out, int32_t devType) { Forward(m_pStatistic, &CStatistic::GetMonthData, out, devType); }

void CNetInfoImpl::GetYearData(PeriodData* out, int32_t devType) { Forward(m_pStatistic, &CStatistic::GetYearData, out, devType); }

void CNetInfoImpl::GetTotalDataSince(PeriodData* out, int64_t since) { Forward(m_pStatistic, &CStatistic::GetTotalDataSince, out, since); }

int32_t CNetInfoImpl::ReservedOp1(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp2(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp3(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp4(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp5() { return 0; }
int32_t CNetInfoImpl::ReservedOp6() { return 0; }
int32_t CNetInfoImpl::ReservedOp7(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp8(int32_t) { return 0; }

// The result is 0 whether or not the engine carried out the reset.
int32_t CNetInfoImpl::ResetData(int32_t devType) {
    Forward(m_pStatistic, &CStatistic::ResetData, devType);
    return 0;
}

void CNetInfoImpl::GetCurrentSnapShot(SnapShot* out, int32_t devType) { Forward(m_pStatistic, &CStatistic::GetCurrentSnapShot, out, devType); }

int32_t CNetInfoImpl::RegisterEventSink(INetInfoEvent* sink) { return Forward(m_pStatistic, &CStatistic::RegisterEventSink, sink); }

int32_t CNetInfoImpl::UnRegisterEventSink(INetInfoEvent* sink) { return Forward(m_pStatistic, &CStatistic::UnRegisterEventSink, sink); }

int32_t CNetInfoImpl::RegisterCallback(NetInfoCallback callback) {
    CAutoLock lock(m_callbackLock);
    try {
        // A set keeps one entry per function: registering twice still returns 1, gives one call
        // per event, and needs one removal.
        m_callbacks.insert(callback);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Returns 1 for an unknown callback too. Taking the lock waits out an event being delivered on
// another thread.
int32_t CNetInfoImpl::UnRegisterCallback(NetInfoCallback callback) {
    CAutoLock lock(m_callbackLock);
    m_callbacks.erase(callback);
    return 1;
}

void CNetInfoImpl::OnNetInfoEvent(uint8_t code, uint32_t devType) {
    CAutoLock lock(m_callbackLock);
    NetInfoEventData data{code, devType};
    try {
        // Runs in address order, not registration order. A callback must not register or
        // unregister from here, because the lock is held and the set is being walked. The event
        // data lives on this stack frame, so its pointer is valid only during the call.
        for (NetInfoCallback callback : m_callbacks) {
            if (callback != nullptr) callback(NETINFO_MSG_EVENT, &data);
        }
    } catch (...) {
        // The remaining callbacks of this event are skipped.
    }
}
