#pragma once
#include <cstdint>
#include <string>

#include "Archive.h"
#include "ArchiveRecorder.h"
#include "ControlBackend.h"
#include "PlanEvaluator.h"
#include "HostConnectPlugin.h"
#include "hostcommon/Mutex.h"
#include "netinfo/INetInfoDevices.h"
#include "netinfo/INetInfoRecord.h"
#include "netinfo/INetInfoService.h"

namespace netinfod {

// A durable write as the host common library recorded it.
struct WriteOutcome {
    int64_t time = 0;  // 0: nothing written in this process yet
    bool bOk = true;
    std::string path;
    std::string reason;  // empty when it worked
};

// The host common library's last durable write, when its target lies in `dataDirectory` (with
// its final '/'); false when nothing was written, or the last write went elsewhere.
bool LastWriteInto(const std::string& dataDirectory, WriteOutcome* outcome);

// The control socket's answers, from the module's service, record and devices objects called by
// slot like any client plug-in, and the host's own device list. Thread-safe (the module's
// objects are). The objects stay the module's; they must outlive this backend's use. Without a
// devices object (an older module) the devices' own figures are 0.
class ServiceBackend : public IControlBackend {
public:
    ServiceBackend(INetInfoService* service, INetInfoRecord* records, INetInfoDevices* devices, HostConnectPlugin* connect,
                   std::string dataDirectory, int64_t startedAt);

    DaemonStatus GetStatus() override;
    PeriodTotals GetPeriod(PeriodKind period, int32_t kind) override;
    PeriodTotals GetTotalSince(int64_t since) override;
    void Reset(int32_t kind) override;
    CurrentSample GetCurrent(int32_t kind) override;
    std::vector<HostDevice> GetDevices() override;
    HistoryPage GetHistory(int32_t offset, int32_t limit) override;
    DeleteResult DeletePositions(const std::vector<int32_t>& positions) override;
    std::vector<ArchiveSlot> GetArchiveSlots(ArchiveUnit unit, const ArchiveFilter& filter, bool bContiguous) override;
    std::vector<ProfileTotals> GetNetworks(const ArchiveFilter& filter) override;
    std::vector<DeviceTotals> GetDeviceCounters() override;
    int64_t PruneArchive(int64_t before, std::string* why) override;
    ArchiveState GetArchiveState() override;
    PlanReport GetPlans() override;

    // The archive the views read; none (nullptr, the default) when the daemon keeps none. Set
    // before the control socket is served; it must outlive this backend's use.
    void SetArchive(Archive* archive) { m_pArchive = archive; }
    // What keeps the archive written: the live counters come from it. Set before serving.
    void SetRecorder(ArchiveRecorder* recorder) { m_pRecorder = recorder; }
    struct HttpState {
        std::string address;
        std::string error;
    };
    // What became of the HTTP endpoint, for the status. Set once it listens, while it may already
    // be asking for the status.
    void SetHttpState(HttpState state);
    // The plans the "plans" answer reports; none (nullptr) without an archive. Set as the archive.
    void SetPlans(PlanEvaluator* plans) { m_pPlans = plans; }

private:
    INetInfoService* m_pService;
    INetInfoRecord* m_pRecords;
    INetInfoDevices* m_pDevices;
    HostConnectPlugin* m_pConnect;
    std::string m_dataDirectory;
    int64_t m_startedAt;
    Archive* m_pArchive = nullptr;
    ArchiveRecorder* m_pRecorder = nullptr;
    PlanEvaluator* m_pPlans = nullptr;
    hostcommon::Mutex m_httpMutex;
    HttpState m_http GUARDED_BY(m_httpMutex);
    // The library keeps only the last write of all; the last one of ours is remembered here.
    hostcommon::Mutex m_saveMutex;
    WriteOutcome m_lastSave GUARDED_BY(m_saveMutex);
};

}  // namespace netinfod
