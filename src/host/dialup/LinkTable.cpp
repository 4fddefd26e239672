/*
 * Lists the kernel's links through a socket that lives for one call, and classifies links by their
 * ARP hardware type. ReadLinks fills the same fields as LinksOfCache in LinkSocket.cpp, so a field
 * added to one is needed in the other for both lists to agree.
 */
#include "hostdialup/LinkTable.h"

#include <cstring>
#include <linux/if_arp.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>

namespace hostdialup {

bool ReadLinks(std::vector<LinkInfo>* links) {
    links->clear();
    nl_sock* socket = nl_socket_alloc();
    if (socket == nullptr) return false;
    nl_cache* cache = nullptr;
    // The cache is requested only once the socket is connected; if either step fails, the list
    // stays empty and the cleanup below still runs.
    const bool bRead = nl_connect(socket, NETLINK_ROUTE) == 0 && rtnl_link_alloc_cache(socket, AF_UNSPEC, &cache) == 0;
    if (bRead) {
        for (nl_object* object = nl_cache_get_first(cache); object != nullptr; object = nl_cache_get_next(object)) {
            rtnl_link* link = reinterpret_cast<rtnl_link*>(object);
            LinkInfo info;
            info.index = rtnl_link_get_ifindex(link);
            const char* name = rtnl_link_get_name(link);
            info.name = name != nullptr ? name : "";
            info.type = rtnl_link_get_arptype(link);
            info.flags = rtnl_link_get_flags(link);
            info.bCarrier = rtnl_link_get_carrier(link) != 0;
            if (nl_addr* address = rtnl_link_get_addr(link)) {
                if (nl_addr_get_len(address) == sizeof(info.mac)) {
                    std::memcpy(info.mac, nl_addr_get_binary_addr(address), sizeof(info.mac));
                    info.bHasMac = true;
                }
            }
            info.received = rtnl_link_get_stat(link, RTNL_LINK_RX_BYTES);
            info.sent = rtnl_link_get_stat(link, RTNL_LINK_TX_BYTES);
            links->push_back(info);
        }
    }
    if (cache != nullptr) nl_cache_free(cache);
    nl_socket_free(socket);
    return bRead;
}

bool IsLoopback(const LinkInfo& link) { return link.type == ARPHRD_LOOPBACK; }

// Goes by hardware type, not by the IFF_POINTOPOINT flag: a tunnel that has the flag but another
// type does not match.
bool IsPointToPointDialup(const LinkInfo& link) { return link.type == ARPHRD_PPP; }

}  // namespace hostdialup
