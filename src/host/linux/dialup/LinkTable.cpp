#include "hostdialup/LinkTable.h"

#include <cstdint>
#include <cstring>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <memory>
#include <netlink/cache.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>

#include "LinkSocket.h"

namespace hostdialup {

namespace {

struct MessageFree {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};

}  // namespace

bool ParseLinkMessages(const void* messages, size_t size, std::vector<LinkInfo>* links) {
    links->clear();
    nl_cache* cache = nullptr;
    // Without a socket the cache starts empty.
    if (rtnl_link_alloc_cache(nullptr, AF_UNSPEC, &cache) != 0) return false;
    // libnl's walkers take non-const pointers but only read.
    nlmsghdr* header = static_cast<nlmsghdr*>(const_cast<void*>(messages));
    int remaining = size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
    bool bParsed = true;
    for (; messages != nullptr && nlmsg_ok(header, remaining); header = nlmsg_next(header, &remaining)) {
        if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) break;
        if (header->nlmsg_type != RTM_NEWLINK) continue;
        // libnl keeps per-family data in tables of AF_MAX entries and indexes them with the
        // message's family unchecked when it compares two links of one index: a family past
        // them reads outside the link. The kernel's dumps carry none.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)) &&
            static_cast<const ifinfomsg*>(NLMSG_DATA(header))->ifi_family >= AF_MAX) {
            continue;
        }
        std::unique_ptr<nl_msg, MessageFree> message(nlmsg_convert(header));
        if (!message) {
            bParsed = false;
            break;
        }
        (void)nl_cache_parse_and_add(cache, message.get());
    }
    if (bParsed) LinksOfCache(cache, links);
    nl_cache_free(cache);
    return bParsed;
}

bool IsLoopback(const LinkInfo& link) { return link.type == ARPHRD_LOOPBACK; }

bool IsPointToPointDialup(const LinkInfo& link) { return link.type == ARPHRD_PPP; }

}  // namespace hostdialup
