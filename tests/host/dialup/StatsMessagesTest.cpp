// The counters dump's messages as the kernel sends them, built here byte for byte, read by the
// dial-up library's parser one read at a time.
#include <gtest/gtest.h>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostdialup/LinkTable.h"

namespace {

using hostdialup::LinkCounters;
using hostdialup::ParseStatsMessages;
using hostdialup::StatsDump;
using hostdialup::StatsReply;

// The helpers below stamp this number by default, and the test hands it to the dump. The
// OtherSequence case uses 40 instead: neither its counters nor its closing message may count.
constexpr uint32_t kSequence = 41;

// A read's bytes, message after message, each padded to 4 bytes as the kernel pads them.
class Read {
public:
    // An RTM_NEWSTATS message; `statsBytes` of struct rtnl_link_stats64 in IFLA_STATS_LINK_64
    // (older kernels send fewer), after a pad attribute when `bPadded`.
    Read& Stats(int index, uint64_t received, uint64_t sent, size_t statsBytes = sizeof(rtnl_link_stats64), bool bPadded = false,
                uint32_t sequence = kSequence, uint16_t flags = NLM_F_MULTI) {
        if_stats_msg info{};
        // The field is unsigned, so the -4 of the NoIndex case travels as 4294967292 and has to be
        // turned down by the parser, just as 0 is.
        info.ifindex = index;
        info.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
        rtnl_link_stats64 stats{};
        // The packet counts differ from the byte counts the cases expect, so a parser that reads a
        // neighbouring field gives a wrong result.
        stats.rx_packets = 1;
        stats.tx_packets = 2;
        stats.rx_bytes = received;
        stats.tx_bytes = sent;
        std::string body(reinterpret_cast<const char*>(&info), sizeof(info));
        // An empty payload makes an attribute of 4 bytes, a bare header. The counters then come
        // second, so the parser has to walk the attributes instead of taking the first.
        if (bPadded) body += Attribute(IFLA_STATS_UNSPEC, std::string());
        // Cuts the block from its end; `statsBytes` must not exceed the struct, or the string
        // would read past it.
        body += Attribute(IFLA_STATS_LINK_64, std::string(reinterpret_cast<const char*>(&stats), statsBytes));
        return Message(RTM_NEWSTATS, flags, sequence, body);
    }
    Read& Done(int error = 0, uint32_t sequence = kSequence, uint16_t flags = NLM_F_MULTI) {
        return Message(NLMSG_DONE, flags, sequence, std::string(reinterpret_cast<const char*>(&error), sizeof(error)));
    }
    // The request header that follows the error code stays zero, and the message carries no
    // NLM_F_MULTI: it stands for a refusal of the request itself, not for a part of a dump.
    Read& Error(int error) {
        nlmsgerr body{};
        body.error = error;
        return Message(NLMSG_ERROR, 0, kSequence, std::string(reinterpret_cast<const char*>(&body), sizeof(body)));
    }
    Read& Message(uint16_t type, uint16_t flags, uint32_t sequence, const std::string& body) {
        nlmsghdr header{};
        // The length counts the 16-byte header and the body without padding. The 2-byte body of
        // ErrorCutShort gives 18, while the buffer grows by 20.
        header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(body.size()));
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        header.nlmsg_seq = sequence;
        m_bytes += std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
        // Padding the whole buffer pads just this message, because the ones before it already end
        // on a multiple of 4.
        m_bytes.resize(NLMSG_ALIGN(m_bytes.size()), '\0');
        // Calls chain on a temporary Read; the case's vector copies it before the temporary ends.
        return *this;
    }
    // The cut message keeps the length in its header, which now promises more than the read holds.
    // `bytes` must not exceed the size, or the subtraction wraps.
    Read& DropLast(size_t bytes) {
        m_bytes.resize(m_bytes.size() - bytes);
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    static std::string Attribute(uint16_t type, const std::string& payload) {
        rtattr attribute{};
        // As with messages, the length leaves out the padding added below: an 8-byte payload gives
        // 12, an empty one 4.
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
        attribute.rta_type = type;
        std::string bytes = std::string(reinterpret_cast<const char*>(&attribute), sizeof(attribute)) + payload;
        bytes.resize(RTA_ALIGN(bytes.size()), '\0');
        return bytes;
    }

    std::string m_bytes;
};

struct Case {
    const char* what;
    std::vector<Read> reads;  // the last one's reply is checked, the ones before must ask for more
    StatsReply reply;
    std::vector<std::string> counters;  // "index received sent"
    bool bInterrupted = false;
};

// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class StatsMessagesTest : public ::testing::TestWithParam<Case> {};

TEST_P(StatsMessagesTest, ReadsTheDumpsCounters) {
    const Case& c = GetParam();
    StatsDump dump;
    // One dump serves the case's reads in turn, so counters gathered from an earlier read have to
    // survive the later ones.
    dump.sequence = kSequence;
    for (size_t i = 0; i < c.reads.size(); ++i) {
        // In memory as aligned as a netlink buffer, and no longer than the read.
        const std::string& bytes = c.reads[i].Bytes();
        // The spare word takes a remainder below 4 bytes and keeps the pointer valid for the empty
        // read. The parser is still told the exact size.
        std::vector<uint32_t> words(bytes.size() / 4 + 1);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        const StatsReply reply = ParseStatsMessages(words.data(), bytes.size(), &dump);
        EXPECT_EQ(reply, i + 1 < c.reads.size() ? StatsReply::More : c.reply) << "read " << i;
    }
    // Written as text, a mismatch shows the figures, and the order of the links is compared too.
    std::vector<std::string> counters;
    for (const LinkCounters& link : dump.counters) {
        counters.push_back(std::to_string(link.index) + " " + std::to_string(link.received) + " " + std::to_string(link.sent));
    }
    EXPECT_EQ(counters, c.counters);
    EXPECT_EQ(dump.bInterrupted, c.bInterrupted);
}

// Needs more than 32 bits and has eight different bytes, so a cut or swapped half shows.
const uint64_t kBig = 0x123456789abcdef0u;

// Sent bytes lie at offset 24 of the block: 32 bytes hold both figures, 28 end halfway through the
// second, and that link is dropped whole. Counters read before a failure stay in the dump. The
// case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsMessagesTest,
    ::testing::Values(
        Case{"OneRead", {Read().Stats(1, 0, 0).Stats(7, kBig, 42).Done()}, StatsReply::Done, {"1 0 0", "7 " + std::to_string(kBig) + " 42"}},
        Case{"OverReads", {Read().Stats(2, 10, 20), Read().Stats(3, 30, 40), Read().Done()}, StatsReply::Done, {"2 10 20", "3 30 40"}},
        Case{"NoDoneYet", {Read().Stats(2, 10, 20)}, StatsReply::More, {"2 10 20"}},
        // The kernel aligns the 64-bit block to 8 bytes with an empty attribute before it.
        Case{"PaddedCounters", {Read().Stats(2, kBig, kBig + 1, sizeof(rtnl_link_stats64), true).Done()}, StatsReply::Done,
             {"2 " + std::to_string(kBig) + " " + std::to_string(kBig + 1)}},
        Case{"OlderKernelsShorterBlock", {Read().Stats(2, 5, 6, offsetof(rtnl_link_stats64, tx_bytes) + 8).Done()}, StatsReply::Done,
             {"2 5 6"}},
        Case{"BlockWithoutTheSentBytes", {Read().Stats(2, 5, 6, offsetof(rtnl_link_stats64, tx_bytes) + 4).Stats(3, 1, 1).Done()},
             StatsReply::Done, {"3 1 1"}},
        Case{"NoIndex", {Read().Stats(0, 5, 6).Stats(-4, 5, 6).Stats(3, 1, 1).Done()}, StatsReply::Done, {"3 1 1"}},
        Case{"OtherSequence", {Read().Stats(2, 5, 6, sizeof(rtnl_link_stats64), false, kSequence - 1).Done(0, kSequence - 1).Stats(3, 1, 1).Done()},
             StatsReply::Done, {"3 1 1"}},
        Case{"OtherTypesSkipped", {Read().Message(RTM_NEWLINK, NLM_F_MULTI, kSequence, std::string(16, 'x')).Stats(3, 1, 1).Done()},
             StatsReply::Done, {"3 1 1"}},
        Case{"Interrupted", {Read().Stats(2, 5, 6, sizeof(rtnl_link_stats64), false, kSequence, NLM_F_MULTI | NLM_F_DUMP_INTR).Done()},
             StatsReply::Done, {"2 5 6"}, true},
        Case{"InterruptedAtTheEnd", {Read().Stats(2, 5, 6).Done(0, kSequence, NLM_F_MULTI | NLM_F_DUMP_INTR)}, StatsReply::Done, {"2 5 6"},
             true},
        Case{"NoSuchRequest", {Read().Error(-EOPNOTSUPP)}, StatsReply::Unsupported, {}},
        Case{"FilterRefused", {Read().Error(-EINVAL)}, StatsReply::Unsupported, {}},
        Case{"OtherError", {Read().Error(-ENOMEM)}, StatsReply::Failed, {}},
        Case{"ErrorCutShort", {Read().Message(NLMSG_ERROR, 0, kSequence, std::string(2, '\0'))}, StatsReply::Failed, {}},
        Case{"DumpFailedOnTheWay", {Read().Stats(2, 5, 6).Done(-EMSGSIZE)}, StatsReply::Failed, {"2 5 6"}},
        Case{"MessageCutShort", {Read().Stats(2, 5, 6).Stats(3, 1, 1).DropLast(20)}, StatsReply::Failed, {"2 5 6"}},
        Case{"EmptyRead", {Read()}, StatsReply::More, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
