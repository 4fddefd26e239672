#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "Checkpoint.h"
#include "DataMgr.h"
#include "DeviceCounters.h"
#include "DeviceFigureTable.h"
#include "DeviceMgr.h"
#include "HeartBeat.h"
#include "hostcommon/JMutex.h"
#include "netinfo/HostFramework.h"
#include "netinfo/IConnRecord.h"
#include "netinfo/NetInfoEvents.h"
#include "netinfo/PeriodData.h"
#include "netinfo/SnapShot.h"

// The statistic engine: once a second, while a device is connected, it samples the counters,
// turns them into increments, tracks one connection state per connection, starts history
// items, feeds the usage store, saves when connections end (and at checkpoints while they run,
// on a thread of its own) and raises events to its sinks.
// Dial-up traffic reports of the host's device-manager plug-in take precedence over the
// system's counters for the dial-up device.
//
// Threads: the heartbeat thread beats; the device-manager plug-in reports on its own thread;
// clients call the forwarding operations, GetCurrentSnapShot and the sink operations on theirs.
// Locks, outermost first: the heartbeat's list lock, m_stateLock (re-entrant: taken again
// inside a beat), m_sinkLock, then the store's or the device manager's lock.
class CStatistic : public IHeartBeatNotify, public IDeviceMgrEvent {
public:
    // `device` may be null (nothing is then measured). With bRunHeartBeat false no heartbeat
    // is started and the owner calls OnHeartBeat itself.
    explicit CStatistic(CDeviceMgr* device, bool bRunHeartBeat = true);
    // Stops the heartbeat (waiting for a beat under way), unregisters, saves the store.
    virtual ~CStatistic();
    CStatistic(const CStatistic&) = delete;
    CStatistic& operator=(const CStatistic&) = delete;

    // IHeartBeatNotify: one beat.
    void OnHeartBeat() override;
    // IDeviceMgrEvent: reject (6601), reports (20201) and their end (20202); before sleep
    // (6616 with 0) the store is saved before the call returns.
    int32_t OnDeviceMgrEvent(uint32_t code, void* data) override;

    // Subscribers, each at most once: 1 added / removed, 0 otherwise. A sink must not change
    // the subscriptions from within OnNetInfoEvent.
    int RegisterEventSink(INetInfoEvent* sink);
    int UnRegisterEventSink(INetInfoEvent* sink);

    // The numbers of the current connection state of devType (zeros when none) into *out,
    // whose texts are left alone.
    void GetCurrentSnapShot(SnapShot* out, int devType);

    // Each device's own figures as of the last beat (CDeviceFigureTable), all of one beat.
    int32_t GetDeviceCount();
    int32_t GetDevices(DeviceFigures* out, int32_t capacity);

    // Forwarded to the usage store.
    void GetTodayData(PeriodData* out, int devType) { m_dataMgr.GetTodayData(out, devType); }
    void GetSinceData(PeriodData* out, int devType) { m_dataMgr.GetSinceData(out, devType); }
    void GetWeekData(PeriodData* out, int devType) { m_dataMgr.GetWeekData(out, devType); }
    void GetMonthData(PeriodData* out, int devType) { m_dataMgr.GetMonthData(out, devType); }
    void GetYearData(PeriodData* out, int devType) { m_dataMgr.GetYearData(out, devType); }
    void GetTotalDataSince(PeriodData* out, int64_t since) { m_dataMgr.GetTotalDataSince(out, since); }
    void ResetData(int devType) { m_dataMgr.ResetData(devType); }
    IConnRecord* GetAllConnRecords() { return m_dataMgr.GetAllConnRecords(); }
    IConnRecord* GetLastConnRecord() { return m_dataMgr.GetLastConnRecord(); }
    void ClearDeleteMarks() { m_dataMgr.ClearDeleteMarks(); }
    void MarkConnRecordForDelete(int position) { m_dataMgr.MarkConnRecordForDelete(position); }
    void DeleteMarkedConnRecords() { m_dataMgr.DeleteMarkedConnRecords(); }

private:
    void GetIncrementFromSystem(std::vector<SnapShot>& out) REQUIRES(m_stateLock);
    void CollectIncrements(std::vector<SnapShot>& out) REQUIRES(m_stateLock);
    // Reports stop flowing: the next one counts its whole counters.
    void EndReports() REQUIRES(m_stateLock);
    // A beat that counts nothing: the devices' states and texts, speeds 0.
    void RefreshDeviceFigures();
    static bool IsSameConnection(const SnapShot& state, const SnapShot& increment);

    // The steps of a beat. What the beat does once the connected state is followed.
    enum class Beat { kIdle, kTrack, kLastEnded };
    // Begins the first connection or ends the last one; a failure is traced (No.1).
    Beat FollowConnectedState();
    void BeginFirstConnection();
    void EndLastConnection();
    // The ends of the last connection to the sinks, every kind.
    void RaiseLastEnded();
    // Connected seconds since the previous beat.
    uint32_t CountElapsedSeconds(bool bFirstBeat) REQUIRES(m_stateLock);
    // Matches this beat's increments against the previous states: goes on, starts or ends
    // connections, and gives the increments their start and duration.
    void TrackConnections(const std::vector<SnapShot>& prev, std::vector<SnapShot>& incs) REQUIRES(m_stateLock);
    void EndConnection(const SnapShot& state, bool bRaise) REQUIRES(m_stateLock);
    void RaiseEvent(uint8_t event, int devType) REQUIRES(m_stateLock, m_sinkLock);
    // The increments to the store, and a checkpoint when one is due.
    void StoreIncrements(const std::vector<SnapShot>& incs) REQUIRES(m_stateLock);

    void RegisterToDeviceMgr();
    void UnRegisterFromDeviceMgr();
    // Both: `call` on the host's device-manager plug-in, `done` traced when it answered.
    void CallHostDeviceMgr(int32_t (IDeviceMgrPlugin::*call)(IDeviceMgrEvent*), const char* done, bool bRegistered);

    CHeartBeat* m_pHeartBeat = nullptr;        // owned
    CDeviceMgr* m_pDevice = nullptr;           // not owned
    CDataMgr m_dataMgr;
    // After the store, so that it stops before the store's destruction saves.
    CCheckpointWriter m_checkpoint{m_dataMgr};
    const uint32_t m_checkpointMs;             // 0: no checkpoints
    std::set<INetInfoEvent*> m_sinks GUARDED_BY(m_sinkLock);  // not owned
    JMutex m_sinkLock;
    std::vector<SnapShot> m_vecCurSnapShot GUARDED_BY(m_stateLock);  // connection states
    JMutex m_stateLock;
    CDeviceCounters m_counters GUARDED_BY(m_stateLock);  // each counter's last reading
    CDeviceFigureTable m_figures GUARDED_BY(m_stateLock);  // each device's own figures
    bool m_bRegistered = false;
    bool m_bDialupReport GUARDED_BY(m_stateLock) = false;
    SnapShot m_stReport GUARDED_BY(m_stateLock);  // increment of the last report
    uint64_t m_ullReportDL GUARDED_BY(m_stateLock) = 0;  // counters of the last report
    uint64_t m_ullReportUL GUARDED_BY(m_stateLock) = 0;
    // Connected seconds grow by the monotonic time between beats, never by a change of the
    // wall clock: the clock at the last beat and the milliseconds not yet counted as a second.
    uint32_t m_clkLastBeat GUARDED_BY(m_stateLock) = 0;
    uint32_t m_msUncounted GUARDED_BY(m_stateLock) = 0;
};
