#pragma once
#include <atomic>
#include <cstdint>

#include "netinfo/INetInfoDevices.h"

class CStatistic;

// The per-device figures handed to other plug-ins, read from the engine. Shared and owned by
// the plug-in. Thread-safe (the engine's state lock makes each copy one beat's); no operation
// lets an exception out. Without an engine there are no devices. Final: the plug-in deletes it
// as itself, and the interface has no virtual destructor (its slots stay 1-4).
class CNetInfoDevicesImpl final : public INetInfoDevices {
public:
    explicit CNetInfoDevicesImpl(CStatistic* statistic) : m_pStatistic(statistic) {}
    ~CNetInfoDevicesImpl() = default;
    CNetInfoDevicesImpl(const CNetInfoDevicesImpl&) = delete;
    CNetInfoDevicesImpl& operator=(const CNetInfoDevicesImpl&) = delete;

    // IBaseInterface
    void Release() override;
    int32_t GetLastError() override;

    // INetInfoDevices
    int32_t GetDeviceCount() override;
    int32_t GetDevices(DeviceFigures* out, int32_t capacity) override;

private:
    CStatistic* m_pStatistic;
    std::atomic<int32_t> m_lastError{0};
};
