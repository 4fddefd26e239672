// The dial-up library on Windows: the interface table from iphlpapi, and RAS connections as the
// dial-up connections. Every call asks the system afresh and keeps nothing between calls, so
// the calls are thread-safe as the system's are. A failing system call returns -1 with its
// error code in the error word.
#include "hostdialup/OsDialup.h"

#include <memory>
#include <vector>

#include "WindowsRows.h"

#include <raserror.h>  // ERROR_BUFFER_TOO_SMALL

namespace {

using namespace hostdialup::windows;

void SetError(uint32_t* error, DWORD code) {
    if (error != nullptr) *error = code;
}

struct MibTableFree {
    void operator()(MIB_IF_TABLE2* table) const { ::FreeMibTable(table); }
};
using IfTable2 = std::unique_ptr<MIB_IF_TABLE2, MibTableFree>;

DWORD ReadIfTable2(IfTable2* out) {
    MIB_IF_TABLE2* table = nullptr;
    const DWORD result = ::GetIfTable2(&table);
    if (result != NO_ERROR) return result;
    out->reset(table);
    return NO_ERROR;
}

// GetIfTable into a buffer it sized; an interface may come between the size and the read.
DWORD ReadIfTable(std::vector<unsigned char>* buffer) {
    ULONG size = sizeof(MIB_IFTABLE);
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer->assign(size, 0);
        const DWORD result = ::GetIfTable(reinterpret_cast<MIB_IFTABLE*>(buffer->data()), &size, FALSE);
        if (result != ERROR_INSUFFICIENT_BUFFER) return result;
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

// The current RAS connections; the list may grow between the size and the read.
DWORD ReadConnections(std::vector<RASCONNW>* connections) {
    std::vector<RASCONNW> buffer(1);
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer[0].dwSize = sizeof(RASCONNW);
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(RASCONNW));
        DWORD count = 0;
        const DWORD result = ::RasEnumConnectionsW(buffer.data(), &bytes, &count);
        if (result == ERROR_BUFFER_TOO_SMALL) {
            buffer.resize(bytes / sizeof(RASCONNW) + 1);
            continue;
        }
        if (result != ERROR_SUCCESS) return result;
        buffer.resize(count < buffer.size() ? count : buffer.size());
        connections->swap(buffer);
        return ERROR_SUCCESS;
    }
    return ERROR_BUFFER_TOO_SMALL;
}

// The connection `handle` names among the current ones: a handle of a connection that ended
// is not handed to RAS, which may have given it to another since.
int FindConnection(uint32_t handle, RASCONNW* found, uint32_t* error) {
    std::vector<RASCONNW> connections;
    const DWORD result = ReadConnections(&connections);
    if (result != ERROR_SUCCESS) {
        SetError(error, result);
        return -1;
    }
    for (const RASCONNW& connection : connections) {
        if (HandleWord(connection.hrasconn) != handle) continue;
        *found = connection;
        return 0;
    }
    return -1;
}

}  // namespace

extern "C" int OS_DIALUP_GetIfTable(OS_DIALUP_IFTABLE** table, uint32_t* error) {
    if (table == nullptr) return -1;
    *table = nullptr;
    try {
        std::vector<unsigned char> buffer;
        const DWORD result = ReadIfTable(&buffer);
        if (result != NO_ERROR) {
            SetError(error, result);
            return -1;
        }
        const auto* rows = reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
        // The 64-bit rows name the interfaces; without them the rows describe themselves.
        IfTable2 named;
        const bool bNamed = ReadIfTable2(&named) == NO_ERROR;
        *table = NewIfTable(rows->table, rows->dwNumEntries, bNamed ? named->Table : nullptr, bNamed ? named->NumEntries : 0,
                            CP_ACP);
        return *table != nullptr ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" int OS_DIALUP_ReleaseIfTable(OS_DIALUP_IFTABLE* table, uint32_t* /*error*/) {
    ReleaseIfTable(table);
    return 0;
}

extern "C" int OS_DIALUP_GetIfTable2(OS_DIALUP_IFTABLE** table, uint32_t* error) {
    if (table == nullptr) return -1;
    *table = nullptr;
    IfTable2 rows;
    const DWORD result = ReadIfTable2(&rows);
    if (result != NO_ERROR) {
        SetError(error, result);
        return -1;
    }
    *table = NewIfTable2(rows->Table, rows->NumEntries, CP_ACP);
    return *table != nullptr ? 0 : -1;
}

extern "C" int OS_DIALUP_ReleaseIfTable2(OS_DIALUP_IFTABLE* table, uint32_t* /*error*/) {
    ReleaseIfTable(table);
    return 0;
}

extern "C" int OS_DIALUP_EnumConnections(int32_t** list, uint32_t* error) {
    if (list == nullptr) return -1;
    *list = nullptr;
    try {
        std::vector<RASCONNW> connections;
        const DWORD result = ReadConnections(&connections);
        if (result != ERROR_SUCCESS) {
            SetError(error, result);
            return -1;
        }
        return NewConnectionList(connections.data(), connections.size(), list) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" int OS_DIALUP_GetConnectionState(uint32_t handle, void* state, uint32_t* error) {
    if (state == nullptr) return -1;
    try {
        RASCONNW connection{};
        if (FindConnection(handle, &connection, error) != 0) return -1;
        RASCONNSTATUSW status{};
        status.dwSize = sizeof(status);
        const DWORD result = ::RasGetConnectStatusW(connection.hrasconn, &status);
        if (result != ERROR_SUCCESS) {
            SetError(error, result);
            return -1;
        }
        return FillConnectionState(connection, status, static_cast<unsigned char*>(state)) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" int OS_DIALUP_GetNetworkStatistics(uint32_t handle, void* statistics, uint32_t* error) {
    if (statistics == nullptr) return -1;
    try {
        RASCONNW connection{};
        if (FindConnection(handle, &connection, error) != 0) return -1;
        RAS_STATS stats{};
        stats.dwSize = sizeof(stats);
        const DWORD result = ::RasGetConnectionStatistics(connection.hrasconn, &stats);
        if (result != ERROR_SUCCESS) {
            SetError(error, result);
            return -1;
        }
        FillStatistics(stats, static_cast<unsigned char*>(statistics));
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" int OS_DIALUP_ReleaseConnections(int32_t* list, uint32_t* /*error*/) {
    delete[] list;
    return 0;
}
