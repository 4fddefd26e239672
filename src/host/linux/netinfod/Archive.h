#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveTypes.h"
#include "hostcommon/Mutex.h"

struct sqlite3;

namespace netinfod {

// The hourly archive: one SQLite file in the data directory (WAL, synchronous=NORMAL), its
// schema numbered by PRAGMA user_version and migrated forward on open. Rows stay until pruned.
// Thread-safe: the recorder writes while control clients read.
class Archive {
public:
    enum class WriteResult {
        kOk,
        kBusy,     // another process holds the file's lock: nothing was written, try again later
        kDamaged,  // the file went bad: it was kept aside and a new one started; nothing was written
        kFailed,   // anything else (disk full, read-only): nothing was written
    };

    Archive();
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens or creates `path`. A file that is not a usable archive (damaged, not a database, a
    // schema newer than this program knows) is kept aside as "<path>.corrupt-YYYYMMDD-HHMMSS"
    // (local time) and a new one is started; *note then says so in one sentence. False with one
    // sentence in *why when no archive can be kept there at all.
    bool Open(const std::string& path, std::string* why, std::string* note);
    void Close();

    // Adds each row's figures to the row of the same (hour, device, kind, profile), all in one
    // transaction. *why explains every result but kOk (and, for kDamaged, where the damaged file
    // went). No rows: kOk, and the file is not touched.
    WriteResult Add(const std::vector<ArchiveRow>& rows, std::string* why);

    // The slots of `unit` in local time holding rows that match, oldest first. With
    // `bContiguous`, also the empty slots between the first and the last slot of the filter's
    // range (clipped to the rows' own first and last hour where the range is open). A row counts
    // in the slot holding its hour's start, also where the zone's offset is not whole hours.
    std::vector<ArchiveSlot> Slots(ArchiveUnit unit, const ArchiveFilter& filter, bool bContiguous);
    // Totals per (profile, kind) of the matching rows, the largest total first.
    std::vector<ProfileTotals> ByProfile(const ArchiveFilter& filter);
    // Totals per (device, kind, profile) of the matching rows, ordered by device, kind, profile.
    std::vector<DeviceTotals> ByDevice(const ArchiveFilter& filter);
    // Records that the plan's warning at `threshold` percent was given in the period beginning
    // at `period` (UTC seconds; 0 for a plan without periods): 1 when it is recorded now, 0 when
    // it was already, -1 with *why when it cannot be written.
    int RecordWarning(const std::string& plan, int64_t period, int threshold, int64_t now, std::string* why);
    // Deletes the rows of hours starting before `before`; the number deleted, or -1 with *why.
    int64_t Prune(int64_t before, std::string* why);
    ArchiveState State();
    // Changes whenever rows go other than by Add (a prune, a damaged file started anew), so that
    // totals kept up to date from the rows added know when to be read again.
    uint64_t Revision();

private:
    struct Store;
    void Renew() REQUIRES(m_mutex);
    hostcommon::Mutex m_mutex;
    std::unique_ptr<Store> m_store GUARDED_BY(m_mutex);
};

// The archive's file in `dataDirectory` (which ends with '/').
std::string ArchivePath(const std::string& dataDirectory);

}  // namespace netinfod
