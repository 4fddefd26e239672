// The statistic engine: beats, connection tracking, events, and the dial-up traffic reports.
#include "Statistic.h"

#include <algorithm>

#include "AutoLock.h"
#include "NetInfoPlugin.h"
#include "TimeMgr.h"
#include "TrafficIncrement.h"
#include "hostcommon/QelmApi.h"
#include "hosttrace/TraceSrv.h"

namespace {

const uint32_t kBeatIntervalMs = 1000;
// The pause after a connection has ended, held under the state and sink locks.
const uint32_t kEndedPauseMs = 1500;

// Whether some device was connected at the previous beat. Module-wide: it outlives an engine.
// Touched only by the heartbeat thread.
bool s_bConnected = false;

void Trace(const char* message) { TraceInfo(TRACE_LEVEL_FAILURE, message); }

// The connection's start and duration as of now: the duration grows by the seconds that really
// passed since the previous beat; a start in the future (the clock went back) becomes now.
void SetStartAndDuration(SnapShot& record, const SnapShot& previous, TimeValue now, uint32_t elapsedSeconds) {
    if (previous.tStart < now) {
        record.tStart = previous.tStart;
        record.ulDuration = previous.ulDuration + elapsedSeconds;
    } else {
        record.tStart = now;
        record.ulDuration = 0;
    }
}

// The bytes, speeds, duration and sample clock; texts, kind and start stay.
void CopyNumbers(SnapShot& to, const SnapShot& from) {
    to.ullDL = from.ullDL;
    to.ullUL = from.ullUL;
    to.ulDLSpeed = from.ulDLSpeed;
    to.ulULSpeed = from.ulULSpeed;
    to.ulDLPeakSpeed = from.ulDLPeakSpeed;
    to.ulULPeakSpeed = from.ulULPeakSpeed;
    to.ulDuration = from.ulDuration;
    to.clkSample = from.clkSample;
}

}  // namespace

CStatistic::CStatistic(CDeviceMgr* device, bool bRunHeartBeat)
    : m_pDevice(device), m_checkpointMs(ReadCheckpointIntervalMs()) {
    try {
        m_sinkLock.Init();
        m_stateLock.Init();
        if (bRunHeartBeat) {
            m_pHeartBeat = new CHeartBeat();
            m_pHeartBeat->AddListener(this, kBeatIntervalMs);
        }
        RegisterToDeviceMgr();
    } catch (...) {
        Trace("CStatistic::CStatistic() init failed!");
    }
}

CStatistic::~CStatistic() {
    if (m_pHeartBeat != nullptr) {
        try {
            m_pHeartBeat->RemoveListener(this);
            delete m_pHeartBeat;
        } catch (...) {
        }
        m_pHeartBeat = nullptr;
    }
    if (m_bRegistered) {
        try {
            UnRegisterFromDeviceMgr();
        } catch (...) {
        }
    }
    m_pDevice = nullptr;
    // The store's destructor, last, saves the file.
}

// Without a container nothing changes (logged); one without the device-manager plug-in still
// counts as an answer.
void CStatistic::CallHostDeviceMgr(int32_t (IDeviceMgrPlugin::*call)(IDeviceMgrEvent*), const char* done, bool bRegistered) {
    IPluginContainer* container = GetPluginContainer();
    if (container == nullptr) {
        Trace("get PluginContain interface failed");
        return;
    }
    void* out = nullptr;
    container->QueryInterface(NETINFO_DEVICEMGR_PLUGIN_ID, HOST_IID_DEVICEMGR_PLUGIN, &out);
    if (auto* deviceMgr = static_cast<IDeviceMgrPlugin*>(out)) {
        (deviceMgr->*call)(this);
        Trace(done);
    }
    m_bRegistered = bRegistered;
}

void CStatistic::RegisterToDeviceMgr() {
    CallHostDeviceMgr(&IDeviceMgrPlugin::RegisterDeviceCallback, "pDeviceMgr->RegisterDeviceCallback(this) succed!", true);
}

void CStatistic::UnRegisterFromDeviceMgr() {
    CallHostDeviceMgr(&IDeviceMgrPlugin::UnRegisterDeviceCallback, "pDeviceMgr->UnRegisterDeviceCallback(this) succed!", false);
}

int CStatistic::RegisterEventSink(INetInfoEvent* sink) {
    CAutoLock lock(m_sinkLock);
    try {
        return m_sinks.insert(sink).second ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CStatistic::UnRegisterEventSink(INetInfoEvent* sink) {
    CAutoLock lock(m_sinkLock);
    return m_sinks.erase(sink) != 0 ? 1 : 0;
}

void CStatistic::GetCurrentSnapShot(SnapShot* out, int devType) {
    if (out == nullptr) return;
    CAutoLock lock(m_stateLock);
    out->devType = devType;
    SnapShot numbers;
    for (const SnapShot& state : m_vecCurSnapShot) {
        if (state.devType == devType) numbers = state;
    }
    CopyNumbers(*out, numbers);
    out->tStart = numbers.tStart;
}

bool CStatistic::IsSameConnection(const SnapShot& state, const SnapShot& increment) {
    if (state.devType != increment.devType) return false;
    const bool bByMac = !increment.mac.empty();
    if (bByMac ? state.mac != increment.mac : state.name != increment.name) return false;
    return increment.profile.empty() || state.profile == increment.profile;
}

void CStatistic::GetIncrementFromSystem(std::vector<SnapShot>& out) {
    if (m_pDevice == nullptr) return;
    std::vector<CounterReading> readings;
    if (!m_pDevice->GetCounterReadings(readings)) return;
    m_counters.Count(readings, m_vecCurSnapShot, out, &m_figures);
}

void CStatistic::CollectIncrements(std::vector<SnapShot>& out) {
    GetIncrementFromSystem(out);
    if (m_pDevice == nullptr || !m_pDevice->GetSelectedModemDevice(nullptr, nullptr, nullptr)) return;
    if (!m_bDialupReport) return;
    auto match = std::find_if(out.begin(), out.end(), [&](const SnapShot& inc) REQUIRES(m_stateLock) {
        return inc.devType == m_stReport.devType && inc.name == m_stReport.name;
    });
    if (match != out.end()) {
        CopyNumbers(*match, m_stReport);
        m_figures.ReplaceKind(m_stReport.devType, m_stReport.name, m_stReport);
    } else if (!m_stReport.name.empty() && !m_stReport.profile.empty()) {
        out.push_back(m_stReport);
        m_figures.ReplaceKind(m_stReport.devType, m_stReport.name, m_stReport);
    }
    // A report counts once.
    m_stReport.ullDL = 0;
    m_stReport.ullUL = 0;
}

void CStatistic::EndReports() {
    m_bDialupReport = false;
    m_ullReportDL = 0;
    m_ullReportUL = 0;
    // Bytes of a report that no beat took belong to the connection that ended.
    m_stReport.ullDL = 0;
    m_stReport.ullUL = 0;
}

void CStatistic::OnHeartBeat() {
    if (m_pDevice == nullptr) {
        Trace("CStatistic::OnHeartBeat() m_pDevice!");
        return;
    }
    const Beat beat = FollowConnectedState();
    if (beat == Beat::kIdle) {
        RefreshDeviceFigures();
        return;
    }
    if (beat == Beat::kLastEnded) {
        RefreshDeviceFigures();
        RaiseLastEnded();
        return;
    }
    CAutoLock stateLock(m_stateLock);
    try {
        m_figures.BeginBeat(*m_pDevice);
        std::vector<SnapShot> incs;
        CollectIncrements(incs);
        // This beat's states are built anew from its increments. The previous ones are moved
        // aside, not copied; the room for the new ones is taken first, so that a failure to get
        // it leaves the states whole.
        std::vector<SnapShot> prev;
        prev.reserve(incs.size());
        prev.swap(m_vecCurSnapShot);
        TrackConnections(prev, incs);
        StoreIncrements(incs);
        m_figures.EndBeat();
    } catch (...) {
        Trace("CStatistic::OnHeartBeat() Exception No.2!");
    }
}

void CStatistic::RefreshDeviceFigures() {
    CAutoLock lock(m_stateLock);
    try {
        m_figures.BeginBeat(*m_pDevice);
        m_figures.EndBeat();
    } catch (...) {
        Trace("CStatistic::RefreshDeviceFigures() exception!");
    }
}

int32_t CStatistic::GetDeviceCount() {
    CAutoLock lock(m_stateLock);
    return m_figures.Count();
}

int32_t CStatistic::GetDevices(DeviceFigures* out, int32_t capacity) {
    CAutoLock lock(m_stateLock);
    return m_figures.Copy(out, capacity);
}

CStatistic::Beat CStatistic::FollowConnectedState() {
    // A failure here is traced and the beat goes on: it still tracks, or raises the ends.
    Beat beat = Beat::kTrack;
    try {
        const bool bConnected = m_pDevice->HasConnectedDevice();
        if (!bConnected && !s_bConnected) return Beat::kIdle;
        if (bConnected && !s_bConnected) {
            BeginFirstConnection();
        } else if (!bConnected && s_bConnected) {
            beat = Beat::kLastEnded;
            EndLastConnection();
        }
    } catch (...) {
        Trace("CStatistic::OnHeartBeat() Exception No.1!");
    }
    return beat;
}

void CStatistic::BeginFirstConnection() {
    s_bConnected = true;
    CAutoLock lock(m_stateLock);
    m_vecCurSnapShot.clear();
    std::vector<CounterReading> base;
    m_pDevice->GetCounterReadings(base);
    m_counters.SetBase(base);
}

void CStatistic::EndLastConnection() {
    s_bConnected = false;
    {
        CAutoLock lock(m_stateLock);
        m_vecCurSnapShot.clear();
    }
    m_dataMgr.EndConnRecords();
    m_dataMgr.SaveFile();
}

void CStatistic::RaiseLastEnded() {
    {
        CAutoLock lock(m_stateLock);
        EndReports();
    }
    CAutoLock lock(m_sinkLock);
    try {
        for (INetInfoEvent* sink : m_sinks) {
            sink->OnNetInfoEvent(NETINFO_EVENT_DISCONNECTED, DEVICE_TYPE_DIALUP);
            sink->OnNetInfoEvent(NETINFO_EVENT_DISCONNECTED, DEVICE_TYPE_WIFI);
            sink->OnNetInfoEvent(NETINFO_EVENT_DISCONNECTED, DEVICE_TYPE_ADSL);
        }
    } catch (...) {
    }
}

uint32_t CStatistic::CountElapsedSeconds(bool bFirstBeat) {
    const uint32_t clkNow = static_cast<uint32_t>(QELM_clock());
    m_msUncounted = bFirstBeat ? 0 : m_msUncounted + (clkNow - m_clkLastBeat);
    m_clkLastBeat = clkNow;
    const uint32_t elapsedSeconds = m_msUncounted / 1000;
    m_msUncounted %= 1000;
    return elapsedSeconds;
}

void CStatistic::TrackConnections(const std::vector<SnapShot>& prev, std::vector<SnapShot>& incs) {
    // While Wi-Fi is on, the events speak of Wi-Fi alone.
    const bool bHasWifi = std::any_of(incs.begin(), incs.end(), [](const SnapShot& inc) { return inc.devType == DEVICE_TYPE_WIFI; });
    const TimeValue now = GetNow();
    const uint32_t elapsedSeconds = CountElapsedSeconds(prev.empty());

    for (SnapShot& inc : incs) {
        auto p = std::find_if(prev.begin(), prev.end(), [&](const SnapShot& state) { return IsSameConnection(state, inc); });
        if (p != prev.end()) {
            SnapShot state = inc;
            state.ullDL = p->ullDL + inc.ullDL;
            state.ullUL = p->ullUL + inc.ullUL;
            SetStartAndDuration(state, *p, now, elapsedSeconds);
            m_vecCurSnapShot.push_back(state);
        } else {
            inc.tStart = now;
            m_dataMgr.AddConnRecord(&inc);
            m_vecCurSnapShot.push_back(inc);
        }
        if (!bHasWifi || inc.devType == DEVICE_TYPE_WIFI) {
            CAutoLock sinkLock(m_sinkLock);
            RaiseEvent(NETINFO_EVENT_CONNECTED, inc.devType);
        }
    }

    for (const SnapShot& p : prev) {
        auto inc = std::find_if(incs.begin(), incs.end(), [&](const SnapShot& i) { return IsSameConnection(p, i); });
        if (inc != incs.end()) {
            SetStartAndDuration(*inc, p, now, elapsedSeconds);
        } else {
            EndConnection(p, !bHasWifi || p.devType == DEVICE_TYPE_WIFI);
        }
    }
}

void CStatistic::EndConnection(const SnapShot& state, bool bRaise) {
    m_dataMgr.SaveFile();
    if (state.devType == DEVICE_TYPE_DIALUP || state.devType == DEVICE_TYPE_DIALUP_OTHER) EndReports();
    // The pause, too, is held under the sink lock.
    CAutoLock sinkLock(m_sinkLock);
    if (bRaise) RaiseEvent(NETINFO_EVENT_DISCONNECTED, state.devType);
    QELM_Sleep(kEndedPauseMs);
}

void CStatistic::RaiseEvent(uint8_t event, int devType) {
    for (INetInfoEvent* sink : m_sinks) sink->OnNetInfoEvent(event, static_cast<uint32_t>(devType));
}

void CStatistic::StoreIncrements(const std::vector<SnapShot>& incs) {
    m_dataMgr.UpdateData(incs, false);
    // While connections run, a crash loses at most one interval (and the second since the last
    // beat): a save is asked for at the beat nearest the interval's end, not the one after it.
    if (m_checkpointMs != 0 && m_dataMgr.MillisecondsSinceSave() + kBeatIntervalMs / 2 >= m_checkpointMs) m_checkpoint.Request();
}

int32_t CStatistic::OnDeviceMgrEvent(uint32_t code, void* data) {
    try {
        if (m_pDevice == nullptr) {
            Trace("CStatistic::OnDeviceMgrEvent(DWORD dwNotify, void *pNotifyData)  m_pDevice is NULL ");
            return 0;
        }
        if (code == EVENT_DEVICE_REJECT || code == EVENT_DIALUP_REPORT_END) {
            CAutoLock lock(m_stateLock);
            m_bDialupReport = false;
            CopyNumbers(m_stReport, SnapShot());  // zeros
            m_stReport.name.clear();
            m_stReport.profile.clear();
            m_ullReportDL = 0;
            m_ullReportUL = 0;
            return 1;
        }
        if (code == EVENT_DEVICE_POWER_MANAGEMENT) {
            // The machine may never wake (laptops die in their sleep): what was counted goes to
            // the disk first. The state lock waits for a beat under way, whose bytes count too.
            if (data == nullptr || *static_cast<const int32_t*>(data) != 0) return 0;
            CAutoLock lock(m_stateLock);
            m_dataMgr.SaveFile();
            return 1;
        }
        if (code == EVENT_DIALUP_REPORT) {
            if (data == nullptr) return 0;  // a report without its record changes nothing
            const auto* report = static_cast<const DialupTrafficReport*>(data);
            CAutoLock lock(m_stateLock);
            m_bDialupReport = true;
            int devType = DEVICE_TYPE_BLANK;
            WString name;
            WString profile;
            if (!m_pDevice->GetSelectedModemDevice(&devType, &name, &profile)) return 0;
            // What no beat has taken yet is kept, not overwritten.
            const ByteCounts added = ReportIncrement({report->ullDL, report->ullUL}, {m_ullReportDL, m_ullReportUL});
            m_stReport.ullDL += added.ullDL;
            m_stReport.ullUL += added.ullUL;
            m_stReport.ulDLSpeed = report->ulDLSpeed;
            m_stReport.ulULSpeed = report->ulULSpeed;
            m_stReport.ulDLPeakSpeed = report->ulDLPeakSpeed;
            m_stReport.ulULPeakSpeed = report->ulULPeakSpeed;
            m_stReport.devType = devType;
            m_stReport.name = name;
            m_stReport.profile = profile;
            m_stReport.ulDuration = report->ulDuration;
            m_stReport.clkSample = QELM_clock();
            m_ullReportDL = report->ullDL;
            m_ullReportUL = report->ullUL;
            return 1;
        }
    } catch (...) {
    }
    return 0;
}
