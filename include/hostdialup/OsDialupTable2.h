#pragma once
#include <cstdint>

#include "hostdialup/OsDialup.h"

// The dial-up library's optional 64-bit table calls (OS_DIALUP_GetIfTable2 and its release), as
// the caller's platform finds them: a host library that lacks them must still let its caller load.
// Built into the caller (a static library of the host layer), not into the dial-up library.
struct OsDialupTable2Functions {
    int (*get)(OS_DIALUP_IFTABLE** table, uint32_t* error) = nullptr;
    int (*release)(OS_DIALUP_IFTABLE* table, uint32_t* error) = nullptr;
};

// Both calls, or neither (both null).
OsDialupTable2Functions FindOsDialupTable2();
