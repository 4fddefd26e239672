#pragma once
#include <cstdint>
#include <vector>

#include "hostdialup/LinkTable.h"

struct nl_cache;
struct nl_sock;

namespace hostdialup {

// Every link in a libnl link cache, in its order, into `links` (emptied first).
void LinksOfCache(nl_cache* cache, std::vector<LinkInfo>* links);

// One rtnetlink socket kept for link dumps, opened on first use and again after a failure or
// for a caller in another network namespace (a socket answers for the namespace it was opened
// in). Not thread-safe: its owner serialises the calls.
class LinkSocket {
public:
    LinkSocket() = default;
    ~LinkSocket() { Close(); }
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    // Every link of network namespace `network` (the caller's), in one RTM_GETLINK dump with
    // 64-bit statistics. A failing socket is replaced once; false when the new one fails too.
    bool Dump(uint64_t network, std::vector<LinkInfo>* links);

private:
    bool Open();
    void Close();
    bool DumpOnce(std::vector<LinkInfo>* links);

    nl_sock* m_pSocket = nullptr;
    nl_cache* m_pCache = nullptr;  // refilled by each dump
    uint64_t m_network = 0;        // the namespace m_pSocket answers for
};

}  // namespace hostdialup
