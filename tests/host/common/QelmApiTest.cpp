#include "hostcommon/QelmApi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WideText.h"

namespace {

const unsigned short kCanary = 0xA5A5;

struct WideCase {
    const char* name;
    std::u16string text;
};

const std::vector<WideCase>& WideCases() {
    static const std::vector<WideCase> cases = {
        {"empty", u""},
        {"one unit", u"a"},
        {"ascii", u"startweekdate"},
        {"non-ascii", u"Grüße 日本"},
        {"surrogate pair", u"x\U0001F600y"},  // counts as two units
    };
    return cases;
}

TEST(QelmWideText, CopyWritesTextAndTerminatorOnly) {
    for (const WideCase& c : WideCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned short> source = HostWide(c.text);
        std::vector<unsigned short> destination(source.size() + 4, kCanary);

        EXPECT_EQ(QELM_wcscpy(destination.data(), source.data()), destination.data());
        EXPECT_EQ(FromHostWide(destination.data()), c.text);
        EXPECT_EQ(destination[c.text.size()], 0);
        for (size_t i = source.size(); i < destination.size(); ++i) EXPECT_EQ(destination[i], kCanary) << "unit " << i;
    }
}

TEST(QelmWideText, LengthCountsUnitsUpToFirstTerminator) {
    for (const WideCase& c : WideCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QELM_wcslen(HostWide(c.text).data()), static_cast<int>(c.text.size()));
    }
    const unsigned short embedded[] = {'a', 'b', 0, 'c', 0};
    EXPECT_EQ(QELM_wcslen(embedded), 2);
    EXPECT_EQ(QELM_wcslen(nullptr), 0);
}

TEST(QelmWideText, CopyStopsAtFirstTerminator) {
    const unsigned short source[] = {'a', 0, 'b', 0};
    unsigned short destination[4] = {kCanary, kCanary, kCanary, kCanary};
    QELM_wcscpy(destination, source);
    EXPECT_EQ(destination[0], 'a');
    EXPECT_EQ(destination[1], 0);
    EXPECT_EQ(destination[2], kCanary);
}

// Age of this process in milliseconds, from the kernel's own record of when it started.
long long ProcessAgeMs() {
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields that follow start after the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            startTicks = std::stoull(field);
            break;
        }
    }
    double uptimeSeconds = 0;
    std::ifstream("/proc/uptime") >> uptimeSeconds;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return static_cast<long long>(uptimeSeconds * 1000.0) -
           static_cast<long long>(startTicks * 1000ULL / static_cast<unsigned long long>(ticksPerSecond));
}

TEST(QelmClock, CountsFromProcessStart) {
    const int32_t clock = QELM_clock();
    const long long age = ProcessAgeMs();
    EXPECT_GE(clock, 0);
    // Both are coarse (the kernel's figures in 10 ms steps); a clock counting from the epoch,
    // from boot or in CPU time would be far off.
    EXPECT_NEAR(static_cast<double>(clock), static_cast<double>(age), 1000.0);
}

TEST(QelmClock, AdvancesByWallTimeAcrossSleep) {
    const int32_t before = QELM_clock();
    QELM_Sleep(100);
    const int32_t after = QELM_clock();
    // A sleeping thread uses no CPU time, so a CPU clock would barely move.
    EXPECT_GE(after - before, 95);
    EXPECT_LT(after - before, 2000);
}

TEST(QelmClock, NeverGoesBackwards) {
    int32_t previous = QELM_clock();
    for (int i = 0; i < 10000; ++i) {
        const int32_t now = QELM_clock();
        ASSERT_GE(now, previous) << "call " << i;
        previous = now;
    }
}

TEST(QelmSleep, ZeroReturnsPromptly) {
    const int32_t before = QELM_clock();
    QELM_Sleep(0);
    EXPECT_LT(QELM_clock() - before, 1000);
}

}  // namespace
