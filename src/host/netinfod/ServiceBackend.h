#pragma once
#include <string>

#include "ControlBackend.h"
#include "HostConnectPlugin.h"
#include "netinfo/INetInfoRecord.h"
#include "netinfo/INetInfoService.h"

namespace netinfod {

// The control socket's answers, from the module's service and record objects called by slot
// like any client plug-in, and the host's own device list. Thread-safe (the module's objects
// are). The objects stay the module's; they must outlive this backend's use.
class ServiceBackend : public IControlBackend {
public:
    ServiceBackend(INetInfoService* service, INetInfoRecord* records, HostConnectPlugin* connect, std::string dataDirectory,
                   int64_t startedAt);

    DaemonStatus GetStatus() override;
    PeriodTotals GetPeriod(PeriodKind period, int32_t kind) override;
    PeriodTotals GetTotalSince(int64_t since) override;
    void Reset(int32_t kind) override;
    CurrentSample GetCurrent(int32_t kind) override;
    std::vector<HostDevice> GetDevices() override;
    std::vector<HistoryItem> GetHistory() override;
    DeleteResult DeletePositions(const std::vector<int32_t>& positions) override;

private:
    INetInfoService* m_pService;
    INetInfoRecord* m_pRecords;
    HostConnectPlugin* m_pConnect;
    std::string m_dataDirectory;
    int64_t m_startedAt;
};

}  // namespace netinfod
