#include "hostdialup/OsDialupTable2.h"

// Weak references: null when no loaded object defines them. Resolved like every other host
// function, so a host program that defines them itself is used.
extern "C" int OS_DIALUP_GetIfTable2(OS_DIALUP_IFTABLE** table, uint32_t* error) __attribute__((weak));
extern "C" int OS_DIALUP_ReleaseIfTable2(OS_DIALUP_IFTABLE* table, uint32_t* error) __attribute__((weak));

OsDialupTable2Functions FindOsDialupTable2() {
    OsDialupTable2Functions found;
    if (OS_DIALUP_GetIfTable2 != nullptr && OS_DIALUP_ReleaseIfTable2 != nullptr) {
        found.get = &OS_DIALUP_GetIfTable2;
        found.release = &OS_DIALUP_ReleaseIfTable2;
    }
    return found;
}
