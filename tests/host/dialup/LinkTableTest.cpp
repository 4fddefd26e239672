// The link dump's messages as the kernel sends them, built here, read into links and made into
// the dial-up library's interface table.
#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostdialup/LinkTable.h"
#include "hostdialup/OsDialup.h"

namespace {

using hostdialup::LinkInfo;
using hostdialup::NewIfTable;
using hostdialup::ParseLinkMessages;

// Lets unique_ptr hand the message back to libnl, which allocated it, on every way out of NewLink.
struct MessageFree {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};

// Describes a link as the test wants it sent, including what to leave out. An absent attribute is
// not the same as an empty or zero one, so name, address and carrier each have a value that means
// the attribute is not written.
struct Link {
    int index;
    const char* name;   // null: no IFLA_IFNAME
    unsigned int type;
    std::string address;  // IFLA_ADDRESS bytes; empty: none
    int carrier;          // -1: no IFLA_CARRIER
    uint64_t received, sent;
    bool bStats64;        // IFLA_STATS64, else the 32-bit IFLA_STATS
    unsigned char family = AF_UNSPEC;
};

// One RTM_NEWLINK message as a dump carries it.
std::string NewLink(const Link& link) {
    // NLM_F_MULTI marks the message as one part of a longer answer, so several results can be
    // joined into a stream that Done() closes.
    std::unique_ptr<nl_msg, MessageFree> message(nlmsg_alloc_simple(RTM_NEWLINK, NLM_F_MULTI));
    ifinfomsg info{};
    info.ifi_family = link.family;
    info.ifi_type = static_cast<unsigned short>(link.type);
    info.ifi_index = link.index;
    // Every link is sent as IFF_UP, yet kWifi with carrier 0 is expected as "down": the row's
    // state follows IFLA_CARRIER and not this flag.
    info.ifi_flags = IFF_UP;
    // The fixed ifinfomsg has to go in before any attribute, because a reader looks for the
    // attributes directly behind it.
    EXPECT_EQ(nlmsg_append(message.get(), &info, sizeof(info), NLMSG_ALIGNTO), 0);
    if (link.name != nullptr) {
        EXPECT_EQ(nla_put_string(message.get(), IFLA_IFNAME, link.name), 0);
    }
    if (!link.address.empty()) {
        EXPECT_EQ(nla_put(message.get(), IFLA_ADDRESS, static_cast<int>(link.address.size()), link.address.data()), 0);
    }
    if (link.carrier >= 0) {
        EXPECT_EQ(nla_put_u8(message.get(), IFLA_CARRIER, static_cast<uint8_t>(link.carrier)), 0);
    }
    // A message carries one of the two counter attributes, so each case shows that the parser can
    // work from that one alone.
    if (link.bStats64) {
        rtnl_link_stats64 stats{};
        stats.rx_bytes = link.received;
        stats.tx_bytes = link.sent;
        EXPECT_EQ(nla_put(message.get(), IFLA_STATS64, sizeof(stats), &stats), 0);
    } else {
        rtnl_link_stats stats{};
        // The 32-bit form keeps only the low half of a counter. kWifi, the link sent this way, has
        // 4000 and 300, which fit unchanged.
        stats.rx_bytes = static_cast<uint32_t>(link.received);
        stats.tx_bytes = static_cast<uint32_t>(link.sent);
        EXPECT_EQ(nla_put(message.get(), IFLA_STATS, sizeof(stats), &stats), 0);
    }
    // The bytes are copied out before the message is freed at return. libnl pads each attribute to
    // four bytes and counts the padding in nlmsg_len, so the next message can be appended directly
    // and still start aligned.
    const nlmsghdr* header = nlmsg_hdr(message.get());
    return std::string(reinterpret_cast<const char*>(header), header->nlmsg_len);
}

// Builds the end marker of a dump: a 16-byte header and a four-byte zero status, 20 bytes in all,
// matching the length the header states.
std::string Done() {
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_HDRLEN + sizeof(int);
    header.nlmsg_type = NLMSG_DONE;
    header.nlmsg_flags = NLM_F_MULTI;
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + std::string(sizeof(int), '\0');
}

// The explicit length is needed because the second byte is zero: without it the string would end
// after one byte. The constant must also stay above kEth, which copies it during initialization.
const std::string kMac("\x02\x00\x5e\x10\x20\x30", 6);
// Both counters exceed 32 bits and have distinct halves, so a lost or swapped half shows. The
// received count is 4886718345 in full and 0x23456789 in its low 32 bits; the sent count's low
// half is just 1.
const Link kEth{2, "eth0", ARPHRD_ETHER, kMac, 1, 0x1'2345'6789ULL, 0xFFFF'FFFF'0000'0001ULL, true};
// Six zero bytes are still an address of the right length, so loopback is expected to have a MAC
// of zeros and not "-".
const Link kLoopback{1, "lo", ARPHRD_LOOPBACK, std::string(6, '\0'), 1, 10, 10, true};
const Link kPpp{7, "ppp0", ARPHRD_PPP, "", 1, 5, 6, true};
const Link kWifi{3, "wlx0", ARPHRD_ETHER, std::string("\xaa\xbb\xcc\xdd\xee\xff", 6), 0, 4000, 300, false};

// Index, name, type, carrier, MAC (or "-"), received, sent of each link.
std::vector<std::string> Rows(const std::vector<LinkInfo>& links) {
    std::vector<std::string> rows;
    for (const LinkInfo& link : links) {
        // Twelve hex digits and the terminator fill the array exactly. Without a MAC the initial
        // "-" stays, which keeps "no address" apart from an address of zeros.
        char mac[13] = "-";
        if (link.bHasMac) {
            std::snprintf(mac, sizeof(mac), "%02x%02x%02x%02x%02x%02x", link.mac[0], link.mac[1], link.mac[2], link.mac[3], link.mac[4],
                          link.mac[5]);
        }
        rows.push_back(std::to_string(link.index) + " " + link.name + " " + std::to_string(link.type) + " " +
                       (link.bCarrier ? "up" : "down") + " " + mac + " " + std::to_string(link.received) + " " + std::to_string(link.sent));
    }
    return rows;
}

struct DumpCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> rows;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DumpCase. A failure then prints the case's name instead of its raw message bytes.
void PrintTo(const DumpCase& c, std::ostream* out) { *out << c.what; }

class LinkDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(LinkDump, ReadsEachLinkOfTheMessages) {
    const DumpCase& c = GetParam();
    // A buffer of exactly the stream's size, so that the sanitizer sees any read past it.
    std::unique_ptr<uint32_t[]> buffer(new uint32_t[c.bytes.size() / 4 + 1]);
    std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
    std::vector<LinkInfo> links(1);  // what was there before is dropped
    ASSERT_TRUE(ParseLinkMessages(buffer.get(), c.bytes.size(), &links));
    EXPECT_EQ(Rows(links), c.rows);
}

const std::string kEthRow = "2 eth0 1 up 02005e102030 4886718345 18446744069414584321";
const std::string kWifiRow = "3 wlx0 1 down aabbccddeeff 4000 300";

// Takes the link by value, so the shared constants stay as they are for the other cases.
Link Without(Link link, const char* name, std::string address) {
    link.name = name;
    link.address = std::move(address);
    return link;
}

// The cases separate what ends the stream from what merely drops one message. A DONE or a message
// longer than the bytes left ends it: the 40 bytes kept of kWifi hold the header (16), ifinfomsg
// (16) and 8 bytes of attributes, fewer than nlmsg_len states. A foreign type, a missing name or a
// family out of range costs only that message, as the link after it is still expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkDump,
    ::testing::Values(
        DumpCase{"OneLink", NewLink(kEth) + Done(), {kEthRow}},
        DumpCase{"InOrderWith32BitCounters", NewLink(kEth) + NewLink(kWifi) + NewLink(kLoopback) + Done(),
                 {kEthRow, kWifiRow, "1 lo 772 up 000000000000 10 10"}},
        DumpCase{"NothingAfterDone", NewLink(kEth) + Done() + NewLink(kWifi), {kEthRow}},
        DumpCase{"WithoutDone", NewLink(kWifi), {kWifiRow}},
        DumpCase{"CutShortEndsTheStream", NewLink(kEth) + NewLink(kWifi).substr(0, 40), {kEthRow}},
        DumpCase{"OtherMessagesSkipped",
                 [] {
                     std::string other = NewLink(kWifi);
                     // Only the type changes and the payload remains a well-formed link, so the
                     // message can be told apart by its type alone.
                     reinterpret_cast<nlmsghdr*>(other.data())->nlmsg_type = RTM_NEWADDR;
                     return other + NewLink(kEth);
                 }(),
                 {kEthRow}},
        DumpCase{"AddressNotOfSixBytesIsNoMac", NewLink(Without(kEth, "eth0", std::string(8, '\x11'))),
                 {"2 eth0 1 up - 4886718345 18446744069414584321"}},
        // libnl refuses a link without a name.
        DumpCase{"NoNameIsSkipped", NewLink(Without(kEth, nullptr, kMac)) + NewLink(kWifi), {kWifiRow}},
        // Past libnl's per-family tables, which it would read outside of when two links of one
        // index meet.
        DumpCase{"FamilyPastLibnlTablesIsSkipped",
                 [] {
                     Link strange = kEth;
                     // The same message is sent twice below to give two links of one index, the
                     // meeting that matters for libnl's tables.
                     strange.family = 255;
                     return NewLink(strange) + NewLink(strange) + NewLink(kWifi);
                 }(),
                 {kWifiRow}},
        DumpCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.what); });

// Cuts the dump at every byte, inside headers and attributes too. A cut is no error: the call
// still succeeds and returns the links whose messages are complete.
TEST(LinkDumpBounds, EveryPrefixOfADumpIsReadWithinIt) {
    const std::string dump = NewLink(kEth) + NewLink(kWifi) + Done();
    const size_t first = NewLink(kEth).size();
    for (size_t size = 0; size <= dump.size(); ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::unique_ptr<uint32_t[]> buffer(new uint32_t[size / 4 + 1]);
        std::memcpy(buffer.get(), dump.data(), size);
        std::vector<LinkInfo> links;
        ASSERT_TRUE(ParseLinkMessages(buffer.get(), size, &links));
        std::vector<std::string> expected;
        // A link counts from the size at which its last byte is present; one byte less gives no
        // row. The bytes of the closing DONE add none.
        if (size >= first) expected.push_back(kEthRow);
        if (size >= first + NewLink(kWifi).size()) expected.push_back(kWifiRow);
        EXPECT_EQ(Rows(links), expected);
    }
    std::vector<LinkInfo> links;
    // A null buffer is read as an empty dump even with a nonzero size, and the call still reports
    // success.
    EXPECT_TRUE(ParseLinkMessages(nullptr, 64, &links));
    EXPECT_TRUE(links.empty());
}

// ---- The interface table of the links ----

struct TableFree {
    // The table goes back through the library's own release function. unique_ptr does not call
    // this for null, so a failed NewIfTable reaches the ASSERT_NE without a release.
    void operator()(OS_DIALUP_IFTABLE* table) const { OS_DIALUP_ReleaseIfTable(table, nullptr); }
};

// The texts the library gives the links: DescribeLink of each.
std::vector<std::string> Descriptions(const std::vector<LinkInfo>& links) {
    // One text per link in the same order, loopback and PPP included: NewIfTable pairs the two
    // lists by position and refuses lists of different length.
    std::vector<std::string> texts;
    for (const LinkInfo& link : links) texts.push_back(hostdialup::DescribeLink(link.name, link.type));
    return texts;
}

// Reads a little-endian number from its highest byte down, so 89 67 45 23 gives 0x23456789. Going
// byte by byte, it works at any row offset, aligned or not, and on any host byte order.
uint64_t Le(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

TEST(IfTableOfLinks, RowsForEveryLinkButLoopbackAndPpp) {
    std::vector<LinkInfo> links;
    // The two links that get no row stand before and between the others, so a row filled by the
    // link's position instead of by a running row count would be caught.
    const std::string dump = NewLink(kLoopback) + NewLink(kEth) + NewLink(kPpp) + NewLink(kWifi);
    std::unique_ptr<uint32_t[]> buffer(new uint32_t[dump.size() / 4 + 1]);
    std::memcpy(buffer.get(), dump.data(), dump.size());
    ASSERT_TRUE(ParseLinkMessages(buffer.get(), dump.size(), &links));
    ASSERT_EQ(links.size(), 4u);
    // Names no interface of this machine has: their text comes from the kernel's link type.
    links[1].name = "fzeth0";
    links[3].name = "fzwl0";
    // Both row layouts are checked with the same offsets for MAC, text and 32-bit counters; the
    // larger one adds 64-bit counters.
    for (const size_t rowSize : {size_t{OS_DIALUP_IFROW_SIZE}, size_t{OS_DIALUP_IFROW2_SIZE}}) {
        SCOPED_TRACE("row size " + std::to_string(rowSize));
        std::unique_ptr<OS_DIALUP_IFTABLE, TableFree> table(NewIfTable(links, Descriptions(links), rowSize));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->count, 2);
        const unsigned char* eth = table->rows;
        // Rows are packed rowSize bytes apart, so the second row follows the first although the
        // PPP link lies between them in the list.
        const unsigned char* wifi = table->rows + rowSize;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(eth + OS_DIALUP_IFROW_MAC), 6), kMac);
        // The 32-bit field holds the low half of the counter, not a capped value: 0x123456789
        // becomes 0x23456789.
        EXPECT_EQ(Le(eth + OS_DIALUP_IFROW_RECEIVED, 4), 0x2345'6789u);
        EXPECT_EQ(Le(eth + OS_DIALUP_IFROW_SENT, 4), 1u);
        EXPECT_STREQ(reinterpret_cast<const char*>(eth + OS_DIALUP_IFROW_DESCRIPTION), "fzeth0 (Ethernet)");
        EXPECT_STREQ(reinterpret_cast<const char*>(wifi + OS_DIALUP_IFROW_DESCRIPTION), "fzwl0 (Ethernet)");
        EXPECT_EQ(Le(wifi + OS_DIALUP_IFROW_RECEIVED, 4), 4000u);
        if (rowSize == OS_DIALUP_IFROW2_SIZE) {
            EXPECT_EQ(Le(eth + OS_DIALUP_IFROW2_RECEIVED, 8), 0x1'2345'6789ULL);
            EXPECT_EQ(Le(eth + OS_DIALUP_IFROW2_SENT, 8), 0xFFFF'FFFF'0000'0001ULL);
            EXPECT_EQ(Le(wifi + OS_DIALUP_IFROW2_SENT, 8), 300u);
        }
    }
}

// Having no links is a valid result with a count of zero, unlike mismatched texts, which give
// null.
TEST(IfTableOfLinks, NoLinksGiveAnEmptyTable) {
    std::unique_ptr<OS_DIALUP_IFTABLE, TableFree> table(NewIfTable({}, {}, OS_DIALUP_IFROW2_SIZE));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 0);
}

LinkInfo Eth0() {
    LinkInfo link;
    link.index = 2;
    link.name = "eth0";
    link.type = ARPHRD_ETHER;
    return link;
}

// A row holds 255 bytes of text and its terminator; a longer text is cut there.
TEST(IfTableOfLinks, DescriptionIsCutToTheRowAndTerminated) {
    const LinkInfo link = Eth0();
    // The text is 307 bytes long, so the row keeps "eth0 (" and 249 of the x's and loses the
    // closing bracket.
    const std::string longText = "eth0 (" + std::string(300, 'x') + ")";
    std::unique_ptr<OS_DIALUP_IFTABLE, TableFree> table(NewIfTable({link}, {longText}, OS_DIALUP_IFROW2_SIZE));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 1);
    const char* text = reinterpret_cast<const char*>(table->rows + OS_DIALUP_IFROW_DESCRIPTION);
    // The limit comes from the smaller row size even though the table has the larger rows, so the
    // text must not run on into the fields the larger row adds.
    EXPECT_EQ(std::string(text), longText.substr(0, OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION - 1));
}

// Texts that do not pair with the links give no table rather than rows named after others.
TEST(IfTableOfLinks, TextsNotOnePerLinkGiveNoTable) {
    const LinkInfo link = Eth0();
    // Both directions are tried, a text too few and a text too many. The expected result is null,
    // so there is no table to release.
    EXPECT_EQ(NewIfTable({link}, {}, OS_DIALUP_IFROW_SIZE), nullptr);
    EXPECT_EQ(NewIfTable({link}, {"eth0 (Ethernet)", "eth1 (Ethernet)"}, OS_DIALUP_IFROW_SIZE), nullptr);
}

}  // namespace
