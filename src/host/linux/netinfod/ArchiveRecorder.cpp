/*
 * Turns the running byte counters of network devices into hourly rows and writes them to the
 * archive. Each flush takes a reading, works out the growth since the reading before, adds it to
 * pending rows and hands those to the archive; they are dropped only once the write succeeds. A
 * thread flushes at interval boundaries or when nudged, and stopping flushes once more after that
 * thread has ended. Totals joins sums cached from the archive with what is not written yet. One
 * mutex covers readings, writes and sums, the other only the wake-up flags.
 */
#include "ArchiveRecorder.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "hosttrace/TraceSrv.h"

namespace netinfod {
namespace {

constexpr int64_t kHour = 3600;

// Rounds down also before 1970, where % leaves a negative rest: 7300 gives 7200, and -1 gives
// -3600, not 0.
int64_t HourOf(int64_t time) {
    const int64_t rest = time % kHour;
    return time - (rest < 0 ? rest + kHour : rest);
}

void Trace(int level, const std::string& message) { TraceSrv_Trace(level, "netinfod", message.c_str()); }

}  // namespace

ArchiveAccumulator::Figures& ArchiveAccumulator::Row(int64_t hour, const std::string& device, int32_t kind,
                                                     const std::string& profile) {
    return m_pending[Key(hour, device, kind, profile)];
}

// Bytes go whole into one hour, since a counter doesn't tell when they flowed, while connected
// time is split at hour borders. The hour is that of now - 1, so a reading at exactly 7200 books
// its bytes in the hour from 3600, which has just ended.
void ArchiveAccumulator::Take(const std::vector<HostDevice>& devices, int64_t now) {
    const int64_t since = m_lastTime;
    const int64_t bytesHour = HourOf(now - 1);
    for (const HostDevice& device : devices) {
        const std::string& name = device.interface.empty() ? device.name : device.interface;
        Last& last = m_last[{name, device.kind}];
        // Behind the figure read last: the module started again, from 0.
        const uint64_t received = device.downloaded >= last.received ? device.downloaded - last.received : device.downloaded;
        const uint64_t sent = device.uploaded >= last.sent ? device.uploaded - last.sent : device.uploaded;
        // The bytes of a connection that just ended still belong to its network.
        if (device.connected && !device.profile.empty()) last.profile = device.profile;
        const std::string& profile = device.connected && !device.profile.empty() ? device.profile : last.profile;
        if (received != 0 || sent != 0) {
            Figures& row = Row(bytesHour, name, device.kind, profile);
            row.received += received;
            row.sent += sent;
        }
        // The state at the previous reading decides: a device that dropped since then still gets
        // the whole span, one that has just connected gets none yet. No span is counted on the
        // first reading or when the clock was set back.
        if (last.bConnected && since != 0 && now > since) {
            // From 3500 to 7300 this gives 100 seconds to hour 0, 3600 to hour 3600 and 100 to
            // hour 7200.
            for (int64_t from = since; from < now;) {
                const int64_t hour = HourOf(from);
                const int64_t to = std::min(now, hour + kHour);
                Row(hour, name, device.kind, profile).seconds += static_cast<uint64_t>(to - from);
                from = to;
            }
        }
        last.received = device.downloaded;
        last.sent = device.uploaded;
        last.bConnected = device.connected;
    }
    m_lastTime = now;
}

// Leaves the baselines and pending rows alone, so the next Take still counts the same bytes. With
// 300 bytes pending, a last figure of 1000 and a counter now at 1200, the result is 500. Hours are
// merged, and seconds are not filled in.
std::vector<DeviceTotals> ArchiveAccumulator::Unrecorded(const std::vector<HostDevice>& devices) const {
    std::map<std::tuple<std::string, int32_t, std::string>, DeviceTotals> sums;
    const auto add = [&sums](const std::string& device, int32_t kind, const std::string& profile, uint64_t received, uint64_t sent) {
        DeviceTotals& total = sums[{device, kind, profile}];
        total.device = device;
        total.kind = kind;
        total.profile = profile;
        total.received += received;
        total.sent += sent;
    };
    for (const auto& [key, figures] : m_pending) {
        if (figures.received != 0 || figures.sent != 0) add(std::get<1>(key), std::get<2>(key), std::get<3>(key), figures.received, figures.sent);
    }
    for (const HostDevice& device : devices) {
        const std::string& name = device.interface.empty() ? device.name : device.interface;
        const auto found = m_last.find({name, device.kind});
        const Last none;
        const Last& last = found != m_last.end() ? found->second : none;
        // As Take reads it: behind the last figure, the module started again.
        const uint64_t received = device.downloaded >= last.received ? device.downloaded - last.received : device.downloaded;
        const uint64_t sent = device.uploaded >= last.sent ? device.uploaded - last.sent : device.uploaded;
        if (received == 0 && sent == 0) continue;
        add(name, device.kind, device.connected && !device.profile.empty() ? device.profile : last.profile, received, sent);
    }
    std::vector<DeviceTotals> totals;
    totals.reserve(sums.size());
    for (auto& [key, total] : sums) totals.push_back(std::move(total));
    return totals;
}

// Hands out copies, so that a failed write loses nothing and the same rows can be offered again.
std::vector<ArchiveRow> ArchiveAccumulator::Pending() const {
    std::vector<ArchiveRow> rows;
    rows.reserve(m_pending.size());
    for (const auto& [key, figures] : m_pending) {
        ArchiveRow row;
        std::tie(row.hour, row.device, row.kind, row.profile) = key;
        row.received = figures.received;
        row.sent = figures.sent;
        row.seconds = figures.seconds;
        rows.push_back(std::move(row));
    }
    return rows;
}

// An interval of at least 1 keeps the remainder in Run from dividing by zero.
ArchiveRecorder::ArchiveRecorder(Archive* archive, Reader read, Clock clock, int64_t interval)
    : m_pArchive(archive), m_read(std::move(read)), m_clock(std::move(clock)), m_interval(std::max<int64_t>(1, interval)) {}

ArchiveRecorder::~ArchiveRecorder() { Stop(); }

void ArchiveRecorder::Start() {
    {
        hostcommon::MutexLock lock(m_workMutex);
        // The baseline: what the module counted before this reading is counted by it.
        Record();
    }
    m_thread = std::thread([this] { Run(); });
}

// The thread is joined before the last Flush, so that reading is the final one. A second call,
// such as the destructor's after an explicit Stop, does nothing.
void ArchiveRecorder::Stop() {
    if (m_bStopped) return;
    m_bStopped = true;
    {
        hostcommon::MutexLock lock(m_wakeMutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    Flush();
}

// Several nudges before the thread wakes lead to one flush; one arriving during a flush makes the
// next wait return at once.
void ArchiveRecorder::Nudge() {
    {
        hostcommon::MutexLock lock(m_wakeMutex);
        m_bNudged = true;
    }
    m_wake.notify_all();
}

void ArchiveRecorder::Flush() {
    {
        hostcommon::MutexLock lock(m_workMutex);
        Record();
    }
    // Called with m_workMutex released, so the callback can use Totals, which takes it. It runs
    // whether or not the write succeeded.
    if (m_afterWrite) m_afterWrite();
}

std::vector<DeviceTotals> ArchiveRecorder::Totals() {
    hostcommon::MutexLock lock(m_workMutex);
    // Read before the rows: if a prune comes in between, the sums carry the older revision and are
    // read again next time.
    const uint64_t revision = m_pArchive->Revision();
    if (!m_bSumsRead || revision != m_sumsRevision) {
        m_sums.clear();
        for (const DeviceTotals& t : m_pArchive->ByDevice({})) m_sums[{t.device, t.kind, t.profile}] = {t.received, t.sent, t.seconds};
        m_bSumsRead = true;
        m_sumsRevision = revision;
    }
    // A copy, because the unrecorded bytes must not enter the cached sums; Record adds them there
    // once they are written.
    std::map<TotalsKey, Sums> sums = m_sums;
    for (const DeviceTotals& t : m_accumulator.Unrecorded(m_read())) {
        Sums& sum = sums[{t.device, t.kind, t.profile}];
        sum.received += t.received;
        sum.sent += t.sent;
    }
    std::vector<DeviceTotals> totals;
    totals.reserve(sums.size());
    for (const auto& [key, sum] : sums) {
        DeviceTotals t;
        std::tie(t.device, t.kind, t.profile) = key;
        t.received = sum.received;
        t.sent = sum.sent;
        t.seconds = sum.seconds;
        totals.push_back(std::move(t));
    }
    return totals;
}

void ArchiveRecorder::Run() {
    for (;;) {
        {
            hostcommon::MutexLock lock(m_wakeMutex);
            // To the next multiple of the interval on the wall clock, so that hours end on a write.
            const int64_t now = m_clock();
            const int64_t rest = now % m_interval;
            // With an interval of 300 and now at 1000, the rest is 100 and the wait 200. Exactly
            // on a multiple, the wait is a full interval.
            const int64_t wait = m_interval - (rest < 0 ? rest + m_interval : rest);
            lock.WaitFor(m_wake, std::chrono::seconds(wait), [this]() REQUIRES(m_wakeMutex) { return m_bNudged || m_bStopping; });
            if (m_bStopping) return;
            m_bNudged = false;
        }
        Flush();
    }
}

// Call with m_workMutex held. After a failed write the rows stay pending and later readings add to
// them, so the next success writes everything at once.
void ArchiveRecorder::Record() {
    m_accumulator.Take(m_read(), m_clock());
    if (!m_accumulator.HasPending()) return;
    std::string why;
    Archive::WriteResult result = m_pArchive->Add(m_accumulator.Pending(), &why);
    if (result == Archive::WriteResult::kDamaged) {
        // Reported before the second attempt, which overwrites the result and may overwrite the
        // text saying where the damaged file went.
        Report(result, why);
        // The archive started anew: the rows go into it.
        result = m_pArchive->Add(m_accumulator.Pending(), &why);
    }
    if (result == Archive::WriteResult::kOk) {
        // The sums read before stay right with these rows added, unless the file changed other
        // than by this write meanwhile (the revision tells Totals then).
        if (m_bSumsRead) {
            // Must come before ClearPending, which empties the rows read here. Sums not read yet
            // need no update, as Totals will find these rows in the file.
            for (const ArchiveRow& row : m_accumulator.Pending()) {
                Sums& sum = m_sums[{row.device, row.kind, row.profile}];
                sum.received += row.received;
                sum.sent += row.sent;
                sum.seconds += row.seconds;
            }
        }
        m_accumulator.ClearPending();
    }
    Report(result, why);
}

// Traces changes of state rather than every attempt: repeated kBusy is said once, a turn to
// kFailed is said again, and the first success after a failure is noted. Damage is traced each
// time and leaves the failure state as it was.
void ArchiveRecorder::Report(Archive::WriteResult result, const std::string& why) {
    if (result == Archive::WriteResult::kOk) {
        if (m_bFailing) Trace(TRACE_LEVEL_STATE, "the archive is written again");
        m_bFailing = false;
        m_lastFailure = result;
        return;
    }
    if (result == Archive::WriteResult::kDamaged) {
        Trace(TRACE_LEVEL_FAILURE, why);
        return;
    }
    if (m_bFailing && m_lastFailure == result) return;  // said once
    m_bFailing = true;
    m_lastFailure = result;
    Trace(TRACE_LEVEL_FAILURE, why + "; counting goes on and the rows are kept until a write works");
}

}  // namespace netinfod
