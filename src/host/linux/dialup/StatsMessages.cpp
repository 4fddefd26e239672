// The counters dump's messages, read with the kernel's own macros: a flat message per link, of
// which only the 64-bit byte counters are wanted.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "hostdialup/LinkTable.h"

namespace hostdialup {

namespace {

// The link's counters from one RTM_NEWSTATS message; false when it holds none to trust.
bool ReadStatsMessage(const nlmsghdr* header, LinkCounters* counters) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(if_stats_msg))) return false;
    if_stats_msg info;
    std::memcpy(&info, NLMSG_DATA(header), sizeof(info));
    // Unsigned here, an int in the link messages.
    if (info.ifindex == 0 || info.ifindex > static_cast<uint32_t>(INT_MAX)) return false;
    const size_t payload = header->nlmsg_len - NLMSG_LENGTH(sizeof(if_stats_msg));
    int remaining = payload > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(payload);
    const auto* attribute = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(if_stats_msg)));
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        // Older kernels send a shorter struct; the byte counters are in all of them.
        if (attribute->rta_type != IFLA_STATS_LINK_64 ||
            RTA_PAYLOAD(attribute) < offsetof(rtnl_link_stats64, tx_bytes) + sizeof(uint64_t)) {
            continue;
        }
        // Attributes are 4-byte aligned only.
        const char* stats = static_cast<const char*>(RTA_DATA(attribute));
        counters->index = static_cast<int>(info.ifindex);
        std::memcpy(&counters->received, stats + offsetof(rtnl_link_stats64, rx_bytes), sizeof(uint64_t));
        std::memcpy(&counters->sent, stats + offsetof(rtnl_link_stats64, tx_bytes), sizeof(uint64_t));
        return true;
    }
    return false;
}

StatsReply ReplyOfError(const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return StatsReply::Failed;
    nlmsgerr error;
    std::memcpy(&error, NLMSG_DATA(header), sizeof(error));
    return error.error == -EOPNOTSUPP || error.error == -EINVAL ? StatsReply::Unsupported : StatsReply::Failed;
}

}  // namespace

StatsReply ParseStatsMessages(const void* messages, size_t size, StatsDump* dump) {
    if (messages == nullptr) return StatsReply::Failed;
    const char* at = static_cast<const char*>(messages);
    size_t remaining = size;
    // NLMSG_OK and NLMSG_NEXT written out, with lengths of one sign.
    for (size_t step = 0; remaining >= NLMSG_HDRLEN; at += step, remaining -= step) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(at);
        if (header->nlmsg_len < NLMSG_HDRLEN || header->nlmsg_len > remaining) break;
        step = NLMSG_ALIGN(header->nlmsg_len);
        if (step > remaining) step = remaining;  // the last message, unpadded
        // Whatever is left of an earlier request says nothing of this one.
        if (header->nlmsg_seq != dump->sequence) continue;
        if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) dump->bInterrupted = true;
        if (header->nlmsg_type == NLMSG_ERROR) return ReplyOfError(header);
        if (header->nlmsg_type == NLMSG_DONE) {
            // A dump that failed on the way says so in NLMSG_DONE's error word.
            int error = 0;
            if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) std::memcpy(&error, NLMSG_DATA(header), sizeof(error));
            if (error == -EOPNOTSUPP || error == -EINVAL) return StatsReply::Unsupported;
            return error == 0 ? StatsReply::Done : StatsReply::Failed;
        }
        if (header->nlmsg_type != RTM_NEWSTATS) continue;
        LinkCounters counters;
        if (!ReadStatsMessage(header, &counters)) continue;
        try {
            dump->counters.push_back(counters);
        } catch (...) {
            return StatsReply::Failed;  // memory ran short
        }
    }
    // The kernel sends whole messages; bytes left over are a message cut short.
    return remaining > 0 ? StatsReply::Failed : StatsReply::More;
}

}  // namespace hostdialup
