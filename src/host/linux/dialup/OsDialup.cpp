// The dial-up library on Linux: the interface table from rtnetlink, and PPP links as the
// dial-up connections. The table reads the counters afresh; the connection calls that follow it
// in the same beat share that read (LinkCache).
#include "hostdialup/OsDialup.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "LinkCache.h"
#include "hostcommon/GlobalFunction.h"
#include "hostdialup/LinkTable.h"

namespace {

using hostdialup::LinkCache;
using hostdialup::LinkInfo;
using hostdialup::LinkSnapshot;

// Stores the lowest byte first, whatever the host's byte order, and needs no alignment of `at`:
// 0x01020304 becomes 04 03 02 01.
void PutU32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutU64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The PPP link `handle` names, and its text, from the read the beat shares.
bool FindDialupLink(uint32_t handle, LinkInfo* found, std::string* description) {
    bool bFound = false;
    // The link and its text are copied out inside the callback, so the callers keep no reference
    // into the snapshot.
    const bool bRead = hostdialup::SystemLinkCache().Read(LinkCache::Age::Shared, [&](const LinkSnapshot& snapshot) {
        for (size_t i = 0; i < snapshot.links.size() && !bFound; ++i) {
            const LinkInfo& link = snapshot.links[i];
            // A handle is the link's interface index, as OS_DIALUP_EnumConnections lists it. The
            // index of a link that is not PPP finds nothing.
            if (static_cast<uint32_t>(link.index) != handle || !hostdialup::IsPointToPointDialup(link)) continue;
            *found = link;
            if (description != nullptr) *description = snapshot.descriptions[i];
            bFound = true;
        }
    });
    // False both when the read failed and when the link is gone; the callers answer -1 to either.
    return bRead && bFound;
}

// The interface table with rows of `rowSize` bytes, with counters read for it: each beat reads
// them afresh.
int BuildIfTable(OS_DIALUP_IFTABLE** table, uint32_t* error, size_t rowSize) {
    if (table == nullptr) return -1;
    *table = nullptr;
    try {
        const bool bRead = hostdialup::SystemLinkCache().Read(LinkCache::Age::Fresh, [&](const LinkSnapshot& snapshot) {
            *table = hostdialup::NewIfTable(snapshot.links, snapshot.descriptions, rowSize);
        });
        if (!bRead) {
            // *error is written for a failed read alone; the other failures return -1 and leave it
            // as it was.
            if (error != nullptr) *error = 1;
            return -1;
        }
        // After a good read a null table means NewIfTable gave up, for want of memory or on lists
        // of unequal length.
        return *table != nullptr ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

namespace hostdialup {

// 64-bit rows carry the full counters after the 32-bit row.
OS_DIALUP_IFTABLE* NewIfTable(const std::vector<LinkInfo>& links, const std::vector<std::string>& descriptions, size_t rowSize) {
    // descriptions[i] belongs to links[i], and the row loop indexes both with one number, so
    // unequal lengths are refused here.
    if (descriptions.size() != links.size()) return nullptr;
    std::vector<size_t> rows;
    try {
        for (size_t i = 0; i < links.size(); ++i) {
            // PPP links are left to the connection calls. Of a loopback, an Ethernet and a PPP
            // link, in that order, `rows` holds just {1} and the count is 1.
            if (!IsLoopback(links[i]) && !IsPointToPointDialup(links[i])) rows.push_back(i);
        }
    } catch (...) {
        return nullptr;  // memory ran short
    }
    // The header and the rows in one block, freed by the matching release.
    const size_t size = sizeof(OS_DIALUP_IFTABLE) + rows.size() * rowSize;
    // The trailing () zeroes the block; the descriptions' terminators and the bytes no field fills
    // depend on it.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]());
    if (!block) return nullptr;
    auto* header = reinterpret_cast<OS_DIALUP_IFTABLE*>(block.get());
    header->count = static_cast<int32_t>(rows.size());
    // Points into the same block, so the rows live exactly as long as the header and must not be
    // freed on their own.
    header->rows = block.get() + sizeof(OS_DIALUP_IFTABLE);
    for (size_t i = 0; i < rows.size(); ++i) {
        unsigned char* row = header->rows + i * rowSize;
        const LinkInfo& link = links[rows[i]];
        std::memcpy(row + OS_DIALUP_IFROW_MAC, link.mac, sizeof(link.mac));
        // The 32-bit fields keep the counter modulo 2^32: 4294967301 bytes show as 5.
        PutU32(row + OS_DIALUP_IFROW_RECEIVED, static_cast<uint32_t>(link.received));
        PutU32(row + OS_DIALUP_IFROW_SENT, static_cast<uint32_t>(link.sent));
        const std::string& text = descriptions[rows[i]];
        // Measured from the 32-bit row's size even when rows are larger, so a long text cannot run
        // into the 64-bit counters behind it. The 1 keeps a zero byte at the end.
        const size_t room = OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION - 1;
        std::memcpy(row + OS_DIALUP_IFROW_DESCRIPTION, text.data(), text.size() < room ? text.size() : room);
        if (rowSize == OS_DIALUP_IFROW2_SIZE) {
            PutU64(row + OS_DIALUP_IFROW2_RECEIVED, link.received);
            PutU64(row + OS_DIALUP_IFROW2_SENT, link.sent);
        }
    }
    // From here the caller owns the block.
    block.release();
    return header;
}

}  // namespace hostdialup

extern "C" int OS_DIALUP_GetIfTable(OS_DIALUP_IFTABLE** table, uint32_t* error) {
    return BuildIfTable(table, error, OS_DIALUP_IFROW_SIZE);
}

extern "C" int OS_DIALUP_ReleaseIfTable(OS_DIALUP_IFTABLE* table, uint32_t* /*error*/) {
    // The block was allocated as unsigned char[], so it is deleted as that type. A null table is
    // accepted, as delete[] ignores it.
    delete[] reinterpret_cast<unsigned char*>(table);
    return 0;
}

extern "C" int OS_DIALUP_GetIfTable2(OS_DIALUP_IFTABLE** table, uint32_t* error) {
    return BuildIfTable(table, error, OS_DIALUP_IFROW2_SIZE);
}

extern "C" int OS_DIALUP_ReleaseIfTable2(OS_DIALUP_IFTABLE* table, uint32_t* /*error*/) {
    delete[] reinterpret_cast<unsigned char*>(table);
    return 0;
}

// Gives one array with the count first and the handles after it: PPP links of index 7 and 9 make
// {2, 7, 9}. With no PPP link it succeeds and leaves *list null, so callers must check the pointer
// before reading the count.
extern "C" int OS_DIALUP_EnumConnections(int32_t** list, uint32_t* error) {
    if (list == nullptr) return -1;
    *list = nullptr;
    try {
        std::vector<int32_t> handles;
        const bool bRead = hostdialup::SystemLinkCache().Read(LinkCache::Age::Shared, [&](const LinkSnapshot& snapshot) {
            for (const LinkInfo& link : snapshot.links) {
                if (hostdialup::IsPointToPointDialup(link)) handles.push_back(link.index);
            }
        });
        if (!bRead) {
            if (error != nullptr) *error = 1;
            return -1;
        }
        if (handles.empty()) return 0;
        int32_t* out = new (std::nothrow) int32_t[handles.size() + 1];
        if (out == nullptr) return -1;
        out[0] = static_cast<int32_t>(handles.size());
        std::memcpy(out + 1, handles.data(), handles.size() * sizeof(int32_t));
        *list = out;
        return 0;
    } catch (...) {
        return -1;
    }
}

// `state` must have room for OS_DIALUP_CONNSTATE_SIZE bytes. It is not touched unless the link is
// found.
extern "C" int OS_DIALUP_GetConnectionState(uint32_t handle, void* state, uint32_t* /*error*/) {
    if (state == nullptr) return -1;
    try {
        LinkInfo link;
        std::string text;
        if (!FindDialupLink(handle, &link, &text)) return -1;
        auto* bytes = static_cast<unsigned char*>(state);
        std::memset(bytes, 0, OS_DIALUP_CONNSTATE_SIZE);
        const size_t room = (OS_DIALUP_CONNSTATE_SIZE - OS_DIALUP_CONNSTATE_NAME) / 2;  // units, terminator included
        std::vector<unsigned short> wide(room, 0);
        CGlobalFunction::MultiByteToWideChar(text.c_str(), wide.data(), static_cast<int>(room) - 1, HOST_CP_ACP);
        // Copies up to the first zero unit and never into the last one, so the name ends in the
        // zeros memset left. Each unit goes low byte first: 0x0070 becomes 70 00.
        for (size_t i = 0; i + 1 < room && wide[i] != 0; ++i) {
            bytes[OS_DIALUP_CONNSTATE_NAME + 2 * i] = static_cast<unsigned char>(wide[i] & 0xFF);
            bytes[OS_DIALUP_CONNSTATE_NAME + 2 * i + 1] = static_cast<unsigned char>(wide[i] >> 8);
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

// Fills `statistics`, OS_DIALUP_STATISTICS_SIZE bytes long, with the sent bytes at offset 0 and
// the received bytes at 8, both 64-bit and low byte first. The figures come from the shared read,
// so they can be older than the call.
extern "C" int OS_DIALUP_GetNetworkStatistics(uint32_t handle, void* statistics, uint32_t* /*error*/) {
    if (statistics == nullptr) return -1;
    try {
        LinkInfo link;
        if (!FindDialupLink(handle, &link, nullptr)) return -1;
        auto* bytes = static_cast<unsigned char*>(statistics);
        std::memset(bytes, 0, OS_DIALUP_STATISTICS_SIZE);
        PutU64(bytes, link.sent);
        PutU64(bytes + 8, link.received);
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" int OS_DIALUP_ReleaseConnections(int32_t* list, uint32_t* /*error*/) {
    // Matches the new int32_t[] in OS_DIALUP_EnumConnections; the null list it gives for no
    // connections may be passed too.
    delete[] list;
    return 0;
}
