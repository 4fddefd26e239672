#include "TrafficIncrement.h"

#include <string>

#include "MyFunction.h"
#include "hosttrace/TraceSrv.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\Statistic";
// Every wrap and speed line starts with this text, whatever side it reports.
const char* const kLineStart = "stNewSnapShot.ullDL=";

// Appends one formatted piece ("%08lx : %08lx" pairs print the high, then the low 32 bits).
template <size_t Size, typename... Args>
void AppendPiece(std::string& line, char (&buffer)[Size], const char* format, Args... args) {
    if (!QELM_memset(buffer, Size, 0, Size)) NETINFO_STEP_FAILED(kSource, "GetIncrementFromSystem", STEP_MEMSET_FAIL);
    if (SnprintfS(buffer, Size, Size - 1, format, args...) == -1) {
        NETINFO_STEP_FAILED(kSource, "GetIncrementFromSystem", STEP_SNPRINTF_FAIL);
    }
    line += buffer;
}

unsigned long High(uint64_t value) { return static_cast<unsigned long>(value >> 32); }
unsigned long Low(uint64_t value) { return static_cast<unsigned long>(value & 0xFFFFFFFFULL); }

template <size_t Size>
void AppendSide(std::string& line, char (&buffer)[Size], const char* side, uint64_t raw, uint64_t last, uint64_t diff) {
    AppendPiece(line, buffer, (std::string("stNewSnapShot.") + side + "=%08lx : %08lx").c_str(), High(raw), Low(raw));
    AppendPiece(line, buffer, (std::string(", stLastSnapShot.") + side + "=%08lx : %08lx").c_str(), High(last), Low(last));
    AppendPiece(line, buffer, (std::string(",stDiff.") + side + "=%08lx : %08lx").c_str(), High(diff), Low(diff));
}

// The change of one counter; a counter that went back is a wrap when the wrapped difference is
// plausible, else a reset.
uint64_t Difference(uint64_t now, uint64_t last, bool* bWentBack) {
    *bWentBack = now < last;
    if (!*bWentBack) return now - last;
    const uint64_t wrapped = now + kCounterModulus - last;
    return wrapped > kMaxWrappedIncrement ? 0 : wrapped;
}

// One side's difference, with the trace lines of a counter that went back. *bReset: it went
// back by more than a wrap.
uint64_t SideDifference(const char* side, uint64_t raw, uint64_t now, uint64_t last, bool* bReset) {
    bool bWentBack = false;
    const uint64_t diff = Difference(now, last, &bWentBack);
    *bReset = bWentBack && diff == 0;
    if (bWentBack) {
        TraceInfo(TRACE_LEVEL_FAILURE, (std::string("stNewSnapShot.") + side + " < stLastSnapShot." + side).c_str());
        std::string line = kLineStart;
        char buffer[500];
        AppendSide(line, buffer, side, raw, last, diff);
        TraceInfo(TRACE_LEVEL_FAILURE, line.c_str());
    }
    return diff;
}

}  // namespace

SnapShot ComputeIncrement(const SnapShot& sample, const SnapShot& base, const SnapShot& last, bool* bDLReset, bool* bULReset) {
    const uint64_t lastDL = (last.ullDL + base.ullDL) % kCounterModulus;
    const uint64_t lastUL = (last.ullUL + base.ullUL) % kCounterModulus;
    uint64_t newDL = sample.ullDL % kCounterModulus;
    uint64_t newUL = sample.ullUL % kCounterModulus;

    // A counter that reads zero yields no traffic rather than a wrap.
    if (newDL == 0 && lastDL != 0) {
        TraceInfo(TRACE_LEVEL_FAILURE, "newSnapShot.ullDL is 0");
        newDL = lastDL;
    }
    if (newUL == 0 && lastUL != 0) {
        TraceInfo(TRACE_LEVEL_FAILURE, "newSnapShot.ullUL is 0");
        newUL = lastUL;
    }

    bool bULWasReset = false;
    bool bDLWasReset = false;
    const uint64_t dUL = SideDifference("ullUL", sample.ullUL, newUL, lastUL, &bULWasReset);
    const uint64_t dDL = SideDifference("ullDL", sample.ullDL, newDL, lastDL, &bDLWasReset);
    if (bULReset != nullptr) *bULReset = bULWasReset;
    if (bDLReset != nullptr) *bDLReset = bDLWasReset;

    const uint32_t interval = static_cast<uint32_t>(sample.clkSample) - static_cast<uint32_t>(last.clkSample);
    uint32_t ulSpeed = 0;
    uint32_t dlSpeed = 0;
    if (interval != 0) {
        ulSpeed = static_cast<uint32_t>(dUL * 1000 / interval);
        dlSpeed = static_cast<uint32_t>(dDL * 1000 / interval);
    }
    if (ulSpeed > kTracedSpeed || dlSpeed > kTracedSpeed) {
        std::string line = kLineStart;
        char buffer[5000];
        AppendSide(line, buffer, "ullUL", sample.ullUL, lastUL, dUL);
        AppendPiece(line, buffer, "clkInterval=%d", static_cast<int>(interval));
        AppendPiece(line, buffer, "ulULSpeed=%08lx", static_cast<unsigned long>(ulSpeed));
        AppendSide(line, buffer, "ullDL", sample.ullDL, lastDL, dDL);
        AppendPiece(line, buffer, "ulDLSpeed=%08lx", static_cast<unsigned long>(dlSpeed));
        TraceInfo(TRACE_LEVEL_FAILURE, line.c_str());
    }

    SnapShot increment;
    increment.devType = sample.devType;
    increment.name = sample.name;
    increment.profile = sample.profile;
    increment.mac = sample.mac;
    increment.clkSample = sample.clkSample;
    increment.ullDL = dDL;
    increment.ullUL = dUL;
    increment.ulDLSpeed = dlSpeed;
    increment.ulULSpeed = ulSpeed;
    increment.ulDLPeakSpeed = dlSpeed > last.ulDLSpeed ? dlSpeed : last.ulDLSpeed;
    increment.ulULPeakSpeed = ulSpeed > last.ulULSpeed ? ulSpeed : last.ulULSpeed;
    return increment;
}
