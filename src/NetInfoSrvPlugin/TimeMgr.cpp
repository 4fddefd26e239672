#include "TimeMgr.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "AutoLock.h"
#include "MyFunction.h"
#include "hostcommon/JMutex.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\TimeMgr";

// Serialises the runtime's time conversions, which share state (the time zone) across threads.
JMutex s_timeLock;

JMutex& TimeLock() {
    if (!s_timeLock.IsInitialized()) s_timeLock.Init();
    return s_timeLock;
}

TimeValue SystemNow() { return static_cast<TimeValue>(std::time(nullptr)); }

std::atomic<NowSource> s_nowSource{nullptr};

// REQUIRES: the time lock is held.
bool ToLocal(TimeValue t, struct tm* out) {
    const time_t value = static_cast<time_t>(t);
    return localtime_r(&value, out) != nullptr;
}

// A broken-down local time back to a time value; daylight saving is left to mktime so that
// every start is the real local 00:00. Failures and values beyond 32 bits give 0.
// REQUIRES: the time lock is held.
TimeValue FromLocal(struct tm* local) {
    local->tm_isdst = -1;
    const time_t result = mktime(local);
    if (result == static_cast<time_t>(-1) || result < INT32_MIN || result > INT32_MAX) return 0;
    return static_cast<TimeValue>(result);
}

// Today's local date at 00:00:00, adjusted by `adjust`, converted back.
template <typename Adjust>
TimeValue StartOfToday(Adjust adjust) {
    CAutoLock lock(TimeLock());
    struct tm local;
    if (!ToLocal(GetNow(), &local)) return 0;
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    adjust(local);
    return FromLocal(&local);
}

// Whether t lies before the start day's 00:00 moved by `advance`.
template <typename Advance>
bool IsBeforeEndFrom(TimeValue start, TimeValue t, Advance advance) {
    if (start > t) return true;
    if (IsSameDay(start, t)) return true;
    CAutoLock lock(TimeLock());
    struct tm local;
    if (!ToLocal(start, &local)) return false;
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    advance(local);
    return FromLocal(&local) > t;
}

}  // namespace

void SetNowSource(NowSource source) { s_nowSource.store(source); }

TimeValue GetNow() {
    const NowSource source = s_nowSource.load();
    return source != nullptr ? source() : SystemNow();
}

std::string GetTimeString() {
    char buffer[65];
    if (!QELM_memset(buffer, sizeof(buffer), 0, sizeof(buffer))) {
        NETINFO_STEP_FAILED(kSource, "GetTimeString", STEP_MEMSET_FAIL);
    }
    std::snprintf(buffer, sizeof(buffer), "%" PRId64, static_cast<int64_t>(GetNow()));
    return buffer;
}

bool CompareFormatedTime(const char* format, TimeValue a, TimeValue b) {
    if (format == nullptr) return false;
    char textA[11];
    char textB[11];
    if (!QELM_memset(textA, sizeof(textA), 0, sizeof(textA))) {
        NETINFO_STEP_FAILED(kSource, "CompareFormatedTime", STEP_MEMSET_FAIL);
    }
    if (!QELM_memset(textB, sizeof(textB), 0, sizeof(textB))) {
        NETINFO_STEP_FAILED(kSource, "CompareFormatedTime", STEP_MEMSET_FAIL);
    }
    CAutoLock lock(TimeLock());
    struct tm local;
    // Each time is formatted before the next is converted. A text that does not fit counts as
    // a failed conversion, since strftime leaves the buffer undefined then.
    if (!ToLocal(a, &local) || std::strftime(textA, sizeof(textA), format, &local) == 0) return false;
    if (!ToLocal(b, &local) || std::strftime(textB, sizeof(textB), format, &local) == 0) return false;
    return std::strncmp(textA, textB, sizeof(textA)) == 0;
}

bool IsSameDay(TimeValue a, TimeValue b) { return CompareFormatedTime("%Y-%m-%d", a, b); }

bool IsSameYear(TimeValue a, TimeValue b) { return CompareFormatedTime("%Y", a, b); }

TimeValue GetTodayStart() {
    return StartOfToday([](struct tm&) {});
}

TimeValue GetWeekStart(int firstWeekday) {
    return StartOfToday([firstWeekday](struct tm& local) {
        const int d = local.tm_wday - firstWeekday;
        local.tm_mday = d >= 0 ? local.tm_mday - d : local.tm_mday - d - 7;
    });
}

TimeValue GetMonthStart(int dayIndex) {
    return StartOfToday([dayIndex](struct tm& local) {
        if (local.tm_mday <= dayIndex) local.tm_mon -= 1;
        local.tm_mday = dayIndex + 1;
    });
}

TimeValue GetThreeMonthsAgo() {
    return StartOfToday([](struct tm& local) { local.tm_mon -= 3; });
}

bool IsInWeekFrom(TimeValue start, TimeValue t) {
    return IsBeforeEndFrom(start, t, [](struct tm& local) { local.tm_mday += 7; });
}

bool IsInMonthFrom(TimeValue start, TimeValue t) {
    return IsBeforeEndFrom(start, t, [](struct tm& local) { local.tm_mon += 1; });
}
