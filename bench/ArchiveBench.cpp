// The hourly archive holding two years of hours for 10 devices (175,200 rows): a minute's write
// of 10 rows, the day and month views over all of it, and opening it. Each benchmark's counter
// peak_rss_added_kib is the process's peak resident memory during it above what it held before
// (the peak is reset through /proc/self/clear_refs first).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Archive.h"
#include "TestEnv.h"

namespace {

using netinfod::Archive;
using netinfod::ArchiveRow;
using netinfod::ArchiveUnit;

constexpr int kDevices = 10;
constexpr int kHours = 2 * 365 * 24;
const int64_t kFirstHour = 1704067200;  // 2024-01-01 00:00 UTC

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// The peak resident memory from here on, above what is resident now.
class PeakAdded {
public:
    PeakAdded() {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_base = StatusKiB("VmRSS:");
    }
    double KiB() const { return static_cast<double>(StatusKiB("VmHWM:") - m_base); }

private:
    long m_base = 0;
};

std::string Device(int d) { return "wlp" + std::to_string(d) + "s0"; }

// The archive of two years, made once: the file by Archive, its rows in one transaction of a
// connection of its own (a vector of all rows would count in the memory figures).
struct TwoYears {
    TempDir dir;
    std::string path = dir.File("archive.sqlite");
    double seconds = 0;
    double peakKiB = 0;

    TwoYears() {
        const PeakAdded peak;
        const auto start = std::chrono::steady_clock::now();
        {
            Archive archive;
            std::string why, note;
            if (!archive.Open(path, &why, &note)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                std::abort();
            }
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO hours VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &insert, nullptr);
        for (int h = 0; h < kHours; ++h) {
            for (int d = 0; d < kDevices; ++d) {
                const std::string device = Device(d);
                const std::string profile = "network " + std::to_string(d % 3);
                sqlite3_bind_int64(insert, 1, kFirstHour + h * 3600LL);
                sqlite3_bind_text(insert, 2, device.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 3, d % 4);
                sqlite3_bind_text(insert, 4, profile.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(insert, 5, 1000000 + h * 7 + d);
                sqlite3_bind_int64(insert, 6, 200000 + h + d);
                sqlite3_bind_int64(insert, 7, 3600);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peakKiB = peak.KiB();
    }
};

const TwoYears& Fixture() {
    static const TwoYears fixture;
    return fixture;
}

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
