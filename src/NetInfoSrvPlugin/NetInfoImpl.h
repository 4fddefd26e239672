#pragma once
#include <cstdint>
#include <set>

#include "hostcommon/JMutex.h"
#include "netinfo/INetInfoService.h"

class CDeviceMgr;
class CStatistic;

// The network-information service handed to other plug-ins: forwards queries, the reset, the
// current sample and sink subscriptions to the engine, and passes every engine event on to the
// registered callback functions (message NETINFO_MSG_EVENT). Shared and owned by the plug-in.
// Thread-safe; m_callbackLock is taken inside the engine's sink lock. No operation lets an
// exception out. Without an engine, operations return 0 and leave their outputs alone.
class CNetInfoImpl : public INetInfoService, public INetInfoEvent {
public:
    // Subscribes itself to the engine's events when there is an engine.
    CNetInfoImpl(CDeviceMgr* deviceMgr, CStatistic* statistic);
    ~CNetInfoImpl() override;
    CNetInfoImpl(const CNetInfoImpl&) = delete;
    CNetInfoImpl& operator=(const CNetInfoImpl&) = delete;

    // IBaseInterface
    void Release() override;
    int32_t GetLastError() override;

    // INetInfoService
    void GetTodayData(PeriodData* out, int32_t devType) override;
    void GetSinceData(PeriodData* out, int32_t devType) override;
    void GetWeekData(PeriodData* out, int32_t devType) override;
    void GetMonthData(PeriodData* out, int32_t devType) override;
    void GetYearData(PeriodData* out, int32_t devType) override;
    void GetTotalDataSince(PeriodData* out, int64_t since) override;
    int32_t ReservedOp1(int32_t value) override;
    int32_t ReservedOp2(int32_t value) override;
    int32_t ReservedOp3(int32_t value) override;
    int32_t ReservedOp4(int32_t value) override;
    int32_t ResetData(int32_t devType) override;
    int32_t ReservedOp5() override;
    int32_t ReservedOp6() override;
    int32_t ReservedOp7(int32_t value) override;
    int32_t ReservedOp8(int32_t value) override;
    void GetCurrentSnapShot(SnapShot* out, int32_t devType) override;
    int32_t RegisterEventSink(INetInfoEvent* sink) override;
    int32_t UnRegisterEventSink(INetInfoEvent* sink) override;
    int32_t RegisterCallback(NetInfoCallback callback) override;
    int32_t UnRegisterCallback(NetInfoCallback callback) override;

    // INetInfoEvent (slot 25 of the main table)
    void OnNetInfoEvent(uint8_t code, uint32_t devType) override;

private:
    struct ByAddress {
        bool operator()(NetInfoCallback a, NetInfoCallback b) const {
            return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
        }
    };

    CDeviceMgr* m_pDeviceMgr;
    CStatistic* m_pStatistic;
    std::set<NetInfoCallback, ByAddress> m_callbacks GUARDED_BY(m_callbackLock);
    JMutex m_callbackLock;
};
