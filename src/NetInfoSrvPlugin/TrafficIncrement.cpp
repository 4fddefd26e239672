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

// One direction of a counter, as compared: the previous and the new value (32-bit: reduced).
struct Side {
    const char* name;  // "ullDL" or "ullUL"
    uint64_t raw;      // the sample's counter as read
    uint64_t last;
    uint64_t now;
    uint64_t diff = 0;
};

// The change of one counter, with the trace lines of a counter that went back. A 32-bit counter
// that went back is a wrap when the wrapped difference is plausible, else a reset; a 64-bit one
// is always a reset.
void Difference(Side& side, CounterWidth width) {
    if (side.now >= side.last) {
        side.diff = side.now - side.last;
        return;
    }
    if (width == CounterWidth::Bits32) {
        const uint64_t wrapped = side.now + kCounterModulus - side.last;
        side.diff = wrapped > kMaxWrappedIncrement ? 0 : wrapped;
    }
    TraceInfo(TRACE_LEVEL_FAILURE, (std::string("stNewSnapShot.") + side.name + " < stLastSnapShot." + side.name).c_str());
    std::string line = kLineStart;
    char buffer[500];
    AppendSide(line, buffer, side.name, side.raw, side.last, side.diff);
    TraceInfo(TRACE_LEVEL_FAILURE, line.c_str());
}

uint32_t Speed(uint64_t bytes, uint32_t intervalMs, CounterWidth width) {
    if (intervalMs == 0) return 0;
    if (width == CounterWidth::Bits32) return static_cast<uint32_t>(bytes * 1000 / intervalMs);
    const uint64_t speed = bytes > UINT64_MAX / 1000 ? UINT64_MAX : bytes * 1000 / intervalMs;
    return speed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(speed);
}

}  // namespace

SnapShot ComputeIncrement(const SnapShot& sample, SnapShot* previous, CounterWidth width) {
    Side ul{"ullUL", sample.ullUL, previous->ullUL, sample.ullUL};
    Side dl{"ullDL", sample.ullDL, previous->ullDL, sample.ullDL};
    if (width == CounterWidth::Bits32) {
        for (Side* side : {&dl, &ul}) {
            side->last %= kCounterModulus;
            side->now %= kCounterModulus;
            // A counter that reads zero yields no traffic rather than a wrap.
            if (side->now == 0 && side->last != 0) {
                TraceInfo(TRACE_LEVEL_FAILURE, (std::string("newSnapShot.") + side->name + " is 0").c_str());
                side->now = side->last;
            }
        }
    }
    Difference(ul, width);
    Difference(dl, width);

    const uint32_t interval = static_cast<uint32_t>(sample.clkSample) - static_cast<uint32_t>(previous->clkSample);
    const uint32_t ulSpeed = Speed(ul.diff, interval, width);
    const uint32_t dlSpeed = Speed(dl.diff, interval, width);
    if (ulSpeed > kTracedSpeed || dlSpeed > kTracedSpeed) {
        std::string line = kLineStart;
        char buffer[5000];
        AppendSide(line, buffer, "ullUL", ul.raw, ul.last, ul.diff);
        AppendPiece(line, buffer, "clkInterval=%d", static_cast<int>(interval));
        AppendPiece(line, buffer, "ulULSpeed=%08lx", static_cast<unsigned long>(ulSpeed));
        AppendSide(line, buffer, "ullDL", dl.raw, dl.last, dl.diff);
        AppendPiece(line, buffer, "ulDLSpeed=%08lx", static_cast<unsigned long>(dlSpeed));
        TraceInfo(TRACE_LEVEL_FAILURE, line.c_str());
    }

    SnapShot increment;
    increment.devType = sample.devType;
    increment.name = sample.name;
    increment.profile = sample.profile;
    increment.mac = sample.mac;
    increment.clkSample = sample.clkSample;
    increment.ullDL = dl.diff;
    increment.ullUL = ul.diff;
    increment.ulDLSpeed = increment.ulDLPeakSpeed = dlSpeed;
    increment.ulULSpeed = increment.ulULPeakSpeed = ulSpeed;

    *previous = sample;
    previous->ullDL = dl.now;
    previous->ullUL = ul.now;
    return increment;
}

ByteCounts ReportIncrement(const ByteCounts& report, const ByteCounts& previous) {
    if (report.ullDL < previous.ullDL || report.ullUL < previous.ullUL) return report;
    return {report.ullDL - previous.ullDL, report.ullUL - previous.ullUL};
}
