// One beat's increment from a sample, the device's base and its connection state.
#include "TrafficIncrement.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TraceCapture.h"

namespace {

SnapShot Counters(uint64_t dl, uint64_t ul, int32_t clk = 0, uint32_t dlSpeed = 0, uint32_t ulSpeed = 0) {
    SnapShot s;
    s.devType = 4;
    s.name = u"eth0 (Ethernet)";
    s.ullDL = dl;
    s.ullUL = ul;
    s.clkSample = clk;
    s.ulDLSpeed = dlSpeed;
    s.ulULSpeed = ulSpeed;
    return s;
}

const uint64_t M = kCounterModulus;

struct Case {
    const char* what;
    SnapShot base;
    SnapShot last;    // devType -1: no connection state
    SnapShot sample;  // clkSample set
    uint64_t dl, ul;
    uint32_t dlSpeed, ulSpeed, dlPeak, ulPeak;
    std::vector<std::string> traces;  // exact lines, in order
};

SnapShot NoState() { return SnapShot(); }

TEST(TrafficIncrement, CountersBecomeIncrementsSpeedsAndPeaks) {
    const std::vector<Case> cases = {
        {"first beat with a base: speed over the whole clock", Counters(1000, 100), NoState(), Counters(6000, 600, 2000),
         5000, 500, 2500, 250, 2500, 250, {}},
        {"no base and no state: the whole counter", Counters(0, 0), NoState(), Counters(6000, 600, 1000),
         6000, 600, 6000, 600, 6000, 600, {}},
        {"state and base add up to the last reading", Counters(1000, 100), Counters(500, 50, 9000, 800, 80),
         Counters(2000, 200, 10000), 500, 50, 500, 50, 800, 80, {}},
        {"peak is the previous beat's speed, not a running maximum", Counters(0, 0), Counters(1000, 1000, 9000, 500, 300),
         Counters(1300, 1300, 10000), 300, 300, 300, 300, 500, 300, {}},
        {"a wrap within the plausible size", Counters(0, 0), Counters(M - 95, 10, 9000), Counters(100, 20, 10000),
         195, 10, 195, 10, 195, 10,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000064, stLastSnapShot.ullDL=00000000 : ffffffa0,stDiff.ullDL=00000000 : 000000c3"}},
        {"a counter reset: far more than a plausible wrap", Counters(0, 0), Counters(500000000, 10, 9000),
         Counters(100, 10, 10000), 0, 0, 0, 0, 0, 0,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000064, stLastSnapShot.ullDL=00000000 : 1dcd6500,stDiff.ullDL=00000000 : 00000000"}},
        {"upload goes back too, and is reported first", Counters(0, 0), Counters(10, M - 5, 9000), Counters(20, 5, 10000),
         10, 10, 10, 10, 10, 10,
         {"stNewSnapShot.ullUL < stLastSnapShot.ullUL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullUL=00000000 : 00000005, stLastSnapShot.ullUL=00000000 : fffffffa,stDiff.ullUL=00000000 : 0000000a"}},
        {"a zero reading yields no traffic", Counters(0, 0), Counters(5000, 400, 9000), Counters(0, 450, 10000),
         0, 50, 0, 50, 0, 50, {"newSnapShot.ullDL is 0"}},
        {"counters compared modulo 2^32 - 1", Counters(0, 0), Counters(10, 10, 9000), Counters(M + 30, 10, 10000),
         20, 0, 20, 0, 20, 0, {}},
        {"no time passed: no speed", Counters(0, 0), Counters(10, 10, 10000), Counters(40, 10, 10000),
         30, 0, 0, 0, 0, 0, {}},
        {"the clock wrapped", Counters(0, 0), Counters(0, 0, -500), Counters(1000, 1000, 500), 1000, 1000, 1000, 1000, 1000, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture::Clear();
        const SnapShot inc = ComputeIncrement(c.sample, c.base, c.last);
        EXPECT_EQ(inc.ullDL, c.dl);
        EXPECT_EQ(inc.ullUL, c.ul);
        EXPECT_EQ(inc.ulDLSpeed, c.dlSpeed);
        EXPECT_EQ(inc.ulULSpeed, c.ulSpeed);
        EXPECT_EQ(inc.ulDLPeakSpeed, c.dlPeak);
        EXPECT_EQ(inc.ulULPeakSpeed, c.ulPeak);
        EXPECT_EQ(inc.ulDuration, 0u);
        EXPECT_EQ(inc.tStart, 0);
        EXPECT_EQ(inc.clkSample, c.sample.clkSample);
        EXPECT_EQ(inc.name, c.sample.name);
        EXPECT_EQ(inc.devType, c.sample.devType);
        std::vector<std::string> traces;
        for (const TraceLine& line : TraceCapture::Lines()) {
            EXPECT_EQ(line.level, 2);
            EXPECT_EQ(line.tag, "NetInfoPlugin");
            traces.push_back(line.message);
        }
        EXPECT_EQ(traces, c.traces);
    }
}

TEST(TrafficIncrement, HighSpeedsAreTracedWithoutChangingTheResult) {
    TraceCapture::Clear();
    const SnapShot fast = ComputeIncrement(Counters(200000000, 5, 100), Counters(0, 0), Counters(0, 0, 0));
    EXPECT_EQ(fast.ulDLSpeed, 2000000000u);
    const std::vector<TraceLine> lines = TraceCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "stNewSnapShot.ullDL=stNewSnapShot.ullUL=00000000 : 00000005, stLastSnapShot.ullUL=00000000 : 00000000,"
              "stDiff.ullUL=00000000 : 00000005clkInterval=100ulULSpeed=00000032stNewSnapShot.ullDL=00000000 : 0bebc200, "
              "stLastSnapShot.ullDL=00000000 : 00000000,stDiff.ullDL=00000000 : 0bebc200ulDLSpeed=77359400");
}

}  // namespace
