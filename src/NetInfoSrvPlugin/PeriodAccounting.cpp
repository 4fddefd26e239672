// Period accounting of the usage store: each beat's bytes and connected seconds go into the
// five periods of the device kind, and periods start again when they end.
#include <algorithm>
#include <cstring>

#include "AutoLock.h"
#include "DataFileFormat.h"
#include "DataMgr.h"

namespace {

// Replaces the kind's record: the old one goes, the new one is appended.
void ReplaceRecord(std::list<PeriodData>& list, const PeriodData& record) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->devType == record.devType) {
            list.erase(it);
            break;
        }
    }
    list.push_back(record);
}

PeriodData MakeRecord(DeviceType devType, uint64_t downloaded, uint64_t uploaded, uint64_t seconds, uint64_t time) {
    PeriodData record{};
    record.devType = devType;
    record.downloaded = downloaded;
    record.uploaded = uploaded;
    record.connectedTime = seconds;
    record.time = static_cast<int32_t>(static_cast<uint32_t>(time));
    record.time2 = record.time;
    return record;
}

// The low 32 bits of a time read from the file, as the calendar helpers take it.
TimeValue Low32(uint64_t value) { return static_cast<TimeValue>(static_cast<uint32_t>(value)); }

uint64_t SubtractFloored(uint64_t value, uint64_t amount) { return value > amount ? value - amount : 0; }

}  // namespace

const CDataMgr::CyclePeriod CDataMgr::kWeekPeriod{"this_week", "weektime", &BeatStarts::week, &IsInWeekFrom, &CDataMgr::m_weekList};
const CDataMgr::CyclePeriod CDataMgr::kMonthPeriod{"this_month", "monthtime", &BeatStarts::month, &IsInMonthFrom,
                                                   &CDataMgr::m_monthList};

void CDataMgr::UpdateData(const std::vector<SnapShot>& increments, bool bInit) {
    CAutoLock lock(m_lock);
    try {
        if (increments.empty()) {
            if (bInit) PruneHistory(m_doc);
            if (!bInit) m_runningItems.clear();
            return;
        }
        if (!bInit && GetNow() >= m_tNextPrune) PruneHistory(m_doc);  // a day has rolled over
        if (!bInit) {
            // A kind without an increment has no connection any more.
            for (auto it = m_runningItems.begin(); it != m_runningItems.end();) {
                const bool bGoesOn = std::any_of(increments.begin(), increments.end(),
                                                 [&](const SnapShot& increment) { return increment.devType == it->first; });
                it = bGoesOn ? std::next(it) : m_runningItems.erase(it);
            }
        }
        const BeatStarts starts = ReadBeatStarts();
        for (const SnapShot& increment : increments) {
            TiXmlElement* root = FindRoot(m_doc);
            if (root == nullptr) {
                if (m_doc.InsertEndChild(TiXmlElement("xml")) == nullptr) return;
                root = FindRoot(m_doc);
                if (root == nullptr) return;
            }
            char kindName[32];
            SafeStrCopy(kindName, netinfo::DeviceKindFileName(increment.devType), sizeof(kindName));
            TiXmlElement* transfer = FindTransfer(root, kindName);
            if (transfer == nullptr) {
                // Under the root element itself: a comment or text reading "xml" is no parent.
                TiXmlNode* added = root->InsertEndChild(TiXmlElement("transfer"));
                if (added == nullptr) return;
                transfer = added->ToElement();
                if (transfer == nullptr) continue;
                transfer->SetAttribute("type", kindName);
            }
            UpdateToday(transfer, increment, starts);
            UpdateSince(transfer, increment);
            UpdateCyclePeriod(transfer, kWeekPeriod, increment, starts);
            UpdateCyclePeriod(transfer, kMonthPeriod, increment, starts);
            UpdateYear(transfer, increment, starts);
        }
        if (bInit) {
            PruneHistory(m_doc);
        } else {
            for (const SnapShot& increment : increments) UpdateCurrentData(m_doc, increment, starts);
        }
    } catch (...) {
        // The document keeps what was done before; the lock is released by its guard.
    }
}

bool CDataMgr::BeatStarts::IsToday(TimeValue t) const {
    return ranges.bValid ? t >= ranges.dayStart && t < ranges.dayEnd : IsSameDay(t, GetNow());
}

bool CDataMgr::BeatStarts::IsThisYear(TimeValue t) const {
    return ranges.bValid ? t >= ranges.yearStart && t < ranges.yearEnd : IsSameYear(t, GetNow());
}

void CDataMgr::UpdateCalendarPeriod(TiXmlElement* transfer, const CalendarPeriod& period, const SnapShot& increment,
                                    const BeatStarts& starts) {
    TiXmlElement* element = FindOrAppendChild(transfer, period.element);
    if (element == nullptr) return;
    const uint64_t time = ReadNumber(element, "time");
    uint64_t uploaded = ReadNumber(element, "uploaded");
    uint64_t downloaded = ReadNumber(element, "downloaded");
    const uint64_t seconds = ReadNumber(element, period.secondsAttribute);
    if ((starts.*period.bSamePeriod)(Low32(time))) {
        uploaded += increment.ullUL;
        downloaded += increment.ullDL;
    } else {
        uploaded = increment.ullUL;
        downloaded = increment.ullDL;
    }
    WriteNumber(element, "uploaded", uploaded);
    WriteNumber(element, "downloaded", downloaded);
    if (period.bWriteSeconds) WriteNumber(element, period.secondsAttribute, seconds);
    ReplaceRecord(this->*period.list, MakeRecord(increment.devType, downloaded, uploaded, seconds, time));
}

void CDataMgr::UpdateToday(TiXmlElement* transfer, const SnapShot& increment, const BeatStarts& starts) {
    UpdateCalendarPeriod(transfer, {"today", "todaytime", &BeatStarts::IsToday, true, &CDataMgr::m_todayList}, increment,
                         starts);
}

void CDataMgr::UpdateSince(TiXmlElement* transfer, const SnapShot& increment) {
    TiXmlElement* since = FindOrAppendChild(transfer, "since");
    if (since == nullptr) return;
    uint64_t time = ReadNumber(since, "time");
    uint64_t uploaded = ReadNumber(since, "uploaded");
    uint64_t downloaded = ReadNumber(since, "downloaded");
    const uint64_t seconds = ReadNumber(since, "sincetime");
    if (time == 0) time = TimeAsNumber(GetNow());
    uploaded += increment.ullUL;
    downloaded += increment.ullDL;
    WriteNumber(since, "time", time);
    WriteNumber(since, "uploaded", uploaded);
    WriteNumber(since, "downloaded", downloaded);
    ReplaceRecord(m_sinceList, MakeRecord(increment.devType, downloaded, uploaded, seconds, time));
}

void CDataMgr::UpdateYear(TiXmlElement* transfer, const SnapShot& increment, const BeatStarts& starts) {
    UpdateCalendarPeriod(transfer, {"this_year", "yeartime", &BeatStarts::IsThisYear, false, &CDataMgr::m_yearList},
                         increment, starts);
}

void CDataMgr::UpdateCyclePeriod(TiXmlElement* transfer, const CyclePeriod& period, const SnapShot& increment,
                                 const BeatStarts& starts) {
    TiXmlElement* element = FindOrAppendChild(transfer, period.element);
    if (element == nullptr) return;
    const char* secondsName = period.secondsAttribute;
    const uint64_t time = ReadNumber(element, "time");
    uint64_t uploaded = ReadNumber(element, "uploaded");
    uint64_t downloaded = ReadNumber(element, "downloaded");
    uint64_t seconds = ReadNumber(element, secondsName);

    const TimeValue start = starts.*period.start;
    const bool bInWindow = period.bInPeriod(Low32(time), start);
    const TimeValue todayStart = starts.today;
    const uint64_t s = TimeAsNumber(start);
    const uint64_t m = TimeAsNumber(todayStart);

    if (time > m) {
        // The stored stamp lies after the start of today: the clock was set back.
        WriteTime(element, "time", todayStart);
        uploaded = increment.ullUL;
        downloaded = increment.ullDL;
        seconds = 0;
    } else if (IsSameDay(Low32(time), start)) {
        uploaded += increment.ullUL;
        downloaded += increment.ullDL;
    } else if (s > m) {
        // The period start falls after today.
        uploaded = 0;
        downloaded = 0;
        seconds = 0;
    } else if (s > time && !bInWindow) {
        // A new period has begun; its seconds and start follow in UpdateCurrentData.
        uploaded = increment.ullUL;
        downloaded = increment.ullDL;
    } else if (s > time) {
        // The start day moved later within the period: what lies before it no longer counts.
        uint64_t up = 0, down = 0, secs = 0;
        AddHistoryBetween(increment.devType, time, s, &up, &down, &secs);
        uploaded = SubtractFloored(uploaded, up) + increment.ullUL;
        downloaded = SubtractFloored(downloaded, down) + increment.ullDL;
        seconds = SubtractFloored(seconds, secs);
        WriteTime(element, "time", start);
    } else {
        // The start day moved earlier: what lies between the new and the old start counts too.
        uint64_t up = 0, down = 0, secs = 0;
        AddHistoryBetween(increment.devType, s, time, &up, &down, &secs);
        uploaded += up + increment.ullUL;
        downloaded += down + increment.ullDL;
        seconds += secs;
        WriteTime(element, "time", start);
    }
    WriteNumber(element, "uploaded", uploaded);
    WriteNumber(element, "downloaded", downloaded);
    WriteNumber(element, secondsName, seconds);
    ReplaceRecord(this->*period.list, MakeRecord(increment.devType, ReadNumber(element, "downloaded"), ReadNumber(element, "uploaded"),
                                                 ReadNumber(element, secondsName), ReadNumber(element, "time")));
}

void CDataMgr::AddHistoryBetween(DeviceType devType, uint64_t from, uint64_t to, uint64_t* uploaded, uint64_t* downloaded,
                                  uint64_t* seconds) {
    const std::string type = std::to_string(devType);
    const uint64_t low = from < to ? from : to;
    const uint64_t high = from < to ? to : from;
    TiXmlElement* total = FindTotal(m_doc);
    if (total == nullptr) return;
    for (TiXmlNode* node = total->FirstChild("item"); node != nullptr; node = node->NextSibling("item")) {
        const TiXmlElement* item = node->ToElement();
        if (item == nullptr) continue;
        // Only the period's own kind: another kind's traffic was never in its totals.
        const char* itemType = item->Attribute("type");
        if (itemType == nullptr || type != itemType) continue;
        const uint64_t end = ReadNumber(item, "endtime");
        if (end < low || end > high) continue;
        *uploaded += ReadNumber(item, "uploaded");
        *downloaded += ReadNumber(item, "downloaded");
        *seconds += ReadNumber(item, "time");
    }
}

bool CDataMgr::UpdateCurrentItem(const SnapShot& increment, uint64_t* duration) {
    // The item its connection began, not whichever item of the kind comes last: an older one
    // must never take a running connection's bytes or seconds.
    const auto running = m_runningItems.find(increment.devType);
    if (running == m_runningItems.end()) return false;
    TiXmlElement* item = running->second;

    if (!IsValidNumber(item, "starttime")) {
        item->SetAttribute("starttime", DecimalText(static_cast<int64_t>(GetNow())).c_str());
    }
    uint64_t start = ReadNumber(item, "starttime");
    WriteNumber(item, "uploaded", ReadNumber(item, "uploaded") + increment.ullUL);
    WriteNumber(item, "downloaded", ReadNumber(item, "downloaded") + increment.ullDL);

    const int64_t now = GetNow();
    const DecimalText clock(now);
    uint64_t connected = 0;
    if (now < 0 || static_cast<uint64_t>(now) < start) {
        start = static_cast<uint64_t>(now);  // the clock went back
    } else {
        // The engine's duration grows by the time that really passed, never by a change of the
        // wall clock; an increment without one (0: the connection's first beat, or a caller that
        // measures none) takes the wall-clock difference.
        connected = increment.ulDuration != 0 ? increment.ulDuration : static_cast<uint64_t>(now) - start;
    }
    WriteNumber(item, "starttime", start);
    item->SetAttribute("endtime", clock.c_str());
    WriteNumber(item, "time", connected);
    item->SetAttribute("unitprice", "0");
    item->SetAttribute("fee", "0");
    *duration = connected;
    return true;
}

void CDataMgr::UpdateCurrentData(TiXmlDocument& doc, const SnapShot& increment, const BeatStarts& starts) {
    TiXmlElement* root = FindRoot(doc);
    if (root == nullptr) return;
    TiXmlElement* total = FindOrAppendChild(root, "total");
    if (total == nullptr) return;
    uint64_t duration = 0;
    if (!UpdateCurrentItem(increment, &duration)) return;

    TiXmlElement* transfer = FindTransfer(root, netinfo::DeviceKindFileName(increment.devType));
    if (transfer == nullptr) return;
    TiXmlElement* today = FindOrAppendChild(transfer, "today");
    if (today == nullptr) return;
    uint64_t time = ReadNumber(today, "time");
    const uint64_t last = ReadNumber(today, "Lastcntime");
    uint64_t todaySeconds = ReadNumber(today, "todaytime");
    // A duration below the last one is a new connection: all of it is new.
    const uint64_t added = duration >= last ? duration - last : duration;
    const TimeValue now = GetNow();
    if (starts.IsToday(Low32(time))) {
        todaySeconds += added;
    } else {
        time = TimeAsNumber(now);
        todaySeconds = added;
    }
    WriteNumber(today, "time", time);
    WriteNumber(today, "Lastcntime", duration);
    WriteNumber(today, "todaytime", todaySeconds);

    TiXmlNode* parent = today->Parent();
    TiXmlElement* kindElement = parent != nullptr ? parent->ToElement() : nullptr;
    if (kindElement == nullptr) return;

    if (!AddCycleSeconds(kindElement, kWeekPeriod, starts, added)) return;
    if (!AddCycleSeconds(kindElement, kMonthPeriod, starts, added)) return;

    TiXmlElement* year = FindOrAppendChild(kindElement, "this_year");
    if (year == nullptr) return;
    uint64_t yearTime = ReadNumber(year, "time");
    uint64_t yearSeconds = ReadNumber(year, "yeartime");
    if (starts.IsThisYear(Low32(yearTime))) {
        yearSeconds += added;
    } else {
        yearTime = TimeAsNumber(now);
        yearSeconds = added;
    }
    WriteNumber(year, "time", yearTime);
    WriteNumber(year, "yeartime", yearSeconds);

    TiXmlElement* since = FindOrAppendChild(kindElement, "since");
    if (since == nullptr) return;
    WriteNumber(since, "sincetime", ReadNumber(since, "sincetime") + added);
}

bool CDataMgr::AddCycleSeconds(TiXmlElement* kindElement, const CyclePeriod& period, const BeatStarts& starts, uint64_t added) {
    TiXmlElement* element = FindOrAppendChild(kindElement, period.element);
    if (element == nullptr) return false;
    const uint64_t time = ReadNumber(element, "time");
    const uint64_t seconds = ReadNumber(element, period.secondsAttribute);
    const TimeValue start = starts.*period.start;
    WriteTime(element, "time", start);
    WriteNumber(element, period.secondsAttribute, period.bInPeriod(Low32(time), start) ? seconds + added : added);
    return true;
}

void CDataMgr::PruneHistory(TiXmlDocument& doc) {
    // Again once tomorrow has begun (a day of 23 or 25 hours moves that by an hour, which is harmless).
    m_tNextPrune = static_cast<int64_t>(GetTodayStart()) + 24 * 3600;
    TiXmlElement* root = FindRoot(doc);
    if (root == nullptr) return;
    TiXmlElement* total = FindOrAppendChild(root, "total");
    if (total == nullptr) return;
    const uint64_t threshold = TimeAsNumber(GetThreeMonthsAgo());
    // From the front only, up to the first item young enough (a running item is young).
    while (TiXmlNode* first = total->FirstChild("item")) {
        if (ReadLeadingDigits(first->ToElement(), "endtime") >= threshold || IsRunningItem(first)) break;
        total->RemoveChild(first);
        ++m_historyGeneration;
        m_historyCache.bValid = false;
    }
}
