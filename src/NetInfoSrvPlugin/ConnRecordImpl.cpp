/*
 * Holds copies of connection items and lets a client walk them with a cursor, one current item at
 * a time. Each text getter reads the item under the cursor, and past the end or in an empty set it
 * gives an empty text instead of null. The returned pointers lead into the set's own strings, so
 * they end with Release and may end with a later AddConnItem.
 */
#include "ConnRecordImpl.h"

#include <new>

namespace {
const char* const kEmptyText = "";
}  // namespace

bool CConnRecordImpl::AddConnItem(const ConnItem& item) {
    try {
        m_items.push_back(item);
    } catch (...) {
        return false;
    }
    m_cursor = 0;
    return true;
}

// The set must have been created with new, and nothing may touch it after this call.
void CConnRecordImpl::Release() {
    try {
        delete this;
    } catch (...) {
    }
}

int32_t CConnRecordImpl::GetLastError() { return 0; }

bool CConnRecordImpl::MoveFirst() {
    m_cursor = 0;
    return !m_items.empty();
}

bool CConnRecordImpl::MoveNext() {
    // Stops the cursor at the end: with two items the calls give true, false, false, and MoveFirst
    // starts again.
    if (m_cursor >= m_items.size()) return false;
    ++m_cursor;
    return m_cursor < m_items.size();
}

const ConnItem* CConnRecordImpl::Current() const {
    return m_cursor < m_items.size() ? &m_items[m_cursor] : nullptr;
}

const char* CConnRecordImpl::GetApn() { return Current() ? Current()->apn.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetStartTime() { return Current() ? Current()->starttime.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetEndTime() { return Current() ? Current()->endtime.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetTime() { return Current() ? Current()->time.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetUploaded() { return Current() ? Current()->uploaded.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetDownloaded() { return Current() ? Current()->downloaded.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetUnitPrice() { return Current() ? Current()->unitprice.c_str() : kEmptyText; }
const char* CConnRecordImpl::GetFee() { return Current() ? Current()->fee.c_str() : kEmptyText; }
uint32_t CConnRecordImpl::GetCount() { return static_cast<uint32_t>(m_items.size()); }
int32_t CConnRecordImpl::GetType() { return Current() ? Current()->type : 0; }
const char* CConnRecordImpl::GetDevice() { return Current() ? Current()->device.c_str() : kEmptyText; }
