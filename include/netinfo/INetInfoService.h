#pragma once
#include <cstdint>

#include "netinfo/IBasePlugin.h"
#include "netinfo/NetInfoEvents.h"
#include "netinfo/PeriodData.h"
#include "netinfo/SnapShot.h"

// The network-information service, interface NETINFO_IID_SERVICE. One object shared by all
// clients and owned by the plug-in: clients never release it. Thread-safe. Queries leave their
// output untouched for a kind the store has never seen (zero it first).
class INetInfoService : public IBaseInterface {
public:
    // slot 1 Release (shared object: does nothing), slot 2 GetLastError (always 0)
    virtual void GetTodayData(PeriodData* out, int32_t devType) = 0;          // slot 3
    virtual void GetSinceData(PeriodData* out, int32_t devType) = 0;          // slot 4
    virtual void GetWeekData(PeriodData* out, int32_t devType) = 0;           // slot 5
    virtual void GetMonthData(PeriodData* out, int32_t devType) = 0;          // slot 6
    virtual void GetYearData(PeriodData* out, int32_t devType) = 0;           // slot 7
    virtual void GetTotalDataSince(PeriodData* out, int64_t since) = 0;       // slot 8
    virtual int32_t ReservedOp1(int32_t value) = 0;                           // slot 9: 0
    virtual int32_t ReservedOp2(int32_t value) = 0;                           // slot 10: 0
    virtual int32_t ReservedOp3(int32_t value) = 0;                           // slot 11: 0
    virtual int32_t ReservedOp4(int32_t value) = 0;                           // slot 12: 0
    virtual int32_t ResetData(int32_t devType) = 0;                           // slot 13: always 0
    virtual int32_t ReservedOp5() = 0;                                        // slot 14: 0
    virtual int32_t ReservedOp6() = 0;                                        // slot 15: 0
    virtual int32_t ReservedOp7(int32_t value) = 0;                           // slot 16: 0
    virtual int32_t ReservedOp8(int32_t value) = 0;                           // slot 17: 0
    virtual void GetCurrentSnapShot(SnapShot* out, int32_t devType) = 0;      // slot 18: numbers only
    virtual int32_t RegisterEventSink(INetInfoEvent* sink) = 0;               // slot 19: 1 added
    virtual int32_t UnRegisterEventSink(INetInfoEvent* sink) = 0;             // slot 20: 1 removed
    virtual int32_t RegisterCallback(NetInfoCallback callback) = 0;           // slot 21: 1, 0 no memory
    virtual int32_t UnRegisterCallback(NetInfoCallback callback) = 0;         // slot 22: 1
    virtual ~INetInfoService() = default;                                     // slots 23, 24
};
