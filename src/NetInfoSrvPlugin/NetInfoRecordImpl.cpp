/*
 * Passes each history request to the engine, with the null check and the catch repeated in every
 * forwarding method so that neither a missing engine nor an exception reaches the client.
 */
#include "NetInfoRecordImpl.h"

#include "Statistic.h"

void CNetInfoRecordImpl::Release() {
    // Shared by every client and deleted by the plug-in.
}

// Constant, so a client cannot tell a missing engine from an exception: both show only as a null
// result.
int32_t CNetInfoRecordImpl::GetLastError() { return 0; }

IConnRecord* CNetInfoRecordImpl::GetAllConnRecords() {
    try {
        return m_pStatistic != nullptr ? m_pStatistic->GetAllConnRecords() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

IConnRecord* CNetInfoRecordImpl::GetLastConnRecord() {
    try {
        return m_pStatistic != nullptr ? m_pStatistic->GetLastConnRecord() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void CNetInfoRecordImpl::ClearDeleteMarks() {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->ClearDeleteMarks();
    } catch (...) {
    }
}

// The position goes to the engine unchecked, and no result tells the client whether it was
// accepted.
void CNetInfoRecordImpl::MarkConnRecordForDelete(int32_t position) {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->MarkConnRecordForDelete(position);
    } catch (...) {
    }
}

void CNetInfoRecordImpl::DeleteMarkedConnRecords() {
    try {
        if (m_pStatistic != nullptr) m_pStatistic->DeleteMarkedConnRecords();
    } catch (...) {
    }
}
