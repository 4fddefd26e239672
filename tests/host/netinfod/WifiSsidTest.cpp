// The SSID look-up: the nl80211 request it sends, how it reads the kernel's answer (from
// messages built here the way the kernel builds them), the netlink exchange against the kernel's
// own generic netlink controller, and the whole call on interfaces that are not wireless.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WifiSsid.h"

namespace {

using netinfod::AskKernel;
using netinfod::kMaxSsidLength;
using netinfod::PutInterfaceRequest;
using netinfod::SsidInInterfaceMessage;
using netinfod::WifiSsid;

struct MessageFree {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};
using Message = std::unique_ptr<nl_msg, MessageFree>;
struct SocketFree {
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;

// Any family number will do where nothing is sent.
constexpr int kFamily = 0x1c;

std::string U32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

// ---- The request ----

struct RequestRow {
    int family;
    uint32_t ifindex;
};

void PrintTo(const RequestRow& row, std::ostream* out) { *out << "family " << row.family << ", ifindex " << row.ifindex; }

class InterfaceRequest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(InterfaceRequest, AsksForThatOneInterface) {
    const RequestRow& row = GetParam();
    Message message(nlmsg_alloc());
    ASSERT_TRUE(PutInterfaceRequest(message.get(), row.family, row.ifindex));
    nlmsghdr* header = nlmsg_hdr(message.get());
    EXPECT_EQ(header->nlmsg_type, row.family);
    // A dump would answer with every interface, and the first one's SSID would be taken.
    EXPECT_EQ(header->nlmsg_flags & NLM_F_DUMP, 0);
    ASSERT_TRUE(genlmsg_valid_hdr(header, 0));
    const genlmsghdr* genl = static_cast<const genlmsghdr*>(nlmsg_data(header));
    EXPECT_EQ(genl->cmd, NL80211_CMD_GET_INTERFACE);

    std::vector<int> types;
    uint32_t ifindex = 0;
    nlattr* attribute = nullptr;
    int remaining = 0;
    nla_for_each_attr(attribute, genlmsg_attrdata(genl, 0), genlmsg_attrlen(genl, 0), remaining) {
        types.push_back(nla_type(attribute));
        if (nla_type(attribute) == NL80211_ATTR_IFINDEX) {
            ASSERT_EQ(nla_len(attribute), 4);
            ifindex = nla_get_u32(attribute);
        }
    }
    EXPECT_EQ(types, std::vector<int>{NL80211_ATTR_IFINDEX});
    EXPECT_EQ(ifindex, row.ifindex);
}

INSTANTIATE_TEST_SUITE_P(Rows, InterfaceRequest,
                         ::testing::Values(RequestRow{kFamily, 1}, RequestRow{0x10, 7}, RequestRow{0x7fff, 0x7fffffff},
                                           RequestRow{kFamily, 0x01020304}));

TEST(InterfaceRequestRoom, FailsWhenTheMessageIsTooSmall) {
    EXPECT_FALSE(PutInterfaceRequest(nullptr, kFamily, 1));
    // Room for the headers, not for the attribute.
    Message small(nlmsg_alloc_size(NLMSG_HDRLEN + GENL_HDRLEN));
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(PutInterfaceRequest(small.get(), kFamily, 1));
}

// ---- The answer ----

struct Attribute {
    int type;
    std::string bytes;
};

// An interface message as nl80211 sends one (NL80211_CMD_NEW_INTERFACE), with `attributes` in
// the order given.
Message InterfaceMessage(const std::vector<Attribute>& attributes) {
    Message message(nlmsg_alloc());
    if (genlmsg_put(message.get(), 1234, 1, kFamily, 0, 0, NL80211_CMD_NEW_INTERFACE, 0) == nullptr) return nullptr;
    for (const Attribute& attribute : attributes) {
        if (nla_put(message.get(), attribute.type, static_cast<int>(attribute.bytes.size()), attribute.bytes.data()) != 0) return nullptr;
    }
    return message;
}

constexpr uint32_t kIfindex = 7;
const Attribute kIndex{NL80211_ATTR_IFINDEX, U32(kIfindex)};
const Attribute kName{NL80211_ATTR_IFNAME, std::string("wlan0", 6)};
const Attribute kType{NL80211_ATTR_IFTYPE, U32(NL80211_IFTYPE_STATION)};
Attribute Ssid(const std::string& bytes) { return {NL80211_ATTR_SSID, bytes}; }

struct AnswerRow {
    const char* what;
    std::vector<Attribute> attributes;
    std::string expected;
};

void PrintTo(const AnswerRow& row, std::ostream* out) { *out << row.what; }

class InterfaceAnswer : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(InterfaceAnswer, YieldsTheSsidOfTheAskedInterface) {
    const AnswerRow& row = GetParam();
    Message message = InterfaceMessage(row.attributes);
    ASSERT_NE(message, nullptr);
    const nlmsghdr* header = nlmsg_hdr(message.get());
    EXPECT_EQ(SsidInInterfaceMessage(header, header->nlmsg_len, kIfindex), row.expected);
}

const std::string kRawBytes("a\0\xff\x01 ", 5);
INSTANTIATE_TEST_SUITE_P(
    Rows, InterfaceAnswer,
    ::testing::Values(AnswerRow{"Plain", {kIndex, kName, kType, Ssid("home")}, "home"},
                      AnswerRow{"SsidBeforeIndex", {Ssid("cafe"), kType, kIndex}, "cafe"},
                      AnswerRow{"Utf8KeptAsBytes", {kIndex, Ssid("Caf\xc3\xa9 \xe2\x98\x95")}, "Caf\xc3\xa9 \xe2\x98\x95"},
                      AnswerRow{"NulAndHighBytesKept", {kIndex, Ssid(kRawBytes)}, kRawBytes},
                      AnswerRow{"LongestAllowed", {kIndex, Ssid(std::string(kMaxSsidLength, 'x'))}, std::string(kMaxSsidLength, 'x')},
                      AnswerRow{"OneByteTooLong", {kIndex, Ssid(std::string(kMaxSsidLength + 1, 'x'))}, ""},
                      AnswerRow{"EmptySsid", {kIndex, Ssid("")}, ""},
                      AnswerRow{"NotConnected", {kIndex, kName, kType}, ""},
                      AnswerRow{"OtherInterface", {{NL80211_ATTR_IFINDEX, U32(kIfindex + 1)}, Ssid("home")}, ""},
                      AnswerRow{"NoIndex", {kName, Ssid("home")}, ""},
                      AnswerRow{"ShortIndex", {{NL80211_ATTR_IFINDEX, std::string("\x07\x00", 2)}, Ssid("home")}, ""}),
    [](const ::testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.what); });

// Every prefix of a real answer, in a buffer of exactly that size (so the sanitizer sees any
// read past it): once as received short, and once claiming in its header to be complete. Never
// a partial SSID.
TEST(InterfaceAnswerBounds, CutShortAnswersAreNotReadPastTheirEnd) {
    Message message = InterfaceMessage({kIndex, kName, kType, Ssid("home")});
    ASSERT_NE(message, nullptr);
    const nlmsghdr* header = nlmsg_hdr(message.get());
    const size_t full = header->nlmsg_len;
    for (size_t size = 0; size < full; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        // operator new aligns it as netlink buffers are.
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size == 0 ? 1 : size]);
        std::memcpy(buffer.get(), header, size);
        EXPECT_EQ(SsidInInterfaceMessage(buffer.get(), size, kIfindex), "");
        if (size >= NLMSG_HDRLEN) {
            reinterpret_cast<nlmsghdr*>(buffer.get())->nlmsg_len = static_cast<uint32_t>(size);
            const std::string ssid = SsidInInterfaceMessage(buffer.get(), size, kIfindex);
            EXPECT_TRUE(ssid.empty() || ssid == "home") << ssid;
        }
    }
    EXPECT_EQ(SsidInInterfaceMessage(header, full, kIfindex), "home");
    EXPECT_EQ(SsidInInterfaceMessage(nullptr, full, kIfindex), "");
}

TEST(InterfaceAnswerBounds, ErrorMessagesCarryNoSsid) {
    Message message(nlmsg_alloc_simple(NLMSG_ERROR, 0));
    ASSERT_NE(message, nullptr);
    nlmsgerr error{};
    error.error = -ENODEV;
    ASSERT_EQ(nlmsg_append(message.get(), &error, sizeof(error), NLMSG_ALIGNTO), 0);
    const nlmsghdr* header = nlmsg_hdr(message.get());
    EXPECT_EQ(SsidInInterfaceMessage(header, header->nlmsg_len, kIfindex), "");
}

// ---- The exchange, against the kernel's generic netlink controller (always there) ----

Socket GenlSocket() {
    Socket socket(nl_socket_alloc());
    if (socket && genl_connect(socket.get()) != 0) socket.reset();
    return socket;
}

Message FamilyRequest(const char* name) {
    Message message(nlmsg_alloc());
    if (genlmsg_put(message.get(), NL_AUTO_PORT, NL_AUTO_SEQ, GENL_ID_CTRL, 0, 0, CTRL_CMD_GETFAMILY, 1) == nullptr ||
        nla_put_string(message.get(), CTRL_ATTR_FAMILY_NAME, name) != 0) {
        return nullptr;
    }
    return message;
}

// The genl commands of the messages an exchange handed over.
struct Seen {
    std::vector<int> commands;
    std::function<void(const void*, size_t)> Callback() {
        return [this](const void* message, size_t size) {
            EXPECT_GE(size, NLMSG_HDRLEN + GENL_HDRLEN);
            commands.push_back(static_cast<const genlmsghdr*>(nlmsg_data(static_cast<const nlmsghdr*>(message)))->cmd);
        };
    }
};

TEST(AskKernel, HandsOverTheAnswerAndWaitsForTheAcknowledgement) {
    Socket socket = GenlSocket();
    ASSERT_NE(socket, nullptr);
    Message request = FamilyRequest("nlctrl");
    ASSERT_NE(request, nullptr);
    Seen seen;
    EXPECT_TRUE(AskKernel(socket.get(), request.get(), seen.Callback()));
    EXPECT_EQ(seen.commands, std::vector<int>{CTRL_CMD_NEWFAMILY});
    // The acknowledgement was taken too: the next exchange on the socket starts clean.
    Message again = FamilyRequest("nlctrl");
    Seen second;
    EXPECT_TRUE(AskKernel(socket.get(), again.get(), second.Callback()));
    EXPECT_EQ(second.commands, std::vector<int>{CTRL_CMD_NEWFAMILY});
}

TEST(AskKernel, FalseWhenTheKernelRefuses) {
    Socket socket = GenlSocket();
    ASSERT_NE(socket, nullptr);
    Message request = FamilyRequest("no-such-family");
    ASSERT_NE(request, nullptr);
    Seen seen;
    EXPECT_FALSE(AskKernel(socket.get(), request.get(), seen.Callback()));
    EXPECT_TRUE(seen.commands.empty());
}

TEST(AskKernel, ExceptionsFromTheCallbackAreDropped) {
    Socket socket = GenlSocket();
    ASSERT_NE(socket, nullptr);
    Message request = FamilyRequest("nlctrl");
    int calls = 0;
    EXPECT_TRUE(AskKernel(socket.get(), request.get(), [&](const void*, size_t) {
        ++calls;
        throw std::runtime_error("callback failure");
    }));
    EXPECT_EQ(calls, 1);
}

// Without an acknowledgement coming, the exchange gives up after its read time-out instead of
// waiting for ever. Guarded, so a hang fails the test rather than stalling it.
TEST(AskKernel, GivesUpWhenNoAcknowledgementComes) {
    Socket socket = GenlSocket();
    ASSERT_NE(socket, nullptr);
    nl_socket_disable_auto_ack(socket.get());
    Message request = FamilyRequest("nlctrl");
    ASSERT_NE(request, nullptr);
    auto seen = std::make_shared<Seen>();
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    nl_sock* raw = socket.get();
    nl_msg* rawRequest = request.get();
    std::thread asker([=] { answer->set_value(AskKernel(raw, rawRequest, seen->Callback())); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        asker.detach();
        (void)socket.release();  // still in use by the hung exchange
        (void)request.release();
        FAIL() << "the exchange did not give up";
    }
    asker.join();
    EXPECT_FALSE(result.get());
    EXPECT_EQ(seen->commands, std::vector<int>{CTRL_CMD_NEWFAMILY});
}

TEST(AskKernel, FalseWithoutSocketOrRequest) {
    Socket socket = GenlSocket();
    ASSERT_NE(socket, nullptr);
    Message request = FamilyRequest("nlctrl");
    Seen seen;
    EXPECT_FALSE(AskKernel(nullptr, request.get(), seen.Callback()));
    EXPECT_FALSE(AskKernel(socket.get(), nullptr, seen.Callback()));
    EXPECT_TRUE(seen.commands.empty());
}

// Where the kernel has nl80211, the real request for a wired interface is refused.
TEST(AskKernel, Nl80211RefusesLoopback) {
    Socket socket = GenlSocket();
    ASSERT_NE(socket, nullptr);
    const int family = genl_ctrl_resolve(socket.get(), "nl80211");
    if (family < 0) GTEST_SKIP() << "this kernel has no nl80211 (no wireless support)";
    Message request(nlmsg_alloc());
    ASSERT_TRUE(PutInterfaceRequest(request.get(), family, 1));  // lo is always index 1
    Seen seen;
    EXPECT_FALSE(AskKernel(socket.get(), request.get(), seen.Callback()));
    EXPECT_TRUE(seen.commands.empty());
}

// ---- The whole call ----

TEST(WifiSsid, EmptyForInterfacesThatAreNotWireless) {
    const std::string names[] = {
        "lo",
        "",
        "no-such-if0",
        std::string(15, 'x'),    // the longest name there can be, but none by it
        std::string(16, 'x'),    // too long for an interface name
        std::string(300, 'x'),
        std::string("lo\0x", 4),  // not "lo"
        "lo/../lo",
        "lo ",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE("name \"" + name + "\"");
        EXPECT_EQ(WifiSsid(name), "");
    }
}

// Each call opens and closes its own socket: nothing may pile up (the leak checker sees the
// heap, the descriptor count here the sockets), and calls from many threads do not interfere.
TEST(WifiSsid, RepeatedAndConcurrentCallsLeaveNothingBehind) {
    auto openDescriptors = [] {
        int count = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) ++count;
        }
        return count;
    };
    const int before = openDescriptors();
    for (int i = 0; i < 500; ++i) ASSERT_EQ(WifiSsid("lo"), "");
    std::vector<std::thread> threads;
    std::vector<int> nonEmpty(8, 0);
    for (size_t t = 0; t < nonEmpty.size(); ++t) {
        threads.emplace_back([&nonEmpty, t] {
            for (int i = 0; i < 100; ++i) {
                if (!WifiSsid(i % 2 == 0 ? "lo" : "no-such-if0").empty()) ++nonEmpty[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nonEmpty, std::vector<int>(8, 0));
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
