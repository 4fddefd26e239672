/*
 * Answers control requests by turning calls on the module's objects, the archive, the recorder and
 * the plan evaluator into plain reply structures. Totals and current figures are copied field by
 * field, history is read by walking a record set, and deletion compares the history before and
 * after to learn what the module kept. Archive, recorder and plans are optional pointers; the
 * views that need them come back empty without them. The last save and the HTTP state change while
 * requests are served, so each has its own mutex.
 */
#include "ServiceBackend.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "hostcommon/GlobalFunction.h"
#include "hostcommon/QelmApi.h"

#ifndef NETINFO_VERSION
#define NETINFO_VERSION "0"
#endif

namespace netinfod {
namespace {

// The kind comes from the caller, not from the record's devType, so the reply names what was asked
// for.
PeriodTotals FromPeriodData(const PeriodData& data, int32_t kind) {
    PeriodTotals totals;
    totals.kind = kind;
    totals.downloaded = data.downloaded;
    totals.uploaded = data.uploaded;
    totals.connectedTime = data.connectedTime;
    totals.start = data.time;
    return totals;
}

// A device name of the module's record as UTF-8, through the host library's conversion.
template <size_t N>
std::string Utf8(const char16_t (&text)[N]) {
    // One unit more than the field and all zero, so a name that fills all N units is still
    // terminated.
    unsigned short units[N + 1] = {0};
    for (size_t i = 0; i < N && text[i] != 0; ++i) units[i] = text[i];
    // Without a buffer the call only measures; the second call converts, and the string is then
    // cut to the count that one returns.
    const int length = CGlobalFunction::WideCharToMultiByte(units, nullptr, 0, HOST_CP_UTF8);
    if (length <= 0) return std::string();
    std::string out(static_cast<size_t>(length) + 1, '\0');
    out.resize(static_cast<size_t>(CGlobalFunction::WideCharToMultiByte(units, out.data(), length + 1, HOST_CP_UTF8)));
    return out;
}

// Null gives 0, as does text that does not begin with a number; a value too large for 64 bits
// becomes the largest one.
uint64_t Number(const char* text) { return text != nullptr ? std::strtoull(text, nullptr, 10) : 0; }

}  // namespace

bool LastWriteInto(const std::string& dataDirectory, WriteOutcome* outcome) {
    QELM_WriteOutcome last{};
    QELM_GetLastWrite(&last);
    const std::string path = last.path;
    // A plain prefix test, which is why the directory needs its final '/': "/data/net/" does not
    // match "/data/net2/x", while "/data/net" would. An empty directory is refused because it is a
    // prefix of every path. On false, `outcome` is left untouched.
    if (last.time == 0 || dataDirectory.empty() || path.compare(0, dataDirectory.size(), dataDirectory) != 0) return false;
    outcome->time = last.time;
    outcome->bOk = last.ok != 0;
    outcome->path = path;
    outcome->reason = last.ok != 0 ? std::string() : std::string(last.reason);
    return true;
}

ServiceBackend::ServiceBackend(INetInfoService* service, INetInfoRecord* records, INetInfoDevices* devices, HostConnectPlugin* connect,
                               std::string dataDirectory, int64_t startedAt)
    : m_pService(service),
      m_pRecords(records),
      m_pDevices(devices),
      m_pConnect(connect),
      m_dataDirectory(std::move(dataDirectory)),
      m_startedAt(startedAt) {}

DaemonStatus ServiceBackend::GetStatus() {
    DaemonStatus status;
    status.version = NETINFO_VERSION;
    status.pid = ::getpid();
    status.dataDirectory = m_dataDirectory;
    status.startedAt = m_startedAt;
    hostcommon::MutexLock lock(m_saveMutex);
    WriteOutcome latest;
    // When the library's last write went elsewhere, the outcome remembered from an earlier status
    // is reported again.
    if (LastWriteInto(m_dataDirectory, &latest)) m_lastSave = latest;
    status.saveTime = m_lastSave.time;
    status.bSaveOk = m_lastSave.bOk;
    status.saveError = m_lastSave.reason;
    // Taken while m_saveMutex is still held. SetHttpState takes this one alone, so the two cannot
    // deadlock; code that needs both must keep this order.
    const hostcommon::MutexLock httpLock(m_httpMutex);
    status.httpAddress = m_http.address;
    status.httpError = m_http.error;
    return status;
}

void ServiceBackend::SetHttpState(HttpState state) {
    const hostcommon::MutexLock lock(m_httpMutex);
    m_http = std::move(state);
}

PeriodTotals ServiceBackend::GetPeriod(PeriodKind period, int32_t kind) {
    // Zeroed first, so whatever the service leaves unfilled is reported as 0.
    PeriodData data{};
    data.devType = kind;
    switch (period) {
        case PeriodKind::kToday:
            m_pService->GetTodayData(&data, kind);
            break;
        case PeriodKind::kSince:
            m_pService->GetSinceData(&data, kind);
            break;
        case PeriodKind::kWeek:
            m_pService->GetWeekData(&data, kind);
            break;
        case PeriodKind::kMonth:
            m_pService->GetMonthData(&data, kind);
            break;
        case PeriodKind::kYear:
            m_pService->GetYearData(&data, kind);
            break;
    }
    return FromPeriodData(data, kind);
}

PeriodTotals ServiceBackend::GetTotalSince(int64_t since) {
    PeriodData data{};
    m_pService->GetTotalDataSince(&data, since);
    // This call takes no kind, so the reply carries 0 in its place.
    return FromPeriodData(data, 0);
}

void ServiceBackend::Reset(int32_t kind) { m_pService->ResetData(kind); }

CurrentSample ServiceBackend::GetCurrent(int32_t kind) {
    SnapShot snap;
    m_pService->GetCurrentSnapShot(&snap, kind);
    CurrentSample sample;
    sample.kind = kind;
    sample.downloaded = snap.ullDL;
    sample.uploaded = snap.ullUL;
    sample.downloadSpeed = snap.ulDLSpeed;
    sample.uploadSpeed = snap.ulULSpeed;
    sample.downloadPeak = snap.ulDLPeakSpeed;
    sample.uploadPeak = snap.ulULPeakSpeed;
    sample.duration = snap.ulDuration;
    sample.start = snap.tStart;
    return sample;
}

// The host's list decides which devices appear. Module figures whose name matches none of them are
// dropped, and a host device without figures keeps its initial values.
std::vector<HostDevice> ServiceBackend::GetDevices() {
    std::vector<HostDevice> devices;
    for (const Device& d : m_pConnect->Devices()) {
        devices.push_back({d.name, d.interfaceName, d.kind, d.bConnected, d.profile, d.mac});
    }
    if (m_pDevices == nullptr) return devices;
    // All of one beat; joined to the host's devices by the module's device name.
    std::vector<DeviceFigures> figures(static_cast<size_t>(std::max(0, m_pDevices->GetDeviceCount())));
    // A negative count was raised to 0 above, so it ends here instead of turning into a huge size.
    if (figures.empty()) return devices;
    // The list may have shrunk since it was counted; cutting to the number delivered drops the
    // entries left unfilled.
    figures.resize(static_cast<size_t>(m_pDevices->GetDevices(figures.data(), static_cast<int32_t>(figures.size()))));
    for (const DeviceFigures& f : figures) {
        const std::string name = Utf8(f.name);
        for (HostDevice& device : devices) {
            // The search goes on after a match, so host devices that share a name all get the same
            // figures.
            if (device.name != name) continue;
            device.downloaded = f.ullReceived;
            device.uploaded = f.ullSent;
            device.downloadSpeed = f.ulDLSpeed;
            device.uploadSpeed = f.ulULSpeed;
        }
    }
    return devices;
}

HistoryPage ServiceBackend::GetHistory(int32_t offset, int32_t limit) {
    HistoryPage page;
    IConnRecord* records = m_pRecords->GetAllConnRecords();
    if (records == nullptr) return page;
    // Set before the page is cut, so the caller learns the full length even when the offset lies
    // past the end.
    page.total = static_cast<int32_t>(records->GetCount());
    // Added in 64 bits, since an offset of 10 with the largest 32-bit limit would overflow. With
    // 25 items, offset 20 and limit 10, the end is 25 and items 20 to 24 are returned.
    const int64_t end = std::min<int64_t>(page.total, static_cast<int64_t>(offset) + limit);
    // The item a running connection updates began when the kind's current connection began.
    std::map<int32_t, int64_t> runningStarts;
    const auto runningStart = [&](int32_t kind) {
        const auto known = runningStarts.find(kind);
        if (known != runningStarts.end()) return known->second;
        // Asked once per kind and kept for the page, so a long page does not fetch a snapshot for
        // each item.
        return runningStarts[kind] = static_cast<int64_t>(GetCurrent(kind).start);
    };
    int32_t position = 0;
    // The set is walked from its first item, so items before the offset are stepped over one by
    // one. The position counted here is the index that DeletePositions accepts.
    for (bool b = records->MoveFirst(); b && position < end; b = records->MoveNext(), ++position) {
        if (position < offset) continue;
        HistoryItem item;
        item.position = position;
        item.profile = records->GetApn();
        item.start = static_cast<int64_t>(Number(records->GetStartTime()));
        item.end = static_cast<int64_t>(Number(records->GetEndTime()));
        item.seconds = Number(records->GetTime());
        item.uploaded = Number(records->GetUploaded());
        item.downloaded = Number(records->GetDownloaded());
        item.kind = records->GetType();
        item.device = records->GetDevice();
        // A start of 0, which is what missing text gives, must not match a current sample whose
        // start is 0 as well.
        item.bRunning = item.start != 0 && runningStart(item.kind) == item.start;
        page.items.push_back(item);
    }
    records->Release();
    return page;
}

// Each item's identity (kind, start and profile), in history order.
static std::vector<std::string> ItemIdentities(INetInfoRecord* records) {
    std::vector<std::string> identities;
    IConnRecord* set = records->GetAllConnRecords();
    if (set == nullptr) return identities;
    for (bool b = set->MoveFirst(); b; b = set->MoveNext()) {
        // The bars keep the fields apart: kind 1 with start 23 and kind 12 with start 3 would
        // otherwise both begin with 123.
        identities.push_back(std::to_string(set->GetType()) + "|" + set->GetStartTime() + "|" + set->GetApn());
    }
    set->Release();
    return identities;
}

// Marks the valid positions, deletes them together and reports those that survived. With five
// items and the request 3, 3, 9, 1, positions 3 and 1 are marked; if the item at 1 is still there
// afterwards, `running` holds 1 and `deleted` is 1.
DeleteResult ServiceBackend::DeletePositions(const std::vector<int32_t>& positions) {
    const std::vector<std::string> before = ItemIdentities(m_pRecords);
    const int32_t count = static_cast<int32_t>(before.size());
    int found = 0;
    // The deletion takes whatever is marked, so marks left from an earlier request have to go
    // first.
    m_pRecords->ClearDeleteMarks();
    std::vector<int32_t> marked;
    for (int32_t position : positions) {
        if (position < 0 || position >= count) continue;
        bool bSeen = false;
        for (int32_t m : marked) bSeen = bSeen || m == position;
        // A repeated position is counted once, otherwise `deleted` would come out too high.
        if (bSeen) continue;
        marked.push_back(position);
        m_pRecords->MarkConnRecordForDelete(position);
        ++found;
    }
    DeleteResult result;
    // With no valid position the module is not asked to delete at all.
    if (found == 0) return result;
    m_pRecords->DeleteMarkedConnRecords();
    // The module keeps a running connection's item; it is still there, under its identity.
    const std::vector<std::string> after = ItemIdentities(m_pRecords);
    for (int32_t position : marked) {
        // Identities are compared because positions shift: once item 1 is gone, the former item 3
        // is at 2.
        if (std::find(after.begin(), after.end(), before[static_cast<size_t>(position)]) != after.end()) {
            result.running.push_back(position);
        }
    }
    // Survivors were gathered in the order of the request; the caller gets them ascending.
    std::sort(result.running.begin(), result.running.end());
    result.deleted = found - static_cast<int>(result.running.size());
    return result;
}

std::vector<ArchiveSlot> ServiceBackend::GetArchiveSlots(ArchiveUnit unit, const ArchiveFilter& filter, bool bContiguous) {
    // No archive gives an empty list, not an error; the network view does the same.
    return m_pArchive != nullptr ? m_pArchive->Slots(unit, filter, bContiguous) : std::vector<ArchiveSlot>();
}

std::vector<ProfileTotals> ServiceBackend::GetNetworks(const ArchiveFilter& filter) {
    return m_pArchive != nullptr ? m_pArchive->ByProfile(filter) : std::vector<ProfileTotals>();
}

std::vector<DeviceTotals> ServiceBackend::GetDeviceCounters() {
    // These counters come from the recorder, not the archive, so they depend on SetRecorder alone.
    return m_pRecorder != nullptr ? m_pRecorder->Totals() : std::vector<DeviceTotals>();
}

int64_t ServiceBackend::PruneArchive(int64_t before, std::string* why) {
    // Without an archive the base class decides both the result and the reason.
    if (m_pArchive == nullptr) return IControlBackend::PruneArchive(before, why);
    return m_pArchive->Prune(before, why);
}

// Hands out the report of the last evaluation; asking for it does not start a new one.
PlanReport ServiceBackend::GetPlans() { return m_pPlans != nullptr ? m_pPlans->Report() : PlanReport(); }

ArchiveState ServiceBackend::GetArchiveState() { return m_pArchive != nullptr ? m_pArchive->State() : ArchiveState(); }

}  // namespace netinfod
