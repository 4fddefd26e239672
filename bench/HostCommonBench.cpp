// Costs of the host library calls that the module makes on its once-a-second beat.
#include <benchmark/benchmark.h>

#include <string>

#include <unistd.h>

#include "TestEnv.h"
#include "WideText.h"
#include "hostcommon/GlobalFunction.h"
#include "hosttrace/TraceSrv.h"

namespace {

// A setting read from an unchanged file: one stat, no parsing.
void BM_GetSettingUnchangedFile(benchmark::State& state) {
    TempDir dir;
    WriteFile(dir.File("settings.ini"), "[uselimit]\nstartweekdate = 1\nstartmonthdate = 14\n");
    ScopedEnv settings("NETINFO_SETTINGS", dir.File("settings.ini").c_str());
    const auto group = HostWide(u"uselimit");
    const auto key = HostWide(u"startmonthdate");
    unsigned short buffer[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGlobalFunction::GetSetting(group.data(), key.data(), buffer, 16));
    }
}
BENCHMARK(BM_GetSettingUnchangedFile);

// A setting read afresh from a 600 MB file (sparse): read up to the 1 MiB limit and ignored.
// Two such files in turn, so that every call reads one.
void BM_GetSettingOversizedFile(benchmark::State& state) {
    TempDir dir;
    const std::string files[2] = {dir.File("a.ini"), dir.File("b.ini")};
    for (const std::string& file : files) {
        WriteFile(file, "[uselimit]\nstartmonthdate = 14\n");
        if (::truncate(file.c_str(), 600LL * 1000 * 1000) != 0) state.SkipWithError("truncate failed");
    }
    ScopedEnv trace("NETINFO_TRACE", dir.File("trace.log").c_str());
    const auto group = HostWide(u"uselimit");
    const auto key = HostWide(u"startmonthdate");
    unsigned short buffer[16];
    size_t turn = 0;
    for (auto _ : state) {
        ScopedEnv settings("NETINFO_SETTINGS", files[turn++ % 2].c_str());
        benchmark::DoNotOptimize(CGlobalFunction::GetSetting(group.data(), key.data(), buffer, 16));
    }
}
BENCHMARK(BM_GetSettingOversizedFile)->Unit(benchmark::kMicrosecond);

void BM_WideToUtf8(benchmark::State& state) {
    const auto text = HostWide(u"wlp2s0 (Intel Corporation Wi-Fi 6 AX201) \u00fc");
    char buffer[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGlobalFunction::WideCharToMultiByte(text.data(), buffer, sizeof(buffer), HOST_CP_UTF8));
    }
}
BENCHMARK(BM_WideToUtf8);

void BM_Utf8ToWide(benchmark::State& state) {
    const char* text = "wlp2s0 (Intel Corporation Wi-Fi 6 AX201) \xc3\xbc";
    unsigned short buffer[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGlobalFunction::MultiByteToWideChar(text, buffer, 128, HOST_CP_UTF8));
    }
}
BENCHMARK(BM_Utf8ToWide);

void BM_TraceLineToFile(benchmark::State& state) {
    TempDir dir;
    ScopedEnv trace("NETINFO_TRACE", dir.File("trace.log").c_str());
    for (auto _ : state) TraceSrv_Trace(4, "NetInfoPlugin", "CDeviceMgr::OnNetConnectEvent device connected");
}
BENCHMARK(BM_TraceLineToFile);

}  // namespace

BENCHMARK_MAIN();
