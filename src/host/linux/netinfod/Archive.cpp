#include "Archive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "netinfo/Vocabulary.h"

namespace netinfod {
namespace {

using hostcommon::MutexLock;

// The recorder writes from the daemon's own loop: a writer elsewhere may hold it up this long,
// no longer, before the minute's rows are kept for the next try.
constexpr int kBusyTimeoutMs = 250;
constexpr int64_t kLargestFigure = std::numeric_limits<int64_t>::max();

// The schema's steps: kMigrations[n] takes a file from user_version n to n + 1. A new version
// appends its step and, when it adds tables, their shape to kTables.
const char* const kMigrations[] = {
    // The key leads with the hour: a view's range of hours is one stretch of the table, read in
    // the order the views bucket it; an upsert finds its row by the whole key.
    "CREATE TABLE hours(hour INTEGER NOT NULL, device TEXT NOT NULL, kind INTEGER NOT NULL, "
    "profile TEXT NOT NULL, received INTEGER NOT NULL, sent INTEGER NOT NULL, seconds INTEGER NOT NULL, "
    "PRIMARY KEY(hour, device, kind, profile)) WITHOUT ROWID",
    // Each plan's warnings given, by the start of the period they were given in: one warning per
    // threshold per period, across restarts.
    "CREATE TABLE plan_warnings(plan TEXT NOT NULL, period INTEGER NOT NULL, threshold INTEGER NOT NULL, "
    "time INTEGER NOT NULL, PRIMARY KEY(plan, period, threshold)) WITHOUT ROWID",
};
constexpr int kSchemaVersion = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));

// A table as PRAGMA table_info describes it: every column NOT NULL, `key` its place in the
// primary key (0 when not in it).
struct Column {
    const char* name;
    const char* type;
    int key;
};
struct Table {
    const char* name;
    int since;  // the schema version that made it
    std::vector<Column> columns;
};
const Table kTables[] = {
    {"hours",
     1,
     {{"hour", "INTEGER", 1},
      {"device", "TEXT", 2},
      {"kind", "INTEGER", 3},
      {"profile", "TEXT", 4},
      {"received", "INTEGER", 0},
      {"sent", "INTEGER", 0},
      {"seconds", "INTEGER", 0}}},
    {"plan_warnings", 2, {{"plan", "TEXT", 1}, {"period", "INTEGER", 2}, {"threshold", "INTEGER", 3}, {"time", "INTEGER", 0}}},
};

// Figures past what an INTEGER column holds stay at its largest rather than wrapping.
const char kUpsert[] =
    "INSERT INTO hours(hour, device, kind, profile, received, sent, seconds) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(hour, device, kind, profile) DO UPDATE SET "
    "received = MIN(received + excluded.received, 9223372036854775807), "
    "sent = MIN(sent + excluded.sent, 9223372036854775807), "
    "seconds = MIN(seconds + excluded.seconds, 9223372036854775807)";

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Resets a cached statement when its use ends, so it holds no read lock between uses.
class InUse {
public:
    explicit InUse(sqlite3_stmt* statement) : m_statement(statement) {}
    ~InUse() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    sqlite3_stmt* m_statement;
};

enum class Failure { kBusy, kDamaged, kOther };

Failure Classify(int rc) {
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Failure::kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Failure::kDamaged;
    default:
        return Failure::kOther;
    }
}

int Prepare(sqlite3* db, const std::string& sql, Statement* statement) {
    sqlite3_stmt* made = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &made, nullptr);
    statement->reset(made);
    return rc;
}

// Runs every statement of `sql`, passing over the rows they give.
int Exec(sqlite3* db, const char* sql) {
    while (*sql != '\0') {
        sqlite3_stmt* made = nullptr;
        const char* rest = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &made, &rest);
        Statement statement(made);
        if (rc != SQLITE_OK) return rc;
        if (made != nullptr) {
            while ((rc = sqlite3_step(made)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) return rc;
        }
        sql = rest;
    }
    return SQLITE_OK;
}

// The first column of the first row of `sql` as text ("" when there is no row).
int QueryText(sqlite3* db, const char* sql, std::string* text) {
    Statement statement;
    int rc = Prepare(db, sql, &statement);
    if (rc != SQLITE_OK) return rc;
    text->clear();
    rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(statement.get(), 0);
        if (value != nullptr) *text = reinterpret_cast<const char*>(value);
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int QueryInt(sqlite3* db, const char* sql, int64_t* value) {
    Statement statement;
    int rc = Prepare(db, sql, &statement);
    if (rc != SQLITE_OK) return rc;
    *value = 0;
    rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
        *value = sqlite3_column_int64(statement.get(), 0);
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int64_t Stored(uint64_t figure) {
    return figure > static_cast<uint64_t>(kLargestFigure) ? kLargestFigure : static_cast<int64_t>(figure);
}

uint64_t Figure(sqlite3_stmt* statement, int column) {
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

std::string LocalStamp(time_t t) {
    struct tm local = {};
    char text[32] = "";
    if (localtime_r(&t, &local) == nullptr || strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) == 0) {
        return std::to_string(t);
    }
    return text;
}

// The first problem quick_check names, for a note of one line: its report has a heading line
// ("*** in database main ***") and a line for each problem.
std::string FirstProblem(const std::string& report) {
    size_t begin = 0;
    while (begin < report.size()) {
        size_t end = report.find('\n', begin);
        if (end == std::string::npos) end = report.size();
        if (report.compare(begin, 4, "*** ") != 0 && end > begin) return report.substr(begin, end - begin);
        begin = end + 1;
    }
    return report;
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The local slot of `unit` holding `t`. A row's slot is the one holding its hour's start; where
// the zone's offset is not whole hours (Asia/Kolkata, +05:30) a UTC hour spans two local hours
// and counts in the first of them, and likewise on either side of a local midnight.
ArchiveSlot SlotAt(ArchiveUnit unit, int64_t t, bool* bOk) {
    ArchiveSlot slot;
    const time_t at = static_cast<time_t>(t);
    struct tm local = {};
    *bOk = localtime_r(&at, &local) != nullptr;
    if (!*bOk) return slot;
    // DST moves clocks by whole hours (where a zone moves them by less, its hours still count
    // from its minute :00).
    slot.start = t - local.tm_min * 60 - local.tm_sec;
    slot.end = slot.start + 3600;
    if (unit == ArchiveUnit::kHour) return slot;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    if (unit != ArchiveUnit::kDay) local.tm_mday = 1;
    if (unit == ArchiveUnit::kYear) local.tm_mon = 0;
    local.tm_isdst = -1;
    struct tm next = local;
    if (unit == ArchiveUnit::kDay) ++next.tm_mday;
    if (unit == ArchiveUnit::kMonth) ++next.tm_mon;
    if (unit == ArchiveUnit::kYear) ++next.tm_year;
    const time_t start = mktime(&local);
    const time_t end = mktime(&next);
    // Where the C library cannot place the local midnights around `t`, the row keeps its hour.
    if (start == -1 || end == -1 || start > at || end <= at) return slot;
    slot.start = start;
    slot.end = end;
    return slot;
}

// A view's WHERE clause and its values.
struct Where {
    std::string sql;
    const ArchiveFilter* filter;

    explicit Where(const ArchiveFilter& f) : sql(" WHERE hour >= ?1 AND hour < ?2"), filter(&f) {
        int next = 3;
        if (!f.device.empty()) sql += " AND device = ?" + std::to_string(next++);
        if (!f.profile.empty()) sql += " AND profile = ?" + std::to_string(next++);
        if (!f.kinds.empty()) {
            sql += " AND kind IN (";
            for (size_t i = 0; i < f.kinds.size(); ++i) sql += (i == 0 ? "?" : ", ?") + std::to_string(next++);
            sql += ")";
        }
    }
    void Bind(sqlite3_stmt* statement) const {
        sqlite3_bind_int64(statement, 1, filter->begin);
        sqlite3_bind_int64(statement, 2, filter->end);
        int next = 3;
        if (!filter->device.empty()) {
            sqlite3_bind_text(statement, next++, filter->device.data(), static_cast<int>(filter->device.size()), SQLITE_STATIC);
        }
        if (!filter->profile.empty()) {
            sqlite3_bind_text(statement, next++, filter->profile.data(), static_cast<int>(filter->profile.size()), SQLITE_STATIC);
        }
        for (int32_t kind : filter->kinds) sqlite3_bind_int(statement, next++, kind);
    }
};

}  // namespace

// The open file and what the status tells of it. Used with the archive's mutex held.
struct Archive::Store {
    std::string path;
    sqlite3* db = nullptr;
    Statement begin, commit, rollback, upsert, prune, first, count, warned;
    bool bOk = true;
    std::string error;
    int64_t lastWrite = 0;
    uint64_t revision = 0;  // Archive::Revision

    ~Store() { Disconnect(false); }

    // How connecting to the file went: kUnusable when the file must be kept aside, with what is
    // wrong with it in *why ("is damaged (...)").
    enum class Outcome { kOk, kUnusable, kFailed };

    void Disconnect(bool bKeepLog) {
        begin.reset();
        commit.reset();
        rollback.reset();
        upsert.reset();
        prune.reset();
        first.reset();
        count.reset();
        if (db == nullptr) return;
        // A damaged file goes aside as it is, its log beside it: no checkpoint into it.
        if (bKeepLog) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(db);
        db = nullptr;
    }

    std::string Message() const { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

    // The outcome of a failed call `rc` while connecting.
    Outcome ConnectFailed(int rc, std::string* why) const {
        if (Classify(rc) == Failure::kDamaged) {
            *why = "is damaged (" + Message() + ")";
            return Outcome::kUnusable;
        }
        const char* what = Classify(rc) == Failure::kBusy ? " is in use by another program (" : " cannot be opened (";
        *why = "the archive " + path + what + Message() + ")";
        return Outcome::kFailed;
    }

    Outcome Connect(std::string* why) {
        // SQLite gives its log and shared-memory files the mode of the database: 0600 from here.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *why = "the archive " + path + " cannot be opened (" + std::strerror(errno) + ")";
            return Outcome::kFailed;
        }
        const bool bModeSet = fchmod(fd, 0600) == 0;
        ::close(fd);
        if (!bModeSet) {
            *why = "the archive " + path + " cannot be made private (" + std::strerror(errno) + ")";
            return Outcome::kFailed;
        }
        // The archive's mutex serialises every call: SQLite's own locking is not needed.
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) return ConnectFailed(rc, why);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // The views read the table front to back once: a page cache of SQLite's default 2 MiB
        // would only stay resident in the daemon, where the kernel's cache serves as well.
        if ((rc = Exec(db, "PRAGMA cache_size=-256")) != SQLITE_OK) return ConnectFailed(rc, why);

        int64_t version = 0;
        if ((rc = QueryInt(db, "PRAGMA user_version", &version)) != SQLITE_OK) return ConnectFailed(rc, why);
        if (version > kSchemaVersion || version < 0) {
            *why = "has schema version " + std::to_string(version) + ", which this program does not know (it knows up to " +
                   std::to_string(kSchemaVersion) + ")";
            return Outcome::kUnusable;
        }
        std::string check;
        if ((rc = QueryText(db, "PRAGMA quick_check", &check)) != SQLITE_OK) return ConnectFailed(rc, why);
        if (check != "ok") {
            *why = "is damaged (" + FirstProblem(check) + ")";
            return Outcome::kUnusable;
        }
        // A file kept aside is kept as it came: nothing is written to it before it passes.
        // The tables the file's version has are checked before a migration writes to it.
        if (!ShapeIsRight(static_cast<int>(version), why)) return Outcome::kUnusable;
        const Outcome migrated = Migrate(static_cast<int>(version), why);
        if (migrated != Outcome::kOk) return migrated;
        if (!ShapeIsRight(kSchemaVersion, why)) return Outcome::kUnusable;
        std::string mode;
        if ((rc = QueryText(db, "PRAGMA journal_mode=WAL", &mode)) != SQLITE_OK) return ConnectFailed(rc, why);
        if (mode != "wal") {
            *why = "the archive " + path + " cannot keep a write-ahead log (journal mode " + mode + ")";
            return Outcome::kFailed;
        }
        if ((rc = Exec(db, "PRAGMA synchronous=NORMAL")) != SQLITE_OK) return ConnectFailed(rc, why);

        if ((rc = Prepare(db, "BEGIN IMMEDIATE", &begin)) != SQLITE_OK || (rc = Prepare(db, "COMMIT", &commit)) != SQLITE_OK ||
            (rc = Prepare(db, "ROLLBACK", &rollback)) != SQLITE_OK || (rc = Prepare(db, kUpsert, &upsert)) != SQLITE_OK ||
            (rc = Prepare(db, "DELETE FROM hours WHERE hour < ?1", &prune)) != SQLITE_OK ||
            (rc = Prepare(db, "SELECT MIN(hour) FROM hours", &first)) != SQLITE_OK ||
            (rc = Prepare(db, "SELECT COUNT(*) FROM hours", &count)) != SQLITE_OK ||
            (rc = Prepare(db, "INSERT OR IGNORE INTO plan_warnings(plan, period, threshold, time) VALUES(?1, ?2, ?3, ?4)", &warned)) !=
                SQLITE_OK) {
            return ConnectFailed(rc, why);
        }
        return Outcome::kOk;
    }

    Outcome Migrate(int version, std::string* why) {
        if (version == 0) {
            // A file without a version that holds tables belongs to something else.
            int64_t tables = 0;
            const int rc = QueryInt(db, "SELECT COUNT(*) FROM sqlite_schema", &tables);
            if (rc != SQLITE_OK) return ConnectFailed(rc, why);
            if (tables != 0) {
                *why = "holds tables but no schema version";
                return Outcome::kUnusable;
            }
        }
        for (int step = version; step < kSchemaVersion; ++step) {
            const std::string sql = std::string("BEGIN IMMEDIATE; ") + kMigrations[step] + "; PRAGMA user_version = " + std::to_string(step + 1) +
                                    "; COMMIT";
            const int rc = Exec(db, sql.c_str());
            if (rc != SQLITE_OK) {
                const Outcome outcome = ConnectFailed(rc, why);
                if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
                return outcome;
            }
        }
        return Outcome::kOk;
    }

    // Whether the tables of schema `version` are as it makes them.
    bool ShapeIsRight(int version, std::string* why) const {
        for (const Table& table : kTables) {
            if (table.since > version) continue;
            Statement info;
            bool bRight = Prepare(db, std::string("PRAGMA table_info(") + table.name + ")", &info) == SQLITE_OK;
            size_t column = 0;
            while (bRight && sqlite3_step(info.get()) == SQLITE_ROW) {
                const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
                const char* type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
                bRight = column < table.columns.size() && name != nullptr && type != nullptr &&
                         std::strcmp(name, table.columns[column].name) == 0 && std::strcmp(type, table.columns[column].type) == 0 &&
                         sqlite3_column_int(info.get(), 3) == 1 && sqlite3_column_int(info.get(), 5) == table.columns[column].key;
                ++column;
            }
            if (!bRight || column != table.columns.size()) {
                *why = std::string("has a table ") + table.name + " of another shape";
                return false;
            }
        }
        return true;
    }

    // Moves the file (and its log) to "<path>.corrupt-YYYYMMDD-HHMMSS" and connects to a new one
    // there. `fault` says what is wrong with the file ("is damaged (...)"); *sentence tells what
    // became of it. False when no new archive could be started.
    bool Restart(const std::string& fault, std::string* sentence) {
        ++revision;
        Disconnect(true);
        std::string backup = path + ".corrupt-" + LocalStamp(time(nullptr));
        // Two damaged files within a second keep both.
        for (int n = 2; Exists(backup) || Exists(backup + "-wal"); ++n) {
            backup = path + ".corrupt-" + LocalStamp(time(nullptr)) + "-" + std::to_string(n);
        }
        if (rename(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
            *sentence = "the archive " + path + " " + fault + " and cannot be kept aside (" + std::strerror(errno) + ")";
            return false;
        }
        // The new file must not take up the old one's log: a log with anything in it goes with
        // the file, the rest (an empty log, the log's index) away.
        for (const char* suffix : {"-wal", "-journal"}) {
            const std::string log = path + suffix;
            struct stat info;
            if (lstat(log.c_str(), &info) != 0) continue;
            if (info.st_size == 0 || rename(log.c_str(), (backup + suffix).c_str()) != 0) unlink(log.c_str());
        }
        unlink((path + "-shm").c_str());
        std::string why;
        const Outcome outcome = Connect(&why);
        if (outcome == Outcome::kOk) {
            *sentence = "the archive " + path + " " + fault + "; it is kept as " + backup + " and a new one is started";
            return true;
        }
        Disconnect(false);
        if (outcome == Outcome::kUnusable) why = "the new archive " + why;
        *sentence = "the archive " + path + " " + fault + "; it is kept as " + backup + ", and " + why;
        return false;
    }

    // Connects to `path`, keeping a file that is no archive aside; *note tells of that.
    bool Start(std::string* why, std::string* note) {
        std::string fault;
        const Outcome outcome = Connect(&fault);
        if (outcome == Outcome::kOk) return true;
        if (outcome == Outcome::kFailed) {
            Disconnect(false);
            *why = fault;
            return false;
        }
        std::string sentence;
        const bool bStarted = Restart(fault, &sentence);
        *(bStarted ? note : why) = sentence;
        return bStarted;
    }

    // After a failed call `rc` (its message `message`) outside a transaction: what happened, for
    // the status and the caller. A damaged file is kept aside and a new one started.
    Failure WriteFailed(int rc, const std::string& message, std::string* why) {
        const Failure failure = Classify(rc);
        if (failure == Failure::kBusy) {
            *why = "the archive " + path + " is in use by another program (" + message + ")";
        } else if (failure == Failure::kDamaged) {
            Restart("is damaged (" + message + ")", why);
        } else {
            *why = "the archive " + path + " cannot be written (" + message + ")";
        }
        return failure;
    }

    // A failure in a view: a damaged file is kept aside as a write would.
    void ReadFailed(int rc) {
        if (Classify(rc) != Failure::kDamaged) return;
        std::string why;
        WriteFailed(rc, Message(), &why);
        bOk = false;
        error = why;
    }

    void RollBack() {
        if (!sqlite3_get_autocommit(db)) {
            InUse use(rollback.get());
            sqlite3_step(rollback.get());
        }
    }

    // Reconnects after a start that failed, on the next write.
    bool Ready(std::string* why) {
        if (db != nullptr) return true;
        if (path.empty()) {
            *why = "no archive is open";
            return false;
        }
        std::string note;  // a file found damaged here is kept aside as on opening
        return Start(why, &note);
    }

    WriteResult Add(const std::vector<ArchiveRow>& rows, std::string* why) {
        std::string reason;
        if (!Ready(&reason)) return Refused(WriteResult::kFailed, reason, why);
        int rc = SQLITE_OK;
        {
            InUse use(begin.get());
            rc = sqlite3_step(begin.get());
        }
        if (rc == SQLITE_DONE) {
            for (const ArchiveRow& row : rows) {
                sqlite3_stmt* s = upsert.get();
                InUse use(s);
                sqlite3_bind_int64(s, 1, row.hour);
                sqlite3_bind_text(s, 2, row.device.data(), static_cast<int>(row.device.size()), SQLITE_STATIC);
                sqlite3_bind_int(s, 3, row.kind);
                sqlite3_bind_text(s, 4, row.profile.data(), static_cast<int>(row.profile.size()), SQLITE_STATIC);
                sqlite3_bind_int64(s, 5, Stored(row.received));
                sqlite3_bind_int64(s, 6, Stored(row.sent));
                sqlite3_bind_int64(s, 7, Stored(row.seconds));
                if ((rc = sqlite3_step(s)) != SQLITE_DONE) break;
            }
        }
        if (rc == SQLITE_DONE) {
            InUse use(commit.get());
            rc = sqlite3_step(commit.get());
        }
        if (rc == SQLITE_DONE) {
            bOk = true;
            error.clear();
            lastWrite = time(nullptr);
            return WriteResult::kOk;
        }
        const std::string message = Message();
        RollBack();
        const Failure failure = WriteFailed(rc, message, &reason);
        WriteResult result = WriteResult::kFailed;
        if (failure == Failure::kBusy) result = WriteResult::kBusy;
        if (failure == Failure::kDamaged && db != nullptr) result = WriteResult::kDamaged;  // a new file is open
        return Refused(result, reason, why);
    }

    int RecordWarning(const std::string& plan, int64_t period, int threshold, int64_t now, std::string* why) {
        std::string reason;
        if (!Ready(&reason)) {
            if (why != nullptr) *why = reason;
            return -1;
        }
        int rc = SQLITE_OK;
        {
            InUse use(warned.get());
            sqlite3_bind_text(warned.get(), 1, plan.data(), static_cast<int>(plan.size()), SQLITE_STATIC);
            sqlite3_bind_int64(warned.get(), 2, period);
            sqlite3_bind_int(warned.get(), 3, threshold);
            sqlite3_bind_int64(warned.get(), 4, now);
            rc = sqlite3_step(warned.get());
        }
        if (rc == SQLITE_DONE) return sqlite3_changes(db) > 0 ? 1 : 0;
        WriteFailed(rc, Message(), &reason);
        if (why != nullptr) *why = reason;
        return -1;
    }

    WriteResult Refused(WriteResult result, const std::string& reason, std::string* why) {
        bOk = false;
        error = reason;
        if (why != nullptr) *why = reason;
        return result;
    }

    std::vector<ArchiveSlot> Slots(ArchiveUnit unit, const ArchiveFilter& filter, bool bContiguous) {
        std::vector<ArchiveSlot> slots;
        if (db == nullptr) return slots;
        const Where where(filter);
        Statement statement;
        int rc = Prepare(db, "SELECT hour, received, sent, seconds FROM hours" + where.sql + " ORDER BY hour",
                         &statement);
        if (rc != SQLITE_OK) {
            ReadFailed(rc);
            return slots;
        }
        where.Bind(statement.get());
        // Rows come in the key's order, by hour, without a sort: the slot found for one row holds
        // the next ones until its end, so the C library places each slot once. Summed here rather
        // than by SQL's GROUP BY hour, which takes a third longer (bench/ArchiveBench).
        ArchiveSlot current;
        bool bCurrent = false;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
            const int64_t hour = sqlite3_column_int64(statement.get(), 0);
            if (!bCurrent || hour >= current.end || hour < current.start) {
                bool bPlaced = false;
                ArchiveSlot slot = SlotAt(unit, hour, &bPlaced);
                if (!bPlaced) continue;  // an hour past the C library's calendar
                if (bCurrent) slots.push_back(current);
                current = slot;
                bCurrent = true;
            }
            current.received += Figure(statement.get(), 1);
            current.sent += Figure(statement.get(), 2);
            current.seconds += Figure(statement.get(), 3);
        }
        if (rc != SQLITE_DONE) {
            ReadFailed(rc);
            return {};
        }
        if (bCurrent) slots.push_back(current);
        return bContiguous ? Filled(unit, filter, slots) : slots;
    }

    // `slots` with the empty slots between the range's first and last slot added.
    static std::vector<ArchiveSlot> Filled(ArchiveUnit unit, const ArchiveFilter& filter, const std::vector<ArchiveSlot>& slots) {
        bool bFirst = false, bLast = false;
        ArchiveSlot first, last;
        if (filter.begin != std::numeric_limits<int64_t>::min()) first = SlotAt(unit, filter.begin, &bFirst);
        if (!bFirst && !slots.empty()) {
            first = slots.front();
            bFirst = true;
        }
        if (filter.end != std::numeric_limits<int64_t>::max()) last = SlotAt(unit, filter.end - 1, &bLast);
        if (!bLast && !slots.empty()) {
            last = slots.back();
            bLast = true;
        }
        if (!bFirst || !bLast) return slots;
        std::vector<ArchiveSlot> filled;
        size_t next = 0;
        ArchiveSlot slot = first;
        while (slot.start <= last.start) {
            while (next < slots.size() && slots[next].start < slot.start) filled.push_back(slots[next++]);
            if (next < slots.size() && slots[next].start == slot.start) {
                filled.push_back(slots[next++]);
            } else {
                filled.push_back({slot.start, slot.end, 0, 0, 0});
            }
            bool bPlaced = false;
            const ArchiveSlot following = SlotAt(unit, slot.end, &bPlaced);
            if (!bPlaced || following.start <= slot.start) break;
            slot = following;
        }
        while (next < slots.size()) filled.push_back(slots[next++]);
        return filled;
    }

    // Runs `select` (its FROM clause last) over the rows `filter` matches, grouped by `group`,
    // and hands each result row to `read`; false when the read failed (read() may have seen rows).
    template <typename Read>
    bool Grouped(const std::string& select, const ArchiveFilter& filter, const std::string& group, Read read) {
        if (db == nullptr) return true;
        const Where where(filter);
        Statement statement;
        int rc = Prepare(db, select + where.sql + " GROUP BY " + group, &statement);
        if (rc != SQLITE_OK) {
            ReadFailed(rc);
            return false;
        }
        where.Bind(statement.get());
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) read(statement.get());
        if (rc != SQLITE_DONE) {
            ReadFailed(rc);
            return false;
        }
        return true;
    }

    static std::string Text(sqlite3_stmt* statement, int column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
    }

    std::vector<ProfileTotals> ByProfile(const ArchiveFilter& filter) {
        std::vector<ProfileTotals> totals;
        const bool bRead = Grouped("SELECT profile, kind, SUM(received), SUM(sent), SUM(seconds) FROM hours", filter, "profile, kind",
                                   [&totals](sqlite3_stmt* row) {
                                       totals.push_back({Text(row, 0), sqlite3_column_int(row, 1), Figure(row, 2), Figure(row, 3), Figure(row, 4)});
                                   });
        if (!bRead) return {};
        std::sort(totals.begin(), totals.end(), [](const ProfileTotals& a, const ProfileTotals& b) {
            const uint64_t aTotal = a.received + a.sent, bTotal = b.received + b.sent;
            if (aTotal != bTotal) return aTotal > bTotal;
            if (a.profile != b.profile) return a.profile < b.profile;
            return a.kind < b.kind;
        });
        return totals;
    }

    std::vector<DeviceTotals> ByDevice(const ArchiveFilter& filter) {
        std::vector<DeviceTotals> totals;
        const bool bRead = Grouped("SELECT device, kind, profile, SUM(received), SUM(sent), SUM(seconds) FROM hours", filter,
                                   "device, kind, profile ORDER BY device, kind, profile", [&totals](sqlite3_stmt* row) {
                                       totals.push_back({Text(row, 0), sqlite3_column_int(row, 1), Text(row, 2), Figure(row, 3),
                                                         Figure(row, 4), Figure(row, 5)});
                                   });
        if (!bRead) return {};
        return totals;
    }

    int64_t Prune(int64_t before, std::string* why) {
        std::string reason;
        if (!Ready(&reason)) {
            if (why != nullptr) *why = reason;
            return -1;
        }
        int rc = SQLITE_OK;
        {
            InUse use(prune.get());
            sqlite3_bind_int64(prune.get(), 1, before);
            rc = sqlite3_step(prune.get());
        }
        if (rc == SQLITE_DONE) {
            const int64_t deleted = sqlite3_changes64(db);
            if (deleted != 0) ++revision;
            return deleted;
        }
        WriteFailed(rc, Message(), &reason);
        if (why != nullptr) *why = reason;
        return -1;
    }

    ArchiveState State() {
        ArchiveState state;
        state.path = path;
        state.bOk = bOk;
        state.error = error;
        state.lastWrite = lastWrite;
        if (db == nullptr) return state;
        int rc = SQLITE_ROW;
        {
            InUse use(first.get());
            if ((rc = sqlite3_step(first.get())) == SQLITE_ROW) state.firstHour = sqlite3_column_int64(first.get(), 0);
        }
        if (rc == SQLITE_ROW) {
            InUse use(count.get());
            if ((rc = sqlite3_step(count.get())) == SQLITE_ROW) state.rows = sqlite3_column_int64(count.get(), 0);
        }
        if (rc != SQLITE_ROW) {
            ReadFailed(rc);
            state.bOk = bOk;
            state.error = error;
        }
        return state;
    }
};

Archive::Archive() : m_store(std::make_unique<Store>()) {}

Archive::~Archive() = default;

// A new store goes on from the old one's revision: another file holds other rows.
void Archive::Renew() {
    const uint64_t revision = m_store->revision + 1;
    m_store = std::make_unique<Store>();
    m_store->revision = revision;
}

bool Archive::Open(const std::string& path, std::string* why, std::string* note) {
    MutexLock lock(m_mutex);
    Renew();
    m_store->path = path;
    std::string reason, kept;
    const bool bOpen = m_store->Start(&reason, &kept);
    if (why != nullptr) *why = reason;
    if (note != nullptr) *note = kept;
    if (!bOpen) {
        Renew();
        m_store->path.clear();
    }
    return bOpen;
}

void Archive::Close() {
    MutexLock lock(m_mutex);
    Renew();
}

Archive::WriteResult Archive::Add(const std::vector<ArchiveRow>& rows, std::string* why) {
    if (rows.empty()) return WriteResult::kOk;
    MutexLock lock(m_mutex);
    return m_store->Add(rows, why);
}

std::vector<ArchiveSlot> Archive::Slots(ArchiveUnit unit, const ArchiveFilter& filter, bool bContiguous) {
    MutexLock lock(m_mutex);
    return m_store->Slots(unit, filter, bContiguous);
}

std::vector<ProfileTotals> Archive::ByProfile(const ArchiveFilter& filter) {
    MutexLock lock(m_mutex);
    return m_store->ByProfile(filter);
}

std::vector<DeviceTotals> Archive::ByDevice(const ArchiveFilter& filter) {
    MutexLock lock(m_mutex);
    return m_store->ByDevice(filter);
}

int Archive::RecordWarning(const std::string& plan, int64_t period, int threshold, int64_t now, std::string* why) {
    MutexLock lock(m_mutex);
    return m_store->RecordWarning(plan, period, threshold, now, why);
}

int64_t Archive::Prune(int64_t before, std::string* why) {
    MutexLock lock(m_mutex);
    return m_store->Prune(before, why);
}

uint64_t Archive::Revision() {
    MutexLock lock(m_mutex);
    return m_store->revision;
}

ArchiveState Archive::State() {
    MutexLock lock(m_mutex);
    return m_store->State();
}

std::string ArchivePath(const std::string& dataDirectory) { return dataDirectory + netinfo::kArchiveFileName; }

}  // namespace netinfod
