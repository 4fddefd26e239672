// One beat of the engine with 1, 3 and 10 connected devices and 10^2 / 10^5 history items,
// against the test host and dial-up library (no system calls for the counters).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeDialup.h"
#include "FakeHost.h"
#include "NetInfoPlugin.h"
#include "Statistic.h"
#include "TestEnv.h"
#include "TimeMgr.h"

namespace {

// Shared by the history writer and the engine's time source. It isn't set back between runs, but
// each run dates its history from the current value, so the items' ages stay the same.
TimeValue s_now = 1750248000;
TimeValue FakeNow() { return s_now; }

void WriteHistory(const std::string& dir, int items) {
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<xml>\n    <total>\n";
    for (int i = 0; i < items; ++i) {
        // Items start 30 days back, 10 s apart: the last of 100,000 begins 999,990 s later, still
        // some 18 days before s_now, so none lies in the future.
        const std::string t = std::to_string(s_now - 86400 * 30 + i * 10);
        text += "        <item device=\"old\" apn=\"net\" starttime=\"" + t + "\" endtime=\"" + t +
                "\" time=\"5\" uploaded=\"1\" downloaded=\"2\" unitprice=\"0\" fee=\"0\" type=\"" + std::to_string(i % 5) + "\" />\n";
    }
    text += "    </total>\n</xml>\n";
    std::ofstream(dir + "/NetInfo.dat", std::ios::binary) << text;
}

void BM_EngineBeat(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const int items = static_cast<int>(state.range(1));
    TempDir dir;
    ScopedEnv dataDir("NETINFO_DATA_DIR", (dir.Path().string() + "/").c_str());
    ScopedEnv settings("NETINFO_SETTINGS", dir.File("settings.ini").c_str());
    ScopedEnv trace("NETINFO_TRACE", "/dev/null");
    // Beats here come back to back on a clock that moves a second each: a checkpoint would fall
    // on every 60th of them. DataMgrBench measures a beat during checkpoints on its own.
    WriteFile(dir.File("settings.ini"), "[store]\ncheckpoint = 0\n");
    WriteHistory(dir.Path().string(), items);
    SetNowSource(&FakeNow);
    // The benchmark library calls this function several times in one process, so state kept
    // outside it must be cleared before each run.
    fake_dialup::Reset();
    CDeviceMgr::ResetFirstEvent();

    fake::Host host;
    IBasePlugin* plugin = CreatePlugin();
    plugin->SetPluginContainer(&host.container);
    std::vector<fake::Device> list;
    std::vector<fake::Connection> connections;
    // Kinds are dealt in turn: one device is ADSL only, while ten give four ADSL, three Wi-Fi and
    // three dial-up.
    const DeviceType kinds[] = {DEVICE_TYPE_ADSL, DEVICE_TYPE_WIFI, DEVICE_TYPE_DIALUP};
    for (int i = 0; i < devices; ++i) {
        const std::string name = "eth" + std::to_string(i) + " (Ethernet)";
        const std::u16string wide(name.begin(), name.end());
        list.push_back({wide, kinds[i % 3], u""});
        connections.push_back({wide, u"profile", 1});
    }
    host.SetDevices(list);
    {
        // The inner scope destroys the engine, then the device manager, before ReleasePlugin
        // below; host, declared outside, outlives all three.
        CDeviceMgr device;
        CStatistic engine(&device, false);
        host.SendConnections(connections);
        uint32_t counter = 1000;
        // Captures counter by reference, so each call reports its current value: from 1000 to
        // 2500, received grows by 1500 and sent by 375 (250 to 625).
        auto rows = [&] {
            std::vector<fake_dialup::Row> out;
            for (const fake::Device& d : list) {
                fake_dialup::Row row;
                row.description = std::string(d.name.begin(), d.name.end());
                row.received = counter;
                row.sent = counter / 4;
                out.push_back(row);
            }
            return out;
        };
        fake_dialup::SetRows(rows());
        // The first beat runs before the loop, so its cost is not measured.
        engine.OnHeartBeat();
        for (auto _ : state) {
            // Building the rows grows with the device count, so it is kept out of the timing.
            state.PauseTiming();
            counter += 1500;
            fake_dialup::SetRows(rows());
            // Both clocks move together, one second per beat.
            fake_clock::Advance(1000);
            ++s_now;
            state.ResumeTiming();
            engine.OnHeartBeat();
        }
        // Every connection goes to state 0, and one more untimed beat runs on that before the
        // engine is destroyed.
        for (fake::Connection& c : connections) c.state = 0;
        host.SendConnections(connections);
        engine.OnHeartBeat();
    }
    ReleasePlugin();
    SetNowSource(nullptr);
}
// The first argument is the device count, the second the history items.
BENCHMARK(BM_EngineBeat)->Args({1, 100})->Args({3, 100})->Args({10, 100})->Args({1, 100000})->Args({3, 100000})->Args({10, 100000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
