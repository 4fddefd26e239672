#pragma once
#include <cstdint>

#include "CounterReading.h"
#include "netinfo/SnapShot.h"

// Turning one counter's readings into one beat's increment. The one place where counter wraps,
// resets, zero readings and the clock are handled.

// 32-bit counters are compared modulo this value (not 2^32).
const uint64_t kCounterModulus = 4294967295ULL;
// A wrapped 32-bit difference larger than this is a counter reset and counts as 0.
const uint64_t kMaxWrappedIncrement = 209715199ULL;
// Speeds above this are traced.
const uint32_t kTracedSpeed = 524287999U;

// What a counter moved between its previous reading `*previous` and `sample` (cumulative
// counters and clkSample): bytes each way, and speeds over the time between the two readings
// (0 when no time passed). Peaks are the speeds themselves; duration and start are 0.
//
// 32-bit counters are compared modulo kCounterModulus: a reading of 0 counts nothing, a counter
// that went back is a wrap when the wrapped difference is at most kMaxWrappedIncrement and a
// reset (0) otherwise; speeds are cut to 32 bits. 64-bit counters give the plain difference; a
// reading below the previous one is a reset (0); speeds saturate at 0xFFFFFFFF.
// Writes the trace lines of zero readings, counters that went back, and high speeds.
// `*previous` becomes the reading the next beat measures from (after a reset, the new one).
SnapShot ComputeIncrement(const SnapShot& sample, SnapShot* previous, CounterWidth width);

// Bytes each way.
struct ByteCounts {
    uint64_t ullDL;
    uint64_t ullUL;
};

// What a dial-up traffic report (cumulative counters) moved since the previous report: the
// difference, or the whole counters when either went below the previous one's (a new series,
// the modem's next session, which counts from zero).
ByteCounts ReportIncrement(const ByteCounts& report, const ByteCounts& previous);
