/*
 * Tests move one atomic millisecond counter, starting at 100000, and QELM_clock reads it from
 * whichever thread calls.
 */
#include "FakeClock.h"

#include <atomic>

namespace {
std::atomic<int32_t> s_clock{100000};
}  // namespace

namespace fake_clock {
void Set(int32_t milliseconds) { s_clock = milliseconds; }
void Advance(int32_t milliseconds) { s_clock += milliseconds; }
int32_t Get() { return s_clock.load(); }
}  // namespace fake_clock

extern "C" int32_t QELM_clock(void) { return s_clock.load(); }
