#pragma once
// netinfod on a real link for the tests that need root: two network namespaces joined by a veth
// pair, the daemon in the first one (A), its peer in the second (B), and the daemon started
// on a data directory of the test's.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ControlSocketClient.h"
#include "TestEnv.h"

namespace test_support {

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Waits until `ready` holds, asking every `everyMs` milliseconds.
template <typename Predicate>
bool WaitUntil(Predicate ready, double seconds, int everyMs = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    do {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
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
    ~VethNamespaces() {
        if (m_bMade) {
            Shell("ip netns del " + m_nsA);
            Shell("ip netns del " + m_nsB);
        }
    }
    VethNamespaces(const VethNamespaces&) = delete;
    VethNamespaces& operator=(const VethNamespaces&) = delete;

    // False when any step fails; what was made is still removed at the end.
    bool Make() {
        m_bMade =
            Shell("ip netns add " + m_nsA) && Shell("ip netns add " + m_nsB) &&
            Shell("ip link add " + m_ifA + " netns " + m_nsA + " mtu 9000 type veth peer name " + m_ifB + " netns " + m_nsB + " mtu 9000");
        if (!m_bMade) return false;
        for (const auto& [ns, interface, address] : {std::tuple{m_nsA, m_ifA, AddressA()}, std::tuple{m_nsB, m_ifB, AddressB()}}) {
            if (!Shell("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1") ||
                !Shell("ip -n " + ns + " link set lo up") || !Shell("ip -n " + ns + " addr add " + address + "/24 dev " + interface)) {
                return false;
            }
        }
        return Shell("ip -n " + m_nsB + " link set " + m_ifB + " up");
    }
    bool SetLinkA(bool bUp) { return Shell("ip -n " + m_nsA + " link set " + m_ifA + (bUp ? " up" : " down")); }

    const std::string& NamespaceA() const { return m_nsA; }
    const std::string& NamespaceB() const { return m_nsB; }
    const std::string& InterfaceA() const { return m_ifA; }
    const std::string& InterfaceB() const { return m_ifB; }
    std::string AddressA() const { return m_subnet + ".1"; }
    std::string AddressB() const { return m_subnet + ".2"; }

    // The kernel's byte counters of `interface` in namespace A: received, sent.
    std::pair<uint64_t, uint64_t> KernelCounters(const std::string& interface) const {
        auto read = [&](const char* which) {
            const std::string command = "ip netns exec " + m_nsA + " cat /sys/class/net/" + interface + "/statistics/" + which;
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
    bool m_bMade = false;
};

// `program` (netinfod) in namespace `ns`, its settings.ini, trace.log, daemon.out and control
// socket ctl.sock in `dir`, its data in `dataDirectory` (default: `dir` too); `prefix` goes
// before the command line (a program that execs the rest). Returns once the socket answers a
// status request, or after five seconds; a socket file left by a killed daemon does not count.
inline std::unique_ptr<Process> StartNetinfod(const std::string& program, const std::string& ns, const TempDir& dir,
                                              const std::string& dataDirectory = std::string(),
                                              const std::vector<std::string>& prefix = {}) {
    const std::string socket = dir.File("ctl.sock");
    std::vector<std::string> argv = prefix;
    for (const std::string& word :
         {std::string("ip"), std::string("netns"), std::string("exec"), ns, program, std::string("--socket"), socket}) {
        argv.push_back(word);
    }
    const std::string data = dataDirectory.empty() ? dir.Path().string() : dataDirectory;
    auto daemon =
        std::make_unique<Process>(argv,
                                  std::vector<std::string>{"NETINFO_DATA_DIR=" + data + "/", "NETINFO_SETTINGS=" + dir.File("settings.ini"),
                                                           "NETINFO_TRACE=" + dir.File("trace.log")},
                                  dir.File("daemon.out"));
    WaitUntil(
        [&] {
            const nlohmann::json answer = ControlSocketClient(socket).Ask({{"op", "status"}});
            return answer.is_object() && answer.value("ok", false);
        },
        5, 5);
    return daemon;
}

}  // namespace test_support
