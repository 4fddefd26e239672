// The hourly archive holding two years of hours for 10 devices (175,200 rows): a minute's write
// of 10 rows, the day and month views over all of it, and opening it. Each benchmark's counter
// peak_rss_added_kib is the process's peak resident memory during it above what it held before
// (the peak is reset through /proc/self/clear_refs first).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Archive.h"
#include "ArchiveFixture.h"

namespace {

using netinfod::Archive;
using netinfod::ArchiveRow;
using netinfod::ArchiveUnit;

using bench_archive::Device;
using bench_archive::Fixture;
using bench_archive::kDevices;
using bench_archive::kFirstHour;
using bench_archive::kHours;
using bench_archive::PeakAdded;
using bench_archive::TwoYears;

void Describe(benchmark::State& state, const PeakAdded& peak) {
    state.counters["peak_rss_added_kib"] = peak.KiB();
    state.counters["fixture_s"] = Fixture().seconds;
    state.counters["fixture_peak_rss_kib"] = Fixture().peakKiB;
}

// (a) The recorder's write each minute: 10 devices' rows of the current hour, one transaction.
// Its rows follow the two years; it runs last so that the other benchmarks see just those.
void BM_AddMinute(benchmark::State& state) {
    const TwoYears& fixture = Fixture();
    Archive archive;
    std::string why, note;
    archive.Open(fixture.path, &why, &note);
    std::vector<ArchiveRow> rows(kDevices);
    for (int d = 0; d < kDevices; ++d) {
        rows[d].hour = kFirstHour + kHours * 3600LL;
        rows[d].device = Device(d);
        rows[d].kind = d % 4;
        rows[d].profile = "network " + std::to_string(d % 3);
        rows[d].received = 123456;
        rows[d].sent = 23456;
        rows[d].seconds = 60;
    }
    const PeakAdded peak;
    int minute = 0;
    for (auto _ : state) {
        // A new hour every 60 writes, as the recorder's.
        if (++minute % 60 == 0) {
            for (ArchiveRow& row : rows) row.hour += 3600;
        }
        if (archive.Add(rows, &why) != Archive::WriteResult::kOk) state.SkipWithError(why.c_str());
    }
    Describe(state, peak);
}

// (b) The views over all of it, by day and by month, in a zone with DST.
void BM_Slots(benchmark::State& state) {
    const TwoYears& fixture = Fixture();
    Archive archive;
    std::string why, note;
    archive.Open(fixture.path, &why, &note);
    const ArchiveUnit unit = static_cast<ArchiveUnit>(state.range(0));
    const PeakAdded peak;
    size_t slots = 0;
    for (auto _ : state) slots = archive.Slots(unit, {}, true).size();
    Describe(state, peak);
    state.counters["slots"] = static_cast<double>(slots);
    state.counters["rows"] = static_cast<double>(archive.State().rows);
}

// (c) Opening it (the schema's check and a quick_check of every page).
void BM_Open(benchmark::State& state) {
    const TwoYears& fixture = Fixture();
    const PeakAdded peak;
    for (auto _ : state) {
        Archive archive;
        std::string why, note;
        if (!archive.Open(fixture.path, &why, &note)) state.SkipWithError(why.c_str());
    }
    Describe(state, peak);
}

}  // namespace

BENCHMARK(BM_Slots)->Arg(static_cast<int>(ArchiveUnit::kDay))->Arg(static_cast<int>(ArchiveUnit::kMonth))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMinute)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
