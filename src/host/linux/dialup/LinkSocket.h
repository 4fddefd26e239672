#pragma once
#include <cstdint>
#include <vector>

#include "LinkCache.h"
#include "hostdialup/LinkTable.h"

struct nl_cache;
struct nl_sock;

namespace hostdialup {

// Every link in a libnl link cache, in its order, into `links` (emptied first).
void LinksOfCache(nl_cache* cache, std::vector<LinkInfo>* links);

// The rtnetlink sockets kept for link dumps (libnl's) and counters dumps (read here), opened
// together on first use and again after a failure or for a caller in another network namespace
// (a socket answers for the namespace it was opened in). Not thread-safe: its owner serialises
// the calls.
class LinkSocket {
public:
    LinkSocket() = default;
    ~LinkSocket() { Close(); }
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    // Every link of network namespace `network` (the caller's), in one RTM_GETLINK dump with
    // 64-bit statistics. Failing sockets are replaced once; false when the new ones fail too.
    bool Dump(uint64_t network, std::vector<LinkInfo>* links);
    // Every link's byte counters, in one RTM_GETSTATS dump, replacing failing sockets as Dump.
    CountersRead ReadCounters(uint64_t network, std::vector<LinkCounters>* counters);

private:
    bool OpenFor(uint64_t network);
    void Close();
    bool DumpOnce(std::vector<LinkInfo>* links);
    StatsReply ReadCountersOnce(std::vector<LinkCounters>* counters);

    nl_sock* m_pSocket = nullptr;
    nl_cache* m_pCache = nullptr;  // refilled by each dump
    int m_statsFd = -1;            // a raw socket: libnl has no counters dump
    uint32_t m_sequence = 0;       // of the last counters request
    StatsDump m_stats;             // its reads, kept for their memory
    std::vector<uint32_t> m_buffer;  // one read, 4-byte aligned
    uint64_t m_network = 0;        // the namespace the sockets answer for
};

}  // namespace hostdialup
