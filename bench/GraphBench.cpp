// Costs of `netinfo graph days`: two years (730 slots) and a month (31) at 800x300, to PNG and
// to SVG. Counters: the most heap one drawing adds (every malloc and free of the process
// counted, cairo's and pixman's too) and the file's size. VmHWM and ru_maxrss would say the same
// of the whole process, but this machine's kernel updates them too late to see a drawing's
// image come and go.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

// glibc's own allocator under the counting one below.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<long> s_heap{0}, s_peak{0};

void Counted(void* block, long sign) {
    if (block == nullptr) return;
    const long now = s_heap.fetch_add(sign * static_cast<long>(malloc_usable_size(block))) + sign * static_cast<long>(malloc_usable_size(block));
    long peak = s_peak.load();
    while (now > peak && !s_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    Counted(block, 1);
    return block;
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    Counted(block, 1);
    return block;
}
void* realloc(void* block, size_t size) {
    Counted(block, -1);
    void* moved = __libc_realloc(block, size);
    Counted(moved != nullptr || size == 0 ? moved : block, 1);
    return moved;
}
void free(void* block) {
    Counted(block, -1);
    __libc_free(block);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    *out = __libc_memalign(alignment, size);
    Counted(*out, 1);
    return *out != nullptr || size == 0 ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    Counted(block, 1);
    return block;
}
void* memalign(size_t alignment, size_t size) { return aligned_alloc(alignment, size); }
}

#include "Graph.h"
#include "TestEnv.h"

namespace {

using netinfo_cli::GraphRequest;
using netinfo_cli::GraphSlot;
using netinfo_cli::GraphUnit;

// Days back from 2025-12-31 in local time, the last one running; every ninth empty.
GraphRequest Days(int count) {
    GraphRequest request;
    request.unit = GraphUnit::kDay;
    request.title = "netinfo \xE2\x80\x94 days, all devices";
    for (int i = 0; i < count; ++i) {
        struct tm from = {}, to = {};
        from.tm_year = to.tm_year = 2025 - 1900;
        from.tm_mon = to.tm_mon = 11;
        from.tm_mday = 31 - count + 1 + i;
        to.tm_mday = from.tm_mday + 1;
        from.tm_isdst = to.tm_isdst = -1;
        GraphSlot slot;
        slot.start = mktime(&from);
        slot.end = mktime(&to);
        if (i % 9 != 4) {
            slot.received = (uint64_t{1} << 30) + static_cast<uint64_t>(i % 13) * (uint64_t{400} << 20);
            slot.sent = slot.received / 5;
        }
        if (i == count - 1) {
            slot.bRunning = true;
            slot.estimatedReceived = slot.received * 3;
            slot.estimatedSent = slot.sent * 3;
        }
        request.slots.push_back(slot);
    }
    return request;
}

void BM_Graph(benchmark::State& state, int slots, const char* extension) {
    TempDir dir;
    const std::string path = dir.File(std::string("graph.") + extension);
    const GraphRequest request = Days(slots);
    long added = 0;
    for (auto _ : state) {
        const long before = s_heap.load();
        s_peak.store(before);
        std::string why;
        if (!netinfo_cli::RenderGraph(request, path, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        added = std::max(added, s_peak.load() - before);
    }
    state.counters["peak_heap_added_KiB"] = static_cast<double>(added) / 1024;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    state.counters["file_bytes"] = static_cast<double>(file.tellg());
}

BENCHMARK_CAPTURE(BM_Graph, days_31_png, 31, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Graph, days_730_png, 730, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Graph, days_31_svg, 31, "svg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Graph, days_730_svg, 730, "svg")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
