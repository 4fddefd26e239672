// Data plans as the settings file states them: the plans read, each unusable one's problem with
// its line, and the sizes limits are written in.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcommon/PlanSettings.h"

namespace {

using netinfod::Plan;
using netinfod::PlanCount;
using netinfod::PlanPeriod;
using netinfod::PlanProblem;

// Takes the text through both stages, settings first and plans second, without a file on disk.
// Line numbers in the results count from 1 at the start of the text.
std::vector<Plan> Parse(const std::string& text, std::vector<PlanProblem>* problems) {
    return hostcommon::ParsePlans(hostcommon::ParseSettings(text, "settings.ini"), problems);
}

// Compares field by field, with the plan's name in the message to tell which plan failed. A field
// added to Plan needs a line here, or the tests will not notice a wrong value in it.
void ExpectPlan(const Plan& actual, const Plan& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.profile, expected.profile) << expected.name;
    EXPECT_EQ(actual.kind, expected.kind) << expected.name;
    EXPECT_EQ(actual.device, expected.device) << expected.name;
    EXPECT_EQ(actual.period, expected.period) << expected.name;
    EXPECT_EQ(actual.limit, expected.limit) << expected.name;
    EXPECT_EQ(actual.count, expected.count) << expected.name;
    EXPECT_EQ(actual.warn, expected.warn) << expected.name;
    EXPECT_EQ(actual.line, expected.line) << expected.name;
}

// Sets just what the tests state for each plan and leaves the rest at Plan's own defaults.
// Comparing with the result therefore also checks that keys absent from the settings leave those
// defaults alone.
Plan Made(const std::string& name, size_t line, uint64_t limit) {
    Plan plan;
    plan.name = name;
    plan.line = line;
    plan.limit = limit;
    return plan;
}

const uint64_t kGiB = uint64_t{1} << 30;

TEST(PlanSettings, ReadsEveryKeyMergesSectionsOfOneNameAndKeepsTheOthersApart) {
    // The numbers beside the headings are their line numbers in this text, which the expected
    // plans repeat. Adding or removing a line here shifts the ones after it.
    const std::string text =
        "[uselimit]\n"
        "startweekdate = 1\n"
        "[plan phone-hotspot]\n"                  // 3
        "Profile = My Phone  ; the phone's own\n"
        "kind = WiFi\n"
        "device = wwan0\n"
        "period = Week\n"
        "limit = 1.5 GiB\n"
        "count = received\n"
        "warn = 95%, 80 %,80,100%\n"
        "\n"
        "[plan total.cap_2]\n"                    // 12
        "limit = 200GB\n"
        "period = total\n"
        "[devices]\n"
        "eth0 = adsl\n"
        "[Plan Phone-Hotspot]\n"                  // 17: the same plan, its later keys count
        "LIMIT = 2 GiB\n"
        "[plan k]\n"                              // 19
        "limit = 1\n"
        "kind = 4\n"
        "warn =\n"
        "[plan dial-up]\n"                        // 23
        "limit = junk\n"
        "limit = 7 MB\n"                          // the last value counts, as for any key
        "kind = dial-up\n"
        "count = SENT\n"
        "period = day\n"
        "[plan " + std::string(40, 'n') + "]\n"   // 29: the longest NAME
        "limit = 3 KiB\n"
        "[planet]\n"                              // not a plan
        "limit = 1\n";
    Plan phone = Made("phone-hotspot", 3, 2 * kGiB);
    // The value ends before the "; the phone's own" remark, and the blanks in front of that are
    // dropped too.
    phone.profile = "My Phone";
    phone.kind = 1;
    phone.device = "wwan0";
    phone.period = PlanPeriod::kWeek;
    phone.count = PlanCount::kReceived;
    // "95%, 80 %,80,100%" comes out sorted, with the repeated 80 merged and 100 left out. The
    // percent sign is optional and may follow a blank.
    phone.warn = {80, 95};
    // GB is a decimal unit, so 200GB is 200 * 10^9 bytes, and the blank before the unit may be
    // missing.
    Plan cap = Made("total.cap_2", 12, 200000000000);
    cap.period = PlanPeriod::kTotal;
    // A limit without a unit is in bytes. The empty "warn =" is no fault and gives the same list
    // as a plan without the key.
    Plan k = Made("k", 19, 1);
    k.kind = 4;
    // "limit = junk" is not reported, because 7 MB replaces it before the limit is judged.
    Plan dialup = Made("dial-up", 23, 7000000);
    dialup.kind = 0;
    dialup.count = PlanCount::kSent;
    dialup.period = PlanPeriod::kDay;
    const Plan longest = Made(std::string(40, 'n'), 29, 3072);

    std::vector<PlanProblem> problems;
    const std::vector<Plan> plans = Parse(text, &problems);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems.front().reason;
    // An ASSERT, because the lines below index five elements. [planet] must not count, although
    // its name starts with "plan".
    ASSERT_EQ(plans.size(), 5u);
    // Plans keep the order in which their names first appear, so the second phone section does not
    // move the first plan.
    ExpectPlan(plans[0], phone);
    ExpectPlan(plans[1], cap);
    ExpectPlan(plans[2], k);
    ExpectPlan(plans[3], dialup);
    ExpectPlan(plans[4], longest);
}

TEST(PlanSettings, AnUnusablePlanIsLeftOutWithItsFirstFaultyLineAndTheOthersWork) {
    const std::string good = "[plan good]\nlimit = 1 GiB\n";  // lines 1 and 2
    const std::string kUse = "(use profile, kind, device, period, limit, count or warn)";
    const std::string kName = "is not a plan name (use 1 to 40 letters, digits, '.', '-' or '_')";
    const struct {
        const char* what;
        std::string text;  // after `good`
        PlanProblem problem;
    } cases[] = {
        {"a blank in the name", "[plan a b]\nlimit = 1 GiB\n", {"a b", 3, "\"a b\" " + kName}},
        {"no name", "[plan]\nlimit = 1 GiB\n", {"", 3, "\"\" " + kName}},
        {"two blanks before the name", "[plan  x]\nlimit = 1 GiB\n", {" x", 3, "\" x\" " + kName}},
        {"a name one longer than the longest", "[plan " + std::string(41, 'n') + "]\nlimit = 1\n",
         {std::string(41, 'n'), 3, "\"" + std::string(41, 'n') + "\" " + kName}},
        // inih keeps 49 bytes of a section: the name it leaves is still too long, never another plan.
        {"a name inih cuts", "[plan " + std::string(60, 'n') + "]\nlimit = 1\n",
         {std::string(44, 'n'), 3, "\"" + std::string(44, 'n') + "\" " + kName}},
        {"an unknown key", "[plan x]\nlimit = 1 GiB\nlimt = 2 GiB\n", {"x", 5, "\"limt\" is not a plan setting " + kUse}},
        {"no limit", "[plan x]\nperiod = month\n", {"x", 3, "no limit (add one, e.g. limit = 5 GiB)"}},
        {"a heading alone", "\n[plan x]\n", {"x", 4, "no limit (add one, e.g. limit = 5 GiB)"}},
        {"a rate for a size", "[plan x]\nlimit = 5 GB/s\n",
         {"x", 4, "limit \"5 GB/s\" is not a size (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)"}},
        {"an empty limit", "[plan x]\nlimit =\n", {"x", 4, "limit \"\" is not a size (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)"}},
        {"a limit of nothing", "[plan x]\nlimit = 0 MB\n", {"x", 4, "limit \"0 MB\" is less than 1 B"}},
        {"a limit past 2^63", "[plan x]\nlimit = 8388608 TiB\n", {"x", 4, "limit \"8388608 TiB\" is more than 9223372036854775807 B"}},
        {"an unknown period", "[plan x]\nlimit = 1\nperiod = fortnight\n",
         {"x", 5, "period \"fortnight\" is not a period (use day, week, month or total)"}},
        {"an empty period", "[plan x]\nlimit = 1\nperiod =\n", {"x", 5, "period \"\" is not a period (use day, week, month or total)"}},
        {"an unknown count", "[plan x]\nlimit = 1\ncount = both\n", {"x", 5, "count \"both\" is not a count (use total, received or sent)"}},
        {"an unknown kind", "[plan x]\nlimit = 1\nkind = modem\n",
         {"x", 5, "kind \"modem\" is not a kind (use dialup, wifi, adsl, other or their numbers 0, 1, 4, 7)"}},
        {"a kind's number without a name", "[plan x]\nlimit = 1\nkind = 2\n",
         {"x", 5, "kind \"2\" is not a kind (use dialup, wifi, adsl, other or their numbers 0, 1, 4, 7)"}},
        {"a path for a device", "[plan x]\nlimit = 1\ndevice = net/wwan0\n",
         {"x", 5, "device \"net/wwan0\" is not an interface name (at most 15 characters, without blanks or '/')"}},
        {"a device name too long for the kernel", "[plan x]\nlimit = 1\ndevice = abcdefghijklmnop\n",
         {"x", 5, "device \"abcdefghijklmnop\" is not an interface name (at most 15 characters, without blanks or '/')"}},
        {"a warning past the limit", "[plan x]\nlimit = 1\nwarn = 80%, 120%\n",
         {"x", 5, "warn \"80%, 120%\" is not a list of percents from 1 to 100 (e.g. 80%, 95%)"}},
        {"a warning at 0", "[plan x]\nlimit = 1\nwarn = 0%\n", {"x", 5, "warn \"0%\" is not a list of percents from 1 to 100 (e.g. 80%, 95%)"}},
        {"an empty item", "[plan x]\nlimit = 1\nwarn = 80%,\n", {"x", 5, "warn \"80%,\" is not a list of percents from 1 to 100 (e.g. 80%, 95%)"}},
        {"a fraction of a percent", "[plan x]\nlimit = 1\nwarn = 80.5%\n",
         {"x", 5, "warn \"80.5%\" is not a list of percents from 1 to 100 (e.g. 80%, 95%)"}},
        {"two faults: the first line's", "[plan x]\nwarn = 0%\nlimit = junk\n",
         {"x", 4, "warn \"0%\" is not a list of percents from 1 to 100 (e.g. 80%, 95%)"}},
        {"a fault in the plan's second section", "[plan x]\nlimit = 1\n[other]\n[plan X]\ncount = none\n",
         {"x", 7, "count \"none\" is not a count (use total, received or sent)"}},
    };
    for (const auto& c : cases) {
        std::vector<PlanProblem> problems;
        const std::vector<Plan> plans = Parse(good + c.text, &problems);
        // The faulty plan is dropped whole, even if its limit was fine, and the good one stays.
        ASSERT_EQ(plans.size(), 1u) << c.what;
        ExpectPlan(plans[0], Made("good", 1, kGiB));
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_EQ(problems[0].name, c.problem.name) << c.what;
        EXPECT_EQ(problems[0].line, c.problem.line) << c.what;
        EXPECT_EQ(problems[0].reason, c.problem.reason) << c.what;
    }
}

TEST(PlanSettings, ProblemTextNamesTheFileLineAndPlan) {
    std::vector<PlanProblem> problems;
    Parse("[plan phone]\nlimit = 5 GB/s\n", &problems);
    ASSERT_EQ(problems.size(), 1u);
    // The path in the message is the one passed here, not the "settings.ini" that Parse() gave the
    // parser. It is only text, so no such file has to exist.
    EXPECT_EQ(hostcommon::PlanProblemText("/home/u/.config/netinfo/settings.ini", problems[0]),
              "/home/u/.config/netinfo/settings.ini line 2: plan phone: limit \"5 GB/s\" is not a size (use B, KB, MB, GB, TB, KiB, MiB, "
              "GiB or TiB)");
}

TEST(ParseByteSize, TakesTheCliUnitsAndRoundsDown) {
    // KB, MB, GB and TB are powers of 1000, KiB to TiB powers of 1024, and a fraction of a byte is
    // cut off. The last case is 2^63 less a millionth of a TiB: 9223372036854775808 - 1099511.63
    // leaves 9223372036853676296 after the cut. A double steps by 1024 just below 2^63 and could
    // not hold that result.
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"1", 1},
        {"1 B", 1},
        {"1.9999 B", 1},
        {"5 GiB", 5 * kGiB},
        {"5GiB", 5 * kGiB},
        {"1.5 GiB", 1610612736},
        {"0.3 KiB", 307},  // 307.2
        {"1.5 KB", 1500},
        {"12 MB", 12000000},
        {"4 MiB", 4194304},
        {"1 TB", 1000000000000},
        {"2 TiB", 2199023255552},
        {"007 KB", 7000},
        // Every digit counts: 2^40 / 3 is 366503875925.33.
        {"0.33333333333333333333333333 TiB", 366503875925},
        {"9223372036854775807", 9223372036854775807u},
        {"8388607.999999 TiB", 9223372036853676296u},
    };
    for (const auto& c : cases) {
        // Reset for each case, so the value of the case before cannot pass for a result.
        uint64_t bytes = 0;
        std::string why;
        const bool bTaken = hostcommon::ParseByteSize(c.text, &bytes, &why);
        EXPECT_TRUE(bTaken) << c.text << ": " << why;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(ParseByteSize, RefusalSaysWhy) {
    // Starts with a blank because it follows the quoted input in each message.
    const std::string kUnits = " is not a size (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)";
    // Units must match in case, with at most one blank before them, and a point needs digits on
    // both sides. A negative number is still read as a number, so "-5 GiB" is too small rather
    // than not a size. The largest size is 2^63 - 1 bytes: 8388608 TiB is 2^23 * 2^40 = 2^63, one
    // too many, and so is 9223372036854775.808 KB.
    const struct {
        const char* text;
        std::string why;
    } cases[] = {
        {"", "\"\"" + kUnits},
        {"GiB", "\"GiB\"" + kUnits},
        {"5 gib", "\"5 gib\"" + kUnits},
        {"5 kB", "\"5 kB\"" + kUnits},
        {"5 EiB", "\"5 EiB\"" + kUnits},
        {"5  GiB", "\"5  GiB\"" + kUnits},
        {"5 GiB ", "\"5 GiB \"" + kUnits},
        {"5 ", "\"5 \"" + kUnits},
        {" 5", "\" 5\"" + kUnits},
        {"5.", "\"5.\"" + kUnits},
        {".5 GiB", "\".5 GiB\"" + kUnits},
        {"1,5 GiB", "\"1,5 GiB\"" + kUnits},
        {"5e3", "\"5e3\"" + kUnits},
        {"+5", "\"+5\"" + kUnits},
        {"0", "\"0\" is less than 1 B"},
        {"0.0001 KB", "\"0.0001 KB\" is less than 1 B"},
        {"0.99999999999999999999999999 B", "\"0.99999999999999999999999999 B\" is less than 1 B"},
        {"-5 GiB", "\"-5 GiB\" is less than 1 B"},
        {"-0", "\"-0\" is less than 1 B"},
        {"9223372036854775808", "\"9223372036854775808\" is more than 9223372036854775807 B"},
        {"99999999999999999999999 B", "\"99999999999999999999999 B\" is more than 9223372036854775807 B"},
        {"8388608 TiB", "\"8388608 TiB\" is more than 9223372036854775807 B"},
        {"9223372036854775.808 KB", "\"9223372036854775.808 KB\" is more than 9223372036854775807 B"},
    };
    for (const auto& c : cases) {
        // An arbitrary value that must still be there afterwards: a refusal leaves the output
        // untouched.
        uint64_t bytes = 12345;
        std::string why;
        EXPECT_FALSE(hostcommon::ParseByteSize(c.text, &bytes, &why)) << c.text;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(bytes, 12345u) << c.text;
    }
}

}  // namespace
