#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Archive.h"
#include "ArchiveTypes.h"
#include "ControlBackend.h"
#include "hostcommon/Mutex.h"

namespace netinfod {

// Turns successive readings of the devices' own figures (bytes since the module started, only
// ever growing) into the archive's hourly rows. Not thread-safe: the recorder serialises it.
class ArchiveAccumulator {
public:
    // Adds what each device counted since the last reading. A device read for the first time
    // counted from 0 (the module started after the last run's final write); a figure below the
    // last one means the module started again. The bytes go to the hour that holds `now` - 1
    // (readings come at each minute's end, so a reading's bytes lie within that hour unless the
    // machine slept); the seconds a device was connected at the last reading are spread over
    // the hours they lie in.
    void Take(const std::vector<HostDevice>& devices, int64_t now);
    // The rows not yet written, in key order.
    std::vector<ArchiveRow> Pending() const;
    bool HasPending() const { return !m_pending.empty(); }
    // After a write that took them.
    void ClearPending() { m_pending.clear(); }
    // What the archive does not hold yet, per (device, kind, profile): the pending rows' bytes
    // and what `devices` counted since the last reading, to the network Take would give it.
    // Leaves the accumulator as it is.
    std::vector<DeviceTotals> Unrecorded(const std::vector<HostDevice>& devices) const;

private:
    struct Last {
        uint64_t received = 0;
        uint64_t sent = 0;
        bool bConnected = false;
        std::string profile;  // the last one seen while connected
    };
    using Key = std::tuple<int64_t, std::string, int32_t, std::string>;  // hour, device, kind, profile
    struct Figures {
        uint64_t received = 0;
        uint64_t sent = 0;
        uint64_t seconds = 0;
    };

    Figures& Row(int64_t hour, const std::string& device, int32_t kind, const std::string& profile);

    int64_t m_lastTime = 0;  // 0 before the first reading
    std::map<std::pair<std::string, int32_t>, Last> m_last;  // by (device, kind)
    std::map<Key, Figures> m_pending;
};

// Keeps the archive written: once a minute at the minute's end, when asked (a connection began
// or ended), before sleep and at the end. Never on the module's beat: the readings and the
// writes happen on its own thread, or on the caller's for Flush(). A write that fails keeps its
// rows for the next; each kind of failure is traced once until a write works again.
class ArchiveRecorder {
public:
    using Reader = std::function<std::vector<HostDevice>()>;
    using Clock = std::function<int64_t()>;  // seconds since 1970 UTC

    // `archive` must be open and outlive the recorder. `interval` is the seconds between the
    // writes, aligned to the clock (60; tests take less).
    ArchiveRecorder(Archive* archive, Reader read, Clock clock, int64_t interval = 60);
    ~ArchiveRecorder();
    ArchiveRecorder(const ArchiveRecorder&) = delete;
    ArchiveRecorder& operator=(const ArchiveRecorder&) = delete;

    // Called after each write (or failed try), on the thread that wrote: what reads the archive
    // right after it is current (the data plans). Set before Start.
    void SetAfterWrite(std::function<void()> after) { m_afterWrite = std::move(after); }

    void Start();
    // Takes a last reading and writes it; idempotent.
    void Stop();
    // A reading and a write soon, from the recorder's thread: for callers that must not wait
    // (the module's event callback). Thread-safe.
    void Nudge();
    // A reading and a write now, on the caller's thread; returns when the write is done (or
    // failed). Thread-safe.
    void Flush();
    // Every byte counted per (device, kind, profile), ordered so: the archive's sums and what it
    // does not hold yet, read now. They only grow, except by a prune or an archive started anew.
    // The sums are read from the file once and then kept up to date by each write, so this
    // costs what the devices cost, not what the history does. Thread-safe.
    std::vector<DeviceTotals> Totals();

private:
    void Run();
    void Record() REQUIRES(m_workMutex);
    using TotalsKey = std::tuple<std::string, int32_t, std::string>;  // device, kind, profile
    struct Sums {
        uint64_t received = 0;
        uint64_t sent = 0;
        uint64_t seconds = 0;
    };
    void Report(Archive::WriteResult result, const std::string& why) REQUIRES(m_workMutex);

    Archive* m_pArchive;
    Reader m_read;
    Clock m_clock;
    int64_t m_interval;
    std::function<void()> m_afterWrite;

    hostcommon::Mutex m_workMutex;  // one reading and write at a time
    ArchiveAccumulator m_accumulator GUARDED_BY(m_workMutex);
    bool m_bFailing GUARDED_BY(m_workMutex) = false;
    // The archive's sums, valid while the archive's revision is m_sumsRevision.
    std::map<TotalsKey, Sums> m_sums GUARDED_BY(m_workMutex);
    bool m_bSumsRead GUARDED_BY(m_workMutex) = false;
    uint64_t m_sumsRevision GUARDED_BY(m_workMutex) = 0;
    Archive::WriteResult m_lastFailure GUARDED_BY(m_workMutex) = Archive::WriteResult::kOk;

    hostcommon::Mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_bNudged GUARDED_BY(m_wakeMutex) = false;
    bool m_bStopping GUARDED_BY(m_wakeMutex) = false;
    std::thread m_thread;
    bool m_bStopped = false;
};

}  // namespace netinfod
