#pragma once
#include <cstddef>
#include <cstdint>

// One device kind's totals in one accounting period. A plain value, copied whole to clients.
struct PeriodData {
    int32_t devType;         // DeviceType
    uint64_t downloaded;     // bytes received in the period
    uint64_t uploaded;       // bytes sent in the period
    uint64_t connectedTime;  // seconds connected in the period
    int32_t time;            // the period's time stamp (seconds since 1970 UTC)
    int32_t time2;           // always the same as time
};
static_assert(offsetof(PeriodData, devType) == 0, "PeriodData layout");
static_assert(offsetof(PeriodData, downloaded) == 8, "PeriodData layout");
static_assert(offsetof(PeriodData, uploaded) == 16, "PeriodData layout");
static_assert(offsetof(PeriodData, connectedTime) == 24, "PeriodData layout");
static_assert(offsetof(PeriodData, time) == 32, "PeriodData layout");
static_assert(offsetof(PeriodData, time2) == 36, "PeriodData layout");
static_assert(sizeof(PeriodData) == 40, "PeriodData layout");
