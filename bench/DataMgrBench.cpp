// Costs of the usage store with 10^2, 10^4 and 10^5 history items: one beat, a save, a beat
// while checkpoints are written, start-up,
// the usage-since query and reading the history. `--peak-memory=N` instead loads a store of N
// items and prints the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "DataMgr.h"
#include "TestEnv.h"
#include "TimeMgr.h"

namespace {

const TimeValue kNow = 1750248000;  // 2025-06-18 12:00 UTC
TimeValue s_now = kNow;
TimeValue FakeNow() { return s_now; }

// A data file with `items` history items of the three kinds, all recent.
void WriteStore(const std::string& dir, int items) {
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<xml>\n    <total>\n";
    const int kinds[] = {0, 1, 4};
    for (int i = 0; i < items; ++i) {
        const std::string start = std::to_string(kNow - 86400 * 30 + i * 10);
        const std::string end = std::to_string(kNow - 86400 * 30 + i * 10 + 5);
        text += "        <item device=\"wlp2s0 (Intel Corporation Wi-Fi 6 AX201)\" apn=\"home-network\" starttime=\"" + start +
                "\" endtime=\"" + end + "\" time=\"5\" uploaded=\"123456\" downloaded=\"7654321\" unitprice=\"0\" fee=\"0\" type=\"" +
                std::to_string(kinds[i % 3]) + "\" />\n";
    }
    text += "    </total>\n</xml>\n";
    std::ofstream(dir + "/NetInfo.dat", std::ios::binary) << text;
}

class Store {
public:
    explicit Store(int items) : m_env("NETINFO_DATA_DIR", m_dir.Path().c_str()), m_settings("NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()) {
        WriteFile(m_dir.File("settings.ini"), "[uselimit]\nstartweekdate = 1\nstartmonthdate = 0\n");
        WriteStore(m_dir.Path().string(), items);
        s_now = kNow;
        SetNowSource(&FakeNow);
    }
    std::unique_ptr<CDataMgr> Open() { return std::make_unique<CDataMgr>(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
    ScopedEnv m_settings;
};

std::vector<SnapShot> ThreeKinds() {
    std::vector<SnapShot> increments(3);
    const DeviceType kinds[] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        increments[i].devType = kinds[i];
        increments[i].ullDL = 1500;
        increments[i].ullUL = 300;
    }
    return increments;
}

void BM_Beat(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    auto dataMgr = store.Open();
    const auto increments = ThreeKinds();
    for (auto _ : state) {
        ++s_now;
        dataMgr->UpdateData(increments, false);
    }
}
BENCHMARK(BM_Beat)->Arg(100)->Arg(10000)->Arg(100000);

void BM_SaveFile(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    auto dataMgr = store.Open();
    for (auto _ : state) dataMgr->SaveFile();
}
BENCHMARK(BM_SaveFile)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A beat while checkpoints are written back to back on another thread, as the checkpoint writer
// does: the beat waits for the store lock only while the document is printed, never for the disk.
// Counters: the slowest beat and the mean, in milliseconds.
void BM_BeatDuringCheckpoints(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    auto dataMgr = store.Open();
    const auto increments = ThreeKinds();
    std::atomic<bool> bStop{false};
    std::thread saver([&] {
        while (!bStop) dataMgr->SaveFile();
    });
    double slowest = 0;
    double sum = 0;
    int64_t beats = 0;
    for (auto _ : state) {
        ++s_now;
        const auto begin = std::chrono::steady_clock::now();
        dataMgr->UpdateData(increments, false);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        slowest = std::max(slowest, ms);
        sum += ms;
        ++beats;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // beats are apart, saves are not
    }
    bStop = true;
    saver.join();
    state.counters["slowest_ms"] = slowest;
    state.counters["mean_ms"] = beats > 0 ? sum / static_cast<double>(beats) : 0;
}
BENCHMARK(BM_BeatDuringCheckpoints)->Arg(100)->Arg(10000)->Arg(100000)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_Construction(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto dataMgr = store.Open();
        state.PauseTiming();
        dataMgr.reset();  // the save at destruction is not part of the start-up
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Construction)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TotalDataSinceFirstCall(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    auto dataMgr = store.Open();
    PeriodData out{};
    int64_t since = kNow - 86400 * 60;
    for (auto _ : state) {
        since -= 86400;  // another day each time: the history is summed again
        dataMgr->GetTotalDataSince(&out, since);
    }
}
BENCHMARK(BM_TotalDataSinceFirstCall)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TotalDataSinceCached(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    auto dataMgr = store.Open();
    PeriodData out{};
    dataMgr->GetTotalDataSince(&out, kNow - 86400 * 60);
    for (auto _ : state) dataMgr->GetTotalDataSince(&out, kNow - 86400 * 60);
}
BENCHMARK(BM_TotalDataSinceCached)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_GetAllConnRecords(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    auto dataMgr = store.Open();
    for (auto _ : state) dataMgr->GetAllConnRecords()->Release();
}
BENCHMARK(BM_GetAllConnRecords)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("NETINFO_TRACE", "/dev/null", 1);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--peak-memory=", 14) == 0) {
            const int items = std::atoi(argv[i] + 14);
            Store store(items);
            auto dataMgr = store.Open();
            std::printf("items %d peak_rss_kib %ld\n", items, PeakResidentKiB());
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
