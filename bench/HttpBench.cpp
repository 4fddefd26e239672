// netinfod's HTTP endpoint: the metrics text for 1, 10 and 100 devices with three networks each,
// a whole GET /metrics over loopback, and the archive's live totals behind
// the byte counters on the archive of two years for 10 devices (175,200 rows), the first call
// (the sums read from the file) against the calls after it (the sums kept).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Archive.h"
#include "ArchiveFixture.h"
#include "ArchiveRecorder.h"
#include "HttpServer.h"
#include "MetricsText.h"
#include "StubControlBackend.h"

namespace {

using netinfod::Archive;
using netinfod::ArchiveRecorder;
using netinfod::DeviceTotals;
using netinfod::HostDevice;

constexpr int kProfiles = 3;

// `devices` devices of the four wired and wireless kinds, each with archive sums for three
// networks, usage in every period of every kind and two plans: what a scrape reads.
class ManyDevices : public StubControlBackend {
public:
    explicit ManyDevices(int devices) {
        status.version = "0.1.0";
        for (int d = 0; d < devices; ++d) {
            HostDevice device;
            device.interface = "wlp" + std::to_string(d) + "s0";
            device.name = device.interface + " (iwlwifi)";
            device.kind = d % 4;
            device.connected = d % 2 == 0;
            device.profile = device.connected ? "network 0" : "";
            device.downloaded = 123456789ULL * (d + 1);
            device.uploaded = 23456789ULL * (d + 1);
            device.downloadSpeed = device.connected ? 1048576 : 0;
            device.uploadSpeed = device.connected ? 65536 : 0;
            m_devices.push_back(device);
            for (int p = 0; p < kProfiles; ++p) {
                m_counters.push_back({device.interface, device.kind, "network " + std::to_string(p), 98765432109ULL * (p + 1),
                                      1234567890ULL * (p + 1), 3600ULL * 24 * 365});
            }
        }
        netinfod::PlanStatus monthly;
        monthly.plan.name = "monthly";
        monthly.plan.limit = 50000000000ULL;
        monthly.used = 12345678901ULL;
        netinfod::PlanStatus daily = monthly;
        daily.plan.name = "daily";
        m_plans.plans = {monthly, daily};
    }
    netinfod::PeriodTotals GetPeriod(netinfod::PeriodKind, int32_t kind) override {
        netinfod::PeriodTotals t;
        t.kind = kind;
        t.downloaded = 9876543210ULL;
        t.uploaded = 876543210ULL;
        return t;
    }
    std::vector<HostDevice> GetDevices() override { return m_devices; }
    std::vector<DeviceTotals> GetDeviceCounters() override { return m_counters; }
    netinfod::PlanReport GetPlans() override { return m_plans; }

private:
    std::vector<HostDevice> m_devices;
    std::vector<DeviceTotals> m_counters;
    netinfod::PlanReport m_plans;
};

// (a) The text alone, with the backend's calls (copies of prepared answers here).
void BM_MetricsText(benchmark::State& state) {
    ManyDevices backend(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = netinfod::MetricsText(backend);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

// (b) What a scraper waits for: the request, the server's worker, the text and the answer read
// back, on a connection of its own (the endpoint keeps none). Wall time; the server's threads do
// most of the work.
void BM_MetricsGet(benchmark::State& state) {
    ManyDevices backend(static_cast<int>(state.range(0)));
    netinfod::HttpServer server(backend);
    hostcommon::HttpSettings settings;
    settings.listen = {true, "127.0.0.1", 0};
    std::string why;
    if (!server.Start(settings, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const httplib::Result result = httplib::Client("127.0.0.1", server.Port()).Get("/metrics");
        if (!result || result->status != 200) {
            state.SkipWithError("GET /metrics failed");
            break;
        }
        bytes = result->body.size();
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

// The recorder's reading: the fixture's 10 devices, connected to its networks, with bytes the
// archive does not hold yet.
std::vector<HostDevice> FixtureDevices() {
    std::vector<HostDevice> devices;
    for (int d = 0; d < bench_archive::kDevices; ++d) {
        HostDevice device;
        device.interface = bench_archive::Device(d);
        device.name = device.interface + " (iwlwifi)";
        device.kind = d % 4;
        device.connected = true;
        device.profile = "network " + std::to_string(d % 3);
        device.downloaded = 5000000 + d;
        device.uploaded = 700000 + d;
        devices.push_back(device);
    }
    return devices;
}

// After the fixture's last hour: a write at the recorder's end adds to rows of their own.
const int64_t kRecorderNow = bench_archive::kFirstHour + bench_archive::kHours * 3600LL + 1800;

std::unique_ptr<ArchiveRecorder> Recorder(Archive* archive) {
    const std::vector<HostDevice> devices = FixtureDevices();
    return std::make_unique<ArchiveRecorder>(archive, [devices] { return devices; }, [] { return kRecorderNow; });
}

bool OpenFixture(benchmark::State& state, Archive* archive) {
    std::string why, note;
    if (archive->Open(bench_archive::Fixture().path, &why, &note)) return true;
    state.SkipWithError(why.c_str());
    return false;
}

// (c) Totals as a new daemon's first scrape calls it: the sums of every row read from the file.
void BM_TotalsFirst(benchmark::State& state) {
    Archive archive;
    if (!OpenFixture(state, &archive)) return;
    size_t totals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto recorder = Recorder(&archive);
        state.ResumeTiming();
        totals = recorder->Totals().size();
        state.PauseTiming();
        recorder.reset();  // its last reading is written, outside the timing
        state.ResumeTiming();
    }
    state.counters["totals"] = static_cast<double>(totals);
    state.counters["rows"] = static_cast<double>(archive.State().rows);
}

// (d) Totals at each scrape after it: the kept sums and the unwritten bytes.
void BM_TotalsCached(benchmark::State& state) {
    Archive archive;
    if (!OpenFixture(state, &archive)) return;
    auto recorder = Recorder(&archive);
    recorder->Totals();
    size_t totals = 0;
    for (auto _ : state) totals = recorder->Totals().size();
    state.counters["totals"] = static_cast<double>(totals);
}

}  // namespace

BENCHMARK(BM_MetricsText)->Arg(1)->Arg(10)->Arg(100)->ArgName("devices")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MetricsGet)->Arg(1)->Arg(10)->Arg(100)->ArgName("devices")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TotalsFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalsCached)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
