// The dial-up library against a real kernel: interfaces live in network namespaces made for the
// test (as root), and the library is called from threads that have joined them, so nothing of
// the machine's own interfaces is seen or touched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "hostdialup/InterfaceName.h"
#include "hostdialup/LinkTable.h"
#include "hostdialup/OsDialup.h"

namespace {

const std::string kPid = std::to_string(getpid());

using test_support::EnterNamespace;
using test_support::NetNamespace;
using test_support::SysView;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Runs `body` on a thread inside the namespace. Sockets it opens stay in that namespace.
::testing::AssertionResult InNamespace(const NetNamespace& ns, const std::function<void()>& body,
                                       SysView view = SysView::Own) {
    std::string failure;
    std::thread worker([&] {
        failure = EnterNamespace(ns.Name(), view);
        if (failure.empty()) body();
    });
    worker.join();
    if (!failure.empty()) return ::testing::AssertionFailure() << "entering " << ns.Name() << ": " << failure;
    return ::testing::AssertionSuccess();
}

// Written from inside the namespace: /proc/sys/net belongs to the caller's network namespace.
// Interfaces created afterwards start with IPv6 off, so they send no router or neighbour
// solicitations that would blur the byte counts.
void DisableIpv6ForNewInterfaces() {
    for (const char* path : {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
        std::ofstream(path) << "1\n";  // absent without IPv6, which is as good
    }
}

struct Row {
    std::array<unsigned char, 6> mac{};
    uint32_t received = 0;
    uint32_t sent = 0;
    std::string description;
    bool terminated = false;
    uint64_t received64 = 0;  // 64-bit rows only
    uint64_t sent64 = 0;
};

uint32_t U32At(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint64_t U64At(const unsigned char* at) { return U32At(at) | static_cast<uint64_t>(U32At(at + 4)) << 32; }

enum class Width { Rows32, Rows64 };

std::vector<Row> ReadTable(Width width = Width::Rows32) {
    std::vector<Row> rows;
    OS_DIALUP_IFTABLE* table = nullptr;
    uint32_t error = 0;
    const bool b64 = width == Width::Rows64;
    EXPECT_EQ(b64 ? OS_DIALUP_GetIfTable2(&table, &error) : OS_DIALUP_GetIfTable(&table, &error), 0);
    if (table == nullptr) {
        ADD_FAILURE() << "no table";
        return rows;
    }
    EXPECT_GE(table->count, 0);
    const size_t rowSize = b64 ? size_t{OS_DIALUP_IFROW2_SIZE} : size_t{OS_DIALUP_IFROW_SIZE};
    for (int32_t i = 0; i < table->count; ++i) {
        const unsigned char* row = table->rows + static_cast<size_t>(i) * rowSize;
        Row parsed;
        std::memcpy(parsed.mac.data(), row + OS_DIALUP_IFROW_MAC, parsed.mac.size());
        parsed.received = U32At(row + OS_DIALUP_IFROW_RECEIVED);
        parsed.sent = U32At(row + OS_DIALUP_IFROW_SENT);
        const auto* text = reinterpret_cast<const char*>(row + OS_DIALUP_IFROW_DESCRIPTION);
        const size_t room = OS_DIALUP_IFROW_SIZE - OS_DIALUP_IFROW_DESCRIPTION;
        const void* end = std::memchr(text, 0, room);
        parsed.terminated = end != nullptr;
        parsed.description.assign(text, end != nullptr ? static_cast<const char*>(end) - text : room);
        if (b64) {
            parsed.received64 = U64At(row + OS_DIALUP_IFROW2_RECEIVED);
            parsed.sent64 = U64At(row + OS_DIALUP_IFROW2_SENT);
        }
        rows.push_back(parsed);
    }
    EXPECT_EQ(b64 ? OS_DIALUP_ReleaseIfTable2(table, &error) : OS_DIALUP_ReleaseIfTable(table, &error), 0);
    return rows;
}

const Row* FindByMac(const std::vector<Row>& rows, const std::array<unsigned char, 6>& mac) {
    for (const Row& row : rows) {
        if (row.mac == mac) return &row;
    }
    return nullptr;
}

const Row* FindByDescriptionStart(const std::vector<Row>& rows, const std::string& start) {
    for (const Row& row : rows) {
        if (row.description.compare(0, start.size(), start) == 0) return &row;
    }
    return nullptr;
}

// The row of one interface: its bare name, or its name followed by the kind in parentheses.
const Row* FindRowFor(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows) {
        if (row.description == name || row.description.compare(0, name.size() + 2, name + " (") == 0) return &row;
    }
    return nullptr;
}

std::string MacText(const std::array<unsigned char, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Locally administered addresses, distinct per process.
std::array<unsigned char, 6> TestMac(unsigned char last) {
    const unsigned pid = static_cast<unsigned>(getpid());
    return {0x02, 0x4e, static_cast<unsigned char>(pid >> 16), static_cast<unsigned char>(pid >> 8),
            static_cast<unsigned char>(pid), last};
}

size_t OpenFdCount() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

// The namespaces of one test, deleted when the fixture goes, whatever the outcome.
class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    }

    const NetNamespace& MakeNamespace(const std::string& tag) {
        static int serial = 0;
        m_namespaces.push_back(std::make_unique<NetNamespace>("netinfo-dialup-" + tag + "-" + kPid + "-" + std::to_string(serial++)));
        const NetNamespace& ns = *m_namespaces.back();
        EXPECT_TRUE(ns.Created()) << "ip netns add " << ns.Name();
        EXPECT_TRUE(InNamespace(ns, DisableIpv6ForNewInterfaces, SysView::Inherited));
        return ns;
    }

private:
    std::vector<std::unique_ptr<NetNamespace>> m_namespaces;
};

// A holds one end of a veth pair and a tun device (no hardware address); B holds the other end.
class VethPairTest : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped()) return;
        m_a = &MakeNamespace("a");
        m_b = &MakeNamespace("b");
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(m_a->Ip("link add " + m_veth + " address " + MacText(m_macA) + " type veth peer name " + m_peer +
                            " address " + MacText(m_macB) + " netns " + m_b->Name()));
        ASSERT_TRUE(m_a->Ip("addr add 169.254.77.1/24 dev " + m_veth));
        ASSERT_TRUE(m_b->Ip("addr add 169.254.77.2/24 dev " + m_peer));
        ASSERT_TRUE(m_a->Ip("link set " + m_veth + " up"));
        ASSERT_TRUE(m_b->Ip("link set " + m_peer + " up"));
        ASSERT_TRUE(m_a->Ip("tuntap add dev " + m_tun + " mode tun"));
    }

    const NetNamespace* m_a = nullptr;
    const NetNamespace* m_b = nullptr;
    const std::string m_veth = "nia" + kPid;
    const std::string m_peer = "nib" + kPid;
    const std::string m_tun = "nit" + kPid;
    const std::array<unsigned char, 6> m_macA = TestMac(0xa1);
    const std::array<unsigned char, 6> m_macB = TestMac(0xb1);
};

TEST_F(VethPairTest, TableHoldsEachInterfaceButNotLoopback) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const std::vector<Row> rows = ReadTable();
        ASSERT_EQ(rows.size(), 2u) << "the veth end and the tun device; loopback left out";
        EXPECT_EQ(FindByDescriptionStart(rows, "lo"), nullptr);

        struct Expected {
            std::string name;
            std::array<unsigned char, 6> mac;
        };
        for (const Expected& expected : {Expected{m_veth, m_macA}, Expected{m_tun, {}}}) {
            SCOPED_TRACE(expected.name);
            const std::string description = HostInterfaceDescription(expected.name);
            const std::string start = expected.name + " (";
            ASSERT_GT(description.size(), start.size() + 1);
            EXPECT_EQ(description.compare(0, start.size(), start), 0) << description;
            EXPECT_EQ(description.back(), ')') << description;

            const Row* row = FindByDescriptionStart(rows, start);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(row->terminated);
            EXPECT_EQ(row->description, description);
            EXPECT_EQ(MacText(row->mac), MacText(expected.mac));
        }
    }));
}

// The 64-bit table repeats every row of the 32-bit one, with the full counters after it.
TEST_F(VethPairTest, WideRowsRepeatTheRowsAndCarryTheFullCounters) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const std::vector<Row> narrow = ReadTable(Width::Rows32);
        const std::vector<Row> wide = ReadTable(Width::Rows64);
        ASSERT_EQ(wide.size(), narrow.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            SCOPED_TRACE(wide[i].description);
            EXPECT_EQ(wide[i].description, narrow[i].description);
            EXPECT_TRUE(wide[i].terminated);
            EXPECT_EQ(MacText(wide[i].mac), MacText(narrow[i].mac));
            EXPECT_EQ(static_cast<uint32_t>(wide[i].received64), wide[i].received) << "the row's low 32 bits";
            EXPECT_EQ(static_cast<uint32_t>(wide[i].sent64), wide[i].sent);
        }
    }));
}

TEST_F(VethPairTest, TableFollowsInterfacesAddedAndRemoved) {
    const std::string added = "nix" + kPid;
    const std::string addedPeer = "niy" + kPid;
    size_t before = 0;
    ASSERT_TRUE(InNamespace(*m_a, [&] { before = ReadTable().size(); }));

    ASSERT_TRUE(m_a->Ip("link add " + added + " type veth peer name " + addedPeer));
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const std::vector<Row> rows = ReadTable();
        EXPECT_EQ(rows.size(), before + 2);
        EXPECT_NE(FindByDescriptionStart(rows, added + " ("), nullptr);
        EXPECT_NE(FindByDescriptionStart(rows, addedPeer + " ("), nullptr);
    }));

    ASSERT_TRUE(m_a->Ip("link delete " + added));
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const std::vector<Row> rows = ReadTable();
        EXPECT_EQ(rows.size(), before);
        EXPECT_EQ(FindByDescriptionStart(rows, added + " ("), nullptr);
    }));
}

TEST_F(VethPairTest, CountersGrowByTheBytesOnTheWire) {
    constexpr int kDatagrams = 50;
    constexpr size_t kPayload = 200;
    constexpr uint32_t kFrame = kPayload + 8 + 20 + 14;  // UDP, IPv4 and Ethernet headers
    constexpr uint32_t kExpected = kDatagrams * kFrame;
    constexpr uint32_t kAllowance = 256;                   // a few ARP frames at most
    constexpr uint16_t kPort = 7777;

    Fd receiver;
    Fd sender;
    ASSERT_TRUE(InNamespace(*m_b, [&] {
        receiver.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = inet_addr("169.254.77.2");
        ASSERT_EQ(::bind(receiver.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << Errno("bind");
        const timeval timeout{5, 0};
        ASSERT_EQ(::setsockopt(receiver.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
    }));
    ASSERT_TRUE(InNamespace(*m_a, [&] { sender.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }));
    ASSERT_GE(sender.Get(), 0);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kPort);
    target.sin_addr.s_addr = inet_addr("169.254.77.2");
    const std::vector<char> payload(kPayload, 'x');
    std::vector<char> buffer(kPayload + 1);
    auto sendOne = [&] {
        return ::sendto(sender.Get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)) ==
               static_cast<ssize_t>(payload.size());
    };
    auto receiveOne = [&] { return ::recv(receiver.Get(), buffer.data(), buffer.size(), 0) == static_cast<ssize_t>(kPayload); };

    // One datagram first, so the neighbour is resolved before counting starts.
    ASSERT_TRUE(sendOne()) << Errno("sendto");
    ASSERT_TRUE(receiveOne()) << Errno("recv");

    auto countersOf = [&](const NetNamespace& ns, const std::array<unsigned char, 6>& mac, Row* out) {
        ASSERT_TRUE(InNamespace(ns, [&] {
            const std::vector<Row> rows = ReadTable(Width::Rows64);
            const Row* row = FindByMac(rows, mac);
            ASSERT_NE(row, nullptr) << MacText(mac);
            *out = *row;
        }));
    };
    Row sentBefore, receivedBefore;
    countersOf(*m_a, m_macA, &sentBefore);
    countersOf(*m_b, m_macB, &receivedBefore);
    if (HasFatalFailure()) return;

    for (int i = 0; i < kDatagrams; ++i) ASSERT_TRUE(sendOne()) << Errno("sendto");
    for (int i = 0; i < kDatagrams; ++i) ASSERT_TRUE(receiveOne()) << "datagram " << i << ": " << Errno("recv");

    Row sentAfter, receivedAfter;
    countersOf(*m_a, m_macA, &sentAfter);
    countersOf(*m_b, m_macB, &receivedAfter);
    if (HasFatalFailure()) return;

    const uint32_t sent = sentAfter.sent - sentBefore.sent;
    const uint32_t received = receivedAfter.received - receivedBefore.received;
    EXPECT_EQ(sentAfter.sent64 - sentBefore.sent64, sent) << "the 64-bit counters move as the 32-bit ones";
    EXPECT_EQ(receivedAfter.received64 - receivedBefore.received64, received);
    EXPECT_GE(sent, kExpected);
    EXPECT_LT(sent, kExpected + kAllowance);
    EXPECT_GE(received, kExpected);
    EXPECT_LT(received, kExpected + kAllowance);
}

TEST_F(VethPairTest, NoDialupConnectionWithoutPppLinks) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        int32_t* list = nullptr;
        uint32_t error = 0;
        EXPECT_EQ(OS_DIALUP_EnumConnections(&list, &error), 0);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(OS_DIALUP_ReleaseConnections(list, &error), 0);
        EXPECT_EQ(OS_DIALUP_ReleaseIfTable(nullptr, &error), 0);
    }));
}

// Handles that are no PPP link: the veth, the tun device, loopback, and indexes nobody has.
TEST_F(VethPairTest, NonDialupHandlesFailWithoutWritingPastTheirBuffers) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const uint32_t veth = ::if_nametoindex(m_veth.c_str());
        const uint32_t tun = ::if_nametoindex(m_tun.c_str());
        const uint32_t loopback = ::if_nametoindex("lo");
        ASSERT_NE(veth, 0u);
        ASSERT_NE(tun, 0u);
        ASSERT_NE(loopback, 0u);
        constexpr size_t kTail = 64;
        constexpr unsigned char kCanary = 0xA5;
        for (const uint32_t handle : {veth, tun, loopback, 0u, 0x7fffffffu, 0xffffffffu}) {
            SCOPED_TRACE("handle " + std::to_string(handle));
            uint32_t error = 0;
            std::vector<unsigned char> state(OS_DIALUP_CONNSTATE_SIZE + kTail, kCanary);
            EXPECT_NE(OS_DIALUP_GetConnectionState(handle, state.data(), &error), 0);
            for (size_t i = OS_DIALUP_CONNSTATE_SIZE; i < state.size(); ++i) ASSERT_EQ(state[i], kCanary) << "byte " << i;

            std::vector<unsigned char> statistics(OS_DIALUP_STATISTICS_SIZE + kTail, kCanary);
            EXPECT_NE(OS_DIALUP_GetNetworkStatistics(handle, statistics.data(), &error), 0);
            for (size_t i = OS_DIALUP_STATISTICS_SIZE; i < statistics.size(); ++i) ASSERT_EQ(statistics[i], kCanary) << "byte " << i;
        }
    }));
}

// The library keeps its kernel sockets, opened by the first call; every call after it frees its
// buffers. Run under the sanitizers a lost one shows as a leak, and here a socket opened again
// and again as a growing descriptor count.
TEST_F(VethPairTest, RepeatedCallsKeepNothing) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const uint32_t veth = ::if_nametoindex(m_veth.c_str());
        ASSERT_EQ(ReadTable().size(), 2u);
        const size_t fdsBefore = OpenFdCount();
        for (int i = 0; i < 300; ++i) {
            uint32_t error = 0;
            OS_DIALUP_IFTABLE* table = nullptr;
            ASSERT_EQ(OS_DIALUP_GetIfTable(&table, &error), 0);
            ASSERT_NE(table, nullptr);
            ASSERT_EQ(table->count, 2);
            OS_DIALUP_ReleaseIfTable(table, &error);

            int32_t* list = nullptr;
            ASSERT_EQ(OS_DIALUP_EnumConnections(&list, &error), 0);
            OS_DIALUP_ReleaseConnections(list, &error);

            unsigned char state[OS_DIALUP_CONNSTATE_SIZE];
            unsigned char statistics[OS_DIALUP_STATISTICS_SIZE];
            ASSERT_NE(OS_DIALUP_GetConnectionState(veth, state, &error), 0);
            ASSERT_NE(OS_DIALUP_GetNetworkStatistics(veth, statistics, &error), 0);
        }
        EXPECT_EQ(OpenFdCount(), fdsBefore);
    }));
}

// One engine beat as the module makes it: the 64-bit table, then the connection list.
std::vector<Row> ReadBeat() {
    std::vector<Row> rows = ReadTable(Width::Rows64);
    int32_t* list = nullptr;
    uint32_t error = 0;
    EXPECT_EQ(OS_DIALUP_EnumConnections(&list, &error), 0);
    EXPECT_EQ(list, nullptr) << "no PPP link in the namespace";
    OS_DIALUP_ReleaseConnections(list, &error);
    return rows;
}

// Beats on one thread, so that whatever the library keeps between calls is in play: each
// beat's counters are read afresh, to the byte. Both neighbours are set by hand, so that no ARP
// frame joins the datagrams; the peer's answers only add to the received bytes.
TEST_F(VethPairTest, EachBeatReadsTheCountersAfresh) {
    constexpr size_t kPayload = 200;
    constexpr uint64_t kFrame = kPayload + 8 + 20 + 14;  // UDP, IPv4 and Ethernet headers
    ASSERT_TRUE(m_a->Ip("neigh replace 169.254.77.2 lladdr " + MacText(m_macB) + " nud permanent dev " + m_veth));
    ASSERT_TRUE(m_b->Ip("neigh replace 169.254.77.1 lladdr " + MacText(m_macA) + " nud permanent dev " + m_peer));
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        Fd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(sender.Get(), 0) << Errno("socket");
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(7778);
        target.sin_addr.s_addr = inet_addr("169.254.77.2");
        const std::vector<char> payload(kPayload, 'x');
        auto sentAtBeat = [&] {
            const std::vector<Row> rows = ReadBeat();
            const Row* row = FindByMac(rows, m_macA);
            EXPECT_NE(row, nullptr);
            return row != nullptr ? row->sent64 : 0;
        };

        uint64_t previous = sentAtBeat();
        for (const int datagrams : {50, 0, 1, 20}) {
            SCOPED_TRACE(std::to_string(datagrams) + " datagrams");
            for (int i = 0; i < datagrams; ++i) {
                ASSERT_EQ(::sendto(sender.Get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)),
                          static_cast<ssize_t>(payload.size()))
                    << Errno("sendto");
            }
            const uint64_t sent = sentAtBeat();
            EXPECT_EQ(sent - previous, static_cast<uint64_t>(datagrams) * kFrame);
            previous = sent;
        }
    }));
}

// Links renamed, deleted and re-created between beats of one thread: each beat's rows carry
// the texts the system gives them now, and none of a link that is gone.
TEST_F(VethPairTest, BeatsFollowLinksRenamedRecreatedAndDeleted) {
    const std::string renamed = "nir" + kPid;
    const std::string peer = "niq" + kPid;
    struct Step {
        std::string commands;  // ip arguments, one command a line
        std::vector<std::string> links;
    };
    const Step steps[] = {
        {"", {m_veth, m_tun}},
        {"link set " + m_veth + " down\nlink set " + m_veth + " name " + renamed, {renamed, m_tun}},
        // A veth where the tun device was: the same name, another index and another kind.
        {"link delete " + m_tun + "\nlink add " + m_tun + " type veth peer name " + peer, {renamed, m_tun, peer}},
        {"link delete " + renamed, {m_tun, peer}},
    };
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        std::string tunBefore;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.commands);
            size_t from = 0;
            while (from < step.commands.size()) {
                const size_t end = std::min(step.commands.find('\n', from), step.commands.size());
                ASSERT_TRUE(m_a->Ip(step.commands.substr(from, end - from)));
                from = end + 1;
            }
            std::vector<std::string> expected;
            for (const std::string& name : step.links) expected.push_back(HostInterfaceDescription(name));
            std::vector<std::string> described;
            for (const Row& row : ReadBeat()) described.push_back(row.description);
            std::sort(expected.begin(), expected.end());
            std::sort(described.begin(), described.end());
            EXPECT_EQ(described, expected);
            if (tunBefore.empty()) tunBefore = HostInterfaceDescription(m_tun);
        }
        EXPECT_NE(HostInterfaceDescription(m_tun), tunBefore) << "the re-created link is of another kind";
    }));
}

// The library keeps the links' table between calls of one thread; each change made between two
// calls is in the next one's answer: a link set down or up, renamed (its index unchanged), given
// another address, added or deleted, and a rename after more announcements than the kernel
// queues for the library.
TEST_F(VethPairTest, EachChangeOfALinkIsSeenAtTheNextCall) {
    const std::string renamed = "nir" + kPid;
    const std::string added = "nix" + kPid;
    const std::string burst = "/tmp/netinfo-dialup-burst-" + kPid;
    const std::array<unsigned char, 6> otherMac = TestMac(0xa2);
    {
        std::ofstream batch(burst);
        for (int i = 0; i < 400; ++i) batch << "link set " << renamed << " alias burst" << i << "\n";
        batch << "link set " << renamed << " name " << m_veth << "\n";
    }
    struct Step {
        std::string command;  // ip arguments
        std::vector<std::string> links;  // "name up|down", loopback left out
        std::string vethName;
        std::array<unsigned char, 6> vethMac;
    };
    const Step steps[] = {
        {"link set " + m_veth + " down", {m_veth + " down", m_tun + " down"}, m_veth, m_macA},
        {"link set " + m_veth + " name " + renamed, {renamed + " down", m_tun + " down"}, renamed, m_macA},
        {"link set " + renamed + " address " + MacText(otherMac), {renamed + " down", m_tun + " down"}, renamed, otherMac},
        {"link set " + renamed + " up", {renamed + " up", m_tun + " down"}, renamed, otherMac},
        {"tuntap add dev " + added + " mode tap", {added + " down", renamed + " up", m_tun + " down"}, renamed, otherMac},
        {"link delete " + added, {renamed + " up", m_tun + " down"}, renamed, otherMac},
        {"-batch " + burst, {m_veth + " up", m_tun + " down"}, m_veth, otherMac},
    };
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const int vethIndex = static_cast<int>(::if_nametoindex(m_veth.c_str()));
        ASSERT_NE(vethIndex, 0);
        ASSERT_EQ(ReadBeat().size(), 2u);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.command);
            ASSERT_TRUE(m_a->Ip(step.command));
            std::vector<hostdialup::LinkInfo> links;
            ASSERT_TRUE(hostdialup::ReadLinks(&links));
            std::vector<std::string> states;
            for (const hostdialup::LinkInfo& link : links) {
                if (hostdialup::IsLoopback(link)) continue;
                states.push_back(link.name + ((link.flags & IFF_UP) != 0 ? " up" : " down"));
                if (link.name == renamed || link.name == m_veth) {
                    EXPECT_EQ(link.index, vethIndex) << "the same link";
                }
            }
            std::vector<std::string> expected = step.links;
            std::sort(expected.begin(), expected.end());
            std::sort(states.begin(), states.end());
            EXPECT_EQ(states, expected);
            const std::vector<Row> rows = ReadBeat();
            const Row* veth = FindByMac(rows, step.vethMac);
            ASSERT_NE(veth, nullptr) << MacText(step.vethMac);
            EXPECT_EQ(veth->description, HostInterfaceDescription(step.vethName));
        }
    }));
    ::unlink(burst.c_str());
}

// A link deleted between two calls of one thread is neither a row nor a handle any more.
TEST_F(VethPairTest, DeletedLinkLeavesTableAndHandles) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        const uint32_t tun = ::if_nametoindex(m_tun.c_str());
        ASSERT_NE(tun, 0u);
        ASSERT_NE(FindRowFor(ReadBeat(), m_tun), nullptr);
        ASSERT_TRUE(m_a->Ip("link delete " + m_tun));
        const std::vector<Row> rows = ReadBeat();
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_EQ(FindRowFor(rows, m_tun), nullptr);
        uint32_t error = 0;
        unsigned char state[OS_DIALUP_CONNSTATE_SIZE];
        unsigned char statistics[OS_DIALUP_STATISTICS_SIZE];
        EXPECT_NE(OS_DIALUP_GetConnectionState(tun, state, &error), 0);
        EXPECT_NE(OS_DIALUP_GetNetworkStatistics(tun, statistics, &error), 0);
    }));
}

// The library's socket answers for the namespace it was opened in; callers that take turns
// from two namespaces (with one /sys view) each see their own links.
TEST_F(VethPairTest, CallersInOtherNamespacesSeeTheirOwnLinks) {
    for (int turn = 0; turn < 2; ++turn) {
        ASSERT_TRUE(InNamespace(
            *m_a,
            [&] {
                const std::vector<Row> rows = ReadBeat();
                EXPECT_EQ(rows.size(), 2u);
                EXPECT_NE(FindRowFor(rows, m_veth), nullptr);
                EXPECT_NE(FindRowFor(rows, m_tun), nullptr);
            },
            SysView::Inherited));
        ASSERT_TRUE(InNamespace(
            *m_b,
            [&] {
                const std::vector<Row> rows = ReadBeat();
                EXPECT_EQ(rows.size(), 1u);
                EXPECT_NE(FindRowFor(rows, m_peer), nullptr);
            },
            SysView::Inherited));
    }
}

// The beat on one thread and the daemon's device list on another, as in netinfod, on the one
// socket: every answer is whole (ThreadSanitizer checks the sharing).
TEST_F(VethPairTest, BeatAndLinkReadsOnTwoThreadsShareTheSocket) {
    ASSERT_TRUE(InNamespace(*m_a, [&] {
        std::thread catalog([&] {
            for (int i = 0; i < 200; ++i) {
                std::vector<hostdialup::LinkInfo> links;
                ASSERT_TRUE(hostdialup::ReadLinks(&links));
                ASSERT_EQ(links.size(), 3u) << "loopback, the veth end and the tun device";
            }
        });
        for (int i = 0; i < 200; ++i) {
            const std::vector<Row> rows = ReadBeat();
            ASSERT_EQ(rows.size(), 2u);
            ASSERT_NE(FindRowFor(rows, m_veth), nullptr);
        }
        catalog.join();
    }));
}

// Two veth pairs whose names contain one another: "n<pid>e1" / "n<pid>e10" (one is the start of
// the other) and "ni<pid>" / "vni<pid>" (one is the end of the other).
class NestedNamesTest : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped()) return;
        m_ns = &MakeNamespace("names");
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(m_ns->Ip("link add " + m_prefixShort + " type veth peer name " + m_prefixLong));
        ASSERT_TRUE(m_ns->Ip("link add " + m_suffixShort + " type veth peer name " + m_suffixLong));
    }

    // Neither interface's text, as the module searches for it, is found in the other's: once as
    // HostInterfaceDescription gives it, once as it stands in the table.
    void ExpectNeitherFoundInTheOther(const std::string& shorter, const std::string& longer, SysView view) {
        ASSERT_TRUE(InNamespace(
            *m_ns,
            [&] {
                const std::vector<Row> rows = ReadTable();
                const Row* shortRow = FindByDescriptionStart(rows, shorter + " (");
                const Row* longRow = FindByDescriptionStart(rows, longer + " (");
                ASSERT_NE(shortRow, nullptr) << shorter;
                ASSERT_NE(longRow, nullptr) << longer;
                EXPECT_EQ(longRow->description.find(shortRow->description), std::string::npos)
                    << '"' << shortRow->description << "\" in \"" << longRow->description << '"';
                EXPECT_EQ(shortRow->description.find(longRow->description), std::string::npos);

                const std::string shortText = HostInterfaceDescription(shorter);
                const std::string longText = HostInterfaceDescription(longer);
                ASSERT_FALSE(shortText.empty());
                ASSERT_FALSE(longText.empty());
                EXPECT_EQ(longText.find(shortText), std::string::npos) << '"' << shortText << "\" in \"" << longText << '"';
            },
            view));
    }

    const NetNamespace* m_ns = nullptr;
    const std::string m_prefixShort = "n" + kPid + "e1";
    const std::string m_prefixLong = "n" + kPid + "e10";
    const std::string m_suffixShort = "ni" + kPid;
    const std::string m_suffixLong = "vni" + kPid;
};

TEST_F(NestedNamesTest, NameThatStartsAnotherIsNotFoundInIt) {
    ExpectNeitherFoundInTheOther(m_prefixShort, m_prefixLong, SysView::Own);
}

// When /sys does not show the caller's namespace, rows still have the form "name (kind)", with
// the kind the kernel reports, so "n<pid>e1" is still not found in "n<pid>e10".
TEST_F(NestedNamesTest, RowsKeepTheirFormWhenSysfsShowsAnotherNamespace) {
    ASSERT_TRUE(InNamespace(
        *m_ns,
        [&] {
            const std::vector<Row> rows = ReadTable();
            for (const std::string& name : {m_prefixShort, m_prefixLong}) {
                const Row* row = FindByDescriptionStart(rows, name + " (");
                EXPECT_NE(row, nullptr) << name << " has no row in the form \"name (kind)\"";
            }
            const Row* shortRow = FindRowFor(rows, m_prefixShort);
            const Row* longRow = FindRowFor(rows, m_prefixLong);
            ASSERT_NE(shortRow, nullptr);
            ASSERT_NE(longRow, nullptr);
            EXPECT_EQ(longRow->description.find(shortRow->description), std::string::npos)
                << '"' << shortRow->description << "\" in \"" << longRow->description << '"';
        },
        SysView::Inherited));
}

TEST(HostInterfaceDescriptionTest, UnknownAndPathLikeNamesAreEmpty) {
    // The test process's own /sys, so a known name does give a text here.
    ASSERT_FALSE(HostInterfaceDescription("lo").empty());
    const std::string names[] = {
        "",          "nosuch" + kPid, ".",  "..", "/", "lo/", "/lo", "lo/../lo", "../net/lo", "../../devices",
        "../../..",  "lo/..",
    };
    for (const std::string& name : names) {
        EXPECT_EQ(HostInterfaceDescription(name), "") << '"' << name << '"';
    }
}

// A name with a NUL byte names no interface, not the one before the NUL.
TEST(HostInterfaceDescriptionTest, NameWithEmbeddedNulIsEmpty) {
    ASSERT_FALSE(HostInterfaceDescription("lo").empty());
    EXPECT_EQ(HostInterfaceDescription(std::string("lo\0x", 4)), "");
}

}  // namespace
