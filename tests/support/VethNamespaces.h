#pragma once
// netinfod on a real link for the tests that need root: two network namespaces joined by a veth
// pair, the daemon in the first one (A), its peer in the second (B), the daemon started on a
// data directory of the test's, and TCP traffic across the pair.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ControlSocketClient.h"
#include "NetNamespace.h"
#include "TestEnv.h"

namespace test_support {

// The MAC address of `interface` in namespace `ns`; "" when it cannot be read.
inline std::string MacOf(const std::string& ns, const std::string& interface) {
    std::string text;
    FILE* pipe = popen(("ip netns exec " + ns + " cat /sys/class/net/" + interface + "/address").c_str(), "r");
    if (pipe == nullptr) return text;
    char line[64] = {};
    if (std::fgets(line, sizeof(line), pipe) != nullptr) text = line;
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Both ends of a veth pair know each other's address by hand, so that no ARP crosses it on its
// own (a peer's probe some 5 s after a transfer): the kernel's counters then move only by the
// tests' traffic. A link taken down forgets them.
inline bool FixNeighbours(const std::string& nsA, const std::string& ifA, const std::string& addressA, const std::string& nsB,
                          const std::string& ifB, const std::string& addressB) {
    const std::string macA = MacOf(nsA, ifA), macB = MacOf(nsB, ifB);
    return !macA.empty() && !macB.empty() &&
           Shell("ip -n " + nsA + " neigh replace " + addressB + " lladdr " + macB + " nud permanent dev " + ifA) &&
           Shell("ip -n " + nsB + " neigh replace " + addressA + " lladdr " + macA + " nud permanent dev " + ifB);
}

// Namespaces `netinfo-TAG-a-PID` and `netinfo-TAG-b-PID`, interfaces `PREFIXa PID` in A and
// `PREFIXb PID` in B (the process id keeps tests that run side by side apart), addresses
// SUBNET.1 and SUBNET.2 in a /24, jumbo frames, no IPv6 chatter. A's end starts down, B's up.
// Removed with everything in them at the end.
class VethNamespaces {
public:
    VethNamespaces(const std::string& tag, const std::string& prefix, const std::string& subnet)
        : m_nsA("netinfo-" + tag + "-a-" + Pid()),
          m_nsB("netinfo-" + tag + "-b-" + Pid()),
          m_ifA(prefix + "a" + Pid()),
          m_ifB(prefix + "b" + Pid()),
          m_subnet(subnet) {}
    VethNamespaces(const VethNamespaces&) = delete;
    VethNamespaces& operator=(const VethNamespaces&) = delete;

    // False when any step fails; what was made is still removed at the end.
    bool Make() {
        m_a = std::make_unique<NetNamespace>(m_nsA);
        m_b = std::make_unique<NetNamespace>(m_nsB);
        if (!m_a->Created() || !m_b->Created() ||
            !Shell("ip link add " + m_ifA + " netns " + m_a->Name() + " mtu 9000 type veth peer name " + m_ifB + " netns " +
                   m_b->Name() + " mtu 9000")) {
            return false;
        }
        for (const auto& [ns, interface, address] : {std::tuple{m_a.get(), m_ifA, AddressA()}, std::tuple{m_b.get(), m_ifB, AddressB()}}) {
            if (!ns->Exec("sysctl -w net.ipv6.conf.all.disable_ipv6=1") || !ns->Ip("link set lo up") ||
                !ns->Ip("addr add " + address + "/24 dev " + interface)) {
                return false;
            }
        }
        return m_b->Ip("link set " + m_ifB + " up");
    }
    bool SetLinkA(bool bUp) { return Shell("ip -n " + m_nsA + " link set " + m_ifA + (bUp ? " up" : " down")); }
    // Each end's neighbour set by hand (see FixNeighbours above).
    bool FixNeighbours() const { return test_support::FixNeighbours(m_nsA, m_ifA, AddressA(), m_nsB, m_ifB, AddressB()); }

    const std::string& NamespaceA() const { return m_nsA; }
    const std::string& NamespaceB() const { return m_nsB; }
    const std::string& InterfaceA() const { return m_ifA; }
    const std::string& InterfaceB() const { return m_ifB; }
    std::string AddressA() const { return m_subnet + ".1"; }
    std::string AddressB() const { return m_subnet + ".2"; }

    // The kernel's byte counters of `interface` in namespace A: received, sent.
    std::pair<uint64_t, uint64_t> KernelCounters(const std::string& interface) const {
        auto read = [&](const char* which) {
            const std::string command = "ip netns exec " + NamespaceA() + " cat /sys/class/net/" + interface + "/statistics/" + which;
            FILE* pipe = popen(command.c_str(), "r");
            unsigned long long value = 0;
            if (pipe != nullptr) {
                if (std::fscanf(pipe, "%llu", &value) != 1) value = 0;
                pclose(pipe);
            }
            return static_cast<uint64_t>(value);
        };
        return {read("rx_bytes"), read("tx_bytes")};
    }

private:
    static std::string Pid() { return std::to_string(getpid()); }

    const std::string m_nsA, m_nsB, m_ifA, m_ifB, m_subnet;
    std::unique_ptr<NetNamespace> m_a, m_b;
};

// `program` (netinfod) in namespace `ns`, its settings.ini, trace.log, daemon.out and control
// socket ctl.sock in `dir`, its data in `dataDirectory` (default: `dir` too); `prefix` goes
// before the command line (a program that execs the rest), `extraEnv` ("NAME=value") adds to or
// replaces its environment. Returns once the socket answers a status request, or after five
// seconds; a socket file left by a killed daemon does not count.
inline std::unique_ptr<Process> StartNetinfod(const std::string& program, const std::string& ns, const TempDir& dir,
                                              const std::string& dataDirectory = std::string(),
                                              const std::vector<std::string>& prefix = {},
                                              const std::vector<std::string>& extraEnv = {}) {
    const std::string socket = dir.File("ctl.sock");
    std::vector<std::string> argv = prefix;
    for (const std::string& word :
         {std::string("ip"), std::string("netns"), std::string("exec"), ns, program, std::string("--socket"), socket}) {
        argv.push_back(word);
    }
    const std::string data = dataDirectory.empty() ? dir.Path().string() : dataDirectory;
    std::vector<std::string> env = {"NETINFO_DATA_DIR=" + data + "/", "NETINFO_SETTINGS=" + dir.File("settings.ini"),
                                    "NETINFO_TRACE=" + dir.File("trace.log")};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto daemon = std::make_unique<Process>(argv, env, dir.File("daemon.out"));
    WaitUntil(
        [&] {
            const nlohmann::json answer = ControlSocketClient(socket).Ask({{"op", "status"}});
            return answer.is_object() && answer.value("ok", false);
        },
        5, 5);
    return daemon;
}

// The daemon of an end-to-end test on `net`: started in namespace A with its files in `dir`,
// asked over its socket, and traffic across the pair from the traffic peer program `peer`.
class NetinfodOnPair {
public:
    NetinfodOnPair(const VethNamespaces& net, const TempDir& dir, std::string program, std::string peer)
        : m_net(net), m_dir(dir), m_program(std::move(program)), m_peer(std::move(peer)) {}

    std::string Socket() const { return m_dir.File("ctl.sock"); }
    nlohmann::json Ask(const nlohmann::json& request) const { return ControlSocketClient(Socket()).Ask(request); }

    // See StartNetinfod.
    std::unique_ptr<Process> Start(const std::string& dataDirectory = std::string(), const std::vector<std::string>& prefix = {},
                                   const std::vector<std::string>& extraEnv = {}) const {
        return StartNetinfod(m_program, m_net.NamespaceA(), m_dir, dataDirectory, prefix, extraEnv);
    }
    // Asks the daemon to stop, as the service manager does; its exit code, or -1 when it did
    // not end within 15 seconds.
    static int Stop(Process& daemon) {
        daemon.Signal(SIGTERM);
        return daemon.Wait(15);
    }

    // The traffic peer in the namespace `ns` with `args` ("sink PORT BYTES", "send ADDRESS PORT
    // BYTES [RATE]", "stream ADDRESS PORT SECONDS"), its output in peer.out.
    std::unique_ptr<Process> StartPeer(const std::string& ns, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"ip", "netns", "exec", ns, m_peer};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Process>(argv, std::vector<std::string>{}, PeerLog());
    }
    std::string PeerLog() const { return m_dir.File("peer.out"); }
    // `bytes` over TCP from the namespace `from` to the address in `to`; both ends must end well.
    void Transfer(const std::string& from, const std::string& to, const std::string& toAddress, long long bytes) const {
        const std::unique_ptr<Process> sink = StartPeer(to, {"sink", "5001", std::to_string(bytes)});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::unique_ptr<Process> sender = StartPeer(from, {"send", toAddress, "5001", std::to_string(bytes)});
        ASSERT_EQ(sender->Wait(60), 0) << ReadFile(PeerLog());
        ASSERT_EQ(sink->Wait(60), 0) << ReadFile(PeerLog());
    }
    // Brings the daemon's link up and waits for its connection to begin: the module starts a
    // connection at the first reading with traffic, so a little goes across first. No ARP
    // crosses it afterwards (fixed neighbours).
    void LinkUpAndConnected() const {
        ASSERT_TRUE(Shell("ip -n " + m_net.NamespaceA() + " link set " + m_net.InterfaceA() + " up"));
        ASSERT_TRUE(m_net.FixNeighbours());
        Transfer(m_net.NamespaceA(), m_net.NamespaceB(), m_net.AddressB(), 4096);
        ASSERT_TRUE(WaitUntil([&] { return Ask({{"op", "current"}, {"kind", 4}})["current"].value("start", 0) != 0; }, 15))
            << "the connection never began: " << ReadFile(m_dir.File("trace.log"));
    }

private:
    const VethNamespaces& m_net;
    const TempDir& m_dir;
    const std::string m_program, m_peer;
};

}  // namespace test_support
