/*
 * Both queries ask the engine and record the outcome: 0 when the call completes, even without an
 * engine, -1 when an exception was turned into a result of 0.
 */
#include "NetInfoDevicesImpl.h"

#include "Statistic.h"

void CNetInfoDevicesImpl::Release() {
    // Shared by every client and deleted by the plug-in, as the service object is.
}

// Shared by all clients, so another client's call may replace it before it is read.
int32_t CNetInfoDevicesImpl::GetLastError() { return m_lastError.load(); }

int32_t CNetInfoDevicesImpl::GetDeviceCount() {
    try {
        const int32_t count = m_pStatistic != nullptr ? m_pStatistic->GetDeviceCount() : 0;
        m_lastError = 0;
        return count;
    } catch (...) {
        m_lastError = -1;
        return 0;
    }
}

int32_t CNetInfoDevicesImpl::GetDevices(DeviceFigures* out, int32_t capacity) {
    try {
        const int32_t copied = m_pStatistic != nullptr ? m_pStatistic->GetDevices(out, capacity) : 0;
        m_lastError = 0;
        return copied;
    } catch (...) {
        m_lastError = -1;
        return 0;
    }
}
