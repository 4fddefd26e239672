#include "hostcommon/QelmApi.h"

#include <chrono>
#include <thread>

namespace {
// Taken when the library is loaded, which is when the process starts for every host we run in.
const std::chrono::steady_clock::time_point s_processStart = std::chrono::steady_clock::now();
}  // namespace

extern "C" unsigned short* QELM_wcscpy(unsigned short* destination, const unsigned short* source) {
    if (destination == nullptr) return destination;
    unsigned short* out = destination;
    if (source != nullptr) {
        while (*source != 0) *out++ = *source++;
    }
    *out = 0;
    return destination;
}

extern "C" int QELM_wcslen(const unsigned short* text) {
    if (text == nullptr) return 0;
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

extern "C" int32_t QELM_clock(void) {
    const auto elapsed = std::chrono::steady_clock::now() - s_processStart;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<int32_t>(static_cast<uint32_t>(ms));  // wraps like a 32-bit clock
}

extern "C" void QELM_Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
