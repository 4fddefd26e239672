#pragma once
// What the dial-up library makes of the system's structures: interface rows from iphlpapi and
// connections from RAS, turned into the bytes OsDialup.h lays out. No call into the system
// here, so a test can feed structures it built itself.
#include <winsock2.h>
#include <ws2tcpip.h>  // ws2ipdef.h: netioapi.h declares MIB_IF_ROW2 only after it
#include <windows.h>
#include <iphlpapi.h>
#include <ras.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostdialup/OsDialup.h"

namespace hostdialup::windows {

// Rows the table leaves out: loopback, which is never an uplink, and PPP, whose traffic the
// connection calls report (RAS statistics) and would otherwise be counted twice.
bool KeepsRow(const MIB_IFROW& row);
// The same, and filter interfaces too: they repeat the counters and the address of the adapter
// they sit on.
bool KeepsRow(const MIB_IF_ROW2& row);

// `name (description)` in `codePage`, or `name` alone when there is no description, cut to at
// most `room` bytes without splitting a character (a surrogate pair counts as one).
std::string RowText(const std::wstring& name, const std::wstring& description, UINT codePage, size_t room);

// The 64-bit table: a row for each kept row, in their order. Null when memory is short.
// Released with ReleaseIfTable.
OS_DIALUP_IFTABLE* NewIfTable2(const MIB_IF_ROW2* rows, size_t count, UINT codePage);
// The 32-bit table. `named` (may be null) are the 64-bit rows of the same moment: a row of the
// same index gives its texts, so both tables describe an interface alike, and tells a filter
// interface; without one the row's own wszName and bDescr describe it.
OS_DIALUP_IFTABLE* NewIfTable(const MIB_IFROW* rows, size_t count, const MIB_IF_ROW2* named, size_t namedCount,
                              UINT codePage);
void ReleaseIfTable(OS_DIALUP_IFTABLE* table);

// The connections' list as OS_DIALUP_EnumConnections hands it out: false when memory is short;
// *list left null when there is no connection. Released with delete[].
bool NewConnectionList(const RASCONNW* connections, size_t count, int32_t** list);
// OS_DIALUP_CONNSTATE_SIZE bytes at `state`: zeros, and the connection's entry name from
// OS_DIALUP_CONNSTATE_NAME. False, with `state` untouched, when the connection is not connected
// (still dialling, or hung up).
bool FillConnectionState(const RASCONNW& connection, const RASCONNSTATUSW& status, unsigned char* state);
// OS_DIALUP_STATISTICS_SIZE bytes at `statistics`.
void FillStatistics(const RAS_STATS& stats, unsigned char* statistics);

// The handle the contract's 32-bit words carry for a RAS connection, and back.
uint32_t HandleWord(HRASCONN handle);
HRASCONN HandleOfWord(uint32_t word);

}  // namespace hostdialup::windows
