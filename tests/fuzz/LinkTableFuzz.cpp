// The link dump's messages read into links and made into the dial-up library's interface
// table: each link comes from an RTM_NEWLINK message of the stream with its index, type and
// flags; names are kernel interface names; each table row carries its link's address and
// counters and a terminated description naming it. Built for libFuzzer, and as a replay over
// the corpus.
//
// An input is the stream of rtnetlink messages (header, ifinfomsg, attributes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "NetlinkStream.h"
#include "hostdialup/LinkTable.h"
#include "hostdialup/OsDialup.h"

namespace {

using hostdialup::LinkInfo;

[[noreturn]] void Fail(const char* what, const LinkInfo& link) {
    std::fprintf(stderr, "%s (link %d, name of %zu bytes)\n", what, link.index, link.name.size());
    std::abort();
}

struct TableFree {
    void operator()(OS_DIALUP_IFTABLE* table) const { OS_DIALUP_ReleaseIfTable(table, nullptr); }
};

uint64_t LoadLe(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

bool IsNameOfAnInterface(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

void CheckTable(const std::vector<LinkInfo>& links, size_t rowSize) {
    std::vector<std::string> descriptions;
    for (const LinkInfo& link : links) descriptions.push_back(hostdialup::DescribeLink(link.name, link.type));
    std::unique_ptr<OS_DIALUP_IFTABLE, TableFree> table(hostdialup::NewIfTable(links, descriptions, rowSize));
    if (!table) std::abort();
    int row = 0;
    for (const LinkInfo& link : links) {
        if (link.type == ARPHRD_LOOPBACK || link.type == ARPHRD_PPP) continue;
        if (row >= table->count) Fail("a link without its row", link);
        const unsigned char* bytes = table->rows + static_cast<size_t>(row++) * rowSize;
        if (std::memcmp(bytes + OS_DIALUP_IFROW_MAC, link.mac, sizeof(link.mac)) != 0) Fail("another address", link);
        if (LoadLe(bytes + OS_DIALUP_IFROW_RECEIVED, 4) != (link.received & 0xFFFFFFFFu) ||
            LoadLe(bytes + OS_DIALUP_IFROW_SENT, 4) != (link.sent & 0xFFFFFFFFu)) {
            Fail("other 32-bit counters", link);
        }
        if (rowSize == OS_DIALUP_IFROW2_SIZE &&
            (LoadLe(bytes + OS_DIALUP_IFROW2_RECEIVED, 8) != link.received || LoadLe(bytes + OS_DIALUP_IFROW2_SENT, 8) != link.sent)) {
            Fail("other 64-bit counters", link);
        }
        const char* text = reinterpret_cast<const char*>(bytes + OS_DIALUP_IFROW_DESCRIPTION);
        const size_t room = OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION;
        if (std::memchr(text, '\0', room) == nullptr) Fail("an unterminated description", link);
        // The module finds a device by its name in this text; a name no interface can have
        // (the kernel's own never are) has none, rather than one that leads elsewhere.
        const std::string description(text);
        const std::string start = link.name + " (";
        if (IsNameOfAnInterface(link.name)) {
            if (description.compare(0, start.size(), start) != 0 || description.back() != ')') Fail("a description not naming it", link);
        } else if (!description.empty()) {
            Fail("a description for a name no interface has", link);
        }
    }
    if (row != table->count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint32_t> words = AlignedCopy(data, size);
    const uint8_t* stream = reinterpret_cast<const uint8_t*>(words.data());

    // Index, type and flags of every link message that holds its link header.
    std::vector<std::tuple<int, unsigned int, unsigned int>> announced;
    ForEachMessage(stream, size, [&](const uint8_t* message, size_t length, size_t) {
        if (LoadU16(message + 4) != RTM_NEWLINK || length < NLMSG_HDRLEN + sizeof(ifinfomsg)) return;
        ifinfomsg info;
        std::memcpy(&info, message + NLMSG_HDRLEN, sizeof(info));
        announced.emplace_back(info.ifi_index, info.ifi_type, info.ifi_flags);
    });

    std::vector<LinkInfo> links;
    if (!hostdialup::ParseLinkMessages(stream, size, &links)) std::abort();
    for (const LinkInfo& link : links) {
        if (link.name.size() >= IFNAMSIZ) Fail("a name longer than an interface name", link);
        bool bAnnounced = false;
        for (const auto& [index, type, flags] : announced) bAnnounced = bAnnounced || (index == link.index && type == link.type && flags == link.flags);
        if (!bAnnounced) Fail("a link no message announced", link);
    }
    CheckTable(links, OS_DIALUP_IFROW_SIZE);
    CheckTable(links, OS_DIALUP_IFROW2_SIZE);
    return 0;
}
