/*
 * Packs interface rows and RAS data into the flat byte layouts that callers of the dial-up library
 * read. Both table builders work in two passes: count the rows to keep, allocate one zeroed block
 * of that size, then fill it row by row, with FillRow writing the part the two layouts share.
 * Zeroed memory matters throughout, as it supplies text terminators and the value of fields not
 * written. Nothing is kept between calls; a table is given back through ReleaseIfTable, while the
 * connection list is a plain int32_t array.
 */
#include "WindowsRows.h"

#include <cstring>
#include <memory>
#include <new>

namespace hostdialup::windows {

namespace {

// Writes the low byte first at any alignment: 0x01020304 becomes 04 03 02 01.
void PutU32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutU64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A fixed array of the system's structures: up to its first zero, never past its end.
std::wstring Bounded(const wchar_t* text, size_t capacity) {
    size_t length = 0;
    while (length < capacity && text[length] != L'\0') ++length;
    return std::wstring(text, length);
}

// bDescr is narrow text in the system's code page, of dwDescrLen bytes that may count a
// terminator.
std::wstring WideDescription(const MIB_IFROW& row, UINT codePage) {
    // The reported length is capped at the array's size before anything is read, then cut at the
    // first zero. "eth0" reported as 5 bytes with its terminator comes out as 4.
    size_t length = row.dwDescrLen < MAXLEN_IFDESCR ? row.dwDescrLen : MAXLEN_IFDESCR;
    const char* text = reinterpret_cast<const char*>(row.bDescr);
    const void* zero = std::memchr(text, 0, length);
    if (zero != nullptr) length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (length == 0) return std::wstring();
    // The first call only measures. Given an explicit length, it counts no terminator, so units is
    // exactly the string's size.
    const int units = ::MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), &wide[0], units);
    return wide;
}

const size_t kDescriptionRoom = OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION - 1;  // the terminator's byte kept

// What a row of either table holds. Only a 6-byte address is one the row can carry; any
// other length leaves zeros, as the contract asks when there is none.
void FillRow(unsigned char* row, const unsigned char* address, size_t addressLength, uint64_t received, uint64_t sent,
             const std::string& text) {
    if (addressLength == 6) std::memcpy(row + OS_DIALUP_IFROW_MAC, address, 6);
    // Only the low 32 bits fit this field, so a 64-bit count of 4294967301 is stored as 5.
    // NewIfTable2 also writes the full values elsewhere in its longer row.
    PutU32(row + OS_DIALUP_IFROW_RECEIVED, static_cast<uint32_t>(received));
    PutU32(row + OS_DIALUP_IFROW_SENT, static_cast<uint32_t>(sent));
    // No terminator is written: the zeroed block provides it. The text must therefore be no longer
    // than kDescriptionRoom, which RowText ensures when given that room.
    std::memcpy(row + OS_DIALUP_IFROW_DESCRIPTION, text.data(), text.size());
}

// The header and `count` zeroed rows in one block, so one delete[] releases the table.
OS_DIALUP_IFTABLE* NewBlock(size_t count, size_t rowSize) {
    const size_t size = sizeof(OS_DIALUP_IFTABLE) + count * rowSize;
    // The trailing parentheses zero the block; without them, unused address bytes and the end of
    // each text would be garbage.
    auto* block = new (std::nothrow) unsigned char[size]();
    if (block == nullptr) return nullptr;
    auto* header = reinterpret_cast<OS_DIALUP_IFTABLE*>(block);
    header->count = static_cast<int32_t>(count);
    // rows points into the same block, just past the header, so it must not be released by itself
    // or used after the table is.
    header->rows = block + sizeof(OS_DIALUP_IFTABLE);
    return header;
}

const MIB_IF_ROW2* FindIndex(const MIB_IF_ROW2* rows, size_t count, NET_IFINDEX index) {
    // A null rows pointer finds nothing whatever the count, which is how NewIfTable runs without
    // the 64-bit rows.
    for (size_t i = 0; rows != nullptr && i < count; ++i) {
        if (rows[i].InterfaceIndex == index) return &rows[i];
    }
    return nullptr;
}

bool IsLeftOut(DWORD type) { return type == MIB_IF_TYPE_LOOPBACK || type == MIB_IF_TYPE_PPP; }

}  // namespace

bool KeepsRow(const MIB_IFROW& row) { return !IsLeftOut(row.dwType); }

bool KeepsRow(const MIB_IF_ROW2& row) { return !IsLeftOut(row.Type) && !row.InterfaceAndOperStatusFlags.FilterInterface; }

std::string RowText(const std::wstring& name, const std::wstring& description, UINT codePage, size_t room) {
    std::wstring text = name;
    if (!description.empty()) text += L" (" + description + L")";
    // One character at a time, so the cut falls between characters whatever their width in
    // the code page (single-byte, double-byte, UTF-8).
    std::string out;
    char bytes[16];
    for (size_t i = 0; i < text.size();) {
        // A surrogate pair is converted as one unit, since neither half is a character alone. An
        // unpaired surrogate goes through by itself.
        const int units = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1]) ? 2 : 1;
        const int length = ::WideCharToMultiByte(codePage, 0, text.data() + i, units, bytes, sizeof(bytes), nullptr, nullptr);
        // Stops at the first character that does not fit instead of skipping it, so the result is
        // a true prefix. In UTF-8 with room for 4 bytes, "abc" followed by a 2-byte character
        // gives "abc", as 3 + 2 exceeds 4.
        if (length <= 0 || out.size() + static_cast<size_t>(length) > room) break;
        out.append(bytes, static_cast<size_t>(length));
        i += static_cast<size_t>(units);
    }
    return out;
}

OS_DIALUP_IFTABLE* NewIfTable2(const MIB_IF_ROW2* rows, size_t count, UINT codePage) {
    try {
        size_t kept = 0;
        // This pass and the filling pass must apply the same test: a row kept only by the second
        // would be written past the end of the block.
        for (size_t i = 0; i < count; ++i) kept += KeepsRow(rows[i]) ? 1 : 0;
        OS_DIALUP_IFTABLE* table = NewBlock(kept, OS_DIALUP_IFROW2_SIZE);
        if (table == nullptr) return nullptr;
        // Building a text may throw; until release() below, this frees the block on the way to the
        // catch.
        std::unique_ptr<unsigned char[]> owner(reinterpret_cast<unsigned char*>(table));
        unsigned char* row = table->rows;
        for (size_t i = 0; i < count; ++i) {
            const MIB_IF_ROW2& from = rows[i];
            if (!KeepsRow(from)) continue;
            const std::string text = RowText(Bounded(from.Alias, IF_MAX_STRING_SIZE + 1),
                                             Bounded(from.Description, IF_MAX_STRING_SIZE + 1), codePage, kDescriptionRoom);
            FillRow(row, from.PhysicalAddress, from.PhysicalAddressLength, from.InOctets, from.OutOctets, text);
            PutU64(row + OS_DIALUP_IFROW2_RECEIVED, from.InOctets);
            PutU64(row + OS_DIALUP_IFROW2_SENT, from.OutOctets);
            // Advances only for a kept row, so kept rows lie next to each other. The step must
            // match the row size given to NewBlock.
            row += OS_DIALUP_IFROW2_SIZE;
        }
        owner.release();
        return table;
    } catch (...) {
        return nullptr;  // memory ran short for a text
    }
}

OS_DIALUP_IFTABLE* NewIfTable(const MIB_IFROW* rows, size_t count, const MIB_IF_ROW2* named, size_t namedCount,
                              UINT codePage) {
    // Either table can exclude an interface. MIB_IFROW has no filter flag, so a filter interface
    // is recognised only through the 64-bit row of the same index; with no such row, the type
    // alone decides.
    auto keeps = [&](const MIB_IFROW& row) {
        const MIB_IF_ROW2* same = FindIndex(named, namedCount, row.dwIndex);
        return KeepsRow(row) && (same == nullptr || KeepsRow(*same));
    };
    try {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) kept += keeps(rows[i]) ? 1 : 0;
        OS_DIALUP_IFTABLE* table = NewBlock(kept, OS_DIALUP_IFROW_SIZE);
        if (table == nullptr) return nullptr;
        std::unique_ptr<unsigned char[]> owner(reinterpret_cast<unsigned char*>(table));
        unsigned char* row = table->rows;
        for (size_t i = 0; i < count; ++i) {
            const MIB_IFROW& from = rows[i];
            if (!keeps(from)) continue;
            // wszName is a device path on current systems (\DEVICE\TCPIP_{GUID}), not the name
            // the user sees: the 64-bit row's alias is preferred, and its description with it.
            const MIB_IF_ROW2* same = FindIndex(named, namedCount, from.dwIndex);
            const std::string text =
                same != nullptr ? RowText(Bounded(same->Alias, IF_MAX_STRING_SIZE + 1),
                                          Bounded(same->Description, IF_MAX_STRING_SIZE + 1), codePage, kDescriptionRoom)
                                : RowText(Bounded(from.wszName, MAX_INTERFACE_NAME_LEN), WideDescription(from, codePage),
                                          codePage, kDescriptionRoom);
            const size_t addressLength = from.dwPhysAddrLen < MAXLEN_PHYSADDR ? from.dwPhysAddrLen : MAXLEN_PHYSADDR;
            FillRow(row, from.bPhysAddr, addressLength, from.dwInOctets, from.dwOutOctets, text);
            row += OS_DIALUP_IFROW_SIZE;
        }
        owner.release();
        return table;
    } catch (...) {
        return nullptr;
    }
}

// Must delete the same unsigned char array type that NewBlock allocated. A null table is fine, as
// delete[] ignores it.
void ReleaseIfTable(OS_DIALUP_IFTABLE* table) { delete[] reinterpret_cast<unsigned char*>(table); }

bool NewConnectionList(const RASCONNW* connections, size_t count, int32_t** list) {
    *list = nullptr;
    // No connections is a success with a null list, so callers must look at both the result and
    // the pointer.
    if (count == 0) return true;
    int32_t* out = new (std::nothrow) int32_t[count + 1];
    if (out == nullptr) return false;
    // The count comes first and the handles follow: three connections take four words.
    out[0] = static_cast<int32_t>(count);
    // A handle with its top bit set shows as a negative number, but its bits are unchanged and
    // casting back to uint32_t restores it.
    for (size_t i = 0; i < count; ++i) out[1 + i] = static_cast<int32_t>(HandleWord(connections[i].hrasconn));
    *list = out;
    return true;
}

bool FillConnectionState(const RASCONNW& connection, const RASCONNSTATUSW& status, unsigned char* state) {
    if (status.rasconnstate != RASCS_Connected) return false;
    std::memset(state, 0, OS_DIALUP_CONNSTATE_SIZE);
    // Room is counted in 2-byte units, with one left out so that the zeros from memset end even a
    // name that fills the field.
    const size_t room = (OS_DIALUP_CONNSTATE_SIZE - OS_DIALUP_CONNSTATE_NAME) / 2 - 1;  // units, the terminator's kept
    const std::wstring name = Bounded(connection.szEntryName, RAS_MaxEntryName + 1);
    for (size_t i = 0; i < name.size() && i < room; ++i) {
        // Each UTF-16 unit is stored low byte first: 0x0141 becomes 41 01.
        state[OS_DIALUP_CONNSTATE_NAME + 2 * i] = static_cast<unsigned char>(name[i] & 0xFF);
        state[OS_DIALUP_CONNSTATE_NAME + 2 * i + 1] = static_cast<unsigned char>(name[i] >> 8);
    }
    return true;
}

void FillStatistics(const RAS_STATS& stats, unsigned char* statistics) {
    std::memset(statistics, 0, OS_DIALUP_STATISTICS_SIZE);
    // Sent bytes come first, received bytes 8 bytes later. RAS counts in 32 bits, so the upper
    // half of each field is zero and the counters still wrap at 4 GiB.
    PutU64(statistics, stats.dwBytesXmited);
    PutU64(statistics + 8, stats.dwBytesRcved);
}

// The contract's handles are 32-bit words: this library is built for 32-bit Windows only.
static_assert(sizeof(HRASCONN) == sizeof(uint32_t), "a RAS handle must fit the contract's 32-bit handle");

// Goes through uintptr_t because a handle is a pointer type; the assertion above guarantees that
// narrowing to 32 bits loses nothing.
uint32_t HandleWord(HRASCONN handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

HRASCONN HandleOfWord(uint32_t word) { return reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(word)); }

}  // namespace hostdialup::windows
