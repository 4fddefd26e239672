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
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FakeNotifications.h"
#include "ControlSocketClient.h"
#include "TestEnv.h"
#include "VethNamespaces.h"


namespace {

using nlohmann::json;
const std::string kPid = std::to_string(getpid());

using test_support::Process;
using test_support::Shell;
using test_support::WaitUntil;
using Client = test_support::ControlSocketClient;

class NetinfodEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        ASSERT_TRUE(m_net.Make()) << "cannot create the test's network namespaces";
        WriteFile(m_dir.File("settings.ini"), "[devices]\n" + m_ifA + " = adsl\n");
    }
    void TearDown() override {
        m_daemon.reset();
        if (m_bMounted) Shell("umount " + DataDirectory());
        if (m_bSecondPair) Shell("ip -n " + m_nsA + " link del " + m_ifA2);
    }

    // `prefix` goes before the daemon's command line (a program that execs the rest).
    std::unique_ptr<Process> StartDaemon(const std::vector<std::string>& prefix = {}) { return m_on.Start(DataDirectory(), prefix); }
    // A second veth pair between the namespaces, 169.254.78.0/24, down on the daemon's side.
    void AddSecondPair() {
        m_bSecondPair = Shell("ip link add " + m_ifA2 + " netns " + m_nsA + " mtu 9000 type veth peer name " + m_ifB2 + " netns " +
                              m_nsB + " mtu 9000");
        ASSERT_TRUE(m_bSecondPair);
        ASSERT_TRUE(Shell("ip -n " + m_nsA + " addr add 169.254.78.1/24 dev " + m_ifA2));
        ASSERT_TRUE(Shell("ip -n " + m_nsB + " addr add 169.254.78.2/24 dev " + m_ifB2));
        ASSERT_TRUE(Shell("ip -n " + m_nsB + " link set " + m_ifB2 + " up"));
    }
    // The second pair's A end up, with fixed neighbours.
    void SecondLinkUp() {
        ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA2 + " up"));
        ASSERT_TRUE(test_support::FixNeighbours(m_nsA, m_ifA2, "169.254.78.1", m_nsB, m_ifB2, "169.254.78.2"));
    }
    // The daemon's own figures of `interface`: received, sent since it started.
    std::pair<uint64_t, uint64_t> DeviceFigures(const std::string& interface) {
        const json answer = Ask({{"op", "devices"}});
        for (const json& device : answer["devices"]) {
            if (device.value("interface", "") == interface) return {device.value("downloaded", uint64_t{0}), device.value("uploaded", uint64_t{0})};
        }
        return {0, 0};
    }
    // What both links of A sent and received, by the kernel's counters.
    std::pair<uint64_t, uint64_t> BothLinksCounters() {
        const auto first = KernelCounters(m_ifA), second = KernelCounters(m_ifA2);
        return {first.first + second.first, first.second + second.second};
    }
    // The daemon has seen `interface` connected (or not), and a beat has read it since.
    bool WaitForDevice(const std::string& interface, bool bConnected) {
        const bool bSeen = WaitUntil(
            [&] {
                const json devices = Ask({{"op", "devices"}})["devices"];
                for (const json& device : devices) {
                    if (device.value("interface", "") == interface || device.value("name", "").rfind(interface + " (", 0) == 0) {
                        return device.value("connected", !bConnected) == bConnected;
                    }
                }
                return false;
            },
            15);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return bSeen;
    }
    std::pair<uint64_t, uint64_t> KernelCounters(const std::string& interface) { return m_net.KernelCounters(interface); }
    std::string Socket() const { return m_on.Socket(); }
    std::string DataDirectory() const { return m_bOwnDataDirectory ? m_dir.File("data") : m_dir.Path().string(); }
    // The data directory on a file system of its own, `size` bytes large.
    void MountDataDirectory(const std::string& size) {
        m_bOwnDataDirectory = true;
        std::filesystem::create_directory(DataDirectory());
        m_bMounted = Shell("mount -t tmpfs -o size=" + size + " netinfo-e2e " + DataDirectory());
        ASSERT_TRUE(m_bMounted);
    }
    json Ask(const json& request) { return m_on.Ask(request); }
    json Usage(int kind = 4) { return Ask({{"op", "usage"}, {"kind", kind}}); }

    TempDir m_dir;
    test_support::VethNamespaces m_net{"e2e", "ni", "169.254.77"};
    const test_support::NetinfodOnPair m_on{m_net, m_dir, NETINFOD_PROGRAM, TRAFFIC_PEER_PROGRAM};
    const std::string& m_nsA = m_net.NamespaceA();
    const std::string& m_nsB = m_net.NamespaceB();
    const std::string& m_ifA = m_net.InterfaceA();
    const std::string m_ifA2 = "nic" + kPid;
    const std::string m_ifB2 = "nid" + kPid;
    bool m_bSecondPair = false;
    bool m_bOwnDataDirectory = false;
    bool m_bMounted = false;
    std::unique_ptr<Process> m_daemon;
};

TEST_F(NetinfodEndToEnd, CountsRealTrafficKeepsItAcrossARestartAndEndsConnections) {
    m_daemon = StartDaemon();
    ASSERT_TRUE(std::filesystem::exists(Socket())) << ReadFile(m_dir.File("daemon.out"));
    ASSERT_EQ(Ask({{"op", "status"}}).value("ok", false), true);

    m_on.LinkUpAndConnected();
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

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the rest of the first bytes
    const json before = Usage()["periods"]["today"];
    const auto [receivedBefore, sentBefore] = KernelCounters(m_ifA);
    const long long payload = 32LL * 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);  // upload
    m_on.Transfer(m_nsB, m_nsA, "169.254.77.1", payload);  // download
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the beats that count it

    // To the byte of the kernel's counters.
    const auto [receivedAfter, sentAfter] = KernelCounters(m_ifA);
    const json today = Usage()["periods"]["today"];
    const uint64_t uploaded = today.value("uploaded", 0ULL) - before.value("uploaded", 0ULL);
    const uint64_t downloaded = today.value("downloaded", 0ULL) - before.value("downloaded", 0ULL);
    EXPECT_EQ(uploaded, sentAfter - sentBefore);
    EXPECT_EQ(downloaded, receivedAfter - receivedBefore);
    EXPECT_GT(uploaded, static_cast<uint64_t>(payload));
    EXPECT_GT(downloaded, static_cast<uint64_t>(payload));

    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " down"));
    listen.join();
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("event", ""), "disconnected") << "events: " << json(events).dump();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) { return e.value("event", "") == "connected"; }));
    }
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
    ASSERT_EQ(test_support::NetinfodOnPair::Stop(*m_daemon), 0) << ReadFile(m_dir.File("daemon.out"));
    EXPECT_FALSE(std::filesystem::exists(Socket())) << "the socket is removed at exit";

    m_daemon = StartDaemon();
    const json after = Usage()["periods"]["since"];
    EXPECT_EQ(after.value("downloaded", 0ULL), since.value("downloaded", 1ULL)) << "the totals survive a restart";
    EXPECT_EQ(after.value("uploaded", 0ULL), since.value("uploaded", 1ULL));
    m_daemon->Signal(SIGINT);
    EXPECT_EQ(m_daemon->Wait(15), 0);
}

// However the settings file is written, the daemon sees it without a link change.
TEST_F(NetinfodEndToEnd, ADeviceSettingTakesEffectWithoutALinkChange) {
    const std::string settings = m_dir.File("settings.ini");
    WriteFile(settings, "");
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " up"));
    m_daemon = StartDaemon();
    ASSERT_EQ(Ask({{"op", "devices"}})["devices"].size(), 0u) << "a veth is no uplink";
    struct Edit {
        const char* what;
        std::function<void()> apply;
        int kind;  // the device's kind after it; -1: no device
    };
    const std::string line = "[devices]\n" + m_ifA + " = ";
    const Edit edits[] = {
        {"rewritten in place", [&] { WriteFile(settings, line + "wifi\n"); }, 1},
        {"renamed over, as editors save",
         [&] {
             WriteFile(settings + ".swp", line + "adsl\n");
             ASSERT_EQ(std::rename((settings + ".swp").c_str(), settings.c_str()), 0);
         },
         4},
        {"deleted", [&] { ASSERT_EQ(std::remove(settings.c_str()), 0); }, -1},
        {"created again", [&] { WriteFile(settings, line + "other\n"); }, 7},
    };
    for (const Edit& edit : edits) {
        edit.apply();
        const auto taken = [&] {
            const json devices = Ask({{"op", "devices"}})["devices"];
            return edit.kind < 0 ? devices.empty() : devices.size() == 1 && devices[0].value("kind", -1) == edit.kind;
        };
        ASSERT_TRUE(WaitUntil(taken, 10)) << "the settings " << edit.what << " were not taken: " << Ask({{"op", "devices"}}).dump();
    }
}

// sd-bus is loaded only for a bus to talk to; without one the trace says once why.
TEST_F(NetinfodEndToEnd, WithoutASystemBusTheBusLibraryIsNeverLoaded) {
    if (access("/run/dbus/system_bus_socket", F_OK) == 0 || std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr) {
        GTEST_SKIP() << "this machine has a system bus";
    }
    m_daemon = StartDaemon();
    // The watcher tells why on a thread of its own, which may come after the socket is served.
    const std::string line = "running without power events: cannot connect to the system bus: No such file or directory\n";
    std::string trace;
    ASSERT_TRUE(WaitUntil([&] { return (trace = ReadFile(m_dir.File("trace.log"))).find(line) != std::string::npos; }, 5)) << trace;
    const std::string maps = ReadFile("/proc/" + std::to_string(m_daemon->Pid()) + "/maps");
    ASSERT_NE(maps.find("NetInfoSrvPlugin"), std::string::npos) << "the daemon's own maps";
    EXPECT_EQ(maps.find("libsystemd"), std::string::npos);
    const size_t at = trace.find(line);
    EXPECT_EQ(trace.find(line, at + 1), std::string::npos) << "told once";
}

TEST_F(NetinfodEndToEnd, WithoutAnEndpointTheHttpLibrariesAreNeverLoaded) {
    m_daemon = StartDaemon();
    ASSERT_EQ(Ask({{"op", "status"}}).value("/status/http/address"_json_pointer, std::string("?")), "");
    const std::string maps = ReadFile("/proc/" + std::to_string(m_daemon->Pid()) + "/maps");
    ASSERT_NE(maps.find("NetInfoSrvPlugin"), std::string::npos) << "the daemon's own maps";
    for (const char* library : {"netinfod-http", "libcpp-httplib", "libssl", "libcrypto"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    }
}

TEST_F(NetinfodEndToEnd, OneDaemonPerDataDirectory) {
    m_daemon = StartDaemon();
    ASSERT_EQ(Ask({{"op", "status"}}).value("ok", false), true);
    Process second({"ip", "netns", "exec", m_nsA, NETINFOD_PROGRAM, "--socket", m_dir.File("other.sock")},
                   {"NETINFO_DATA_DIR=" + m_dir.Path().string() + "/", "NETINFO_TRACE=-"}, m_dir.File("second.out"));
    EXPECT_EQ(second.Wait(15), 3) << "the exit code that says another netinfod holds the directory";
    EXPECT_NE(ReadFile(m_dir.File("second.out")).find("already uses"), std::string::npos) << ReadFile(m_dir.File("second.out"));
    EXPECT_EQ(Ask({{"op", "status"}}).value("ok", false), true) << "the first one goes on";
}

TEST_F(NetinfodEndToEnd, ALockFilePlantedAsASymbolicLinkKeepsTheDaemonFromStarting) {
    const std::string target = m_dir.File("precious");
    WriteFile(target, "not the daemon's\n");
    std::filesystem::create_symlink(target, m_dir.File("netinfod.lock"));
    Process daemon({"ip", "netns", "exec", m_nsA, NETINFOD_PROGRAM, "--socket", Socket()},
                   {"NETINFO_DATA_DIR=" + m_dir.Path().string() + "/", "NETINFO_TRACE=-"}, m_dir.File("daemon.out"));
    EXPECT_EQ(daemon.Wait(15), 1);
    EXPECT_EQ(ReadFile(m_dir.File("daemon.out")), "netinfod: cannot lock " + m_dir.File("netinfod.lock") + ": it is a symbolic link.\n");
    EXPECT_EQ(ReadFile(target), "not the daemon's\n");
    EXPECT_FALSE(std::filesystem::exists(Socket()));
}

TEST_F(NetinfodEndToEnd, ASilentClientDoesNotStopTheDaemon) {
    m_daemon = StartDaemon();
    Client silent(Socket());
    ASSERT_TRUE(silent.Connected());
    m_on.LinkUpAndConnected();
    EXPECT_TRUE(WaitUntil([&] { return Ask({{"op", "current"}, {"kind", 4}})["current"].value("duration", 0) >= 2; }, 15))
        << "the daemon stopped beating while a client sat silent";
    const json bad = Client(Socket()).Ask("{not json");
    EXPECT_EQ(bad.value("ok", true), false);
}

// Every period of the kind moved from `before` to `after` by exactly these bytes.
void ExpectPeriodsMovedBy(const json& before, const json& after, uint64_t downloaded, uint64_t uploaded) {
    for (const char* period : {"today", "week", "month", "year", "since"}) {
        SCOPED_TRACE(period);
        EXPECT_EQ(after[period].value("downloaded", 0ULL) - before[period].value("downloaded", 0ULL), downloaded);
        EXPECT_EQ(after[period].value("uploaded", 0ULL) - before[period].value("uploaded", 0ULL), uploaded);
    }
}

// Two links configured as one kind: both count, one going down and coming back mid-run adds
// nothing that did not flow, and the kind's connection stays one.
TEST_F(NetinfodEndToEnd, TwoLinksOfOneKindCountEachByteOnce) {
    AddSecondPair();
    WriteFile(m_dir.File("settings.ini"), "[devices]\n" + m_ifA + " = adsl\n" + m_ifA2 + " = adsl\n");
    m_daemon = StartDaemon();
    m_on.LinkUpAndConnected();
    SecondLinkUp();
    ASSERT_TRUE(WaitForDevice(m_ifA2, true)) << Ask({{"op", "devices"}}).dump();
    const json before = Usage()["periods"];
    const auto [receivedBefore, sentBefore] = BothLinksCounters();

    const long long payload = 16LL * 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);  // upload over the first link
    m_on.Transfer(m_nsA, m_nsB, "169.254.78.2", payload);  // and over the second
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA2 + " down"));
    ASSERT_TRUE(WaitForDevice(m_ifA2, false));
    m_on.Transfer(m_nsB, m_nsA, "169.254.77.1", payload);  // download while the second is away
    SecondLinkUp();
    ASSERT_TRUE(WaitForDevice(m_ifA2, true));
    m_on.Transfer(m_nsA, m_nsB, "169.254.78.2", payload);  // the second link again
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    const auto [receivedAfter, sentAfter] = BothLinksCounters();
    ExpectPeriodsMovedBy(before, Usage()["periods"], receivedAfter - receivedBefore, sentAfter - sentBefore);
    EXPECT_GT(sentAfter - sentBefore, static_cast<uint64_t>(3 * payload));
    const json history = Ask({{"op", "history"}})["history"];
    EXPECT_EQ(history.size(), 1u) << "one connection while one of the kind's links stayed: " << history.dump();
}

// The archive against the module, over two links of one kind: with the links quiet, the rows of
// the current day, month and year hold exactly the kind's today, month and year, and each
// link's rows hold its own bytes, the two adding up to the kind's. So after a restart (written
// as the daemon stops), and after a connection's end (written then, though the next minute's
// write is far).
TEST_F(NetinfodEndToEnd, TheArchiveHoldsWhatTheModuleCountedPerKindAndPerDevice) {
    AddSecondPair();
    WriteFile(m_dir.File("settings.ini"), "[devices]\n" + m_ifA + " = adsl\n" + m_ifA2 + " = adsl\n");
    m_daemon = m_on.Start(DataDirectory(), {}, {"NETINFO_ARCHIVE_INTERVAL=2"});
    m_on.LinkUpAndConnected();
    SecondLinkUp();
    ASSERT_TRUE(WaitForDevice(m_ifA2, true)) << Ask({{"op", "devices"}}).dump();
    const auto firstBefore = KernelCounters(m_ifA), secondBefore = KernelCounters(m_ifA2);
    const auto firstCountedBefore = DeviceFigures(m_ifA), secondCountedBefore = DeviceFigures(m_ifA2);
    const long long payload = 3LL * 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);      // up over the first link
    m_on.Transfer(m_nsB, m_nsA, "169.254.77.1", payload / 2);  // and down
    m_on.Transfer(m_nsA, m_nsB, "169.254.78.2", payload * 2);  // up over the second
    ASSERT_TRUE(WaitUntil([&] { return Usage()["periods"]["today"].value("uploaded", uint64_t{0}) >= 3 * payload; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the rest, in the next beats

    // The running slot of `unit`, for the kind or one device.
    const auto archived = [&](const char* unit, const std::string& device) {
        json request = {{"op", "archive"}, {"unit", unit}, {"kinds", {4}}};
        if (!device.empty()) request["device"] = device;
        const json answer = Ask(request);
        for (const json& slot : answer["archive"]["slots"]) {
            if (slot.value("running", false)) return std::make_pair(slot.value("received", uint64_t{0}), slot.value("sent", uint64_t{0}));
        }
        return std::make_pair(uint64_t{0}, uint64_t{0});
    };
    const auto period = [&](const char* name) {
        const json figures = Usage()["periods"][name];
        return std::make_pair(figures.value("downloaded", uint64_t{0}), figures.value("uploaded", uint64_t{0}));
    };
    const std::pair<const char*, const char*> kUnits[] = {{"day", "today"}, {"month", "month"}, {"year", "year"}};
    std::string last;
    // Every unit's running slot against its period; true when all three hold the same.
    const auto consistent = [&] {
        last.clear();
        for (const auto& [unit, name] : kUnits) {
            const auto inArchive = archived(unit, ""), inModule = period(name);
            if (inArchive != inModule) {
                last += std::string(unit) + ": archive " + std::to_string(inArchive.first) + "/" + std::to_string(inArchive.second) +
                        ", module " + std::to_string(inModule.first) + "/" + std::to_string(inModule.second) + "; ";
            }
        }
        return last.empty();
    };
    ASSERT_TRUE(WaitUntil(consistent, 15, 500)) << last;
    const auto first = archived("day", m_ifA), second = archived("day", m_ifA2), kind = archived("day", "");
    // Each link's rows hold what the daemon counted of it, which moved as its kernel counters did.
    const auto firstCounted = DeviceFigures(m_ifA), secondCounted = DeviceFigures(m_ifA2);
    const auto firstAfter = KernelCounters(m_ifA), secondAfter = KernelCounters(m_ifA2);
    EXPECT_EQ(first, firstCounted) << "the first link";
    EXPECT_EQ(second, secondCounted) << "the second link";
    EXPECT_EQ(firstCounted.first - firstCountedBefore.first, firstAfter.first - firstBefore.first);
    EXPECT_EQ(firstCounted.second - firstCountedBefore.second, firstAfter.second - firstBefore.second);
    EXPECT_EQ(secondCounted.first - secondCountedBefore.first, secondAfter.first - secondBefore.first);
    EXPECT_EQ(secondCounted.second - secondCountedBefore.second, secondAfter.second - secondBefore.second);
    EXPECT_GT(secondAfter.second - secondBefore.second, static_cast<uint64_t>(payload * 2)) << "the second link's upload";
    EXPECT_EQ(first.first + second.first, kind.first);
    EXPECT_EQ(first.second + second.second, kind.second);

    // Stopped and started at the default pace: the last rows were written as it stopped.
    ASSERT_EQ(test_support::NetinfodOnPair::Stop(*m_daemon), 0) << ReadFile(m_dir.File("daemon.out"));
    m_daemon = m_on.Start(DataDirectory());
    EXPECT_TRUE(consistent()) << "after a restart: " << last;

    // A connection's end is written at once: the kind's, once neither link is up.
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA2 + " down"));
    ASSERT_TRUE(WaitForDevice(m_ifA2, false));
    m_on.LinkUpAndConnected();
    const uint64_t before = Usage()["periods"]["today"].value("uploaded", uint64_t{0});
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);
    ASSERT_TRUE(WaitUntil([&] { return Usage()["periods"]["today"].value("uploaded", uint64_t{0}) >= before + payload; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " down"));
    ASSERT_TRUE(WaitForDevice(m_ifA, false));
    EXPECT_TRUE(WaitUntil(consistent, 10, 500)) << "after the connection's end: " << last;
    EXPECT_GE(archived("day", m_ifA).second, first.second + static_cast<uint64_t>(payload));
}

// The module says "connected" at every beat of a connection; the archive is written when the
// connection begins, then once a minute, not at each of those beats.
TEST_F(NetinfodEndToEnd, TheArchiveIsWrittenOnceAMinuteNotAtEveryBeat) {
    m_daemon = StartDaemon();
    m_on.LinkUpAndConnected();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the connection's own write
    const auto lastWrite = [&] { return Ask({{"op", "status"}})["status"]["archive"].value("last_write", int64_t{0}); };
    std::set<int64_t> writes;
    const int64_t before = lastWrite();
    for (int i = 0; i < 10; ++i) {
        m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", 64 * 1024);
        writes.insert(lastWrite());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    writes.erase(before);
    // Six seconds of beats hold at most one minute's end.
    EXPECT_LE(writes.size(), 1u) << "written at " << writes.size() << " more moments";
}

// A damaged archive keeps nothing from counting: it is kept aside with its bytes as they were,
// the trace says so once, and a new archive takes the traffic.
TEST_F(NetinfodEndToEnd, ADamagedArchiveIsKeptAsideAndANewOneTakesTheTraffic) {
    const std::string garbage = "this is not a database, it is what a failing disk left\n";
    WriteFile(m_dir.File("archive.sqlite"), garbage);
    m_daemon = m_on.Start(DataDirectory(), {}, {"NETINFO_ARCHIVE_INTERVAL=1"});
    m_on.LinkUpAndConnected();
    const long long payload = 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const json answer = Ask({{"op", "archive"}, {"unit", "day"}});
            for (const json& slot : answer["archive"]["slots"]) {
                if (slot.value("sent", uint64_t{0}) >= static_cast<uint64_t>(payload)) return true;
            }
            return false;
        },
        10))
        << Ask({{"op", "archive"}, {"unit", "day"}}).dump();
    const json status = Ask({{"op", "status"}})["status"]["archive"];
    EXPECT_EQ(status.value("ok", false), true) << status.dump();
    EXPECT_EQ(status.value("path", ""), m_dir.File("archive.sqlite"));

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        if (entry.path().filename().string().rfind("archive.sqlite.corrupt-", 0) == 0) kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), garbage);
    const std::string trace = ReadFile(m_dir.File("trace.log"));
    size_t said = 0;
    for (size_t at = trace.find("is kept as"); at != std::string::npos; at = trace.find("is kept as", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << trace;
}

// A data plan of 4 MiB warning at 50 %: known payloads cross 50 % and then 100 %, and the
// session bus of the test receives exactly two notifications, the second critical; subscribers
// get the plan's events; `plans` reports the figures; a restart gives no warning again.
TEST_F(NetinfodEndToEnd, APlanWarnsOnceAtEachThresholdOverTheSessionBus) {
    test_support::PrivateBus bus;
    std::string why;
    ASSERT_TRUE(bus.Start(test_support::FindDbusDaemon(), &why)) << why;
    test_support::FakeNotifications desktop(bus.SocketAddress(), test_support::FakeNotifications::Answer::kId);
    ASSERT_TRUE(desktop.Serving());
    WriteFile(m_dir.File("settings.ini"), "[devices]\n" + m_ifA + " = adsl\n[plan e2e]\ndevice = " + m_ifA +
                                              "\nperiod = month\nlimit = 4 MiB\nwarn = 50%\n");
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.SocketAddress(), "NETINFO_ARCHIVE_INTERVAL=1"};
    m_daemon = m_on.Start(DataDirectory(), {}, env);
    m_on.LinkUpAndConnected();
    Client subscriber(Socket());
    ASSERT_EQ(subscriber.Ask({{"op", "subscribe"}}).value("ok", false), true);

    const long long MiB = 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", 2 * MiB + MiB / 4);
    std::vector<test_support::NotifyCall> calls = desktop.WaitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Data plan e2e: 50 % used");
    EXPECT_EQ(calls[0].hints, (std::map<std::string, std::string>{{"urgency", "y 1"}}));
    EXPECT_TRUE(std::regex_match(calls[0].body, std::regex("2\\.[0-9]{2} MiB of 4\\.00 MiB this month\\."))) << calls[0].body;

    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", 2 * MiB);
    calls = desktop.WaitForCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].summary, "Data plan e2e: limit reached");
    EXPECT_EQ(calls[1].hints, (std::map<std::string, std::string>{{"urgency", "y 2"}}));

    // The events, in order, among the connection's own.
    std::vector<int> thresholds;
    while (thresholds.size() < 2) {
        const json event = subscriber.ReadLine();
        ASSERT_TRUE(event.is_object()) << "the stream ended";
        if (event.value("event", "") != "plan") continue;
        EXPECT_EQ(event.value("plan", ""), "e2e");
        EXPECT_EQ(event.value("limit", uint64_t{0}), static_cast<uint64_t>(4 * MiB));
        thresholds.push_back(event.value("threshold", 0));
    }
    EXPECT_EQ(thresholds, (std::vector<int>{50, 100}));
    const json plans = Ask({{"op", "plans"}})["plans"];
    ASSERT_EQ(plans["items"].size(), 1u) << plans.dump();
    const json& item = plans["items"][0];
    EXPECT_GE(item.value("used", uint64_t{0}), static_cast<uint64_t>(4 * MiB + MiB / 4));
    EXPECT_EQ(item["reached"], json({50, 100}));
    EXPECT_EQ(plans.value("notifications", ""), "desktop");

    ASSERT_EQ(test_support::NetinfodOnPair::Stop(*m_daemon), 0) << ReadFile(m_dir.File("daemon.out"));
    m_daemon = m_on.Start(DataDirectory(), {}, env);
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", MiB / 4);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // evaluations at every second's write
    EXPECT_EQ(desktop.WaitForCalls(3).size(), 2u) << "warned again after a restart";
}

// As fast as the link goes, counted against the kernel's own counters.
TEST_F(NetinfodEndToEnd, AnUnlimitedStreamIsCountedToTheKernelsCounter) {
    m_daemon = StartDaemon();
    m_on.LinkUpAndConnected();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const json before = Usage()["periods"]["since"];
    const auto [receivedBefore, sentBefore] = KernelCounters(m_ifA);

    const std::unique_ptr<Process> sink = m_on.StartPeer(m_nsB, {"sink", "5001", "0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::unique_ptr<Process> sender = m_on.StartPeer(m_nsA, {"stream", "169.254.77.2", "5001", "30"});
    ASSERT_EQ(sender->Wait(90), 0);
    ASSERT_EQ(sink->Wait(30), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the beats that count the end

    const auto [receivedAfter, sentAfter] = KernelCounters(m_ifA);
    const json after = Usage()["periods"]["since"];
    const double kernelSent = static_cast<double>(sentAfter - sentBefore);
    const double kernelReceived = static_cast<double>(receivedAfter - receivedBefore);
    const double counted = static_cast<double>(after.value("uploaded", 0ULL) - before.value("uploaded", 0ULL));
    const double countedReceived = static_cast<double>(after.value("downloaded", 0ULL) - before.value("downloaded", 0ULL));
    ASSERT_GT(kernelSent, 4294967296.0) << "the stream should pass 4 GiB in 30 s";
    EXPECT_NEAR(counted, kernelSent, kernelSent * 0.001) << "kernel " << kernelSent << " bytes, counted " << counted;
    EXPECT_NEAR(countedReceived, kernelReceived, kernelReceived * 0.001 + 4096);
}

// A kind set anew in the settings takes the link's bytes from then on.
TEST_F(NetinfodEndToEnd, AKindSetAnewTakesTheBytesFromThenOn) {
    m_daemon = StartDaemon();
    m_on.LinkUpAndConnected();
    const long long payload = 8LL * 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const uint64_t adslBefore = Usage(4)["periods"]["since"].value("uploaded", 0ULL);
    const uint64_t sentBefore = KernelCounters(m_ifA).second;

    WriteFile(m_dir.File("settings.ini"), "[devices]\n" + m_ifA + " = wifi\n");
    ASSERT_TRUE(WaitUntil([&] { return Ask({{"op", "devices"}})["devices"][0].value("kind", -1) == 1; }, 15)) << "the setting was not taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the ADSL connection ends, WiFi begins
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    const uint64_t sent = KernelCounters(m_ifA).second - sentBefore;
    EXPECT_EQ(Usage(1)["periods"]["since"].value("uploaded", 0ULL), sent) << "the link's bytes since the change";
    EXPECT_GT(sent, static_cast<uint64_t>(payload));
    EXPECT_EQ(Usage(4)["periods"]["since"].value("uploaded", 0ULL), adslBefore) << "nothing more went to ADSL";
}

// The module's saves go through the host's durable writes, whose outcome the daemon reports;
// a module that writes its file by other means leaves nothing to report.
// A save that cannot reach the disk shows in the status while the daemon runs, and the final
// one ends it with 1 and one sentence.
TEST_F(NetinfodEndToEnd, AFailingSaveShowsInTheStatusAndTheExitCode) {
    MountDataDirectory("512k");
    m_daemon = StartDaemon();
    ASSERT_EQ(Ask({{"op", "reset"}, {"kind", 4}}).value("ok", false), true) << "a reset saves";
    const json saved = Ask({{"op", "status"}})["status"]["save"];
    EXPECT_EQ(saved.value("ok", false), true) << saved.dump();
    EXPECT_EQ(saved.value("error", "-"), "");
    EXPECT_GT(saved.value("time", 0LL), 0);

    // Whatever room is left goes to another file.
    Shell("dd if=/dev/zero of=" + DataDirectory() + "/filler bs=4k");
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(Ask({{"op", "reset"}, {"kind", 4}}).value("ok", false), true);
    const json failed = Ask({{"op", "status"}})["status"]["save"];
    EXPECT_EQ(failed, (json{{"time", failed.value("time", 0LL)}, {"ok", false},
                            {"error", "cannot write NetInfo.dat.tmp: No space left on device"}}));
    EXPECT_GE(failed.value("time", 0LL), before);

    EXPECT_EQ(test_support::NetinfodOnPair::Stop(*m_daemon), 1);
    EXPECT_EQ(ReadFile(m_dir.File("daemon.out")),
              "netinfod: the final save of NetInfo.dat failed: cannot write NetInfo.dat.tmp: No space left on device.\n");
}

// The control clients and the module's sockets share one descriptor limit; the daemon takes all
// the hard limit allows.
TEST_F(NetinfodEndToEnd, TheOpenFileLimitIsRaisedToTheHardLimit) {
    m_daemon = StartDaemon({"prlimit", "--nofile=1024:4096"});
    ASSERT_EQ(Ask({{"op", "status"}}).value("ok", false), true) << ReadFile(m_dir.File("daemon.out"));
    std::istringstream limits(ReadFile("/proc/" + std::to_string(m_daemon->Pid()) + "/limits"));
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    EXPECT_EQ(line, "Max open files            4096                 4096                 files     ");
}

}  // namespace
