/*
 * Reads the kernel's links over a netlink socket that stays open between dumps. Dump picks or
 * reopens the socket for the caller's namespace, DumpOnce refills the libnl cache through it, and
 * LinksOfCache copies the result into plain LinkInfo values that outlive the cache's objects.
 */
#include "LinkSocket.h"

#include <cstring>
#include <sys/socket.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>

namespace hostdialup {

void LinksOfCache(nl_cache* cache, std::vector<LinkInfo>* links) {
    links->clear();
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
            // An address of another length is skipped, so the copy neither overruns mac nor fills
            // it in part.
            if (nl_addr_get_len(address) == sizeof(info.mac)) {
                std::memcpy(info.mac, nl_addr_get_binary_addr(address), sizeof(info.mac));
                info.bHasMac = true;
            }
        }
        info.received = rtnl_link_get_stat(link, RTNL_LINK_RX_BYTES);
        info.sent = rtnl_link_get_stat(link, RTNL_LINK_TX_BYTES);
        links->push_back(std::move(info));
    }
}

bool LinkSocket::Dump(uint64_t network, std::vector<LinkInfo>* links) {
    // DumpOnce adds links only after a successful refill, so the list stays empty whenever this
    // returns false.
    links->clear();
    if (m_pSocket != nullptr && network != m_network) Close();
    // A socket left with part of an answer, or broken, is not trusted again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_pSocket == nullptr && !Open()) return false;
        // The socket was either opened just now by this caller or already matched `network` above.
        m_network = network;
        if (DumpOnce(links)) return true;
        Close();
    }
    return false;
}

bool LinkSocket::Open() {
    m_pSocket = nl_socket_alloc();
    if (m_pSocket == nullptr) return false;
    // Without a socket the cache starts empty; each dump refills it.
    if (nl_connect(m_pSocket, NETLINK_ROUTE) != 0 || rtnl_link_alloc_cache(nullptr, AF_UNSPEC, &m_pCache) != 0) {
        // Also frees what a half-finished open left behind, so m_pSocket is non-null only together
        // with a usable cache.
        Close();
        return false;
    }
    return true;
}

// Both pointers end up null, so closing twice is harmless, as when the destructor follows a failed
// dump.
void LinkSocket::Close() {
    if (m_pCache != nullptr) nl_cache_free(m_pCache);
    m_pCache = nullptr;
    if (m_pSocket != nullptr) nl_socket_free(m_pSocket);  // closes it
    m_pSocket = nullptr;
}

bool LinkSocket::DumpOnce(std::vector<LinkInfo>* links) {
    if (nl_cache_refill(m_pSocket, m_pCache) != 0) return false;
    LinksOfCache(m_pCache, links);
    // The links live on in `links`; the cache's copies are not needed until the next dump.
    nl_cache_clear(m_pCache);
    return true;
}

}  // namespace hostdialup
