// Data plans evaluated against the archive: the thresholds a period's bytes reach, the
// projection and the daily budget, and each warning given once per period, also across restarts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Archive.h"
#include "PlanEvaluator.h"
#include "TestEnv.h"

namespace {

using netinfod::Archive;
using netinfod::ArchiveRow;
using netinfod::Plan;
using netinfod::PlanCount;
using netinfod::PlanEvaluator;
using netinfod::PlanPeriod;
using netinfod::PlanStatus;
using netinfod::PlanStatusAt;
using netinfod::PlanWindow;

// Checks the plan arithmetic on its own first, with bytes used, window and clock passed in as
// plain numbers, then the evaluator that feeds it. The evaluator tests write a settings file and
// add hourly rows to an archive, call Evaluate, and compare the warnings handed to the callback
// and the contents of Report. The fixture holds the archive, the clock and the list of warnings,
// so one evaluator can be replaced by another in the middle of a test while all three carry on.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr int64_t kDec1 = 1796083200;   // 2026-12-01T00:00:00Z
constexpr int64_t kJan1 = 1798761600;   // 2027-01-01T00:00:00Z
constexpr int64_t kDec24 = 1798070400;  // 2026-12-24T00:00:00Z

// Warning thresholds are percentages of the limit. Cases that need another period overwrite it on
// the returned plan.
Plan MonthPlan(uint64_t limit, std::vector<int> warn) {
    Plan plan;
    plan.name = "phone";
    plan.period = PlanPeriod::kMonth;
    plan.limit = limit;
    plan.warn = std::move(warn);
    return plan;
}

// One row: the inputs up to `now`, then the expected results. Rows are filled by position, so the
// order of the fields matters.
struct StatusCase {
    const char* name;
    Plan plan;
    PlanWindow window;
    uint64_t used;
    int64_t now;
    std::vector<int> reached;
    uint64_t projected;
    uint64_t dailyBudget;
};

class PlanStatusTest : public ::testing::TestWithParam<StatusCase> {
protected:
    void SetUp() override { m_zone = std::make_unique<ScopedTimeZone>("UTC0"); }
    std::unique_ptr<ScopedTimeZone> m_zone;
};

TEST_P(PlanStatusTest, GivesThresholdsProjectionAndBudget) {
    const StatusCase& c = GetParam();
    const PlanStatus status = PlanStatusAt(c.plan, c.window, c.used, c.now);
    EXPECT_EQ(status.reached, c.reached);
    EXPECT_EQ(status.projected, c.projected);
    EXPECT_EQ(status.dailyBudget, c.dailyBudget);
}

// The limit itself counts as threshold 100 without being listed: 11 MiB of 10 reaches 50, 80 and
// 100. Its budget is 0, since the unsigned 10 - 11 must not wrap round to a huge allowance.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanStatusTest,
    ::testing::Values(
        // 23 days of December gone with 2 MiB of 10: 31/23 of it by the end; 8 MiB for the 8
        // days left, the running one included.
        StatusCase{"UnderTheFirstWarning", MonthPlan(10 * kMiB, {50, 80}), {kDec1, kJan1}, 2 * kMiB, kDec24, {}, 2 * kMiB * 31 / 23,
                   8 * kMiB / 8},
        // A threshold counts from the byte that reaches it.
        StatusCase{"AtAWarning", MonthPlan(10 * kMiB, {50, 80}), {kDec1, kJan1}, 5 * kMiB, kDec24, {50}, 5 * kMiB * 31 / 23,
                   5 * kMiB / 8},
        StatusCase{"OneByteShortOfAWarning", MonthPlan(10 * kMiB, {50}), {kDec1, kJan1}, 5 * kMiB - 1, kDec24, {},
                   (5 * kMiB - 1) * 31 / 23, (5 * kMiB + 1) / 8},
        StatusCase{"OverTheLimit", MonthPlan(10 * kMiB, {50, 80}), {kDec1, kJan1}, 11 * kMiB, kDec24, {50, 80, 100}, 11 * kMiB * 31 / 23,
                   0},
        // A period of total has no end: no projection beyond what was used, no budget.
        StatusCase{"TotalHasNoEnd",
                   [] {
                       Plan plan = MonthPlan(10 * kMiB, {80});
                       plan.period = PlanPeriod::kTotal;
                       return plan;
                   }(),
                   {0, 0}, 9 * kMiB, kDec24, {80}, 9 * kMiB, 0},
        // Ten seconds into a day count as a minute.
        StatusCase{"APeriodJustBegunProjectsFromItsFirstMinute",
                   [] {
                       // 1000 bytes in one minute, times the 1440 minutes of a day. Projecting
                       // from the bare ten seconds would give 8640 times the bytes instead. The
                       // budget is divided by 1 because the running day is the only one left.
                       Plan plan = MonthPlan(10 * kMiB, {});
                       plan.period = PlanPeriod::kDay;
                       return plan;
                   }(),
                   {kDec24, kDec24 + 86400}, 1000, kDec24 + 10, {}, 1000 * 1440, (10 * kMiB - 1000) / 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(CountedBytes, TakesWhatThePlanCounts) {
    EXPECT_EQ(netinfod::CountedBytes(PlanCount::kTotal, 7, 5), 12u);
    EXPECT_EQ(netinfod::CountedBytes(PlanCount::kReceived, 7, 5), 7u);
    EXPECT_EQ(netinfod::CountedBytes(PlanCount::kSent, 7, 5), 5u);
    // The sum stays at the maximum; plain addition would wrap round to 4.
    EXPECT_EQ(netinfod::CountedBytes(PlanCount::kTotal, UINT64_MAX, 5), UINT64_MAX);
}

// The evaluator on a real archive and settings file, its clock set by the test.
class PlanEvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        std::string why, note;
        ASSERT_TRUE(m_archive.Open(m_dir.File("archive.sqlite"), &why, &note)) << why;
        // With this limit 2 MiB reaches the 50% warning and 4 MiB reaches 100.
        WriteFile(Settings(), "[plan phone]\nprofile = MyPhone\nperiod = day\nlimit = 4 MiB\nwarn = 50%\n");
    }
    std::string Settings() const { return m_dir.File("settings.ini"); }
    void Traffic(int64_t hour, const std::string& profile, uint64_t received) {
        std::string why;
        ASSERT_EQ(m_archive.Add({ArchiveRow{hour, "wwan0", 0, profile, received, 0, 3600}}, &why), Archive::WriteResult::kOk) << why;
    }
    // The clock is read through `this`, so changing m_now moves the time of an evaluator that
    // already exists. Each evaluator made here appends to the same m_warnings.
    std::unique_ptr<PlanEvaluator> Evaluator() {
        return std::make_unique<PlanEvaluator>(
            &m_archive, Settings(), [this](const PlanStatus& status, int threshold) { m_warnings.emplace_back(status.plan.name, threshold); },
            [this] { return m_now; });
    }

    ScopedTimeZone m_zone{"UTC0"};
    // Declared before the archive, so it is destroyed after it and the database's directory
    // outlives the open archive.
    TempDir m_dir;
    Archive m_archive;
    int64_t m_now = kDec24 + 12 * 3600;
    std::vector<std::pair<std::string, int>> m_warnings;
};

TEST_F(PlanEvaluatorTest, WarnsOncePerThresholdAndPeriodAlsoAfterARestart) {
    auto evaluator = Evaluator();
    Traffic(kDec24 + 9 * 3600, "MyPhone", 2 * kMiB);
    Traffic(kDec24 + 9 * 3600, "Home", 100 * kMiB);  // another network: not the plan's
    evaluator->Evaluate();
    // The 100 MiB on "Home" would have reached 100 as well had it been counted.
    EXPECT_EQ(m_warnings, (std::vector<std::pair<std::string, int>>{{"phone", 50}}));
    evaluator->Evaluate();
    EXPECT_EQ(m_warnings.size(), 1u) << "once per threshold";

    Traffic(kDec24 + 10 * 3600, "MyPhone", 2 * kMiB);
    evaluator = Evaluator();  // a restart: the archive remembers the warning given
    evaluator->Evaluate();
    // The day now stands at 4 of 4 MiB. 50 is still reached but not given again, so 100 is the
    // only new warning.
    EXPECT_EQ(m_warnings, (std::vector<std::pair<std::string, int>>{{"phone", 50}, {"phone", 100}}));
    const netinfod::PlanReport report = evaluator->Report();
    ASSERT_EQ(report.plans.size(), 1u);
    EXPECT_EQ(report.plans[0].used, 4 * kMiB);
    EXPECT_EQ(report.plans[0].window.begin, kDec24);
    EXPECT_EQ(report.plans[0].window.end, kDec24 + 86400);
    EXPECT_EQ(report.evaluated, m_now);

    // The next day is a new period.
    m_now += 86400;
    // 3 of 4 MiB is 75%, so the new day gives 50 again but not 100.
    Traffic(kDec24 + 86400 + 3600, "MyPhone", 3 * kMiB);
    evaluator->Evaluate();
    EXPECT_EQ(m_warnings, (std::vector<std::pair<std::string, int>>{{"phone", 50}, {"phone", 100}, {"phone", 50}}));
}

TEST_F(PlanEvaluatorTest, ReadsTheSettingsAgainOnlyWhenTheyChange) {
    auto evaluator = Evaluator();
    evaluator->Evaluate();
    ASSERT_EQ(evaluator->Report().plans.size(), 1u);
    EXPECT_EQ(evaluator->Report().plans[0].plan.limit, 4 * kMiB);
    // The same evaluator must pick this up without being rebuilt. A plan that cannot be read is
    // left out of the plans and listed as a problem, while its neighbour still works.
    WriteFile(Settings(), "[plan phone]\nprofile = MyPhone\nperiod = day\nlimit = 8 MiB\n[plan bad]\nlimit = lots\n");
    evaluator->Evaluate();
    const netinfod::PlanReport report = evaluator->Report();
    ASSERT_EQ(report.plans.size(), 1u);
    EXPECT_EQ(report.plans[0].plan.limit, 8 * kMiB);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].name, "bad");
    EXPECT_EQ(report.problems[0].line, 6u);
}

}  // namespace
