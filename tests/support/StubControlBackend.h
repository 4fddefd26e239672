#pragma once
#include <vector>

#include "ControlBackend.h"

// A control backend with nothing in it, for tests that give the few answers they read.
class StubControlBackend : public netinfod::IControlBackend {
public:
    netinfod::DaemonStatus GetStatus() override { return status; }
    netinfod::PeriodTotals GetPeriod(netinfod::PeriodKind, int32_t) override { return {}; }
    netinfod::PeriodTotals GetTotalSince(int64_t) override { return {}; }
    void Reset(int32_t) override {}
    netinfod::CurrentSample GetCurrent(int32_t) override { return {}; }
    std::vector<netinfod::HostDevice> GetDevices() override { return {}; }
    netinfod::HistoryPage GetHistory(int32_t, int32_t) override { return {}; }
    netinfod::DeleteResult DeletePositions(const std::vector<int32_t>&) override { return {}; }

    netinfod::DaemonStatus status;  // what GetStatus answers
};
