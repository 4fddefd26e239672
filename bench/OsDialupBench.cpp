// Cost of what the module asks of the dial-up library on every beat: the interface table, the
// dial-up connections, and the two together as one beat asks for them. Measured in network
// namespaces made for the run (as root) holding 2 and 200 interfaces, from a thread inside them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "NetNamespace.h"
#include "TestEnv.h"
#include "hostdialup/OsDialup.h"

namespace {

// A namespace holding `pairs` veth pairs, deleted (with its interfaces) at the end of the run.
class VethNamespace {
public:
    VethNamespace(const std::string& tag, int pairs) : m_ns("netinfo-dialup-bench-" + tag + "-" + std::to_string(getpid())) {
        if (!m_ns.Created()) return;
        TempDir dir;
        std::ofstream batch(dir.File("links"));
        for (int i = 0; i < pairs; ++i) batch << "link add v" << i << "a type veth peer name v" << i << "b\n";
        batch.close();
        m_ready = m_ns.Ip("-batch " + dir.File("links"));
    }

    bool Ready() const { return m_ready; }
    const std::string& Name() const { return m_ns.Name(); }

private:
    test_support::NetNamespace m_ns;
    bool m_ready = false;
};

std::unique_ptr<VethNamespace> g_small;  // 1 pair: 2 interfaces
std::unique_ptr<VethNamespace> g_large;  // 100 pairs: 200 interfaces

// One step of the beat, run once per iteration: false when the library failed. `rows` is the
// table's row count where the step reads the table.
using Step = bool (*)(int32_t* rows);

// The table the beat reads: 64-bit rows, or the 32-bit ones a host without them offers.
template <int (*Get)(OS_DIALUP_IFTABLE**, uint32_t*), int (*Release)(OS_DIALUP_IFTABLE*, uint32_t*)>
bool ReadTable(int32_t* rows) {
    OS_DIALUP_IFTABLE* table = nullptr;
    uint32_t error = 0;
    if (Get(&table, &error) != 0 || table == nullptr) return false;
    *rows = table->count;
    benchmark::DoNotOptimize(table->rows);
    Release(table, &error);
    return true;
}
const Step kWideRows = &ReadTable<&OS_DIALUP_GetIfTable2, &OS_DIALUP_ReleaseIfTable2>;
const Step kNarrowRows = &ReadTable<&OS_DIALUP_GetIfTable, &OS_DIALUP_ReleaseIfTable>;

// The connection list and, for each connection, its state and statistics, as the beat reads them.
// Run alone in a loop, as here, the calls share a dump for a quarter second, as they share the
// table's dump within a beat; the beat case below is what a second costs.
bool ReadConnections(int32_t* /*rows*/) {
    int32_t* list = nullptr;
    uint32_t error = 0;
    if (OS_DIALUP_EnumConnections(&list, &error) != 0) return false;
    const int32_t count = list != nullptr ? list[0] : 0;
    for (int32_t i = 0; i < count; ++i) {
        unsigned char state[OS_DIALUP_CONNSTATE_SIZE];
        unsigned char statistics[OS_DIALUP_STATISTICS_SIZE];
        const uint32_t handle = static_cast<uint32_t>(list[1 + i]);
        if (OS_DIALUP_GetConnectionState(handle, state, &error) == 0) OS_DIALUP_GetNetworkStatistics(handle, statistics, &error);
    }
    OS_DIALUP_ReleaseConnections(list, &error);
    return true;
}

// What one engine beat asks of the library: the 64-bit table, then the dial-up connections.
bool ReadBeat(int32_t* rows) { return kWideRows(rows) && ReadConnections(rows); }

void BM_Dialup(benchmark::State& state, const std::unique_ptr<VethNamespace>* ns, Step step) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to create network namespaces");
        return;
    }
    if (!*ns || !(*ns)->Ready()) {
        state.SkipWithError("could not create the namespace and its veth pairs");
        return;
    }
    // The timing loop runs on the worker; the calling thread only waits for it.
    std::thread worker([&] {
        // With a sysfs of its own, as a process started inside would have, so that the
        // per-interface sysfs reads find their files.
        const std::string failure = test_support::EnterNamespace((*ns)->Name(), test_support::SysView::Own);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        int32_t rows = 0;
        for (auto _ : state) {
            if (!step(&rows)) {
                state.SkipWithError("the dial-up library failed");
                break;
            }
        }
        state.counters["rows"] = rows;
        state.SetItemsProcessed(state.iterations() * rows);
    });
    worker.join();
}
BENCHMARK_CAPTURE(BM_Dialup, table_2_interfaces_64bit, &g_small, kWideRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, table_200_interfaces_64bit, &g_large, kWideRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, table_2_interfaces_32bit, &g_small, kNarrowRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, table_200_interfaces_32bit, &g_large, kNarrowRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, connections_2_interfaces, &g_small, &ReadConnections)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, connections_200_interfaces, &g_large, &ReadConnections)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, beat_2_interfaces, &g_small, &ReadBeat)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dialup, beat_200_interfaces, &g_large, &ReadBeat)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (::geteuid() == 0) {
        g_small = std::make_unique<VethNamespace>("small", 1);
        g_large = std::make_unique<VethNamespace>("large", 100);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_large.reset();
    g_small.reset();
    return 0;
}
