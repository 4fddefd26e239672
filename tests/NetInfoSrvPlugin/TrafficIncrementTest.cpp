// One counter's increment between two of its readings, on 32-bit and on 64-bit counters.
#include "TrafficIncrement.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TraceCapture.h"

namespace {

// The fixed type and name give the later checks on devType and name something that must be carried
// over. clk counts milliseconds: 5000 bytes between clocks 0 and 2000 must come out as 2500 per
// second.
SnapShot Counters(uint64_t dl, uint64_t ul, int32_t clk = 0) {
    SnapShot s;
    s.devType = 4;
    s.name = u"eth0 (Ethernet)";
    s.ullDL = dl;
    s.ullUL = ul;
    s.clkSample = clk;
    return s;
}

// The expected traces place M at 2^32 - 1, not 2^32: a reading of M - 95 is printed as ffffffa0.
// Rows written relative to M therefore stay right at the edge of the wrap.
const uint64_t M = kCounterModulus;
const uint64_t kGiB = 1ULL << 30;
const CounterWidth k32 = CounterWidth::Bits32;
const CounterWidth k64 = CounterWidth::Bits64;

// One pair of readings with everything the call must produce from it: the returned increment and
// speeds, the rewritten previous reading and the trace lines.
struct Case {
    const char* what;
    CounterWidth width;
    SnapShot previous;  // the counter's previous reading
    SnapShot sample;    // clkSample set
    uint64_t dl, ul;
    // Speeds are 32 bits wide, so they saturate: 5 GiB in 1000 ms is 5368709120 per second, and
    // the row expects 0xFFFFFFFF instead of the low 32 bits.
    uint32_t dlSpeed, ulSpeed;
    // These differ from the sample in two 32-bit rows. A zero reading leaves the old value in
    // place (5000 stays 5000), and M + 30 is stored reduced, as 30. With 64-bit counters M + 30 is
    // stored whole.
    uint64_t nextDL, nextUL;          // what the next beat measures from
    std::vector<std::string> traces;  // exact lines, in order
};

TEST(TrafficIncrement, ReadingsBecomeIncrementsAndSpeeds) {
    // A 32-bit reading below the previous one is taken as a wrap: from M - 95 to 100 is 95 + 100 =
    // 195 bytes. The wrap is believed up to 209715199 bytes, one less than 200 MiB. At 209715200
    // the increment is 0, yet the previous reading still moves on, so the next beat measures from
    // the new value. With 64-bit counters there is no wrap, and a lower reading is always a reset.
    // Both directions are judged separately, so a download reset leaves the upload's 10 bytes
    // counted.
    const std::vector<Case> cases = {
        {"32: bytes and speeds over the time between the readings", k32, Counters(1000, 100, 0), Counters(6000, 600, 2000),
         5000, 500, 2500, 250, 6000, 600, {}},
        {"32: a previous reading of zeros gives the whole counter", k32, Counters(0, 0, 0), Counters(6000, 600, 1000),
         6000, 600, 6000, 600, 6000, 600, {}},
        {"32: a wrap within the plausible size", k32, Counters(M - 95, 10, 9000), Counters(100, 20, 10000),
         195, 10, 195, 10, 100, 20,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000064, stLastSnapShot.ullDL=00000000 : ffffffa0,stDiff.ullDL=00000000 : 000000c3"}},
        {"32: a counter reset, far more than a plausible wrap; measured from the new reading next", k32,
         Counters(500000000, 10, 9000), Counters(100, 10, 10000), 0, 0, 0, 0, 100, 10,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000064, stLastSnapShot.ullDL=00000000 : 1dcd6500,stDiff.ullDL=00000000 : 00000000"}},
        {"32: a wrap of exactly the plausible size still counts", k32, Counters(M - 209715099, 10, 9000),
         Counters(100, 20, 10000), 209715199, 10, 209715199, 10, 100, 20,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000064, stLastSnapShot.ullDL=00000000 : f3800064,stDiff.ullDL=00000000 : 0c7fffff"}},
        {"32: one byte more than a plausible wrap is a reset", k32, Counters(M - 209715100, 10, 9000),
         Counters(100, 20, 10000), 0, 10, 0, 10, 100, 20,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000064, stLastSnapShot.ullDL=00000000 : f3800063,stDiff.ullDL=00000000 : 00000000"}},
        {"32: upload goes back too, and is reported first", k32, Counters(10, M - 5, 9000), Counters(20, 5, 10000),
         10, 10, 10, 10, 20, 5,
         {"stNewSnapShot.ullUL < stLastSnapShot.ullUL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullUL=00000000 : 00000005, stLastSnapShot.ullUL=00000000 : fffffffa,stDiff.ullUL=00000000 : 0000000a"}},
        {"32: a zero reading yields no traffic and keeps the last reading", k32, Counters(5000, 400, 9000), Counters(0, 450, 10000),
         0, 50, 0, 50, 5000, 450, {"newSnapShot.ullDL is 0"}},
        {"32: counters compared modulo 2^32 - 1", k32, Counters(10, 10, 9000), Counters(M + 30, 10, 10000),
         20, 0, 20, 0, 30, 10, {}},
        {"32: no time passed, no speed", k32, Counters(10, 10, 10000), Counters(40, 10, 10000), 30, 0, 0, 0, 40, 10, {}},
        {"32: the clock wrapped", k32, Counters(0, 0, -500), Counters(1000, 1000, 500), 1000, 1000, 1000, 1000, 1000, 1000, {}},

        {"64: the plain difference across 2^32 - 1, without a trace", k64, Counters(M - 10, M - 1, 9000),
         Counters(M + 30, M + 1, 10000), 40, 2, 40, 2, M + 30, M + 1, {}},
        {"64: more than a 32-bit wrap in one beat", k64, Counters(0xF0000000ULL, 7, 9000), Counters(0x110000000ULL, 7, 10000),
         0x20000000ULL, 0, 536870912, 0, 0x110000000ULL, 7,
         {"stNewSnapShot.ullDL=stNewSnapShot.ullUL=00000000 : 00000007, stLastSnapShot.ullUL=00000000 : 00000007,"
          "stDiff.ullUL=00000000 : 00000000clkInterval=1000ulULSpeed=00000000stNewSnapShot.ullDL=00000001 : 10000000, "
          "stLastSnapShot.ullDL=00000000 : f0000000,stDiff.ullDL=00000000 : 20000000ulDLSpeed=20000000"}},
        {"64: 5 GiB a beat across 2^32 - 1 and 2^32; speeds saturate", k64, Counters(M - 1, M, 9000),
         Counters(M - 1 + 5 * kGiB, M + 5 * kGiB, 10000), 5 * kGiB, 5 * kGiB, 0xFFFFFFFFu, 0xFFFFFFFFu, M - 1 + 5 * kGiB,
         M + 5 * kGiB,
         {"stNewSnapShot.ullDL=stNewSnapShot.ullUL=00000002 : 3fffffff, stLastSnapShot.ullUL=00000000 : ffffffff,"
          "stDiff.ullUL=00000001 : 40000000clkInterval=1000ulULSpeed=ffffffffstNewSnapShot.ullDL=00000002 : 3ffffffe, "
          "stLastSnapShot.ullDL=00000000 : fffffffe,stDiff.ullDL=00000001 : 40000000ulDLSpeed=ffffffff"}},
        {"64: a reading below the previous one is a reset; measured from it next", k64, Counters(9000000000ULL, 100, 9000),
         Counters(4000, 200, 10000), 0, 100, 0, 100, 4000, 200,
         {"stNewSnapShot.ullDL < stLastSnapShot.ullDL",
          "stNewSnapShot.ullDL=stNewSnapShot.ullDL=00000000 : 00000fa0, stLastSnapShot.ullDL=00000002 : 18711a00,stDiff.ullDL=00000000 : 00000000"}},
        {"64: no time passed, no speed", k64, Counters(10, 10, 10000), Counters(40, 10, 10000), 30, 0, 0, 0, 40, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Traces gathered by an earlier row would otherwise be compared with this row's list.
        TraceCapture::Clear();
        // ComputeIncrement updates the previous reading through its pointer, so each row works on
        // a copy; the table is const and the copy is checked further down.
        SnapShot previous = c.previous;
        const SnapShot inc = ComputeIncrement(c.sample, &previous, c.width);
        EXPECT_EQ(inc.ullDL, c.dl);
        EXPECT_EQ(inc.ullUL, c.ul);
        EXPECT_EQ(inc.ulDLSpeed, c.dlSpeed);
        EXPECT_EQ(inc.ulULSpeed, c.ulSpeed);
        // One increment covers one interval, so its peak can be no other value than its speed,
        // also where the speed is 0 because no time passed.
        EXPECT_EQ(inc.ulDLPeakSpeed, c.dlSpeed);
        EXPECT_EQ(inc.ulULPeakSpeed, c.ulSpeed);
        // Duration and start time do not come from a pair of readings; the increment must leave
        // both at zero although the clocks differ.
        EXPECT_EQ(inc.ulDuration, 0u);
        EXPECT_EQ(inc.tStart, 0);
        EXPECT_EQ(inc.clkSample, c.sample.clkSample);
        EXPECT_EQ(inc.name, c.sample.name);
        EXPECT_EQ(inc.devType, c.sample.devType);
        // This is the state the next beat depends on. Were it left behind after a reset, the
        // following beat would compare with the old high counter again.
        EXPECT_EQ(previous.ullDL, c.nextDL);
        EXPECT_EQ(previous.ullUL, c.nextUL);
        // The clock moves on even where a counter was kept, as with the zero reading, so the next
        // speed is taken over the time since this beat.
        EXPECT_EQ(previous.clkSample, c.sample.clkSample);
        std::vector<std::string> traces;
        for (const TraceLine& line : TraceCapture::Lines()) {
            EXPECT_EQ(line.level, 2);
            EXPECT_EQ(line.tag, "NetInfoPlugin");
            traces.push_back(line.message);
        }
        // The whole list is compared, so a row with an empty list also proves that nothing was
        // traced, and upload's lines must come before download's.
        EXPECT_EQ(traces, c.traces);
    }
}

// Here 200000000 bytes in 100 ms make 2000000000 per second, which is 77359400 in the trace, and 5
// uploaded bytes make 50, which is 00000032. The table's row with 209715199 per second expects no
// such line, so the trace is bound to higher speeds.
TEST(TrafficIncrement, HighSpeedsAreTracedWithoutChangingTheResult) {
    TraceCapture::Clear();
    SnapShot previous = Counters(0, 0, 0);
    const SnapShot fast = ComputeIncrement(Counters(200000000, 5, 100), &previous, CounterWidth::Bits32);
    EXPECT_EQ(fast.ulDLSpeed, 2000000000u);
    const std::vector<TraceLine> lines = TraceCapture::Lines();
    // This must be an ASSERT, because the next check reads lines[0], which does not exist in an
    // empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "stNewSnapShot.ullDL=stNewSnapShot.ullUL=00000000 : 00000005, stLastSnapShot.ullUL=00000000 : 00000000,"
              "stDiff.ullUL=00000000 : 00000005clkInterval=100ulULSpeed=00000032stNewSnapShot.ullDL=00000000 : 0bebc200, "
              "stLastSnapShot.ullDL=00000000 : 00000000,stDiff.ullDL=00000000 : 0bebc200ulDLSpeed=77359400");
}

// A report's bytes against the previous report's counters; a counter that went back starts a
// new series on both sides.
TEST(TrafficIncrement, ReportsCountTheirDifferenceOrANewSeries) {
    struct ReportCase {
        const char* what;
        // The third value is the expected result; all three are in the order download, upload.
        ByteCounts report, previous, added;
    };
    const uint64_t kTiB = 1ULL << 40;
    // Unlike ComputeIncrement, a counter that went back here counts whole instead of as 0, and it
    // takes the other direction with it: from {5600, 450} to {300, 500} upload adds 500, not the
    // difference of 50.
    const std::vector<ReportCase> cases = {
        {"the first report counts its whole counters", {5000, 400}, {0, 0}, {5000, 400}},
        {"the difference to the previous report", {5600, 450}, {5000, 400}, {600, 50}},
        {"a report like the previous one adds nothing", {5600, 450}, {5600, 450}, {0, 0}},
        {"both counters went back: a new series", {300, 20}, {5600, 450}, {300, 20}},
        {"download alone went back: upload counts whole too", {300, 500}, {5600, 450}, {300, 500}},
        {"upload alone went back: download counts whole too", {6000, 20}, {5600, 450}, {6000, 20}},
        {"64-bit counters beyond 2^32", {kTiB + 5, 8 * kGiB + 7}, {kTiB, 8 * kGiB}, {5, 7}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ByteCounts added = ReportIncrement(c.report, c.previous);
        EXPECT_EQ(added.ullDL, c.added.ullDL);
        EXPECT_EQ(added.ullUL, c.added.ullUL);
    }
}

}  // namespace
