// The SSID in nl80211's interface messages, checked against a reading of its own: the SSID
// found is exactly the last SSID attribute of a well-formed message about the asked interface,
// and nothing is read past a message's bytes. Built for libFuzzer, and as a replay over the
// corpus.
//
// An input is the interface index asked for (4 bytes, little-endian), then the stream of
// netlink messages (header, generic netlink header, attributes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include "NetlinkStream.h"
#include "WifiSsid.h"

namespace {

// The attributes of a generic netlink message walked as netlink defines them: each needs its
// 4-byte header and fits in the bytes left; the next starts at the aligned end.
std::string ExpectedSsid(const uint8_t* message, size_t size, uint32_t ifindex) {
    if (size < NLMSG_HDRLEN) return std::string();
    const uint32_t length = LoadU32(message);
    const uint16_t type = LoadU16(message + 4);
    if (length < NLMSG_HDRLEN + GENL_HDRLEN || length > size || type < NLMSG_MIN_TYPE) return std::string();
    const uint8_t* index = nullptr;
    const uint8_t* ssid = nullptr;
    size_t at = NLMSG_HDRLEN + GENL_HDRLEN;
    while (length >= at + NLA_HDRLEN) {
        const uint16_t attributeLength = LoadU16(message + at);
        const uint16_t attributeType = LoadU16(message + at + 2) & NLA_TYPE_MASK;
        if (attributeLength < NLA_HDRLEN || attributeLength > length - at) break;
        if (attributeType == NL80211_ATTR_IFINDEX) index = message + at;
        if (attributeType == NL80211_ATTR_SSID) ssid = message + at;
        at += NLA_ALIGN(attributeLength);
    }
    if (index == nullptr || LoadU16(index) != NLA_HDRLEN + 4 || LoadU32(index + NLA_HDRLEN) != ifindex) return std::string();
    if (ssid == nullptr) return std::string();
    const size_t ssidLength = LoadU16(ssid) - NLA_HDRLEN;
    if (ssidLength == 0 || ssidLength > netinfod::kMaxSsidLength) return std::string();
    return std::string(reinterpret_cast<const char*>(ssid + NLA_HDRLEN), ssidLength);
}

void Compare(const uint8_t* message, size_t size, uint32_t ifindex, const char* how) {
    const std::string found = netinfod::SsidInInterfaceMessage(message, size, ifindex);
    const std::string expected = ExpectedSsid(message, size, ifindex);
    if (found != expected) {
        std::fprintf(stderr, "%s: found an SSID of %zu bytes, expected one of %zu\n", how, found.size(), expected.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t ifindex = LoadU32(data);
    const std::vector<uint32_t> words = AlignedCopy(data + 4, size - 4);
    const uint8_t* stream = reinterpret_cast<const uint8_t*>(words.data());
    const size_t streamSize = size - 4;
    // As the exchange hands the messages over: each on its own, sized by its header.
    ForEachMessage(stream, streamSize, [&](const uint8_t* message, size_t length, size_t) {
        Compare(message, length, ifindex, "a message");
    });
    // And the whole stream as one buffer, whose first header may claim more than there is.
    std::vector<uint8_t> whole(stream, stream + streamSize);
    Compare(whole.data(), whole.size(), ifindex, "the stream");
    return 0;
}
