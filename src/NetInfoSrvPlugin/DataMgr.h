#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "DataFileGuard.h"
#include "MyFunction.h"
#include "TimeMgr.h"
#include "hostcommon/JMutex.h"
#include "netinfo/IConnRecord.h"
#include "netinfo/PeriodData.h"
#include "netinfo/SnapShot.h"

// The usage store: the totals of every device kind in five accounting periods and the
// connection history, held as the XML document of the data file (netinfo::kDataFileName) in the user's
// data directory. The file is loaded once at construction and written on events (SaveFile).
//
// Thread-safe: every operation takes the store lock m_lock (re-entrant) for its whole work;
// beats (UpdateData, AddConnRecord) run on the heartbeat thread, queries, resets and history
// operations on client threads. Construction and destruction run alone. The store lock is
// taken after the engine's locks and before the time lock (never held across another lock).
class CDataMgr {
public:
    // Creates, recovers or converts the file, loads it, and primes the document and the period
    // lists with a first update (which also prunes old history). Does not save. `maxFileBytes`
    // is the largest file loaded; a save never writes one that large.
    explicit CDataMgr(size_t maxFileBytes = kMaxDataFileBytes);
    // Saves the file; never throws.
    ~CDataMgr();
    CDataMgr(const CDataMgr&) = delete;
    CDataMgr& operator=(const CDataMgr&) = delete;

    // --- The data file ---
    // The data file's path in the ANSI code page; empty when the data directory is unusable.
    std::string GetDataFilePathName();
    // Writes the whole document: printed to a temporary file beside the data file, made durable
    // and renamed over it, so a failed or interrupted save leaves the previous file whole.
    // A document that would print to the load limit or more loses its oldest history items
    // first (traced with their number); the totals are always kept.
    // The store lock is held only while the document is printed. A failure is logged ("SaveFile
    // fail" and the reason) when saves start failing, and again once one succeeds; the next save
    // tries again. Saves take m_saveLock before m_lock.
    void SaveFile() EXCLUDES(m_lock);
    // Milliseconds since the last save began (or the store was built), by the monotonic clock.
    uint32_t MillisecondsSinceSave() const;

    // --- Period accounting: one beat's increments (devType, ullDL, ullUL of each record) ---
    void UpdateData(const std::vector<SnapShot>& increments, bool bInit);

    // --- Usage limit settings ---
    TimeValue GetWeekStartTime() REQUIRES(m_lock);
    TimeValue GetMonthStartTime() REQUIRES(m_lock);

    // --- Queries: copy the period record of devType to *out; *out untouched when none ---
    void GetTodayData(PeriodData* out, int devType);
    void GetSinceData(PeriodData* out, int devType);
    void GetWeekData(PeriodData* out, int devType);
    void GetMonthData(PeriodData* out, int devType);
    void GetYearData(PeriodData* out, int devType);
    // Usage of every kind but WiFi since `since`, from the connection history.
    void GetTotalDataSince(PeriodData* out, int64_t since);

    // --- Resets: clear devType's counters of one period, in the document and the list ---
    void ResetTodayData(int devType);
    void ResetSinceData(int devType);
    void ResetWeekData(int devType);
    void ResetMonthData(int devType);
    void ResetYearData(int devType);
    // All five periods of devType, then SaveFile.
    void ResetData(int devType);

    // --- Connection history ---
    // A new item for the connection (devType, name, profile, tStart of the record): the kind's
    // running item, which the beats update until a beat has no increment of the kind or
    // EndConnRecords is called. A running item is never deleted or pruned.
    void AddConnRecord(const SnapShot* connection);
    // No connection runs any more.
    void EndConnRecords();
    // Record sets owned by the caller (released with Release); null when there is no history.
    IConnRecord* GetAllConnRecords();
    IConnRecord* GetLastConnRecord();
    void ClearDeleteMarks();
    void MarkConnRecordForDelete(int32_t position);
    // Removes the marked items (positions as before the call) but a running one, saves, clears
    // the marks. Returns how many were removed.
    int DeleteMarkedConnRecords();

    // Finished history items printed ahead of a save, in document order: each item's piece of
    // text (without its indentation) in one of the chunks.
    struct PrintedItems {
        struct Piece {
            const TiXmlNode* node;
            size_t chunk, offset, length;
        };
        std::vector<std::string> chunks;
        std::vector<Piece> pieces;
    };
    // The rest of the document, printed around the finished items: each splice is an offset in
    // `text` and the index of the piece that goes there; `size` is the whole with the pieces.
    struct PrintedRest {
        std::string text;
        std::vector<std::pair<size_t, size_t>> splices;
        size_t size = 0;
    };

private:
    struct HistoryCache {
        bool bValid = false;      // cleared when items are deleted or pruned, or periods reset
        TimeValue tComputed = 0;  // when it was computed
        int64_t since = 0;        // the `since` it was computed for
        PeriodData data{};        // the history total before that day
    };
    // What a reset does to one period.
    struct PeriodKind {
        std::list<PeriodData> CDataMgr::*list;
        const char* element;
        const char* secondsAttribute;
    };

    // Data file.
    void NetinfoFiletoUTF8();
    void RecoverConvertedFile(const std::string& path);
    void LoadFile(const std::string& path) REQUIRES(m_lock);
    bool KeepDamagedFile(const std::string& path);
    void EnsureDeclaration() REQUIRES(m_lock);
    // Saving. PrintFinishedItems takes m_lock for a few items at a time; it leaves *items empty
    // when an item was removed meanwhile (the generation moved).
    void PrintFinishedItems(uint64_t generation, PrintedItems* items) EXCLUDES(m_lock);
    // The document as the file is to hold it but `finished`, which go in where *rest notes;
    // false when the whole reaches the size limit.
    bool PrintSpliced(const PrintedItems& finished, PrintedRest* rest) REQUIRES(m_lock);
    // The whole document, cut to the size limit; false when it cannot be.
    bool PrintWhole(std::string* text) REQUIRES(m_lock);

    // today and this_year: the bytes add up while the stored stamp lies in the same day or year
    // as now and restart otherwise; the stamp and the seconds are UpdateCurrentData's.
    // The period starts of one beat: the settings are read and the starts computed once, at
    // its beginning, for all of its increments; today's day and year with them.
    struct BeatStarts {
        TimeValue today;
        TimeValue week;
        TimeValue month;
        TodayRanges ranges;
        // Whether t lies on the beat's day / in its year.
        bool IsToday(TimeValue t) const;
        bool IsThisYear(TimeValue t) const;
    };

    struct CalendarPeriod {
        const char* element;
        const char* secondsAttribute;
        bool (BeatStarts::*bSamePeriod)(TimeValue) const;
        bool bWriteSeconds;  // written back as read (today only)
        std::list<PeriodData> CDataMgr::*list;
    };
    // this_week and this_month: periods from a start day of the settings.
    struct CyclePeriod {
        const char* element;
        const char* secondsAttribute;
        TimeValue BeatStarts::*start;
        bool (*bInPeriod)(TimeValue, TimeValue);  // IsInWeekFrom or IsInMonthFrom
        std::list<PeriodData> CDataMgr::*list;
    };
    static const CyclePeriod kWeekPeriod;
    static const CyclePeriod kMonthPeriod;

    // Period accounting.
    BeatStarts ReadBeatStarts() REQUIRES(m_lock);
    void UpdateCalendarPeriod(TiXmlElement* transfer, const CalendarPeriod& period, const SnapShot& increment,
                              const BeatStarts& starts) REQUIRES(m_lock);
    void UpdateToday(TiXmlElement* transfer, const SnapShot& increment, const BeatStarts& starts) REQUIRES(m_lock);
    void UpdateSince(TiXmlElement* transfer, const SnapShot& increment) REQUIRES(m_lock);
    void UpdateYear(TiXmlElement* transfer, const SnapShot& increment, const BeatStarts& starts) REQUIRES(m_lock);
    void UpdateCyclePeriod(TiXmlElement* transfer, const CyclePeriod& period, const SnapShot& increment,
                           const BeatStarts& starts) REQUIRES(m_lock);
    void UpdateCurrentData(TiXmlDocument& doc, const SnapShot& increment, const BeatStarts& starts) REQUIRES(m_lock);
    // The period's seconds of a beat; false when its element cannot be had.
    static bool AddCycleSeconds(TiXmlElement* kindElement, const CyclePeriod& period, const BeatStarts& starts, uint64_t added);
    void PruneHistory(TiXmlDocument& doc) REQUIRES(m_lock);
    // The running item's beat update; false when the kind has none. *duration: its seconds.
    bool UpdateCurrentItem(const SnapShot& increment, uint64_t* duration) REQUIRES(m_lock);
    bool IsRunningItem(const TiXmlNode* node) const REQUIRES(m_lock);
    // Drops the oldest items (but running ones) so that a document printed as `printedBytes`
    // comes well below the limit; false when there was nothing to drop.
    bool DropOldestItems(size_t printedBytes) REQUIRES(m_lock);
    // The sums of devType's items whose endtime lies between the two bounds (inclusive).
    void AddHistoryBetween(DeviceType devType, uint64_t from, uint64_t to, uint64_t* uploaded, uint64_t* downloaded,
                           uint64_t* seconds) REQUIRES(m_lock);
    void RefreshStartDates() REQUIRES(m_lock);

    void ResetPeriod(const PeriodKind& kind, int devType, TimeValue start) REQUIRES(m_lock);
    // The list is named by member so that it is read only under the lock, which this takes.
    void GetPeriodData(std::list<PeriodData> CDataMgr::*list, PeriodData* out, int devType);

    std::list<PeriodData> m_todayList GUARDED_BY(m_lock);
    std::list<PeriodData> m_sinceList GUARDED_BY(m_lock);
    std::list<PeriodData> m_weekList GUARDED_BY(m_lock);
    std::list<PeriodData> m_monthList GUARDED_BY(m_lock);
    std::list<PeriodData> m_yearList GUARDED_BY(m_lock);
    JMutex m_lock;                       // the store lock
    std::set<int32_t> m_deleteMarks GUARDED_BY(m_lock);
    TiXmlDocument m_doc GUARDED_BY(m_lock);
    HistoryCache m_historyCache GUARDED_BY(m_lock);
    // Each kind's running item: the one its connection's beats update.
    std::map<DeviceType, TiXmlElement*> m_runningItems GUARDED_BY(m_lock);
    const size_t m_maxFileBytes;
    // Old history is pruned at start-up and again once the day has rolled over.
    int64_t m_tNextPrune GUARDED_BY(m_lock) = 0;
    WString m_startWeekDate GUARDED_BY(m_lock);
    WString m_startMonthDate GUARDED_BY(m_lock);
    // The file found at start-up could not be loaded; its bytes are kept beside it before the
    // first save replaces it.
    bool m_bKeepDamagedFile GUARDED_BY(m_lock) = false;
    bool m_bWriteBom GUARDED_BY(m_lock) = true;  // the loaded file began with one
    uint64_t m_historyGeneration GUARDED_BY(m_lock) = 0;  // counts removals of history items
    // Held for a whole save, before m_lock: saves land in the order they were printed.
    JMutex m_saveLock;
    bool m_bLastSaveFailed GUARDED_BY(m_saveLock) = false;
    std::atomic<int32_t> m_clkLastSave;  // QELM_clock as the last save began, or at construction
};
