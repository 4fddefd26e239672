// The test program stands in for the dial-up library: on Windows it exports these functions, so
// that a lookup of the optional ones in the program finds them as it finds the library's.
#define HOSTDIALUP_BUILD
#include "FakeDialup.h"

#include <cstring>

#include "hostcommon/Mutex.h"
#include "hostdialup/OsDialup.h"

namespace fake_dialup {
namespace {
hostcommon::Mutex s_mutex;
std::vector<Row> s_rows GUARDED_BY(s_mutex);
std::vector<Ras> s_connections GUARDED_BY(s_mutex);
int s_failResult GUARDED_BY(s_mutex) = 0;
bool s_bNullTable GUARDED_BY(s_mutex) = false;
int s_tableReleases GUARDED_BY(s_mutex) = 0;
bool s_bWideRows GUARDED_BY(s_mutex) = true;
int s_wideTableReleases GUARDED_BY(s_mutex) = 0;
int s_connectionReleases GUARDED_BY(s_mutex) = 0;

// The pointer leads into s_connections, so it holds only while the caller keeps the mutex. With
// duplicate handles the first entry wins.
const Ras* FindConnection(uint32_t handle) REQUIRES(s_mutex) {
    for (const Ras& c : s_connections) {
        if (c.handle == handle) return &c;
    }
    return nullptr;
}
}  // namespace

Row RowFor(const std::u16string& name, uint64_t received, uint64_t sent) {
    Row row;
    // Each UTF-16 unit is narrowed to one char, so only ASCII names come through unchanged. The
    // MAC stays all zero.
    row.description = std::string(name.begin(), name.end());
    row.received = received;
    row.sent = sent;
    return row;
}

void SetRows(std::vector<Row> rows) {
    hostcommon::MutexLock lock(s_mutex);
    s_rows = std::move(rows);
}
void SetConnections(std::vector<Ras> connections) {
    hostcommon::MutexLock lock(s_mutex);
    s_connections = std::move(connections);
}
void FailTable(int result, bool bNullTable) {
    hostcommon::MutexLock lock(s_mutex);
    s_failResult = result;
    s_bNullTable = bNullTable;
}
void OfferWideRows(bool bOffer) {
    hostcommon::MutexLock lock(s_mutex);
    s_bWideRows = bOffer;
}
int WideTableReleases() {
    hostcommon::MutexLock lock(s_mutex);
    return s_wideTableReleases;
}
int TableReleases() {
    hostcommon::MutexLock lock(s_mutex);
    return s_tableReleases;
}
int ConnectionReleases() {
    hostcommon::MutexLock lock(s_mutex);
    return s_connectionReleases;
}
// Restores the initial values, wide rows on included, and zeroes the counters. Tables and lists
// still held by a caller are not freed here.
void Reset() {
    hostcommon::MutexLock lock(s_mutex);
    s_rows.clear();
    s_connections.clear();
    s_failResult = 0;
    s_bNullTable = false;
    s_tableReleases = 0;
    s_bWideRows = true;
    s_wideTableReleases = 0;
    s_connectionReleases = 0;
}

}  // namespace fake_dialup

using namespace fake_dialup;

namespace {

void PutLittleEndian(unsigned char* at, uint64_t value, int bytes) {
    // Lowest byte first, whatever the machine's own order. With bytes = 4 the upper half is
    // dropped: 0x100000005 is stored as 05 00 00 00.
    for (int b = 0; b < bytes; ++b) at[b] = static_cast<unsigned char>(value >> (8 * b));
}

int MakeTable(OS_DIALUP_IFTABLE** table, size_t rowSize) REQUIRES(s_mutex) {
    *table = nullptr;
    // A failure result takes precedence over the null table when both are set. Either way the
    // caller's pointer is already null.
    if (s_failResult != 0) return s_failResult;
    if (s_bNullTable) return 0;
    auto* header = new OS_DIALUP_IFTABLE;
    header->count = static_cast<int32_t>(s_rows.size());
    // The parentheses zero the buffer, so bytes not written below read as 0. The extra byte keeps
    // the allocation non-empty when there are no rows.
    header->rows = new unsigned char[s_rows.size() * rowSize + 1]();
    for (size_t i = 0; i < s_rows.size(); ++i) {
        unsigned char* row = header->rows + i * rowSize;
        std::memcpy(row, s_rows[i].mac, 6);
        PutLittleEndian(row + OS_DIALUP_IFROW_RECEIVED, s_rows[i].received, 4);
        PutLittleEndian(row + OS_DIALUP_IFROW_SENT, s_rows[i].sent, 4);
        const std::string& text = s_rows[i].description;
        // At most 255 bytes are copied and no terminator is written; a shorter text is ended by
        // the zeroed bytes behind it.
        std::memcpy(row + OS_DIALUP_IFROW_DESCRIPTION, text.data(), std::min<size_t>(text.size(), 255));
        // A wide row carries the full 64-bit counters in addition to the truncated ones written
        // above.
        if (rowSize == OS_DIALUP_IFROW2_SIZE) {
            PutLittleEndian(row + OS_DIALUP_IFROW2_RECEIVED, s_rows[i].received, 8);
            PutLittleEndian(row + OS_DIALUP_IFROW2_SENT, s_rows[i].sent, 8);
        }
    }
    *table = header;
    return 0;
}

void FreeTable(OS_DIALUP_IFTABLE* table) {
    if (table == nullptr) return;
    delete[] table->rows;
    delete table;
}

}  // namespace

extern "C" int OS_DIALUP_GetIfTable(OS_DIALUP_IFTABLE** table, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    return MakeTable(table, OS_DIALUP_IFROW_SIZE);
}

extern "C" int OS_DIALUP_ReleaseIfTable(OS_DIALUP_IFTABLE* table, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    // Counts calls, so releasing null counts too.
    ++s_tableReleases;
    FreeTable(table);
    return 0;
}

extern "C" int OS_DIALUP_GetIfTable2(OS_DIALUP_IFTABLE** table, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    if (!s_bWideRows) {
        *table = nullptr;
        // This refusal comes before MakeTable: after OfferWideRows(false) and FailTable(5) this
        // call returns 1, while OS_DIALUP_GetIfTable returns 5.
        return 1;
    }
    return MakeTable(table, OS_DIALUP_IFROW2_SIZE);
}

extern "C" int OS_DIALUP_ReleaseIfTable2(OS_DIALUP_IFTABLE* table, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    // Wide releases go into both counters, so the 32-bit ones alone are TableReleases() minus
    // WideTableReleases().
    ++s_tableReleases;
    ++s_wideTableReleases;
    FreeTable(table);
    return 0;
}

extern "C" int OS_DIALUP_EnumConnections(int32_t** list, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    *list = nullptr;
    // No connections is a success with a null list, not an array holding a count of 0.
    if (s_connections.empty()) return 0;
    int32_t* out = new int32_t[s_connections.size() + 1];
    // The count comes first, then the handles: handles 7 and 9 give {2, 7, 9}.
    out[0] = static_cast<int32_t>(s_connections.size());
    for (size_t i = 0; i < s_connections.size(); ++i) out[1 + i] = static_cast<int32_t>(s_connections[i].handle);
    *list = out;
    return 0;
}

extern "C" int OS_DIALUP_GetConnectionState(uint32_t handle, void* state, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    const Ras* c = FindConnection(handle);
    if (c == nullptr || c->bStateFails) return 1;
    auto* bytes = static_cast<unsigned char*>(state);
    std::memset(bytes, 0, OS_DIALUP_CONNSTATE_SIZE);
    // Room in 16-bit units, less one that stays zero as the terminator. If 42 bytes followed the
    // name offset, up to 20 units would be copied.
    const size_t room = (OS_DIALUP_CONNSTATE_SIZE - OS_DIALUP_CONNSTATE_NAME) / 2 - 1;
    for (size_t i = 0; i < c->name.size() && i < room; ++i) {
        bytes[OS_DIALUP_CONNSTATE_NAME + 2 * i] = static_cast<unsigned char>(c->name[i] & 0xFF);
        bytes[OS_DIALUP_CONNSTATE_NAME + 2 * i + 1] = static_cast<unsigned char>(c->name[i] >> 8);
    }
    return 0;
}

extern "C" int OS_DIALUP_GetNetworkStatistics(uint32_t handle, void* statistics, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    const Ras* c = FindConnection(handle);
    if (c == nullptr || c->bStatisticsFails) return 1;
    auto* bytes = static_cast<unsigned char*>(statistics);
    // Sent goes into bytes 0 to 7 and received into bytes 8 to 15, both lowest byte first, so the
    // caller's buffer needs at least 16 bytes.
    for (int b = 0; b < 8; ++b) {
        bytes[b] = static_cast<unsigned char>(c->sent >> (8 * b));
        bytes[8 + b] = static_cast<unsigned char>(c->received >> (8 * b));
    }
    return 0;
}

extern "C" int OS_DIALUP_ReleaseConnections(int32_t* list, uint32_t* /*error*/) {
    hostcommon::MutexLock lock(s_mutex);
    ++s_connectionReleases;
    delete[] list;
    return 0;
}
