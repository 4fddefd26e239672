#include "NetInfoImpl.h"

#include "AutoLock.h"
#include "Statistic.h"

CNetInfoImpl::CNetInfoImpl(CDeviceMgr* deviceMgr, CStatistic* statistic) : m_pDeviceMgr(deviceMgr), m_pStatistic(statistic) {
    m_callbackLock.Init();
    if (m_pStatistic != nullptr) m_pStatistic->RegisterEventSink(this);
}

CNetInfoImpl::~CNetInfoImpl() {
    if (m_pStatistic != nullptr) {
        try {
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

int32_t CNetInfoImpl::GetLastError() { return 0; }

void CNetInfoImpl::GetTodayData(PeriodData* out, int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetTodayData(out, devType);
    } catch (...) {
    }
}

void CNetInfoImpl::GetSinceData(PeriodData* out, int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetSinceData(out, devType);
    } catch (...) {
    }
}

void CNetInfoImpl::GetWeekData(PeriodData* out, int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetWeekData(out, devType);
    } catch (...) {
    }
}

void CNetInfoImpl::GetMonthData(PeriodData* out, int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetMonthData(out, devType);
    } catch (...) {
    }
}

void CNetInfoImpl::GetYearData(PeriodData* out, int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetYearData(out, devType);
    } catch (...) {
    }
}

void CNetInfoImpl::GetTotalDataSince(PeriodData* out, int64_t since) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetTotalDataSince(out, since);
    } catch (...) {
    }
}

int32_t CNetInfoImpl::ReservedOp1(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp2(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp3(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp4(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp5() { return 0; }
int32_t CNetInfoImpl::ReservedOp6() { return 0; }
int32_t CNetInfoImpl::ReservedOp7(int32_t) { return 0; }
int32_t CNetInfoImpl::ReservedOp8(int32_t) { return 0; }

int32_t CNetInfoImpl::ResetData(int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->ResetData(devType);
    } catch (...) {
    }
    return 0;
}

void CNetInfoImpl::GetCurrentSnapShot(SnapShot* out, int32_t devType) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->GetCurrentSnapShot(out, devType);
    } catch (...) {
    }
}

int32_t CNetInfoImpl::RegisterEventSink(INetInfoEvent* sink) {
    try {
        return m_pStatistic != nullptr ? m_pStatistic->RegisterEventSink(sink) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t CNetInfoImpl::UnRegisterEventSink(INetInfoEvent* sink) {
    try {
        return m_pStatistic != nullptr ? m_pStatistic->UnRegisterEventSink(sink) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t CNetInfoImpl::RegisterCallback(NetInfoCallback callback) {
    CAutoLock lock(m_callbackLock);
    try {
        m_callbacks.insert(callback);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t CNetInfoImpl::UnRegisterCallback(NetInfoCallback callback) {
    CAutoLock lock(m_callbackLock);
    m_callbacks.erase(callback);
    return 1;
}

void CNetInfoImpl::OnNetInfoEvent(uint8_t code, uint32_t devType) {
    CAutoLock lock(m_callbackLock);
    NetInfoEventData data{code, devType};
    try {
        for (NetInfoCallback callback : m_callbacks) {
            if (callback != nullptr) callback(NETINFO_MSG_EVENT, &data);
        }
    } catch (...) {
        // The remaining callbacks of this event are skipped.
    }
}
