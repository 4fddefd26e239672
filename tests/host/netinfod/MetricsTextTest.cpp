/*
 * Feeds MetricsText a backend with fixed figures and checks the answer three ways: against one
 * complete expected text, for the families that stay when the lists are empty, and with promtool
 * where it is installed. FakeBackend supplies the figures by overriding the getters, and its
 * fixture text lists the rows that must follow from them, so a change to either needs the matching
 * change in the other. Label quoting has a table of its own, which tells a broken escape from a
 * broken layout. Each test builds what it needs, so they may run in any order.
 */
#include "MetricsText.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StubControlBackend.h"

using netinfod::DeviceTotals;
using netinfod::HostDevice;
using netinfod::MetricsLabelValue;
using netinfod::MetricsText;
using netinfod::PeriodKind;
using netinfod::PeriodTotals;
using netinfod::PlanReport;
using netinfod::PlanStatus;

namespace {

// Two devices, three archive sums (one kind without a word, a profile needing every escape),
// usage in some periods of two kinds, two plans.
class FakeBackend : public StubControlBackend {
public:
    FakeBackend() { status.version = "1.2.3"; }
    // Whatever is not set below keeps the zeros of a fresh PeriodTotals. The fixture relies on
    // that: adsl and other have a row of 0 for each period, so a kind without usage is still
    // listed.
    PeriodTotals GetPeriod(PeriodKind period, int32_t kind) override {
        PeriodTotals t;
        t.kind = kind;
        if (kind == 1) {  // wifi: a figure of its own in each period
            // The enumerator's integer value is the index, so this order must follow PeriodKind,
            // with since second, although the text prints since_reset last. Week has index 2: 5 *
            // 10 = 50 received and 6 * 10 = 60 sent. As no two scales are equal, a mixed-up period
            // shows in the figures.
            const uint64_t scale[] = {1, 100000, 10, 100, 1000};  // today, since, week, month, year
            t.downloaded = 5 * scale[static_cast<int>(period)];
            t.uploaded = 6 * scale[static_cast<int>(period)];
        } else if (kind == 0 && period == PeriodKind::kToday) {
            // Only today is set for dialup, so its week, month and year rows read 0 beside a today
            // of 1: the text passes on what the backend says and derives no period from another.
            t.downloaded = 1;
            t.uploaded = 2;
        }
        return t;
    }
    // The text keeps this order, wlp2s0 before the modem, without sorting. The first device is
    // labelled with its interface and not its longer name. The modem's connection and speeds stay
    // at their defaults, which the fixture expects as 0.
    std::vector<HostDevice> GetDevices() override {
        HostDevice wifi;
        wifi.name = "wlp2s0 (iwlwifi)";
        wifi.interface = "wlp2s0";
        wifi.kind = 1;
        wifi.connected = true;
        wifi.downloadSpeed = 1000;
        wifi.uploadSpeed = 200;
        HostDevice modem;
        modem.name = "usb modem";  // no interface: the module's name stands
        modem.kind = 0;
        return {wifi, modem};
    }
    std::vector<DeviceTotals> GetDeviceCounters() override {
        // Kind 7 comes out as the word other, while kind 2 has no word and comes out as its
        // number. The fourth and fifth values are the received and sent bytes; the last has no row
        // in the text. 12345678901234 does not fit in 32 bits, so a narrowed or rounded figure
        // would show.
        return {{"eth0", 7, "", 6, 1, 0}, {"ppp0", 2, "apn", 3, 4, 0}, {"wlp2s0", 1, "Cafe \"Zum\" \\ 2\nnd", 12345678901234, 50, 0}};
    }
    PlanReport GetPlans() override {
        PlanReport report;
        PlanStatus monthly;
        monthly.plan.name = "monthly";
        monthly.plan.limit = 10000000000;
        monthly.used = 123456789;
        PlanStatus quoted;
        // The quote has to come out escaped in the plan label too, as a\"b. This plan's used bytes
        // are left unset and expected as 0.
        quoted.plan.name = "a\"b";
        quoted.plan.limit = 1;
        report.plans = {monthly, quoted};
        return report;
    }
};

// In a raw string a backslash is just a character, so the \n inside a profile label is the two
// characters of the escape and not a line break. The text starts right after the opening
// parenthesis and ends with one newline; the comparison is exact, so both ends count.
const char kFixtureText[] = R"(# HELP netinfo_build_info The daemon's version; always 1.
# TYPE netinfo_build_info gauge
netinfo_build_info{version="1.2.3"} 1
# HELP netinfo_device_received_bytes_total Bytes the device received since its archive began; it grows across restarts.
# TYPE netinfo_device_received_bytes_total counter
netinfo_device_received_bytes_total{device="eth0",kind="other",profile=""} 6
netinfo_device_received_bytes_total{device="ppp0",kind="2",profile="apn"} 3
netinfo_device_received_bytes_total{device="wlp2s0",kind="wifi",profile="Cafe \"Zum\" \\ 2\nnd"} 12345678901234
# HELP netinfo_device_sent_bytes_total Bytes the device sent since its archive began; it grows across restarts.
# TYPE netinfo_device_sent_bytes_total counter
netinfo_device_sent_bytes_total{device="eth0",kind="other",profile=""} 1
netinfo_device_sent_bytes_total{device="ppp0",kind="2",profile="apn"} 4
netinfo_device_sent_bytes_total{device="wlp2s0",kind="wifi",profile="Cafe \"Zum\" \\ 2\nnd"} 50
# HELP netinfo_device_connected 1 while the device is connected, else 0.
# TYPE netinfo_device_connected gauge
netinfo_device_connected{device="wlp2s0",kind="wifi"} 1
netinfo_device_connected{device="usb modem",kind="dialup"} 0
# HELP netinfo_device_download_speed_bytes Bytes per second the device received over the last beat.
# TYPE netinfo_device_download_speed_bytes gauge
netinfo_device_download_speed_bytes{device="wlp2s0",kind="wifi"} 1000
netinfo_device_download_speed_bytes{device="usb modem",kind="dialup"} 0
# HELP netinfo_device_upload_speed_bytes Bytes per second the device sent over the last beat.
# TYPE netinfo_device_upload_speed_bytes gauge
netinfo_device_upload_speed_bytes{device="wlp2s0",kind="wifi"} 200
netinfo_device_upload_speed_bytes{device="usb modem",kind="dialup"} 0
# HELP netinfo_period_received_bytes Bytes the kind's devices received in the period so far.
# TYPE netinfo_period_received_bytes gauge
netinfo_period_received_bytes{kind="dialup",period="today"} 1
netinfo_period_received_bytes{kind="dialup",period="week"} 0
netinfo_period_received_bytes{kind="dialup",period="month"} 0
netinfo_period_received_bytes{kind="dialup",period="year"} 0
netinfo_period_received_bytes{kind="dialup",period="since_reset"} 0
netinfo_period_received_bytes{kind="wifi",period="today"} 5
netinfo_period_received_bytes{kind="wifi",period="week"} 50
netinfo_period_received_bytes{kind="wifi",period="month"} 500
netinfo_period_received_bytes{kind="wifi",period="year"} 5000
netinfo_period_received_bytes{kind="wifi",period="since_reset"} 500000
netinfo_period_received_bytes{kind="adsl",period="today"} 0
netinfo_period_received_bytes{kind="adsl",period="week"} 0
netinfo_period_received_bytes{kind="adsl",period="month"} 0
netinfo_period_received_bytes{kind="adsl",period="year"} 0
netinfo_period_received_bytes{kind="adsl",period="since_reset"} 0
netinfo_period_received_bytes{kind="other",period="today"} 0
netinfo_period_received_bytes{kind="other",period="week"} 0
netinfo_period_received_bytes{kind="other",period="month"} 0
netinfo_period_received_bytes{kind="other",period="year"} 0
netinfo_period_received_bytes{kind="other",period="since_reset"} 0
# HELP netinfo_period_sent_bytes Bytes the kind's devices sent in the period so far.
# TYPE netinfo_period_sent_bytes gauge
netinfo_period_sent_bytes{kind="dialup",period="today"} 2
netinfo_period_sent_bytes{kind="dialup",period="week"} 0
netinfo_period_sent_bytes{kind="dialup",period="month"} 0
netinfo_period_sent_bytes{kind="dialup",period="year"} 0
netinfo_period_sent_bytes{kind="dialup",period="since_reset"} 0
netinfo_period_sent_bytes{kind="wifi",period="today"} 6
netinfo_period_sent_bytes{kind="wifi",period="week"} 60
netinfo_period_sent_bytes{kind="wifi",period="month"} 600
netinfo_period_sent_bytes{kind="wifi",period="year"} 6000
netinfo_period_sent_bytes{kind="wifi",period="since_reset"} 600000
netinfo_period_sent_bytes{kind="adsl",period="today"} 0
netinfo_period_sent_bytes{kind="adsl",period="week"} 0
netinfo_period_sent_bytes{kind="adsl",period="month"} 0
netinfo_period_sent_bytes{kind="adsl",period="year"} 0
netinfo_period_sent_bytes{kind="adsl",period="since_reset"} 0
netinfo_period_sent_bytes{kind="other",period="today"} 0
netinfo_period_sent_bytes{kind="other",period="week"} 0
netinfo_period_sent_bytes{kind="other",period="month"} 0
netinfo_period_sent_bytes{kind="other",period="year"} 0
netinfo_period_sent_bytes{kind="other",period="since_reset"} 0
# HELP netinfo_plan_used_bytes Bytes the data plan counted in its current period.
# TYPE netinfo_plan_used_bytes gauge
netinfo_plan_used_bytes{plan="monthly"} 123456789
netinfo_plan_used_bytes{plan="a\"b"} 0
# HELP netinfo_plan_limit_bytes The data plan's limit in bytes.
# TYPE netinfo_plan_limit_bytes gauge
netinfo_plan_limit_bytes{plan="monthly"} 10000000000
netinfo_plan_limit_bytes{plan="a\"b"} 1
)";

// The first executable `name` on PATH; empty when none.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty string, for which the loop makes one pass, finds no directory
    // and ends.
    std::string dirs = path != nullptr ? path : "";
    size_t from = 0;
    while (from <= dirs.size()) {
        // For the last entry find gives npos, which min cuts down to the length. With
        // "/bin:/usr/bin" (13 characters) the entries end at 4 and 13; from then becomes 14 and
        // the loop stops.
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + name;
        // An empty entry, as between two colons, is skipped; it would otherwise give "/" + name, a
        // file in the root directory.
        if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return {};
}

}  // namespace

TEST(MetricsTextTest, LabelValueEscapes) {
    // The values are ordinary literals and most expected texts raw ones: "a\\b" is the three
    // characters a\b and must come out with two backslashes. The case of a backslash followed by n
    // must stay distinct from a real newline, which becomes \n with a single backslash.
    const struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain SSID", R"("plain SSID")"},
        {"a\\b", R"("a\\b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"two\nlines", R"("two\nlines")"},
        {"\\n is not a newline", R"("\\n is not a newline")"},
        {"tab\tand ümlaut", "\"tab\tand ümlaut\""},  // the format escapes nothing else
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MetricsLabelValue(c.value), c.quoted);
    }
}

TEST(MetricsTextTest, FixtureText) {
    FakeBackend backend;
    EXPECT_EQ(MetricsText(backend), kFixtureText);
}

// Without devices, archive or plans every family still has its HELP and TYPE lines.
TEST(MetricsTextTest, EmptyBackendKeepsEveryFamily) {
    // Only the lists are emptied; the version and the period figures still come from FakeBackend.
    struct Empty : FakeBackend {
        std::vector<HostDevice> GetDevices() override { return {}; }
        std::vector<DeviceTotals> GetDeviceCounters() override { return {}; }
        PlanReport GetPlans() override { return {}; }
    } backend;
    const std::string text = MetricsText(backend);
    for (const char* family : {"netinfo_build_info gauge", "netinfo_device_received_bytes_total counter", "netinfo_device_sent_bytes_total counter",
                               "netinfo_device_connected gauge", "netinfo_device_download_speed_bytes gauge",
                               "netinfo_device_upload_speed_bytes gauge", "netinfo_period_received_bytes gauge",
                               "netinfo_period_sent_bytes gauge", "netinfo_plan_used_bytes gauge", "netinfo_plan_limit_bytes gauge"}) {
        // The newlines on both sides make this match a whole line. The leading one works even for
        // the first family, because its HELP line comes before its TYPE line.
        EXPECT_NE(text.find(std::string("\n# TYPE ") + family + "\n"), std::string::npos) << family;
    }
    // A brace directly after the name occurs only in a sample row; in HELP and TYPE lines a space
    // follows the name.
    EXPECT_EQ(text.find("netinfo_device_connected{"), std::string::npos);
    EXPECT_EQ(text.find("netinfo_plan_used_bytes{"), std::string::npos);
}

// Prometheus's own checker reads the fixture's text: the format, and its naming rules.
TEST(MetricsTextTest, PromtoolAcceptsTheText) {
    const std::string promtool = OnPath("promtool");
    if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    // The process id keeps test processes running at the same time from writing to one another's
    // file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("metrics-" + std::to_string(getpid()) + ".txt");
    {
        FakeBackend backend;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the shell opens it for reading.
        std::ofstream(file) << MetricsText(backend);
    }
    // popen hands back only standard output, so standard error is joined to it; otherwise the
    // checker's complaints would be missing from the failure message.
    const std::string command = promtool + " check metrics < " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    // Reading goes on until fread returns 0, so the checker can finish writing before pclose
    // closes the pipe.
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) said.append(buffer, n);
    const int status = pclose(pipe);
    // Removed before the assertions on the result, so a rejected text does not leave the file
    // behind.
    std::filesystem::remove(file);
    // pclose returns a wait status, not an exit code; WEXITSTATUS has a meaning only once
    // WIFEXITED holds, hence the assertion that ends the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    // Any message fails the test, even one printed with exit status 0.
    EXPECT_EQ(said, "");
}
