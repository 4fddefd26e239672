// netinfod on a real link: two network namespaces joined by a veth pair, the daemon in one,
// TCP traffic across the pair, and the totals read back through the control socket.
// Needs root (to make namespaces); skipped otherwise.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestEnv.h"

extern char** environ;

namespace {

using nlohmann::json;
const std::string kPid = std::to_string(getpid());

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A process started with posix_spawn; killed at the end if still running.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& output) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        for (const std::string& e : extraEnv) env.push_back(e);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (m_pid > 0 && !m_bExited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit code, or -1 when it did not end within `seconds`.
    int Wait(int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_bExited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void Signal(int signal) { kill(m_pid, signal); }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    bool m_bExited = false;
};

// One control-socket connection, line by line.
class Client {
public:
    explicit Client(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        timeval timeout{10, 0};
        if (m_fd >= 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~Client() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    json Ask(const json& request) {
        const std::string line = request.dump() + "\n";
        if (m_fd < 0 || write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return json();
        return ReadLine();
    }
    json ReadLine() {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return json::parse(line, nullptr, false);
            }
            char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return json();
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

class NetinfodEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        m_bNamespaces = Shell("ip netns add " + m_nsA) && Shell("ip netns add " + m_nsB) &&
                        Shell("ip link add " + m_ifA + " netns " + m_nsA + " mtu 9000 type veth peer name " + m_ifB + " netns " + m_nsB +
                            " mtu 9000");
        ASSERT_TRUE(m_bNamespaces) << "cannot create the test's network namespaces";
        for (const auto& [ns, interface, address] : {std::tuple{m_nsA, m_ifA, "169.254.77.1/24"}, std::tuple{m_nsB, m_ifB, "169.254.77.2/24"}}) {
            ASSERT_TRUE(Shell("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1"));
            ASSERT_TRUE(Shell("ip -n " + ns + " link set lo up"));
            ASSERT_TRUE(Shell("ip -n " + ns + " addr add " + address + " dev " + interface));
        }
        ASSERT_TRUE(Shell("ip -n " + m_nsB + " link set " + m_ifB + " up"));
        WriteFile(m_dir.File("settings.ini"), "[devices]\n" + m_ifA + " = adsl\n");
    }
    void TearDown() override {
        m_daemon.reset();
        if (m_bNamespaces) {
            Shell("ip netns del " + m_nsA);
            Shell("ip netns del " + m_nsB);
        }
    }

    std::unique_ptr<Process> StartDaemon() {
        auto daemon = std::make_unique<Process>(
            std::vector<std::string>{"ip", "netns", "exec", m_nsA, NETINFOD_PROGRAM, "--socket", Socket()},
            std::vector<std::string>{"NETINFO_DATA_DIR=" + m_dir.Path().string() + "/", "NETINFO_SETTINGS=" + m_dir.File("settings.ini"),
                                     "NETINFO_TRACE=" + m_dir.File("trace.log")},
            m_dir.File("daemon.out"));
        for (int i = 0; i < 200 && !std::filesystem::exists(Socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return daemon;
    }
    std::string Socket() const { return m_dir.File("ctl.sock"); }
    json Ask(const json& request) { return Client(Socket()).Ask(request); }
    json Usage() { return Ask({{"op", "usage"}, {"kind", 4}}); }
    // Waits until `ready` holds, asking every 100 ms.
    template <typename Predicate>
    bool WaitUntil(Predicate ready, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Brings the daemon's link up and waits for its connection to begin: the module starts a
    // connection at the first reading with traffic, so a little goes across first.
    void LinkUpAndConnected() {
        ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " up"));
        Transfer(m_nsA, m_nsB, "169.254.77.2", 4096);
        ASSERT_TRUE(WaitUntil([&] { return Ask({{"op", "current"}, {"kind", 4}})["current"].value("start", 0) != 0; }, 15))
            << "the connection never began: " << ReadFile(m_dir.File("trace.log"));
    }

    // `bytes` over TCP from the namespace `from` to the address in `to`.
    void Transfer(const std::string& from, const std::string& to, const std::string& toAddress, long long bytes) {
        Process sink({"ip", "netns", "exec", to, TRAFFIC_PEER_PROGRAM, "sink", "5001", std::to_string(bytes)}, {}, m_dir.File("peer.out"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Process sender({"ip", "netns", "exec", from, TRAFFIC_PEER_PROGRAM, "send", toAddress, "5001", std::to_string(bytes)}, {},
                       m_dir.File("peer.out"));
        ASSERT_EQ(sender.Wait(60), 0);
        ASSERT_EQ(sink.Wait(60), 0);
    }

    TempDir m_dir;
    const std::string m_nsA = "netinfo-e2e-a-" + kPid;
    const std::string m_nsB = "netinfo-e2e-b-" + kPid;
    const std::string m_ifA = "nia" + kPid;
    const std::string m_ifB = "nib" + kPid;
    bool m_bNamespaces = false;
    std::unique_ptr<Process> m_daemon;
};

TEST_F(NetinfodEndToEnd, CountsRealTrafficKeepsItAcrossARestartAndEndsConnections) {
    m_daemon = StartDaemon();
    ASSERT_TRUE(std::filesystem::exists(Socket())) << ReadFile(m_dir.File("daemon.out"));
    ASSERT_EQ(Ask({{"op", "status"}}).value("ok", false), true);

    LinkUpAndConnected();
    const json devices = Ask({{"op", "devices"}})["devices"];
    ASSERT_EQ(devices.size(), 1u) << devices.dump() << " (the veth is the only device, as configured)";
    EXPECT_EQ(devices[0].value("name", ""), m_ifA + " (Ethernet)");
    EXPECT_EQ(devices[0].value("connected", false), true);

    Client subscriber(Socket());
    ASSERT_EQ(subscriber.Ask({{"op", "subscribe"}}).value("ok", false), true);
    std::mutex eventsMutex;
    std::vector<json> events;
    std::thread listen([&] {
        for (;;) {
            json event = subscriber.ReadLine();
            if (event.is_discarded() || event.is_null()) return;
            std::lock_guard<std::mutex> lock(eventsMutex);
            events.push_back(event);
            if (event.value("event", "") == "disconnected" && event.value("kind", -1) == 4) return;
        }
    });

    const long long payload = 32LL * 1024 * 1024;
    Transfer(m_nsA, m_nsB, "169.254.77.2", payload);  // upload
    Transfer(m_nsB, m_nsA, "169.254.77.1", payload);  // download
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the beats that count it

    const json today = Usage()["periods"]["today"];
    const uint64_t uploaded = today.value("uploaded", 0ULL);
    const uint64_t downloaded = today.value("downloaded", 0ULL);
    EXPECT_GE(uploaded, static_cast<uint64_t>(payload));
    EXPECT_LE(uploaded, static_cast<uint64_t>(payload * 1.05)) << "more than 5 % above the payload";
    EXPECT_GE(downloaded, static_cast<uint64_t>(payload));
    EXPECT_LE(downloaded, static_cast<uint64_t>(payload * 1.05));

    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " down"));
    listen.join();
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("event", ""), "disconnected") << "events: " << json(events).dump();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) { return e.value("event", "") == "connected"; }));
    }
    // The device names of the history come from the saved file.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(m_dir.File("NetInfo.dat")).find("device=\"" + m_ifA) != std::string::npos; }, 5))
        << "not saved when the link went down";
    const json history = Ask({{"op", "history"}})["history"];
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0].value("device", ""), m_ifA + " (Ethernet)");
    EXPECT_EQ(history[0].value("kind", -1), 4);
    EXPECT_EQ(history[0].value("profile", ""), m_ifA);
    EXPECT_GE(history[0].value("downloaded", 0ULL), static_cast<uint64_t>(payload));
    EXPECT_GT(history[0].value("end", 0LL), 0);
    EXPECT_GE(history[0].value("end", 0LL), history[0].value("start", 0LL));

    const json since = Usage()["periods"]["since"];
    m_daemon->Signal(SIGTERM);
    ASSERT_EQ(m_daemon->Wait(15), 0) << ReadFile(m_dir.File("daemon.out"));
    EXPECT_FALSE(std::filesystem::exists(Socket())) << "the socket is removed at exit";

    m_daemon = StartDaemon();
    const json after = Usage()["periods"]["since"];
    EXPECT_EQ(after.value("downloaded", 0ULL), since.value("downloaded", 1ULL)) << "the totals survive a restart";
    EXPECT_EQ(after.value("uploaded", 0ULL), since.value("uploaded", 1ULL));
    m_daemon->Signal(SIGINT);
    EXPECT_EQ(m_daemon->Wait(15), 0);
}

TEST_F(NetinfodEndToEnd, OneDaemonPerDataDirectory) {
    m_daemon = StartDaemon();
    ASSERT_EQ(Ask({{"op", "status"}}).value("ok", false), true);
    Process second({"ip", "netns", "exec", m_nsA, NETINFOD_PROGRAM, "--socket", m_dir.File("other.sock")},
                   {"NETINFO_DATA_DIR=" + m_dir.Path().string() + "/", "NETINFO_TRACE=-"}, m_dir.File("second.out"));
    EXPECT_EQ(second.Wait(15), 1);
    EXPECT_NE(ReadFile(m_dir.File("second.out")).find("already uses"), std::string::npos) << ReadFile(m_dir.File("second.out"));
    EXPECT_EQ(Ask({{"op", "status"}}).value("ok", false), true) << "the first one goes on";
}

TEST_F(NetinfodEndToEnd, ASilentClientDoesNotStopTheDaemon) {
    m_daemon = StartDaemon();
    Client silent(Socket());
    ASSERT_TRUE(silent.Connected());
    LinkUpAndConnected();
    EXPECT_TRUE(WaitUntil([&] { return Ask({{"op", "current"}, {"kind", 4}})["current"].value("duration", 0) >= 2; }, 15))
        << "the daemon stopped beating while a client sat silent";
    const json bad = Client(Socket()).Ask("{not json");
    EXPECT_EQ(bad.value("ok", true), false);
}

}  // namespace
