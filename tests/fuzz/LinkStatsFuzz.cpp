// The counters dump's messages read into each link's byte counters: the stream read at once
// gives what its messages read one at a time (each in a buffer of exactly its length) give, and
// every counter read is a link's index and two 64-bit values of an RTM_NEWSTATS message for
// that index. Built for libFuzzer, and as a replay over the corpus.
//
// An input is the stream of rtnetlink messages of one dump (header, if_stats_msg, attributes),
// whose sequence number is the first message's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "NetlinkStream.h"
#include "hostdialup/LinkTable.h"

namespace {

using hostdialup::LinkCounters;
using hostdialup::StatsDump;
using hostdialup::StatsReply;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool Holds(const uint8_t* message, size_t length, uint64_t value) {
    for (size_t at = 0; at + sizeof(value) <= length; ++at) {
        if (std::memcmp(message + at, &value, sizeof(value)) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < NLMSG_HDRLEN) return 0;
    const std::vector<uint32_t> words = AlignedCopy(data, size);
    const uint8_t* stream = reinterpret_cast<const uint8_t*>(words.data());

    StatsDump whole;
    whole.sequence = LoadU32(stream + 8);
    const StatsReply wholeReply = hostdialup::ParseStatsMessages(stream, size, &whole);

    StatsDump single;
    single.sequence = whole.sequence;
    StatsReply singleReply = StatsReply::More;
    // A counter read from a message holds that message's index and two of its values.
    ForEachMessage(stream, size, [&](const uint8_t* message, size_t length, size_t) {
        if (singleReply != StatsReply::More) return;
        const size_t before = single.counters.size();
        singleReply = hostdialup::ParseStatsMessages(message, length, &single);
        for (size_t i = before; i < single.counters.size(); ++i) {
            const LinkCounters& counters = single.counters[i];
            if (LoadU16(message + 4) != RTM_NEWSTATS || length < NLMSG_LENGTH(sizeof(if_stats_msg))) Fail("counters of no stats message");
            if (counters.index <= 0 || static_cast<uint32_t>(counters.index) != LoadU32(message + NLMSG_HDRLEN + 4)) {
                Fail("counters of another index");
            }
            if (!Holds(message, length, counters.received) || !Holds(message, length, counters.sent)) Fail("values the message lacks");
        }
    });
    if (single.counters.size() != whole.counters.size()) Fail("another number of links read at once");
    for (size_t i = 0; i < whole.counters.size(); ++i) {
        const LinkCounters& a = whole.counters[i];
        const LinkCounters& b = single.counters[i];
        if (a.index != b.index || a.received != b.received || a.sent != b.sent) Fail("other counters read at once");
    }
    if (wholeReply != StatsReply::More && wholeReply != StatsReply::Failed && wholeReply != singleReply) {
        Fail("another end read at once");
    }
    if (single.bInterrupted && !whole.bInterrupted) Fail("an interruption missed at once");
    return 0;
}
