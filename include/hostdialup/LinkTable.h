#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostdialup/OsDialup.h"

// The host's view of the kernel's network interfaces, shared by the dial-up library and the
// host program. Thread-safe.
namespace hostdialup {

// One network interface of the current network namespace, as the kernel reports it.
struct LinkInfo {
    int index = 0;
    std::string name;
    unsigned int type = 0;       // ARPHRD_* link type
    unsigned int flags = 0;      // IFF_*
    bool bCarrier = false;
    unsigned char mac[6] = {0};  // zeros when the link has no 6-byte address
    bool bHasMac = false;
    uint64_t received = 0;       // 64-bit byte counters
    uint64_t sent = 0;
};

// Every interface, from the links' table the dial-up library keeps (dumped again through libnl
// when it may have changed), with 64-bit counters read for this call. False when the kernel
// could not be asked.
HOSTDIALUP_API bool ReadLinks(std::vector<LinkInfo>* links);

// The interfaces in `size` bytes of rtnetlink messages at `messages` (4-byte aligned), as the
// reads of a link dump deliver them, parsed by the libnl link parser ReadLinks uses. Messages
// other than RTM_NEWLINK, or that the parser refuses, are skipped; NLMSG_DONE, an error message
// or a message cut short ends the stream. False when libnl could not be set up or memory ran
// short.
HOSTDIALUP_API bool ParseLinkMessages(const void* messages, size_t size, std::vector<LinkInfo>* links);

// One link's byte counters, as an RTM_GETSTATS dump reports them (IFLA_STATS_LINK_64).
struct LinkCounters {
    int index = 0;
    uint64_t received = 0;
    uint64_t sent = 0;
};

// A counters dump as its reads arrive: the request's sequence number, and what came so far.
struct StatsDump {
    uint32_t sequence = 0;
    bool bInterrupted = false;  // the kernel's links changed while it dumped (NLM_F_DUMP_INTR)
    std::vector<LinkCounters> counters;
};

enum class StatsReply {
    More,         // the dump goes on in the next read
    Done,         // NLMSG_DONE ended it
    Unsupported,  // the kernel has no counters dump (EOPNOTSUPP or EINVAL: before Linux 4.7)
    Failed,       // another error, or a message cut short
};

// The counters in `size` bytes of rtnetlink messages at `messages` (4-byte aligned), one read of
// the dump `dump`, appended to dump->counters. Messages of another sequence or type, and
// RTM_NEWSTATS messages without a whole IFLA_STATS_LINK_64 or a valid index, are skipped.
HOSTDIALUP_API StatsReply ParseStatsMessages(const void* messages, size_t size, StatsDump* dump);

HOSTDIALUP_API bool IsLoopback(const LinkInfo& link);
HOSTDIALUP_API bool IsPointToPointDialup(const LinkInfo& link);

// HostInterfaceDescription, or, where the system's files do not know the interface, the same
// form with the kind the kernel reported (`linkType`, ARPHRD_*).
HOSTDIALUP_API std::string DescribeLink(const std::string& interfaceName, unsigned int linkType);

// The interface table OS_DIALUP_GetIfTable (`rowSize` OS_DIALUP_IFROW_SIZE) or
// OS_DIALUP_GetIfTable2 (OS_DIALUP_IFROW2_SIZE) makes of `links`: a row for each but loopback
// and PPP links, in their order, described by descriptions[i] (DescribeLink of links[i]; as
// many as there are links). Released as theirs are; null when memory is short.
HOSTDIALUP_API OS_DIALUP_IFTABLE* NewIfTable(const std::vector<LinkInfo>& links, const std::vector<std::string>& descriptions,
                                             size_t rowSize);

}  // namespace hostdialup
