// The data file through the store's own load path: whatever NetInfo.dat holds, the store loads
// it (or sets it aside), and what it then saves loads again into the same totals, with nothing
// refused or set aside at any later load. Built for libFuzzer, and as a replay over the corpus.
//
// One thing may move once: a week or month stamp after today (the clock went back) restarts
// that period at today, and the next update corrects it from the history. So the week and the
// month are compared from the second load on, everything else from the first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "DataMgr.h"
#include "FuzzScratch.h"
#include "TestEnv.h"
#include "TimeMgr.h"
#include "TraceCapture.h"

namespace {

// A fixed moment: the periods and the pruning of a run do not move with the clock.
TimeValue FixedNow() { return 1750248000; }  // 2025-06-18 12:00 UTC

// What a client can ask of the store: the five periods of each kind (one that is no kind of
// device among them), and the history's length.
const int kKinds[] = {0, 1, 4, 7};
const int kPeriods = 5;

struct Totals {
    std::vector<PeriodData> periods;
    uint32_t items = 0;
};

bool operator==(const PeriodData& a, const PeriodData& b) {
    return a.devType == b.devType && a.downloaded == b.downloaded && a.uploaded == b.uploaded && a.connectedTime == b.connectedTime &&
           a.time == b.time && a.time2 == b.time2;
}

Totals Read(CDataMgr& store) {
    using Query = void (CDataMgr::*)(PeriodData*, int);
    const Query queries[] = {&CDataMgr::GetTodayData, &CDataMgr::GetSinceData, &CDataMgr::GetWeekData, &CDataMgr::GetMonthData,
                             &CDataMgr::GetYearData};
    Totals totals;
    for (int kind : kKinds) {
        for (Query query : queries) {
            PeriodData period{};
            period.devType = -99;  // left as it is when the store has no such record
            (store.*query)(&period, kind);
            totals.periods.push_back(period);
        }
    }
    if (IConnRecord* records = store.GetAllConnRecords()) {
        totals.items = records->GetCount();
        records->Release();
    }
    return totals;
}

// Removes the files the store set aside as damaged; how many there were. (The clock stands
// still, so a second one would take the first one's name.)
int RemoveSetAside(const FuzzScratch& scratch) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Directory(), ignored)) {
        if (entry.path().filename().string().rfind("NetInfo.dat.corrupt-", 0) != 0) continue;
        std::filesystem::remove(entry.path(), ignored);
        ++count;
    }
    return count;
}

// With the store's trace of the second load and save, which says why it set a file aside.
[[noreturn]] void Fail(const char* what) {
    for (const TraceLine& line : TraceCapture::Lines()) std::fprintf(stderr, "trace: %s\n", line.message.c_str());
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const size_t kWeek = 2;  // positions of the week and the month in Read's order
const size_t kMonth = 3;

Totals LoadAndSave() {
    CDataMgr store;
    Totals totals = Read(store);
    store.SaveFile();
    return totals;
}

void Compare(const Totals& before, const Totals& after, size_t i) {
    if (before.periods[i] == after.periods[i]) return;
    std::fprintf(stderr, "period %zu of kind %d: %llu/%llu/%llu at %d, then %llu/%llu/%llu at %d\n", i % kPeriods, kKinds[i / kPeriods],
                 static_cast<unsigned long long>(before.periods[i].downloaded), static_cast<unsigned long long>(before.periods[i].uploaded),
                 static_cast<unsigned long long>(before.periods[i].connectedTime), before.periods[i].time,
                 static_cast<unsigned long long>(after.periods[i].downloaded), static_cast<unsigned long long>(after.periods[i].uploaded),
                 static_cast<unsigned long long>(after.periods[i].connectedTime), after.periods[i].time);
    Fail("the saved file loads with other totals");
}

struct Environment {
    Environment() : dataDir("NETINFO_DATA_DIR", scratch.Directory().c_str()),
                    settings("NETINFO_SETTINGS", scratch.File("settings.ini").c_str()), zone("TZ", "UTC") {
        tzset();
        SetNowSource(&FixedNow);
    }
    FuzzScratch scratch;
    ScopedEnv dataDir, settings, zone;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Environment environment;
    const FuzzScratch& scratch = environment.scratch;
    scratch.Clear();
    WriteFile(scratch.File("NetInfo.dat"), std::string(reinterpret_cast<const char*>(data), size));

    Totals first;
    {
        CDataMgr store;
        store.SaveFile();
        first = Read(store);
    }
    RemoveSetAside(scratch);  // the fuzzed file may well be damaged
    TraceCapture::Clear();
    Totals second = LoadAndSave();
    if (RemoveSetAside(scratch) != 0) Fail("the saved file was set aside as damaged when loaded again");
    TraceCapture::Clear();
    const Totals third = LoadAndSave();
    if (RemoveSetAside(scratch) != 0) Fail("the file saved a second time was set aside as damaged");
    if (first.items != second.items || second.items != third.items) Fail("the saved file loads with another number of history items");
    for (size_t i = 0; i < first.periods.size(); ++i) {
        const bool bSettles = i % kPeriods == kWeek || i % kPeriods == kMonth;
        if (!bSettles) Compare(first, second, i);
        Compare(second, third, i);
    }
    return 0;
}
