// Queries and resets of the usage store: period totals, usage since a moment from the
// connection history, and clearing a device kind's counters.
#include <cstring>

#include "AutoLock.h"
#include "DataFileFormat.h"
#include "DataMgr.h"

namespace {

// A day's worth of seconds beyond which two times cannot share a local calendar day, whatever
// the time zone; saves the calendar conversion for most history items.
const int64_t kMaxDaySpan = 2 * 24 * 3600;

// A cheap filter ahead of IsSameDay: false rules the same day out, true only means the calendar
// has to decide. An end time 200000 seconds before now is rejected here, since the limit is
// 172800, while one 100000 seconds before goes on to IsSameDay. Numbers above INT64_MAX are turned
// down, because they do not fit the signed arithmetic.
bool MaySameDay(uint64_t a, TimeValue b) {
    const int64_t delta = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    return a <= static_cast<uint64_t>(INT64_MAX) && delta < kMaxDaySpan && delta > -kMaxDaySpan;
}

// Compares the attribute's text, not a number. An item without a type is not taken for WiFi, so it
// is counted in the sums.
bool IsWiFiItem(const TiXmlElement* item) {
    const char* type = item->Attribute("type");
    return type != nullptr && std::strcmp(type, "1") == 0;
}

}  // namespace

// One lookup for five lists, the list being chosen by pointer to member. The first record of the
// kind is copied out while the lock is held. For a kind with no record *out stays as the caller
// left it, so callers must set it beforehand.
void CDataMgr::GetPeriodData(std::list<PeriodData> CDataMgr::*list, PeriodData* out, int devType) {
    if (out == nullptr) return;
    CAutoLock lock(m_lock);
    for (const PeriodData& record : this->*list) {
        if (record.devType == devType) {
            *out = record;
            return;
        }
    }
}

void CDataMgr::GetTodayData(PeriodData* out, int devType) { GetPeriodData(&CDataMgr::m_todayList, out, devType); }
void CDataMgr::GetSinceData(PeriodData* out, int devType) { GetPeriodData(&CDataMgr::m_sinceList, out, devType); }
void CDataMgr::GetWeekData(PeriodData* out, int devType) { GetPeriodData(&CDataMgr::m_weekList, out, devType); }
void CDataMgr::GetMonthData(PeriodData* out, int devType) { GetPeriodData(&CDataMgr::m_monthList, out, devType); }
void CDataMgr::GetYearData(PeriodData* out, int devType) { GetPeriodData(&CDataMgr::m_yearList, out, devType); }

// The answer is a cached sum of the days before today plus a fresh sum of today's items. The lock
// covers the whole call, as it both reads the document and rewrites m_historyCache.
void CDataMgr::GetTotalDataSince(PeriodData* out, int64_t since) {
    if (out == nullptr) return;
    CAutoLock lock(m_lock);
    const TimeValue now = GetNow();
    // A moment in the future clears the three figures but leaves the caller's time fields and the
    // cache alone.
    if (since > now) {
        out->downloaded = 0;
        out->uploaded = 0;
        out->connectedTime = 0;
        return;
    }
    // The calendar checks and the result's time fields use the low 32 bits of `since`; the
    // comparison with end times below uses the full value, with negative moments raised to 0.
    const TimeValue since32 = static_cast<TimeValue>(static_cast<uint32_t>(static_cast<uint64_t>(since)));
    TiXmlElement* total = FindTotal(m_doc);
    const uint64_t lower = since < 0 ? 0 : static_cast<uint64_t>(since);
    const uint64_t upper = TimeAsNumber(now);

    // History before today: summed once per calendar day of the call and of `since`. A later
    // `since` on the same day is answered from the sum (counting that day's earlier items too);
    // an earlier one, or one after a deletion, prune or reset, is summed afresh.
    const HistoryCache& cache = m_historyCache;
    // Example: after a call for 00:00, one for 09:00 of the same day reuses the sum. The other way
    // round it is rebuilt, since items that ended between 00:00 and 09:00 were left out. tComputed
    // must be of today because midnight moves the border between this sum and today's items.
    if (!(cache.bValid && IsSameDay(cache.tComputed, now) && IsSameDay(static_cast<TimeValue>(static_cast<uint32_t>(cache.since)), since32) &&
          since >= cache.since)) {
        m_historyCache.bValid = true;
        m_historyCache.tComputed = now;
        m_historyCache.since = since;
        PeriodData sums{};
        sums.time = since32;
        sums.time2 = since32;
        if (total != nullptr) {
            for (TiXmlNode* node = total->FirstChild("item"); node != nullptr; node = node->NextSibling("item")) {
                const TiXmlElement* item = node->ToElement();
                if (item == nullptr || IsWiFiItem(item)) continue;
                const uint64_t end = ReadNumber(item, "endtime");
                if (end < lower || end > upper) continue;
                // Today's items belong to the second loop; counting them here too would double
                // them.
                if (MaySameDay(end, now) && IsSameDay(static_cast<TimeValue>(end), now)) continue;
                sums.downloaded += ReadNumber(item, "downloaded");
                sums.uploaded += ReadNumber(item, "uploaded");
                sums.connectedTime += ReadNumber(item, "time");
            }
        }
        // Stored even when there is no total element, so the empty result is also reused.
        m_historyCache.data = sums;
    }

    // Today's items, always recounted, whatever their relation to `since`.
    uint64_t downloaded = 0, uploaded = 0, seconds = 0;
    if (total != nullptr) {
        for (TiXmlNode* node = total->FirstChild("item"); node != nullptr; node = node->NextSibling("item")) {
            const TiXmlElement* item = node->ToElement();
            if (item == nullptr || IsWiFiItem(item)) continue;
            const uint64_t end = ReadNumber(item, "endtime");
            if (!MaySameDay(end, now) || !IsSameDay(static_cast<TimeValue>(end), now)) continue;
            downloaded += ReadNumber(item, "downloaded");
            uploaded += ReadNumber(item, "uploaded");
            seconds += ReadNumber(item, "time");
        }
    }
    *out = m_historyCache.data;
    // Added to the caller's copy and not to the cache, or today's items would pile up with
    // repeated calls.
    out->downloaded += downloaded;
    out->uploaded += uploaded;
    out->connectedTime += seconds;
}

// The caller holds m_lock. The cached sum is dropped first, even if the kind then turns out to be
// unknown.
void CDataMgr::ResetPeriod(const PeriodKind& kind, int devType, TimeValue start) {
    m_historyCache.bValid = false;
    std::list<PeriodData>& list = this->*kind.list;
    bool bKnown = false;
    for (const PeriodData& record : list) bKnown = bKnown || record.devType == devType;
    // Leaving here keeps an unknown kind from adding a root element to the document.
    if (!bKnown) return;

    TiXmlElement* root = FindOrAppendRoot(m_doc);
    if (root == nullptr) return;
    if (TiXmlElement* transfer = FindTransfer(root, netinfo::DeviceKindFileName(devType))) {
        if (TiXmlElement* element = FindOrAppendChild(transfer, kind.element)) {
            WriteTime(element, "time", start);
            element->SetAttribute("uploaded", "0");
            element->SetAttribute("downloaded", "0");
            element->SetAttribute(kind.secondsAttribute, "0");
        }
    }
    // Memory is cleared even when the document has no transfer element for the kind, and all
    // records of the kind are cleared, not just the first.
    for (PeriodData& record : list) {
        if (record.devType != devType) continue;
        record.downloaded = 0;
        record.uploaded = 0;
        record.connectedTime = 0;
        record.time = start;
        record.time2 = start;
    }
}

void CDataMgr::ResetTodayData(int devType) {
    CAutoLock lock(m_lock);
    ResetPeriod({&CDataMgr::m_todayList, "today", "todaytime"}, devType, GetNow());
}

void CDataMgr::ResetSinceData(int devType) {
    CAutoLock lock(m_lock);
    ResetPeriod({&CDataMgr::m_sinceList, "since", "sincetime"}, devType, GetNow());
}

// Week and month restart from their configured start, the other periods from the moment of the
// reset.
void CDataMgr::ResetWeekData(int devType) {
    CAutoLock lock(m_lock);
    ResetPeriod({&CDataMgr::m_weekList, "this_week", "weektime"}, devType, GetWeekStartTime());
}

void CDataMgr::ResetMonthData(int devType) {
    CAutoLock lock(m_lock);
    ResetPeriod({&CDataMgr::m_monthList, "this_month", "monthtime"}, devType, GetMonthStartTime());
}

void CDataMgr::ResetYearData(int devType) {
    CAutoLock lock(m_lock);
    ResetPeriod({&CDataMgr::m_yearList, "this_year", "yeartime"}, devType, GetNow());
}

// The lock is taken and released by each reset in turn, so other threads can get in between. The
// single save comes last and covers all five.
void CDataMgr::ResetData(int devType) {
    ResetTodayData(devType);
    ResetSinceData(devType);
    ResetWeekData(devType);
    ResetMonthData(devType);
    ResetYearData(devType);
    SaveFile();
}
