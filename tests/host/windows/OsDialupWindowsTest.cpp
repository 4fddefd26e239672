// The dial-up library on Windows: the system's structures, built here, made into the contract's
// bytes; and the library's calls against the system it runs on (Wine in the project's runs,
// whose RAS has no connections).
#include <gtest/gtest.h>

#include "WindowsRows.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostdialup/OsDialup.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace hostdialup::windows;

// Fits tables made directly by NewIfTable and NewIfTable2. Those obtained through the OS_DIALUP_
// calls go back through the library's own release functions instead.
struct TableFree {
    void operator()(OS_DIALUP_IFTABLE* table) const { ReleaseIfTable(table); }
};
using Table = std::unique_ptr<OS_DIALUP_IFTABLE, TableFree>;

const UINT kLatin1 = 1252;
// Code page 932 mixes one-byte and two-byte characters, so a cut at a byte count can fall inside a
// character, which cannot happen with 1252.
const UINT kShiftJis = 932;

// Writes the lowest byte first and drops what does not fit in width: 0x0000000523456789 at width 4
// becomes 89 67 45 23. The vector must already reach at + width, as it is not grown here.
void PutLittleEndian(Bytes* bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) (*bytes)[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A row as the contract lays it out, with the offsets written out rather than taken from the
// header, so a wrong constant shows too.
Bytes ExpectedRow(size_t size, const Bytes& mac, uint64_t received, uint64_t sent, const std::string& text) {
    // Starting from zeros makes each byte not set below an expected zero, including the gap after
    // the address and the rest of the text field.
    Bytes row(size, 0);
    std::memcpy(row.data(), mac.data(), mac.size());
    // The 32-bit counters take the low word of the same values that the longer row repeats in
    // full.
    PutLittleEndian(&row, 32, received, 4);
    PutLittleEndian(&row, 36, sent, 4);
    // The text field runs from byte 40 to byte 295, 256 bytes of which the last is kept for the
    // terminator, so text can be at most 255 bytes long.
    std::memcpy(row.data() + 40, text.data(), text.size());
    // Only the 312-byte row has the 64-bit counters, placed right after the text; the 296-byte row
    // ends where the text field does.
    if (size == 312) {
        PutLittleEndian(&row, 296, received, 8);
        PutLittleEndian(&row, 304, sent, 8);
    }
    return row;
}

Bytes RowAt(const OS_DIALUP_IFTABLE* table, int32_t i, size_t size) {
    // The rows lie back to back as plain bytes, so the caller has to pass the row size that fits
    // the table: 312 for one from NewIfTable2, 296 for one from NewIfTable. A wrong size reads
    // from the middle of another row.
    const unsigned char* row = table->rows + static_cast<size_t>(i) * size;
    return Bytes(row, row + size);
}

std::string TextAt(const OS_DIALUP_IFTABLE* table, int32_t i, size_t size) {
    const char* text = reinterpret_cast<const char*>(table->rows + static_cast<size_t>(i) * size + 40);
    // The length is bounded by the field's 256 bytes, so a row without a terminator does not read
    // on into the counters or the next row.
    return std::string(text, strnlen(text, 256));
}

// The fields of a system row that matter to the conversion, in an order that lets the cases be
// written as plain brace lists.
struct Row2 {
    NET_IFINDEX index;
    IFTYPE type;
    bool bFilter;
    std::wstring alias, description;
    Bytes address;
    uint64_t received, sent;
};

MIB_IF_ROW2 MakeRow2(const Row2& from) {
    // The zeroed structure supplies the terminators, because std::wstring::copy writes none.
    MIB_IF_ROW2 row{};
    row.InterfaceIndex = from.index;
    row.Type = from.type;
    row.InterfaceAndOperStatusFlags.FilterInterface = from.bFilter;
    // At most IF_MAX_STRING_SIZE units are copied into an array one unit longer, so even an alias
    // cut here stays terminated.
    from.alias.copy(row.Alias, IF_MAX_STRING_SIZE);
    from.description.copy(row.Description, IF_MAX_STRING_SIZE);
    // The address is copied whole whatever its length, so a case can hand the library one that is
    // not six bytes long. It must still fit in PhysicalAddress.
    std::memcpy(row.PhysicalAddress, from.address.data(), from.address.size());
    row.PhysicalAddressLength = static_cast<ULONG>(from.address.size());
    row.InOctets = from.received;
    row.OutOctets = from.sent;
    return row;
}

// Unlike Row2, the description is in bytes of a code page and has its length given apart from the
// text, so a case can make the two disagree.
struct Row1 {
    DWORD index;
    DWORD type;
    std::wstring name;
    std::string description;  // bDescr, in the code page of the case
    DWORD descriptionLength;  // dwDescrLen as the system sets it
    Bytes address;
    DWORD received, sent;
};

MIB_IFROW MakeRow1(const Row1& from) {
    MIB_IFROW row{};
    row.dwIndex = from.index;
    row.dwType = from.type;
    // One unit less than the array holds, so the last stays zero as the terminator.
    from.name.copy(row.wszName, MAX_INTERFACE_NAME_LEN - 1);
    // Copied without a bound, so a description must fit in bDescr.
    std::memcpy(row.bDescr, from.description.data(), from.description.size());
    // Taken from the case and not from the text's size, for the rows whose length counts a
    // terminator or points past the array.
    row.dwDescrLen = from.descriptionLength;
    std::memcpy(row.bPhysAddr, from.address.data(), from.address.size());
    row.dwPhysAddrLen = static_cast<DWORD>(from.address.size());
    row.dwInOctets = from.received;
    row.dwOutOctets = from.sent;
    return row;
}

const Bytes kMac = {0x00, 0x1B, 0x21, 0xA4, 0x5C, 0xFE};
// Six zero bytes, which is also how a row looks when the interface has no address it can carry.
const Bytes kNoMac = {0, 0, 0, 0, 0, 0};

// ---- 64-bit rows ------------------------------------------------------------------------------

struct Row2Case {
    // The expected address stands apart from the row's own, since the two differ when the row's
    // address is not six bytes long.
    const char* what;
    Row2 row;
    Bytes mac;
    std::string text;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its
// description rather than as a dump of the structure.
std::ostream& operator<<(std::ostream& out, const Row2Case& c) { return out << c.what; }

class IfRow2Bytes : public testing::TestWithParam<Row2Case> {};

TEST_P(IfRow2Bytes, RowCarriesAddressCountersAndText) {
    const Row2Case& c = GetParam();
    const MIB_IF_ROW2 row = MakeRow2(c.row);
    const Table table(NewIfTable2(&row, 1, kLatin1));
    ASSERT_NE(table, nullptr);
    // Has to end the test on a mismatch, as RowAt reads the row without checking that the table
    // has it.
    ASSERT_EQ(table->count, 1);
    // Compares all 312 bytes at once, so a stray write into the gap after the address or behind
    // the text fails as well.
    EXPECT_EQ(RowAt(table.get(), 0, 312), ExpectedRow(312, c.mac, c.row.received, c.row.sent, c.text));
}

// The counters are chosen so that the two widths disagree. 0x100000000 bytes sent leave the 32-bit
// field at zero and put a single 1 in byte 308 of the row. An empty description drops the
// parentheses along with it, giving "Cellular" and not "Cellular ()".
INSTANTIATE_TEST_SUITE_P(
    Cases, IfRow2Bytes,
    testing::Values(
        Row2Case{"counters past 32 bits keep their low word in the 32-bit fields",
                 {7, IF_TYPE_ETHERNET_CSMACD, false, L"Ethernet", L"Intel(R) Ethernet Connection I219-V", kMac,
                  0x0000000523456789ULL, 0x00000001F0E1D2C3ULL},
                 kMac, "Ethernet (Intel(R) Ethernet Connection I219-V)"},
        Row2Case{"a wireless adapter, small counters",
                 {12, IF_TYPE_IEEE80211, false, L"Wi-Fi", L"Qualcomm Atheros QCA9377", {0xA4, 0x02, 0xB9, 0x11, 0x22, 0x33}, 1500,
                  40},
                 {0xA4, 0x02, 0xB9, 0x11, 0x22, 0x33}, "Wi-Fi (Qualcomm Atheros QCA9377)"},
        Row2Case{"an 8-byte address is not one the row can carry",
                 {20, IF_TYPE_TUNNEL, false, L"Teredo", L"Microsoft Teredo Tunneling Adapter",
                  {0x20, 0x01, 0x00, 0x00, 0x9D, 0x38, 0x6A, 0xB8}, 0, 0},
                 kNoMac, "Teredo (Microsoft Teredo Tunneling Adapter)"},
        Row2Case{"no address, no description",
                 {21, 243 /* IF_TYPE_WWANPP, missing from the headers */, false, L"Cellular", L"", {}, 0xFFFFFFFFULL, 0x100000000ULL},
                 kNoMac, "Cellular"},
        Row2Case{"characters of the ANSI code page",
                 {22, IF_TYPE_ETHERNET_CSMACD, false, L"R\u00E9seau", L"Carte r\u00E9seau \u00C6", kMac, 1, 2}, kMac,
                 "R\xE9seau (Carte r\xE9seau \xC6)"},
        Row2Case{"a character the code page lacks becomes a question mark",
                 {23, IF_TYPE_ETHERNET_CSMACD, false, L"\u4EE5\u592A\u7F51", L"NIC", kMac, 1, 2}, kMac, "??? (NIC)"}));

// Rows 1, 3 and 4 go, for the loopback type, the filter flag and the PPP type. Row 3 has an
// ordinary Ethernet type, so the flag alone decides there. The tunnel in row 6 stays although it
// has no address.
TEST(IfTable2, LeavesOutLoopbackPppAndFilterInterfacesInOrder) {
    const std::vector<MIB_IF_ROW2> rows = {
        MakeRow2({1, IF_TYPE_SOFTWARE_LOOPBACK, false, L"Loopback Pseudo-Interface 1", L"Software Loopback Interface 1", {}, 9, 9}),
        MakeRow2({2, IF_TYPE_ETHERNET_CSMACD, false, L"Ethernet", L"Realtek PCIe GbE", kMac, 100, 200}),
        MakeRow2({3, IF_TYPE_ETHERNET_CSMACD, true, L"Ethernet-WFP Native MAC Layer LightWeight Filter-0000",
                  L"Realtek PCIe GbE-WFP Native MAC Layer LightWeight Filter-0000", kMac, 100, 200}),
        MakeRow2({4, IF_TYPE_PPP, false, L"Provider", L"WAN Miniport (PPPOE)", {}, 300, 400}),
        MakeRow2({5, IF_TYPE_IEEE80211, false, L"Wi-Fi", L"Intel(R) Wi-Fi 6 AX201", kMac, 500, 600}),
        MakeRow2({6, IF_TYPE_TUNNEL, false, L"isatap", L"Microsoft ISATAP Adapter", {}, 0, 0}),
    };
    const Table table(NewIfTable2(rows.data(), rows.size(), kLatin1));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 3);
    EXPECT_EQ(TextAt(table.get(), 0, 312), "Ethernet (Realtek PCIe GbE)");
    EXPECT_EQ(TextAt(table.get(), 1, 312), "Wi-Fi (Intel(R) Wi-Fi 6 AX201)");
    EXPECT_EQ(TextAt(table.get(), 2, 312), "isatap (Microsoft ISATAP Adapter)");
    // The Wi-Fi row was fifth in the input and is second in the table: rows kept close up and
    // leave no gaps.
    EXPECT_EQ(RowAt(table.get(), 1, 312), ExpectedRow(312, kMac, 500, 600, "Wi-Fi (Intel(R) Wi-Fi 6 AX201)"));
}

TEST(IfTable2, NoRowsGiveAnEmptyTable) {
    const MIB_IF_ROW2 loopback = MakeRow2({1, IF_TYPE_SOFTWARE_LOOPBACK, false, L"lo", L"lo", {}, 0, 0});
    // With a count of 0 the valid pointer must not be read; with 1 the only row is a loopback and
    // is left out. Both give a table with a count of 0, which is not the same as a null table.
    for (const size_t count : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE("rows " + std::to_string(count));
        const Table table(NewIfTable2(&loopback, count, kLatin1));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->count, 0);
    }
}

// ---- the description's cut --------------------------------------------------------------------

struct CutCase {
    const char* what;
    UINT codePage;
    std::wstring name, description;
    // The room is in bytes of the code page, not characters, and does not include the terminator.
    size_t room;
    std::string text;
};

TEST(RowText, CutsBetweenCharactersOfTheCodePage) {
    // The limits sit one byte either side of a character's end. "ab (" takes 4 bytes and a
    // character of code page 932 two more, so rooms of 6 and 7 both give one character, and 9
    // gives both with the parenthesis. In UTF-8 "x (" takes 3 bytes and the surrogate pair 4: a
    // room of 7 holds it, while 6 leaves only the first 3 bytes.
    const std::vector<CutCase> cases = {
        {"fits", kLatin1, L"Ethernet", L"Realtek", 255, "Ethernet (Realtek)"},
        {"cut inside the description, closing parenthesis lost", kLatin1, L"Ethernet", L"Realtek", 14, "Ethernet (Real"},
        {"room for nothing", kLatin1, L"Ethernet", L"Realtek", 0, ""},
        {"double-byte character that fits", kShiftJis, L"ab", L"\u3042\u3044", 6, "ab (\x82\xA0"},
        {"double-byte character one byte short is left out whole", kShiftJis, L"ab", L"\u3042\u3044", 7, "ab (\x82\xA0"},
        {"double-byte characters all fit", kShiftJis, L"ab", L"\u3042\u3044", 9, "ab (\x82\xA0\x82\xA2)"},
        {"single-byte katakana of the double-byte code page", kShiftJis, L"\uFF71", L"x", 255, "\xB1 (x)"},
        {"UTF-8: a surrogate pair is one character", CP_UTF8, L"x", L"\U0001F600", 6, "x ("},
        {"UTF-8: the pair whole", CP_UTF8, L"x", L"\U0001F600", 7, "x (\xF0\x9F\x98\x80"},
        {"UTF-8: the pair and the parenthesis", CP_UTF8, L"x", L"\U0001F600", 8, "x (\xF0\x9F\x98\x80)"},
        {"UTF-8: three-byte character", CP_UTF8, L"\u20AC", L"", 3, "\xE2\x82\xAC"},
        {"UTF-8: three-byte character two bytes short", CP_UTF8, L"a\u20AC", L"", 3, "a"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The result may be shorter than the room but not longer, and it does not end in half a
        // character.
        EXPECT_EQ(RowText(c.name, c.description, c.codePage, c.room), c.text);
    }
}

TEST(IfTable2, LongTextIsCutToTheRowAndTerminated) {
    struct Case {
        const char* what;
        UINT codePage;
        std::wstring alias;
        std::string text;
    };
    // Each case lands on the 255-byte limit. 254 letters and a two-byte character need 256 bytes,
    // so the character goes and 254 bytes remain; with 253 letters the same character ends exactly
    // at 255 and stays.
    const std::vector<Case> cases = {
        {"single-byte text past the row", kLatin1, std::wstring(300, L'A'), std::string(255, 'A')},
        {"exactly the room", kLatin1, std::wstring(255, L'B'), std::string(255, 'B')},
        {"a double-byte character across the row's end", kShiftJis, std::wstring(254, L'C') + L"\u3042",
         std::string(254, 'C')},
        {"a double-byte character ending at the row's end", kShiftJis, std::wstring(253, L'D') + L"\u3042",
         std::string(253, 'D') + "\x82\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // MakeRow2 itself holds the 300 letters to 256, still one more than the row has room for.
        // The counters have no zero byte in their low words, so text or a terminator written past
        // the field would show in them.
        const MIB_IF_ROW2 row = MakeRow2({9, IF_TYPE_ETHERNET_CSMACD, false, c.alias, L"", kMac, 0x11223344, 0x55667788});
        const Table table(NewIfTable2(&row, 1, c.codePage));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->count, 1);
        // The whole row: the text stops at its last whole character, a zero follows, and the
        // 64-bit counters after byte 295 are untouched by the text.
        EXPECT_EQ(RowAt(table.get(), 0, 312), ExpectedRow(312, kMac, 0x11223344, 0x55667788, c.text));
    }
}

// ---- 32-bit rows ------------------------------------------------------------------------------

TEST(IfTable, RowsDescribedByTheirOwnTextsWithoutNames) {
    // Row 1 goes as loopback and row 4 as PPP, leaving rows 2, 3 and 5. The declared length is
    // only an upper limit for the description: 13 covers "Carte réseau" and its zero, and 100000
    // covers the whole of bDescr, yet neither lets zeros into the text before the closing
    // parenthesis.
    const std::vector<MIB_IFROW> rows = {
        MakeRow1({1, MIB_IF_TYPE_LOOPBACK, L"\\DEVICE\\TCPIP_{LOOPBACK}", "Software Loopback Interface 1", 29, {}, 7, 7}),
        MakeRow1({2, MIB_IF_TYPE_ETHERNET, L"\\DEVICE\\TCPIP_{2}", "Realtek PCIe GbE", 16, kMac, 0xDEADBEEF, 0x01020304}),
        // dwDescrLen counting the terminator, as some systems set it
        MakeRow1({3, IF_TYPE_IEEE80211, L"wlan", std::string("Carte r\xE9seau", 12) + '\0', 13, kMac, 5, 6}),
        MakeRow1({4, MIB_IF_TYPE_PPP, L"\\DEVICE\\TCPIP_{4}", "WAN (PPP/SLIP) Interface", 24, {}, 1, 1}),
        // dwDescrLen past bDescr's end is held to it
        MakeRow1({5, MIB_IF_TYPE_ETHERNET, L"eth5", "x", 100000, {}, 0, 0}),
    };
    // Without named rows the text is put together from wszName and bDescr of the row itself.
    const Table table(NewIfTable(rows.data(), rows.size(), nullptr, 0, kLatin1));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 3);
    // These counters are 32 bits wide at the source, so the row is the 296-byte one with no 64-bit
    // copies at its end.
    EXPECT_EQ(RowAt(table.get(), 0, 296), ExpectedRow(296, kMac, 0xDEADBEEF, 0x01020304, "\\DEVICE\\TCPIP_{2} (Realtek PCIe GbE)"));
    EXPECT_EQ(RowAt(table.get(), 1, 296), ExpectedRow(296, kMac, 5, 6, "wlan (Carte r\xE9seau)"));
    EXPECT_EQ(RowAt(table.get(), 2, 296), ExpectedRow(296, kNoMac, 0, 0, "eth5 (x)"));
}

TEST(IfTable, RowsTakeTheTextsOfTheSameIndexAmongTheNamedRows) {
    const std::vector<MIB_IFROW> rows = {
        MakeRow1({2, MIB_IF_TYPE_ETHERNET, L"\\DEVICE\\TCPIP_{2}", "Realtek PCIe GbE", 16, kMac, 1000, 2000}),
        MakeRow1({3, MIB_IF_TYPE_ETHERNET, L"\\DEVICE\\TCPIP_{3}", "Realtek PCIe GbE-WFP", 20, kMac, 1000, 2000}),
        MakeRow1({8, MIB_IF_TYPE_ETHERNET, L"\\DEVICE\\TCPIP_{8}", "USB NIC", 7, kMac, 30, 40}),
    };
    // Listed in the opposite order to the rows above, so a match by position instead of by index
    // would mix up the texts.
    const std::vector<MIB_IF_ROW2> named = {
        MakeRow2({3, IF_TYPE_ETHERNET_CSMACD, true, L"Ethernet-WFP-0000", L"Realtek PCIe GbE-WFP", kMac, 0, 0}),
        MakeRow2({2, IF_TYPE_ETHERNET_CSMACD, false, L"Ethernet", L"Realtek PCIe GbE", kMac, 0, 0}),
    };
    const Table table(NewIfTable(rows.data(), rows.size(), named.data(), named.size(), kLatin1));
    ASSERT_NE(table, nullptr);
    // Index 3 is a filter interface by its named row; index 8 has none and names itself.
    ASSERT_EQ(table->count, 2);
    // Only the text comes from the named row. Its counters are zero, while the 1000 and 2000
    // expected here are those of the 32-bit row.
    EXPECT_EQ(RowAt(table.get(), 0, 296), ExpectedRow(296, kMac, 1000, 2000, "Ethernet (Realtek PCIe GbE)"));
    EXPECT_EQ(RowAt(table.get(), 1, 296), ExpectedRow(296, kMac, 30, 40, "\\DEVICE\\TCPIP_{8} (USB NIC)"));
}

TEST(IfTable, DoubleByteDescriptionIsReadInItsCodePageAndCut) {
    // bDescr in code page 932: 126 two-byte characters, 252 bytes. After "nn (" 251 bytes are
    // left: 125 characters, and the 126th would be split.
    std::string description;
    // The description fits in bDescr by itself; only the name and " (" in front push it past the
    // row's 255 bytes.
    for (int i = 0; i < 126; ++i) description += "\x82\xA0";
    const MIB_IFROW row = MakeRow1({4, MIB_IF_TYPE_ETHERNET, L"nn", description, 252, kMac, 1, 2});
    const Table table(NewIfTable(&row, 1, nullptr, 0, kShiftJis));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 1);
    std::string text = "nn (";
    for (int i = 0; i < 125; ++i) text += "\x82\xA0";
    // 4 + 125 * 2 is 254, one byte under the limit. That last byte cannot hold half a character,
    // so it stays zero and the closing parenthesis is lost with the rest.
    ASSERT_EQ(text.size(), 254u);
    EXPECT_EQ(RowAt(table.get(), 0, 296), ExpectedRow(296, kMac, 1, 2, text));
}

// ---- connections ------------------------------------------------------------------------------

RASCONNW MakeConnection(uint32_t handle, const std::wstring& name) {
    RASCONNW connection{};
    connection.dwSize = sizeof(connection);
    // HandleOfWord makes the system's handle from a 32-bit word; the list test expects the same
    // word back.
    connection.hrasconn = HandleOfWord(handle);
    // Allows the whole array to be filled, so a 257-unit name leaves no terminator. Shorter names
    // end in the zeros set above.
    name.copy(connection.szEntryName, RAS_MaxEntryName + 1);
    return connection;
}

RASCONNSTATUSW Status(RASCONNSTATE state) {
    RASCONNSTATUSW status{};
    status.dwSize = sizeof(status);
    status.rasconnstate = state;
    return status;
}

TEST(ConnectionList, CountThenHandlesOrNullWhenNone) {
    int32_t sentinel[1] = {-1};
    int32_t* list = sentinel;  // must be overwritten
    // No connections is a success with a null list, not an array holding a count of 0, so callers
    // have to test the pointer before reading the count.
    ASSERT_TRUE(NewConnectionList(nullptr, 0, &list));
    EXPECT_EQ(list, nullptr);

    const std::vector<RASCONNW> connections = {MakeConnection(0x00010004, L"Office VPN"), MakeConnection(0x7FFF0000, L"Modem"),
                                               MakeConnection(0xC0000008, L"Mobile")};
    ASSERT_TRUE(NewConnectionList(connections.data(), connections.size(), &list));
    ASSERT_NE(list, nullptr);
    // The array holds the count first and the handles after it, so three connections take four
    // elements.
    const std::vector<int32_t> got(list, list + 4);
    // The caller owns the array and frees it with delete[]; the values were copied out just
    // before.
    delete[] list;
    // The last handle has its top bit set and reads as the negative number -1073741816. Its bits
    // have to come through unchanged for it to name the same connection later.
    EXPECT_EQ(got, (std::vector<int32_t>{3, 0x00010004, 0x7FFF0000, static_cast<int32_t>(0xC0000008u)}));
}

// The name in UTF-16 little-endian from byte 44; every other byte of the 560 zero.
Bytes ExpectedState(const std::u16string& name) {
    Bytes state(560, 0);
    // Unit i goes to byte 44 + 2 * i. The longest name tested, 257 units, takes bytes 44 to 557
    // and just fits in the 560.
    for (size_t i = 0; i < name.size(); ++i) PutLittleEndian(&state, 44 + 2 * i, name[i], 2);
    return state;
}

TEST(ConnectionState, NameOfAConnectedConnectionFromByte44) {
    struct Case {
        const char* what;
        std::wstring entry;
        std::u16string name;
    };
    // Lengths are counted in UTF-16 units: "x" with a surrogate pair makes three units, so six
    // bytes. The 256-unit name is the longest that still has room for its terminator in
    // szEntryName, and the 257-unit one shows that the read is bounded by the array and not by a
    // zero.
    const std::vector<Case> cases = {
        {"plain name", L"Office VPN", u"Office VPN"},
        {"name outside Latin-1", L"\u041C\u043E\u0434\u0435\u043C \u20AC", u"\u041C\u043E\u0434\u0435\u043C \u20AC"},
        {"surrogate pair kept as its two units", L"x\U0001F4F6", u"x\U0001F4F6"},
        {"the longest entry name, RAS_MaxEntryName", std::wstring(256, L'N'), std::u16string(256, u'N')},
        // An entry name that fills its array without a terminator stops at the array's end.
        {"entry name without a terminator", std::wstring(257, L'M'), std::u16string(257, u'M')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RASCONNW connection = MakeConnection(0x1234, c.entry);
        // Filled with 0xCC so that a byte the function does not clear is told apart from the zero
        // expected there.
        Bytes state(560, 0xCC);
        ASSERT_TRUE(FillConnectionState(connection, Status(RASCS_Connected), state.data()));
        EXPECT_EQ(state, ExpectedState(c.name));
    }
}

TEST(ConnectionState, NoStateForAConnectionNotConnected) {
    const RASCONNW connection = MakeConnection(0x1234, L"Office VPN");
    // States from before, during and after a dial-up, none of them RASCS_Connected; a link that is
    // still authenticating counts as not connected.
    for (const RASCONNSTATE state : {RASCS_OpenPort, RASCS_ConnectDevice, RASCS_Authenticate, RASCS_Projected, RASCS_Disconnected}) {
        SCOPED_TRACE("state " + std::to_string(state));
        Bytes buffer(560, 0xCC);
        EXPECT_FALSE(FillConnectionState(connection, Status(state), buffer.data()));
        // On refusal the caller's buffer must keep its contents, not even being cleared.
        EXPECT_EQ(buffer, Bytes(560, 0xCC));
    }
}

TEST(ConnectionStatistics, SentThenReceivedAsU64) {
    struct Case {
        DWORD sent, received;
        Bytes bytes;
    };
    // Bytes 0 to 7 are what was sent, 8 to 15 what was received, and the last 8 are zero. The
    // 32-bit counters are widened without sign: 0xFFFFFFFF sent is followed by four zero bytes,
    // not by four FF.
    const std::vector<Case> cases = {
        {0x89ABCDEF, 0x01234567, {0xEF, 0xCD, 0xAB, 0x89, 0, 0, 0, 0, 0x67, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " sent, " + std::to_string(c.received) + " received");
        RAS_STATS stats{};
        stats.dwSize = sizeof(stats);
        stats.dwBytesXmited = c.sent;
        stats.dwBytesRcved = c.received;
        stats.dwFramesXmited = 77;  // other counters stay out of the buffer
        stats.dwBps = 56000;
        // The 0xCC filling shows whether the upper halves and the last 8 bytes are really written
        // as zeros.
        Bytes buffer(24, 0xCC);
        FillStatistics(stats, buffer.data());
        EXPECT_EQ(buffer, c.bytes);
    }
}

// ---- the library against the system -----------------------------------------------------------

struct SystemTable2Free {
    // Memory handed out by GetIfTable2 belongs to the IP Helper library and has to go back through
    // FreeMibTable, not delete or free.
    void operator()(MIB_IF_TABLE2* table) const { FreeMibTable(table); }
};

std::string Narrow(const wchar_t* text) {
    char buffer[1024] = {0};
    // The length of -1 converts up to and including the terminator, and the one byte held back
    // keeps the buffer ending in zero. CP_ACP is the system's ANSI code page, so the texts
    // compared below have to be in it as well.
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer) - 1, nullptr, nullptr);
    return buffer;
}

// The expected rows are built from GetIfTable2 directly and then compared with both library
// tables. The system is read once here and again by each call, so the check relies on the
// interfaces staying the same meanwhile.
TEST(SystemIfTables, BothTablesListTheSystemsInterfacesButLoopbackAlike) {
    MIB_IF_TABLE2* raw = nullptr;
    // Checked before the pointer is wrapped and read, as the table is only valid when the call
    // succeeds.
    ASSERT_EQ(GetIfTable2(&raw), static_cast<DWORD>(NO_ERROR));
    const std::unique_ptr<MIB_IF_TABLE2, SystemTable2Free> system(raw);
    std::vector<std::string> texts;
    std::vector<Bytes> macs;
    bool bLoopback = false;
    for (ULONG i = 0; i < system->NumEntries; ++i) {
        const MIB_IF_ROW2& row = system->Table[i];
        if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK) {
            bLoopback = true;
            continue;
        }
        // The library leaves PPP links and filter interfaces out of its tables. One found here
        // would put the expected texts out of step with the rows, so the test stops with a reason
        // instead.
        ASSERT_NE(row.Type, static_cast<IFTYPE>(IF_TYPE_PPP)) << "this check expects a system without dial-up links";
        ASSERT_FALSE(row.InterfaceAndOperStatusFlags.FilterInterface) << "this check expects a system without filters";
        texts.push_back(Narrow(row.Alias) + " (" + Narrow(row.Description) + ")");
        // The same rule as for the made-up rows: an address of six bytes is carried, any other
        // length reads as zeros.
        macs.push_back(row.PhysicalAddressLength == 6 ? Bytes(row.PhysicalAddress, row.PhysicalAddress + 6) : kNoMac);
    }
    EXPECT_TRUE(bLoopback) << "the system lists a loopback interface";

    uint32_t error = 0;
    OS_DIALUP_IFTABLE* wide = nullptr;
    ASSERT_EQ(OS_DIALUP_GetIfTable2(&wide, &error), 0);
    ASSERT_NE(wide, nullptr);
    OS_DIALUP_IFTABLE* narrow = nullptr;
    ASSERT_EQ(OS_DIALUP_GetIfTable(&narrow, &error), 0);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(error, 0u);

    // Both counts are checked before the loop, which uses one index for the two tables and for the
    // expected texts and addresses.
    ASSERT_EQ(wide->count, static_cast<int32_t>(texts.size()));
    ASSERT_EQ(narrow->count, static_cast<int32_t>(texts.size()));
    for (int32_t i = 0; i < wide->count; ++i) {
        SCOPED_TRACE(texts[static_cast<size_t>(i)]);
        EXPECT_EQ(TextAt(wide, i, 312), texts[static_cast<size_t>(i)]);
        // The 32-bit table has to give the same alias and description as the 64-bit one, in the
        // same order; only its row size differs.
        EXPECT_EQ(TextAt(narrow, i, 296), texts[static_cast<size_t>(i)]);
        EXPECT_EQ(Bytes(wide->rows + i * 312, wide->rows + i * 312 + 6), macs[static_cast<size_t>(i)]);
        EXPECT_EQ(Bytes(narrow->rows + i * 296, narrow->rows + i * 296 + 6), macs[static_cast<size_t>(i)]);
        // The 64-bit row's low words are its full counters' low words.
        const Bytes row = RowAt(wide, i, 312);
        // Compared within one row, not against the earlier reading, because the counters may have
        // moved on between the two calls.
        EXPECT_EQ(Bytes(row.begin() + 32, row.begin() + 36), Bytes(row.begin() + 296, row.begin() + 300));
        EXPECT_EQ(Bytes(row.begin() + 36, row.begin() + 40), Bytes(row.begin() + 304, row.begin() + 308));
    }
    // The two tables have different row sizes and come from different calls, and each goes back
    // through the release function of its own kind.
    EXPECT_EQ(OS_DIALUP_ReleaseIfTable2(wide, &error), 0);
    EXPECT_EQ(OS_DIALUP_ReleaseIfTable(narrow, &error), 0);
}

TEST(SystemConnections, NoConnectionGivesANullListAndSuccess) {
    uint32_t error = 0;
    int32_t sentinel[1] = {-1};
    int32_t* list = sentinel;  // must be overwritten
    // A system without connections is not an error: the call returns 0, and the error value stays
    // as it was set before.
    EXPECT_EQ(OS_DIALUP_EnumConnections(&list, &error), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(error, 0u);
    // The list is null here, so releasing the result needs no check by the caller.
    EXPECT_EQ(OS_DIALUP_ReleaseConnections(list, &error), 0);
}

TEST(SystemConnections, AHandleOfNoCurrentConnectionHasNoStateNorStatistics) {
    // Wine's RAS answers RasGetConnectStatusW for any handle: the library asks about handles of
    // current connections only.
    for (const uint32_t handle : {0u, 1u, 0x1234u}) {
        SCOPED_TRACE("handle " + std::to_string(handle));
        uint32_t error = 0;
        Bytes state(560, 0xCC);
        // The refusal is -1 with the buffer untouched, so the caller can keep what it had read
        // earlier.
        EXPECT_EQ(OS_DIALUP_GetConnectionState(handle, state.data(), &error), -1);
        EXPECT_EQ(state, Bytes(560, 0xCC));
        Bytes statistics(24, 0xCC);
        EXPECT_EQ(OS_DIALUP_GetNetworkStatistics(handle, statistics.data(), &error), -1);
        EXPECT_EQ(statistics, Bytes(24, 0xCC));
        // The error value stays 0 in spite of the -1: a handle that is not found is not reported
        // as a system error, and callers have to look at the return value.
        EXPECT_EQ(error, 0u);
    }
}

// A missing output pointer is refused with -1 and no error value. Releasing null is different: it
// counts as a success, because a null list is also what an enumeration without connections gives.
TEST(SystemCalls, NullArgumentsAreRefused) {
    uint32_t error = 0;
    EXPECT_EQ(OS_DIALUP_GetIfTable(nullptr, &error), -1);
    EXPECT_EQ(OS_DIALUP_GetIfTable2(nullptr, &error), -1);
    EXPECT_EQ(OS_DIALUP_EnumConnections(nullptr, &error), -1);
    EXPECT_EQ(OS_DIALUP_GetConnectionState(1, nullptr, &error), -1);
    EXPECT_EQ(OS_DIALUP_GetNetworkStatistics(1, nullptr, &error), -1);
    EXPECT_EQ(OS_DIALUP_ReleaseConnections(nullptr, &error), 0);
    EXPECT_EQ(OS_DIALUP_ReleaseIfTable(nullptr, &error), 0);
    EXPECT_EQ(error, 0u);
}

}  // namespace
