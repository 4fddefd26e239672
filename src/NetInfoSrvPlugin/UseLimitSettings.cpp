// The period-start settings and the week and month starts of the usage store.
#include "UseLimitSettings.h"

#include <vector>

#include "DataMgr.h"
#include "hostcommon/GlobalFunction.h"
#include "netinfo/SettingRules.h"

namespace {
// Built once, when the module is loaded.
const WString s_group = MakeWide(USELIMIT_GROUP);
const WString s_startWeekDate = MakeWide(USELIMIT_START_WEEK_DATE);
const WString s_startMonthDate = MakeWide(USELIMIT_START_MONTH_DATE);
}  // namespace

// Asks twice: first without a buffer for the length, then for the text. The buffer has one unit
// more than the length passed on, and that last unit is forced to 0 so that WideFromHost finds an
// end.
WString GetSettingValue(const WString& group, const WString& key) {
    const std::vector<unsigned short> hostGroup = HostFromWide(group);
    const std::vector<unsigned short> hostKey = HostFromWide(key);
    const int length = CGlobalFunction::GetSetting(hostGroup.data(), hostKey.data(), nullptr, 0);
    if (length <= 0) return WString();
    std::vector<unsigned short> buffer(static_cast<size_t>(length) + 1, 0);
    CGlobalFunction::GetSetting(hostGroup.data(), hostKey.data(), buffer.data(), length);
    buffer.back() = 0;
    return WideFromHost(buffer.data());
}

// Empty text skips the code page conversion and lets the parser answer with `byDefault`.
int32_t SettingNumber(const WString& text, int32_t byDefault) {
    return netinfo::StartSettingNumber(text.empty() ? std::string() : WideToMultiByte(text, CP_ANSI), byDefault);
}

// Overwrites both texts even with empty ones, so a setting that was removed falls back to its
// default.
void CDataMgr::RefreshStartDates() {
    m_startMonthDate = GetSettingValue(s_group, s_startMonthDate);
    m_startWeekDate = GetSettingValue(s_group, s_startWeekDate);
}

CDataMgr::BeatStarts CDataMgr::ReadBeatStarts() {
    // Once a beat, not once an increment: a changed settings file still counts from the next beat.
    RefreshStartDates();
    return {GetTodayStart(), GetWeekStart(SettingNumber(m_startWeekDate, netinfo::kDefaultStartWeekday)),
            GetMonthStart(SettingNumber(m_startMonthDate, netinfo::kDefaultStartMonthDay)), GetTodayRanges()};
}

// Reads the setting only while the kept text is empty. A changed setting is therefore seen after
// the next RefreshStartDates, and an absent one is looked up again at each call.
TimeValue CDataMgr::GetWeekStartTime() {
    if (m_startWeekDate.empty()) {
        m_startWeekDate = GetSettingValue(s_group, s_startWeekDate);
    }
    return GetWeekStart(SettingNumber(m_startWeekDate, netinfo::kDefaultStartWeekday));
}

// Keeps its text by the same rule as GetWeekStartTime.
TimeValue CDataMgr::GetMonthStartTime() {
    if (m_startMonthDate.empty()) {
        m_startMonthDate = GetSettingValue(s_group, s_startMonthDate);
    }
    return GetMonthStart(SettingNumber(m_startMonthDate, netinfo::kDefaultStartMonthDay));
}
