#pragma once
#include <cstdint>

#include "netinfo/SnapShot.h"

// Turning cumulative counters into one beat's increment. The one place where counter wraps,
// resets, zero readings and the clock are handled.

// Counters are compared modulo this value (not 2^32).
const uint64_t kCounterModulus = 4294967295ULL;
// A wrapped difference larger than this is a counter reset and counts as 0.
const uint64_t kMaxWrappedIncrement = 209715199ULL;
// Speeds above this are traced.
const uint32_t kTracedSpeed = 524287999U;

// The increment of `sample` (cumulative counters, clkSample set) against the device's base
// sample and its connection state `last` (a blank record when it has none): bytes since the
// previous beat, speeds over the interval, peaks against the previous beat's speeds. Writes the
// trace lines of zero readings, wraps and high speeds.
// *bDLReset / *bULReset, when given, tell whether that direction's counter was taken for reset.
SnapShot ComputeIncrement(const SnapShot& sample, const SnapShot& base, const SnapShot& last, bool* bDLReset = nullptr,
                          bool* bULReset = nullptr);
