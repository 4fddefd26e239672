// netinfod's HTTP endpoint on a real link, read by real clients: a Prometheus server scraping
// it every second, and a headless Chromium showing the dashboard. The daemon, Prometheus and the
// browser run in the daemon's network namespace; the test's own HTTP calls join it on a thread.
// Needs root (to make namespaces); skipped otherwise, and where Prometheus or Chromium is not
// installed.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "NetNamespace.h"
#include "TcpClient.h"
#include "TestEnv.h"
#include "VethNamespaces.h"
#include "WebDriver.h"

namespace {

using nlohmann::json;
using test_support::Process;
using test_support::WaitUntil;

constexpr int kHttpPort = 19466;
constexpr int kPrometheusPort = 19090;
constexpr int kDriverPort = 19515;

class HttpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        ASSERT_TRUE(m_net.Make()) << "cannot create the test's network namespaces";
        WriteSettings("");
    }
    void TearDown() override {
        m_prometheus.reset();
        m_daemon.reset();
    }

    void WriteSettings(const std::string& http) {
        WriteFile(m_dir.File("settings.ini"),
                  "[devices]\n" + m_net.InterfaceA() + " = adsl\n[http]\nlisten = 127.0.0.1:" + std::to_string(kHttpPort) + "\n" + http);
    }
    // Runs `call` on a thread inside the daemon's namespace, where its loopback address is.
    void InNamespace(const std::function<void()>& call) {
        std::string failed;
        std::thread thread([&] {
            failed = test_support::EnterNamespace(m_net.NamespaceA(), test_support::SysView::Inherited);
            if (failed.empty()) call();
        });
        thread.join();
        ASSERT_EQ(failed, "");
    }
    // The body of a GET on loopback in the namespace; "" when it fails or is not 200.
    std::string Get(int port, const std::string& path, const httplib::Params& params = {}) {
        std::string body;
        InNamespace([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(10, 0);
            const httplib::Result result = client.Get(path, params, httplib::Headers());
            if (result && result->status == 200) body = result->body;
        });
        return body;
    }
    json Ask(const json& request) { return m_on.Ask(request); }

    // The daemon's own counter for the link, from the devices answer (interface 6's figures).
    std::pair<uint64_t, uint64_t> DeviceFigures() {
        const json answer = Ask({{"op", "devices"}});
        for (const json& device : answer["devices"]) {
            if (device.value("interface", "") == m_net.InterfaceA()) {
                return {device.value("downloaded", uint64_t{0}), device.value("uploaded", uint64_t{0})};
            }
        }
        return {0, 0};
    }

    void StartPrometheus() {
        const std::string config = m_dir.File("prometheus.yml");
        WriteFile(config, "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n  - job_name: netinfo\n"
                          "    static_configs:\n      - targets: ['127.0.0.1:" +
                              std::to_string(kHttpPort) + "']\n");
        m_prometheus = std::make_unique<Process>(
            std::vector<std::string>{"ip", "netns", "exec", m_net.NamespaceA(), "prometheus", "--config.file=" + config,
                                     "--storage.tsdb.path=" + m_dir.File("tsdb"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort), "--log.level=warn"},
            std::vector<std::string>{}, m_dir.File("prometheus.out"));
    }
    // An instant query's value of its first series at `time`; -1 when there is none.
    double Query(const std::string& expression, double time) {
        const std::string body = Get(kPrometheusPort, "/api/v1/query", {{"query", expression}, {"time", std::to_string(time)}});
        const json answer = json::parse(body, nullptr, false);
        if (!answer.is_object() || answer.value("status", "") != "success") return -1;
        const json& result = answer["data"]["result"];
        if (!result.is_array() || result.empty()) return -1;
        return std::stod(result[0]["value"][1].get<std::string>());
    }
    static double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

    TempDir m_dir;
    test_support::VethNamespaces m_net{"ht", "nh", "169.254.79"};
    const test_support::NetinfodOnPair m_on{m_net, m_dir, NETINFOD_PROGRAM, TRAFFIC_PEER_PROGRAM};
    std::unique_ptr<Process> m_daemon;
    std::unique_ptr<Process> m_prometheus;
};

// Prometheus scrapes the endpoint every second; what it holds is the daemon's count to the
// byte, increase() over the transfer is the payload (with the protocols' overhead and the
// extrapolation Prometheus does at a range's ends), and a restart of the daemon is no reset.
TEST_F(HttpEndToEnd, PrometheusScrapesCountersThatHoldAcrossARestart) {
    if (!test_support::Shell("command -v prometheus")) GTEST_SKIP() << "no prometheus";
    m_daemon = m_on.Start();
    m_on.LinkUpAndConnected();
    // A device's counters are shown once it has counted bytes, which the first ones may precede.
    m_on.Transfer(m_net.NamespaceA(), m_net.NamespaceB(), m_net.AddressB(), 4096);
    StartPrometheus();
    const std::string device = "{device=\"" + m_net.InterfaceA() + "\"}";
    const std::string sent = "netinfo_device_sent_bytes_total" + device;
    const std::string received = "netinfo_device_received_bytes_total" + device;
    ASSERT_TRUE(WaitUntil([&] { return Query("up{job=\"netinfo\"}", Now()) == 1 && Query(sent, Now()) >= 0; }, 30, 250))
        << ReadFile(m_dir.File("prometheus.out"));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // scrapes of the quiet link
    const double begin = Now();
    const auto before = DeviceFigures();
    const auto kernelBefore = m_net.KernelCounters(m_net.InterfaceA());

    const long long payload = 6LL * 1024 * 1024;
    m_on.Transfer(m_net.NamespaceA(), m_net.NamespaceB(), m_net.AddressB(), payload);
    m_on.Transfer(m_net.NamespaceB(), m_net.NamespaceA(), m_net.AddressA(), payload / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // the last beats, then scrapes of the quiet link
    const double end = Now();
    const auto after = DeviceFigures();
    const auto kernelAfter = m_net.KernelCounters(m_net.InterfaceA());
    const uint64_t kernelReceived = kernelAfter.first - kernelBefore.first, kernelSent = kernelAfter.second - kernelBefore.second;

    // The scraped counter moved by what the daemon counted, to the byte, which is what the
    // kernel counted.
    EXPECT_EQ(static_cast<uint64_t>(Query(sent, end) - Query(sent, begin)), after.second - before.second);
    EXPECT_EQ(static_cast<uint64_t>(Query(received, end) - Query(received, begin)), after.first - before.first);
    EXPECT_EQ(after.second - before.second, kernelSent);
    EXPECT_EQ(after.first - before.first, kernelReceived);
    EXPECT_GT(kernelSent, static_cast<uint64_t>(payload));
    // And what it scrapes now is what the endpoint says now.
    const std::string metrics = Get(kHttpPort, "/metrics");
    const std::string line = "netinfo_device_sent_bytes_total{device=\"" + m_net.InterfaceA() + "\",kind=\"adsl\",profile=\"" +
                             m_net.InterfaceA() + "\"} " + std::to_string(static_cast<uint64_t>(Query(sent, end)));
    EXPECT_NE(metrics.find(line + "\n"), std::string::npos) << line << "\n" << metrics;

    // increase() over the transfers: the kernel's count, which Prometheus' rate extrapolation
    // may stretch by the part of the range its first and last scrape leave out.
    const int range = static_cast<int>(end - begin) + 1;
    const struct {
        const std::string& counter;
        uint64_t bytes;
    } increases[] = {{sent, kernelSent}, {received, kernelReceived}};
    for (const auto& c : increases) {
        SCOPED_TRACE(c.counter);
        const double increase = Query("increase(" + c.counter + "[" + std::to_string(range) + "s])", end);
        EXPECT_GE(increase, static_cast<double>(c.bytes)) << "increase() over the transfer";
        EXPECT_LE(increase, static_cast<double>(c.bytes) * range / (range - 2.5));
    }
    EXPECT_GT(Query("max_over_time(rate(" + sent + "[2s])[" + std::to_string(range) + "s:1s])", end), 0);

    // A restart: the counters go on from the archive's sums, so Prometheus sees no reset.
    const double counted = Query(sent, end);
    ASSERT_EQ(test_support::NetinfodOnPair::Stop(*m_daemon), 0) << ReadFile(m_dir.File("daemon.out"));
    m_daemon = m_on.Start();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double restarted = Now();
    EXPECT_EQ(Query(sent, restarted), counted) << "after the restart";
    EXPECT_EQ(Query("resets(" + sent + "[" + std::to_string(static_cast<int>(restarted - begin) + 1) + "s])", restarted), 0);
}

// The endpoint's code is a library of its own (netinfod-http.so beside the module): without it
// the endpoint is off, the status says why, and the counting goes on. A copy of netinfod with a
// library directory that holds only the module shows it.
TEST_F(HttpEndToEnd, WithoutItsLibraryTheEndpointIsOffAndTheStatusSaysWhy) {
    namespace fs = std::filesystem;
    fs::create_directories(m_dir.File("bin"));
    fs::create_directories(m_dir.File("lib"));
    fs::copy_file(NETINFOD_PROGRAM, m_dir.File("bin/netinfod"));
    fs::create_symlink(fs::path(NETINFOD_PROGRAM).parent_path() / "../lib/NetInfoSrvPlugin.so", m_dir.File("lib/NetInfoSrvPlugin.so"));
    const test_support::NetinfodOnPair copy{m_net, m_dir, m_dir.File("bin/netinfod"), TRAFFIC_PEER_PROGRAM};
    m_daemon = copy.Start();
    const json http = Ask({{"op", "status"}})["status"]["http"];
    EXPECT_EQ(http.value("address", ""), "127.0.0.1:" + std::to_string(kHttpPort));
    EXPECT_EQ(http.value("error", ""), "cannot load its library: " + m_dir.File("bin/../lib/netinfod-http.so") +
                                           ": cannot open shared object file: No such file or directory");
    copy.LinkUpAndConnected();  // a connection begins: the module counts
}

// The dashboard in Debian's Chromium, opened as a user with a token opens it: the figures it
// shows are the daemon's to the byte, its live speed follows traffic as it flows and stops, and
// it fits a phone's width. Screenshots at both widths go to the build tree to look at.
TEST_F(HttpEndToEnd, TheDashboardInABrowserShowsTheDaemonsFiguresAndTheLiveSpeed) {
    if (!test_support::Shell("command -v chromium") || !test_support::Shell("command -v chromedriver")) {
        GTEST_SKIP() << "no chromium or chromedriver";
    }
    const std::string token = "e2e-Token_" + std::to_string(getpid());
    WriteSettings("token = " + token + "\n");
    m_daemon = m_on.Start(std::string(), {}, {"NETINFO_ARCHIVE_INTERVAL=2"});  // the archive's views fill at once
    m_on.LinkUpAndConnected();
    const long long payload = 5LL * 1024 * 1024;
    m_on.Transfer(m_net.NamespaceA(), m_net.NamespaceB(), m_net.AddressB(), payload);
    m_on.Transfer(m_net.NamespaceB(), m_net.NamespaceA(), m_net.AddressA(), payload / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last beats
    const json today = Ask({{"op", "usage"}, {"kind", 4}})["periods"]["today"];
    const std::string version = Ask({{"op", "status"}})["status"].value("version", "");

    const Process driverProcess({"ip", "netns", "exec", m_net.NamespaceA(), "chromedriver", "--port=" + std::to_string(kDriverPort)}, {},
                                m_dir.File("chromedriver.out"));
    std::filesystem::create_directories(NETINFO_SCREENSHOT_DIR);
    const std::string shots = std::string(NETINFO_SCREENSHOT_DIR) + "/";
    InNamespace([&] {
        ASSERT_TRUE(WaitUntil([] { return test_support::TcpClient("127.0.0.1", kDriverPort).Connected(); }, 15))
            << ReadFile(m_dir.File("chromedriver.out"));
        test_support::WebDriver browser(kDriverPort);
        std::string why;
        ASSERT_TRUE(browser.Open(1280, 1000, m_dir.File("profile"), &why)) << why;
        const std::string page = "http://127.0.0.1:" + std::to_string(kHttpPort) + "/";
        ASSERT_TRUE(browser.Go(page + "?token=" + token));
        ASSERT_TRUE(WaitUntil([&] { return browser.Run("return document.body.dataset.ready || ''") == "1"; }, 20));
        EXPECT_EQ(browser.Run("return location.href"), page) << "the token's address went on to the page";

        const json shown = browser.Run(R"(const row = document.querySelector('[data-kind="4"] [data-period="today"]');
                                          return row ? [row.dataset.received, row.dataset.sent] : null;)");
        EXPECT_EQ(shown, json::array({std::to_string(today.value("downloaded", uint64_t{0})), std::to_string(today.value("uploaded", uint64_t{0}))}));
        EXPECT_GE(today.value("uploaded", uint64_t{0}), static_cast<uint64_t>(payload));
        EXPECT_EQ(browser.Run("return document.getElementById('version').textContent"), version);
        EXPECT_TRUE(WaitUntil([&] { return browser.Run("return document.getElementById('stream-state').textContent") == "live"; }, 10));

        // The live speed, read as the page shows it while a stream runs, and after it ends.
        const std::string speed = "return (document.querySelector('[data-device=\"" + m_net.InterfaceA() +
                                  "\"] [data-field=\"upload-speed\"]') || {dataset: {}}).dataset.value || ''";
        const std::unique_ptr<Process> sink = m_on.StartPeer(m_net.NamespaceB(), {"sink", "5001", "0"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::unique_ptr<Process> sender = m_on.StartPeer(m_net.NamespaceA(), {"stream", m_net.AddressB(), "5001", "4"});
        std::set<std::string> seen;
        uint64_t fastest = 0;
        for (int i = 0; i < 14; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const json value = browser.Run(speed);
            if (!value.is_string() || value.get<std::string>().empty()) continue;
            seen.insert(value.get<std::string>());
            fastest = std::max<uint64_t>(fastest, std::stoull(value.get<std::string>()));
        }
        EXPECT_GE(seen.size(), 2u) << "the speed did not change while traffic flowed";
        EXPECT_GT(fastest, 1000000u) << "bytes per second at the stream's pace";
        EXPECT_TRUE(browser.SaveScreenshot(shots + "dashboard-desktop.png"));
        sender->Wait(15);
        sink->Wait(15);
        EXPECT_TRUE(WaitUntil([&] { return browser.Run(speed) == "0"; }, 10)) << "the speed after the stream ended";

        ASSERT_TRUE(browser.Resize(390, 1800));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(browser.Run("return document.documentElement.scrollWidth"), 390) << "the page is wider than a phone";
        EXPECT_TRUE(browser.SaveScreenshot(shots + "dashboard-phone.png"));
    });
}

// Slow and silent clients hold connections while the module counts: the beat keeps its pace
// (each second's step reaches the control socket and the event stream), and the endpoint answers
// again once they are gone.
TEST_F(HttpEndToEnd, SlowClientsDoNotHoldTheBeat) {
    m_daemon = m_on.Start();
    m_on.LinkUpAndConnected();
    std::vector<std::unique_ptr<test_support::TcpClient>> slow;
    std::unique_ptr<test_support::TcpClient> stream;
    InNamespace([&] {
        // 8 served, 16 waiting for a worker and 6 in the kernel's queue of 5 (a further one's
        // connect would wait for room there).
        for (int i = 0; i < 30; ++i) {
            slow.push_back(std::make_unique<test_support::TcpClient>("127.0.0.1", kHttpPort));
            slow.back()->Send("GET /metrics HTTP/1.1\r\nHost: loc");
        }
    });
    // Six seconds of traffic at 2 MB/s.
    const std::unique_ptr<Process> sink = m_on.StartPeer(m_net.NamespaceB(), {"sink", "5001", "12000000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::unique_ptr<Process> sender = m_on.StartPeer(m_net.NamespaceA(), {"send", m_net.AddressB(), "5001", "12000000", "2000000"});
    // Each second the module's figure for the link moves on while the clients hold on.
    uint64_t last = DeviceFigures().second;
    int steps = 0;
    for (int second = 0; second < 5; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t now = DeviceFigures().second;
        if (now > last) ++steps;
        last = now;
    }
    EXPECT_GE(steps, 4) << "the beat stalled while slow clients held the endpoint";
    EXPECT_EQ(sender->Wait(15), 0);
    EXPECT_EQ(sink->Wait(15), 0);
    slow.clear();
    EXPECT_TRUE(WaitUntil([&] { return !Get(kHttpPort, "/metrics").empty(); }, 15)) << "the endpoint did not answer again";
}

}  // namespace
