#pragma once
#include <cstdint>

// The host's dial-up library: the system's interface table and its dial-up connections.
// Every call reads the counters afresh: the table's calls in a counters dump made for them (only
// the 64-bit byte counters of each link); the connection calls share the last read while it is
// younger than a quarter second, so one beat (table, then connections) asks the kernel once.
// Between calls the library keeps its kernel sockets, the links' table (names, kinds, addresses,
// flags) and each interface's description; the table is dumped again when the kernel announces a
// link change or lost its announcements, for a caller in another namespace, or when the counters
// name other links. A description is read again for a new index or name. Kernels without the
// counters dump (before Linux 4.7) get a full dump at every call. Thread-safe.
// The last argument of each call is an error word the library may set; callers preset it to 0.

#if defined(_WIN32)
#if defined(HOSTDIALUP_BUILD)
#define HOSTDIALUP_API __declspec(dllexport)
#else
#define HOSTDIALUP_API
#endif
#else
#define HOSTDIALUP_API __attribute__((visibility("default")))
#endif

extern "C" {

// The interface table: `count` rows of OS_DIALUP_IFROW_SIZE bytes each at `rows`.
// Row bytes 0-5: physical address (zeros when none); 32-35: received bytes, 36-39: sent bytes
// (the low 32 bits of the counters, little-endian); 40-295: description, zero-terminated, in
// code page 0.
struct OS_DIALUP_IFTABLE {
    int32_t count;
    unsigned char* rows;
};

enum {
    OS_DIALUP_IFROW_SIZE = 296,
    OS_DIALUP_IFROW_MAC = 0,
    OS_DIALUP_IFROW_RECEIVED = 32,
    OS_DIALUP_IFROW_SENT = 36,
    OS_DIALUP_IFROW_DESCRIPTION = 40,
    // A connection state: the connection's wide name, zero-terminated, from byte 44.
    OS_DIALUP_CONNSTATE_SIZE = 560,
    OS_DIALUP_CONNSTATE_NAME = 44,
    // Network statistics: u64 sent at 0, u64 received at 8, 8 bytes not read.
    OS_DIALUP_STATISTICS_SIZE = 24,
};

// 0 on success, with *table set (released with OS_DIALUP_ReleaseIfTable).
HOSTDIALUP_API int OS_DIALUP_GetIfTable(OS_DIALUP_IFTABLE** table, uint32_t* error);
HOSTDIALUP_API int OS_DIALUP_ReleaseIfTable(OS_DIALUP_IFTABLE* table, uint32_t* error);

// 64-bit rows: an OS_DIALUP_IFROW_SIZE row with the same offsets, followed by the full counters.
enum { OS_DIALUP_IFROW2_SIZE = 312, OS_DIALUP_IFROW2_RECEIVED = 296, OS_DIALUP_IFROW2_SENT = 304 };  // u64, little-endian
// 0 on success, with *table set to rows of OS_DIALUP_IFROW2_SIZE bytes (released with OS_DIALUP_ReleaseIfTable2).
// A host library may lack these two; callers then read the 32-bit table.
HOSTDIALUP_API int OS_DIALUP_GetIfTable2(OS_DIALUP_IFTABLE** table, uint32_t* error);
HOSTDIALUP_API int OS_DIALUP_ReleaseIfTable2(OS_DIALUP_IFTABLE* table, uint32_t* error);
// *list: list[0] = count, then count handles; left null when there is no connection. Released
// with OS_DIALUP_ReleaseConnections (which takes null too).
HOSTDIALUP_API int OS_DIALUP_EnumConnections(int32_t** list, uint32_t* error);
// Fills OS_DIALUP_CONNSTATE_SIZE bytes at `state`; 0 on success.
HOSTDIALUP_API int OS_DIALUP_GetConnectionState(uint32_t handle, void* state, uint32_t* error);
// Fills OS_DIALUP_STATISTICS_SIZE bytes at `statistics`; 0 on success.
HOSTDIALUP_API int OS_DIALUP_GetNetworkStatistics(uint32_t handle, void* statistics, uint32_t* error);
HOSTDIALUP_API int OS_DIALUP_ReleaseConnections(int32_t* list, uint32_t* error);

}
