#include "LinkSocket.h"

#include <cerrno>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>

#include "RetryEintr.h"
#include "RouteSocket.h"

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

namespace {

// The kernel fills a dump's reads up to 32 KiB; a larger buffer is never used.
constexpr size_t kReadBytes = 32768;

}  // namespace

bool LinkSocket::Dump(uint64_t network, std::vector<LinkInfo>* links) {
    links->clear();
    // A socket left with part of an answer, or broken, is not trusted again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!OpenFor(network)) return false;
        if (DumpOnce(links)) return true;
        Close();
    }
    return false;
}

CountersRead LinkSocket::ReadCounters(uint64_t network, std::vector<LinkCounters>* counters) {
    counters->clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!OpenFor(network)) return CountersRead::Failed;
        switch (ReadCountersOnce(counters)) {
            case StatsReply::Done:
                return m_stats.bInterrupted ? CountersRead::Changed : CountersRead::Read;
            case StatsReply::Unsupported:
                return CountersRead::Unsupported;
            case StatsReply::More:
            case StatsReply::Failed:
                break;
        }
        Close();
    }
    return CountersRead::Failed;
}

// Both sockets, or none: a caller's first call opens all the library keeps.
bool LinkSocket::OpenFor(uint64_t network) {
    if (m_pSocket != nullptr && network != m_network) Close();
    if (m_pSocket != nullptr) return true;
    m_network = network;
    m_pSocket = nl_socket_alloc();
    if (m_pSocket == nullptr) return false;
    // Without a socket the cache starts empty; each dump refills it.
    if (nl_connect(m_pSocket, NETLINK_ROUTE) != 0 || rtnl_link_alloc_cache(nullptr, AF_UNSPEC, &m_pCache) != 0 ||
        (m_statsFd = OpenRouteSocket(0)) < 0) {
        Close();
        return false;
    }
    return true;
}

void LinkSocket::Close() {
    if (m_pCache != nullptr) nl_cache_free(m_pCache);
    m_pCache = nullptr;
    if (m_pSocket != nullptr) nl_socket_free(m_pSocket);  // closes it
    m_pSocket = nullptr;
    if (m_statsFd >= 0) ::close(m_statsFd);
    m_statsFd = -1;
}

bool LinkSocket::DumpOnce(std::vector<LinkInfo>* links) {
    if (nl_cache_refill(m_pSocket, m_pCache) != 0) return false;
    LinksOfCache(m_pCache, links);
    // The links live on in `links`; the cache's copies are not needed until the next dump.
    nl_cache_clear(m_pCache);
    return true;
}

// Only the 64-bit link counters are asked for: a few dozen bytes a link, against the full
// dump's kilobyte and a half.
StatsReply LinkSocket::ReadCountersOnce(std::vector<LinkCounters>* counters) {
    struct {
        nlmsghdr header;
        if_stats_msg stats;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(if_stats_msg));
    request.header.nlmsg_type = RTM_GETSTATS;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++m_sequence;
    request.stats.family = AF_UNSPEC;
    request.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = hostcommon::RetryEintr([&] {
        return ::sendto(m_statsFd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel));
    });
    if (sent != static_cast<ssize_t>(request.header.nlmsg_len)) return StatsReply::Failed;

    m_stats.sequence = m_sequence;
    m_stats.bInterrupted = false;
    m_stats.counters.swap(*counters);
    m_stats.counters.clear();
    m_buffer.resize(kReadBytes / sizeof(uint32_t));
    StatsReply reply = StatsReply::More;
    while (reply == StatsReply::More) {
        const ssize_t received = ReceiveFromKernel(m_statsFd, m_buffer.data(), kReadBytes, 0);
        if (received < 0 || static_cast<size_t>(received) > kReadBytes) {
            reply = StatsReply::Failed;
            break;
        }
        reply = ParseStatsMessages(m_buffer.data(), static_cast<size_t>(received), &m_stats);
    }
    m_stats.counters.swap(*counters);
    return reply;
}

}  // namespace hostdialup
