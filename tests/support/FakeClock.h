#pragma once
// Linking FakeClock.cpp into a test executable replaces the module's clock (QELM_clock) there
// with one the test sets.
#include <cstdint>

namespace fake_clock {
void Set(int32_t milliseconds);
void Advance(int32_t milliseconds);
int32_t Get();
}  // namespace fake_clock
