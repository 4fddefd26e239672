/*
 * Feeds request lines to AnswerControlRequest and checks the JSON line that comes back. A request
 * is parsed and its arguments checked before FakeBackend is called; the fake logs each call
 * through Enter and returns fixed figures, which the protocol code formats into the answer. Most
 * checks therefore compare the parsed answer, the call log, or both, and loops that check the log
 * clear it before each case because one backend serves the whole test. Local time is process-wide
 * state: the fixture sets central European rules before a test and UTC after it. Running slots,
 * estimates and calendar windows depend on the present moment, so the tests of these pass it as
 * the third argument.
 */
#include "ControlProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using netinfod::AnswerControlRequest;
using netinfod::ControlReply;
using nlohmann::json;

// The two instants fall on either side of the daylight saving change, so the same zone must give
// +01:00 for this one and +02:00 for the next. Both fit a signed 32-bit integer, which the casts
// to int32_t in the fake rely on.
const int64_t kWinter = 1797943210;  // 2026-12-22T12:40:10Z
const int64_t kSummer = 1782907200;  // 2026-07-01T12:00:00Z
// POSIX zone rules count hours west of Greenwich as positive, so CET-1 is one hour ahead of UTC.
// Summer time runs from the last Sunday of March to the last Sunday of October. Spelling the rule
// out keeps the expected texts independent of the zone files installed on the host.
const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Changes the zone of the whole process, not of one test, so whoever calls it has to leave a known
// zone behind.
void SetTimeZone(const char* zone) {
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again. Without it, localtime_r is allowed to go on using the
    // zone it read before.
    tzset();
}

// Answers that encode their arguments, and a log of every call, so a table can see that each
// request reached the right method with the right values.
class FakeBackend : public netinfod::IControlBackend {
public:
    // Holds the calls in the order they were made, arguments included, so comparing it with a list
    // also catches an extra, repeated or reordered call.
    std::vector<std::string> calls;
    std::function<void()> fail;  // when set, every method calls it first (to throw)
    netinfod::DaemonStatus status{"0.1.0", 4242, "/home/ada/.local/share/NetInfo/", kWinter, 0, true, "", "127.0.0.1:9466", ""};
    // The first item's duration, 15035910, is 100 less than its end minus its start (15036010). An
    // answer that computed the seconds instead of passing them on would fail. The second item is a
    // running connection whose end is 0.
    std::vector<netinfod::HistoryItem> history{{0, "eth0 (e1000e)", "eth0", kSummer, kWinter, 15035910, 123, 456, 4},
                                               {1, "", "", kWinter, 0, 0, 0, 0, 1, true}};
    // The archive: the slots and networks every view returns, what a prune answers.
    std::vector<netinfod::ArchiveSlot> slots;
    std::vector<netinfod::ProfileTotals> networks{{"Home", 1, 10, 20, 30}, {"eth0", 4, 1, 2, 3}};
    // Goes out as the answer's "deleted" count. AFailedPruneAnswersWithItsReason sets it to -1,
    // which turns the answer into an error whose text is pruneWhy.
    int64_t pruned = 12;
    std::string pruneWhy;
    netinfod::ArchiveState archive{"/home/ada/.local/share/NetInfo/archive.sqlite", true, "", kSummer, kWinter, 4321};
    netinfod::PlanReport plans;  // what GetPlans reports
    // When set, the start GetPeriod reports instead of kWinter.
    std::function<int32_t(netinfod::PeriodKind, int32_t)> periodStart;

    netinfod::DaemonStatus GetStatus() override {
        Enter("GetStatus()");
        return status;
    }
    // The enum's number is added to each figure, so an answer shows which period it came from:
    // week is 2 and yields 1002, 2002 and 3002. A mix-up between the periods of a usage answer
    // would show in these values.
    netinfod::PeriodTotals GetPeriod(netinfod::PeriodKind period, int32_t kind) override {
        const int index = static_cast<int>(period);
        Enter("GetPeriod(" + std::to_string(index) + "," + std::to_string(kind) + ")");
        netinfod::PeriodTotals totals;
        totals.kind = kind;
        totals.downloaded = 1000 + index;
        totals.uploaded = 2000 + index;
        totals.connectedTime = 3000 + index;
        // kSince reports no start, which gives the tables a case of a period with start 0. The
        // other periods start at kWinter.
        totals.start = period == netinfod::PeriodKind::kSince ? 0 : static_cast<int32_t>(kWinter);
        // Runs last, so when it is set it decides the start of every period, kSince included.
        if (periodStart) totals.start = periodStart(period, kind);
        return totals;
    }
    // The figures are picked to expose a detour through floating point: 9007199254740993 is 2^53 +
    // 1, the first whole number a double cannot hold, and the downloaded figure is 2^64 - 1.
    netinfod::PeriodTotals GetTotalSince(int64_t since) override {
        Enter("GetTotalSince(" + std::to_string(since) + ")");
        netinfod::PeriodTotals totals;
        totals.kind = 0;
        totals.downloaded = 18446744073709551615ULL;  // past what a double holds exactly
        totals.uploaded = 9007199254740993ULL;
        totals.connectedTime = 77;
        totals.start = static_cast<int32_t>(kSummer);
        return totals;
    }
    void Reset(int32_t kind) override { Enter("Reset(" + std::to_string(kind) + ")"); }
    // 5000000000 does not fit 32 bits and 4294967295 is the largest value that does, so a narrowed
    // counter or a speed treated as signed would change the answer. Only kind 4 has a start, which
    // lets the table ask for a sample with one and a sample without.
    netinfod::CurrentSample GetCurrent(int32_t kind) override {
        Enter("GetCurrent(" + std::to_string(kind) + ")");
        netinfod::CurrentSample sample;
        sample.kind = kind;
        sample.downloaded = 5000000000ULL;
        sample.uploaded = 6;
        sample.downloadSpeed = 4294967295U;
        sample.uploadSpeed = 8;
        sample.downloadPeak = 9;
        sample.uploadPeak = 10;
        sample.duration = 11;
        sample.start = kind == 4 ? static_cast<int32_t>(kWinter) : 0;
        return sample;
    }
    // One connected and one unconnected device, with different figures in every traffic field of
    // the first, so swapped fields or an answer that drops idle devices would be noticed.
    std::vector<netinfod::HostDevice> GetDevices() override {
        Enter("GetDevices()");
        return {{"wlp2s0 (iwlwifi)", "wlp2s0", 1, true, "Home", "A0B1C2D3E4F5", 6000000000, 12, 4294967295, 34},
                {"eth0 (e1000e)", "eth0", 4, false, "", "", 900, 90, 0, 0}};
    }
    // Pages like a real history: the total is that of the whole list, whatever the page holds.
    // With two items, offset 1 and limit 1000 give the item at position 1 and a total of 2, while
    // limit 0 gives no item and still a total of 2.
    netinfod::HistoryPage GetHistory(int32_t offset, int32_t limit) override {
        Enter("GetHistory(" + std::to_string(offset) + "," + std::to_string(limit) + ")");
        netinfod::HistoryPage page;
        page.total = static_cast<int32_t>(history.size());
        // The sum is done in size_t because offset 2147483647 plus limit 7 would overflow int32_t.
        // Both values must be zero or more, since a negative one would turn into a huge size; the
        // protocol code refuses those before calling.
        for (size_t i = static_cast<size_t>(offset); i < history.size() && i < static_cast<size_t>(offset) + limit; ++i) {
            page.items.push_back(history[i]);
        }
        return page;
    }
    // Does not look at the history: position 9 counts as running and any other as deleted, so
    // [2,9] gives one deleted and 9 in the running list. [0,3,7] gives three deleted although the
    // default history has two items.
    netinfod::DeleteResult DeletePositions(const std::vector<int32_t>& positions) override {
        std::string text;
        for (const int32_t position : positions) text += (text.empty() ? "" : ",") + std::to_string(position);
        Enter("DeletePositions(" + text + ")");
        netinfod::DeleteResult result;
        for (const int32_t position : positions) {
            if (position == 9) {
                result.running.push_back(position);  // the test's running connection
            } else {
                ++result.deleted;
            }
        }
        return result;
    }
    // Returns the same slots whatever the unit, filter or bContiguous say; the arguments are only
    // logged. Any sorting, cutting or marking seen in an answer was therefore done by the protocol
    // code.
    std::vector<netinfod::ArchiveSlot> GetArchiveSlots(netinfod::ArchiveUnit unit, const netinfod::ArchiveFilter& filter,
                                                       bool bContiguous) override {
        Enter("GetArchiveSlots(" + std::to_string(static_cast<int>(unit)) + "," + Filter(filter) + "," + (bContiguous ? "1" : "0") + ")");
        return slots;
    }
    std::vector<netinfod::ProfileTotals> GetNetworks(const netinfod::ArchiveFilter& filter) override {
        Enter("GetNetworks(" + Filter(filter) + ")");
        return networks;
    }
    // Fills in the reason even when the prune succeeds, so the count alone tells the two outcomes
    // apart.
    int64_t PruneArchive(int64_t before, std::string* why) override {
        Enter("PruneArchive(" + std::to_string(before) + ")");
        *why = pruneWhy;
        return pruned;
    }
    netinfod::ArchiveState GetArchiveState() override {
        Enter("GetArchiveState()");
        return archive;
    }
    netinfod::PlanReport GetPlans() override {
        Enter("GetPlans()");
        return plans;
    }

private:
    // begin,end,device,kinds,profile; "min" and "max" for the open ends.
    static std::string Filter(const netinfod::ArchiveFilter& filter) {
        // Spells the two int64_t extremes as words, so a request without begin or end reads as
        // "min,max" in the log. A real bound such as -5 is printed as its number.
        const auto end = [](int64_t value) {
            return value == std::numeric_limits<int64_t>::min() ? std::string("min")
                   : value == std::numeric_limits<int64_t>::max() ? std::string("max") : std::to_string(value);
        };
        std::string kinds;
        // Kinds are joined with a bar because the comma already separates the filter's parts. The
        // list [4,-2147483648] becomes 4|-2147483648, and a filter without kinds leaves the place
        // between its commas empty.
        for (const int32_t kind : filter.kinds) kinds += (kinds.empty() ? "" : "|") + std::to_string(kind);
        return end(filter.begin) + "," + end(filter.end) + "," + filter.device + "," + kinds + "," + filter.profile;
    }

    // The call is logged before fail runs. A call that throws is thus still in the log, and a
    // failure hook can count the calls, its own included, to choose which one breaks.
    void Enter(const std::string& call) {
        calls.push_back(call);
        if (fail) fail();
    }
};

// googletest builds a new fixture object for each test, so every test starts with the backend's
// default data and an empty log. Changes made by one case of a table do stay for the cases after
// it.
class ControlProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimeZone(kCentralEurope); }
    // Sets a fixed zone instead of restoring the earlier one, so later tests do not depend on
    // which test ran before them.
    void TearDown() override { SetTimeZone("UTC0"); }

    // The answer as JSON, checked to be one line.
    json Ask(const std::string& line, ControlReply* reply = nullptr) {
        // Passes no present moment, unlike the archive tests. Requests whose answer depends on it
        // should call AnswerControlRequest directly with a third argument.
        ControlReply answer = AnswerControlRequest(line, m_backend);
        EXPECT_EQ(answer.line.find('\n'), std::string::npos) << answer.line;
        if (reply) *reply = answer;
        // An answer that is not valid JSON makes parse throw, which googletest reports as a
        // failure of the test.
        return json::parse(answer.line);
    }

    FakeBackend m_backend;
};

// One row of a request table. A null answer means that only "ok" is checked; the calls are
// compared in full in either case.
struct Exchange {
    const char* request;
    const char* answer;
    std::vector<std::string> calls;
};

// Covers the success path of each plain request, with the default offset and limit of history and
// the extreme integers that must still be accepted.
TEST_F(ControlProtocolTest, EachRequestReachesItsMethodAndAnswersWithTheDocumentedFields) {
    const std::string winterPeriod = R"("start":1797943210,"start_text":"2026-12-22T13:40:10+01:00")";
    const std::string noStart = R"("start":0,"start_text":"")";
    // Builds the expected period object from the same formula the fake uses: period(1, 2) has kind
    // 1, 1002 downloaded, 2002 uploaded and 3002 connected seconds. Index 1 is kSince, the one
    // period for which the fake gives no start.
    auto period = [&](int kind, int index) {
        return R"({"kind":)" + std::to_string(kind) + R"(,"downloaded":)" + std::to_string(1000 + index) + R"(,"uploaded":)" +
               std::to_string(2000 + index) + R"(,"connected_seconds":)" + std::to_string(3000 + index) + "," +
               (index == 1 ? noStart : winterPeriod) + "}";
    };
    // One usage request takes five GetPeriod calls, indexes 0 to 4, all with the requested kind.
    // The log comparison fixes their order too.
    const std::string usage = R"({"version":1,"ok":true,"periods":{"today":)" + period(4, 0) + R"(,"since":)" + period(4, 1) +
                              R"(,"week":)" + period(4, 2) + R"(,"month":)" + period(4, 3) + R"(,"year":)" + period(4, 4) + "}}";
    // Kept in a named string because Exchange stores only a pointer: c_str() of a temporary would
    // be dangling by the time the loop reads it.
    const std::string periodWeek = R"({"version":1,"ok":true,"period":)" + period(1, 2) + "}";
    const std::string periodSince = R"({"version":1,"ok":true,"period":)" + period(-2147483648, 1) + "}";
    // Some answers use R"~( as their opening because a device name such as "eth0 (e1000e)"
    // contains a closing bracket followed by a quote, which would end a plain raw string early.
    const Exchange cases[] = {
        {R"({"op":"status"})",
         R"({"version":1,"ok":true,"status":{"version":"0.1.0","pid":4242,"data_directory":"/home/ada/.local/share/NetInfo/",
             "started_at":1797943210,"started_at_text":"2026-12-22T13:40:10+01:00",
             "save":{"time":0,"ok":true,"error":""},
             "archive":{"path":"/home/ada/.local/share/NetInfo/archive.sqlite","ok":true,"error":"",
                        "first_hour":1782907200,"first_hour_text":"2026-07-01T14:00:00+02:00",
                        "last_write":1797943210,"last_write_text":"2026-12-22T13:40:10+01:00","rows":4321},
             "http":{"address":"127.0.0.1:9466","error":""}}})",
         {"GetStatus()", "GetArchiveState()"}},
        // Fields the request does not use are ignored.
        {R"({"op":"status","verbose":true})", nullptr, {"GetStatus()", "GetArchiveState()"}},
        {R"({"op":"period","period":"week","kind":1})", periodWeek.c_str(), {"GetPeriod(2,1)"}},
        {R"({"op":"period","period":"since","kind":-2147483648})", periodSince.c_str(), {"GetPeriod(1,-2147483648)"}},
        {R"({"op":"usage","kind":4})", usage.c_str(), {"GetPeriod(0,4)", "GetPeriod(1,4)", "GetPeriod(2,4)", "GetPeriod(3,4)", "GetPeriod(4,4)"}},
        {R"({"op":"since","since":1782907200})",
         R"({"version":1,"ok":true,"period":{"kind":0,"downloaded":18446744073709551615,"uploaded":9007199254740993,
             "connected_seconds":77,"start":1782907200,"start_text":"2026-07-01T14:00:00+02:00"}})",
         {"GetTotalSince(1782907200)"}},
        {R"({"op":"since","since":-9223372036854775808})", nullptr, {"GetTotalSince(-9223372036854775808)"}},
        {R"({"op":"reset","kind":2147483647})", R"({"version":1,"ok":true})", {"Reset(2147483647)"}},
        {R"({"op":"current","kind":4})",
         R"({"version":1,"ok":true,"current":{"kind":4,"downloaded":5000000000,"uploaded":6,"download_speed":4294967295,
             "upload_speed":8,"download_peak":9,"upload_peak":10,"duration":11,"start":1797943210,
             "start_text":"2026-12-22T13:40:10+01:00"}})",
         {"GetCurrent(4)"}},
        {R"({"op":"current","kind":0})",
         R"({"version":1,"ok":true,"current":{"kind":0,"downloaded":5000000000,"uploaded":6,"download_speed":4294967295,
             "upload_speed":8,"download_peak":9,"upload_peak":10,"duration":11,"start":0,"start_text":""}})",
         {"GetCurrent(0)"}},
        {R"({"op":"devices"})",
         R"~({"version":1,"ok":true,"devices":[
             {"name":"wlp2s0 (iwlwifi)","interface":"wlp2s0","kind":1,"connected":true,"profile":"Home","mac":"A0B1C2D3E4F5",
              "downloaded":6000000000,"uploaded":12,"download_speed":4294967295,"upload_speed":34},
             {"name":"eth0 (e1000e)","interface":"eth0","kind":4,"connected":false,"profile":"","mac":"",
              "downloaded":900,"uploaded":90,"download_speed":0,"upload_speed":0}]})~",
         {"GetDevices()"}},
        {R"({"op":"history"})",
         R"~({"version":1,"ok":true,"total":2,"offset":0,"history":[
             {"position":0,"device":"eth0 (e1000e)","profile":"eth0","start":1782907200,"start_text":"2026-07-01T14:00:00+02:00",
              "end":1797943210,"end_text":"2026-12-22T13:40:10+01:00","seconds":15035910,"uploaded":123,"downloaded":456,"kind":4,
              "running":false},
             {"position":1,"device":"","profile":"","start":1797943210,"start_text":"2026-12-22T13:40:10+01:00",
              "end":0,"end_text":"","seconds":0,"uploaded":0,"downloaded":0,"kind":1,"running":true}]})~",
         {"GetHistory(0,500)"}},
        // A page: positions stay those of the whole history.
        {R"({"op":"history","offset":1,"limit":1000})",
         R"~({"version":1,"ok":true,"total":2,"offset":1,"history":[
             {"position":1,"device":"","profile":"","start":1797943210,"start_text":"2026-12-22T13:40:10+01:00",
              "end":0,"end_text":"","seconds":0,"uploaded":0,"downloaded":0,"kind":1,"running":true}]})~",
         {"GetHistory(1,1000)"}},
        // Only the count, and a page past the end.
        {R"({"op":"history","limit":0})", R"({"version":1,"ok":true,"total":2,"offset":0,"history":[]})", {"GetHistory(0,0)"}},
        {R"({"op":"history","offset":2147483647,"limit":7})", R"({"version":1,"ok":true,"total":2,"offset":2147483647,"history":[]})",
         {"GetHistory(2147483647,7)"}},
        {R"({"op":"delete","positions":[0,3,7]})", R"({"version":1,"ok":true,"deleted":3})", {"DeletePositions(0,3,7)"}},
        {R"({"op":"delete","positions":[]})", R"({"version":1,"ok":true,"deleted":0})", {"DeletePositions()"}},
        {R"({"op":"delete","positions":[2,9]})", R"({"version":1,"ok":true,"deleted":1,"running":[9]})", {"DeletePositions(2,9)"}},
        {R"({"op":"subscribe"})", R"({"version":1,"ok":true,"subscribed":true})", {}},
    };
    for (const Exchange& exchange : cases) {
        SCOPED_TRACE(exchange.request);
        m_backend.calls.clear();
        ControlReply reply;
        const json answer = Ask(exchange.request, &reply);
        if (exchange.answer != nullptr) {
            // Parsing both sides makes the comparison independent of spaces, line breaks and field
            // order, while whole numbers up to 2^64 - 1 still compare exactly. A field too many or
            // too few fails.
            EXPECT_EQ(answer, json::parse(exchange.answer)) << answer.dump();
        } else {
            // The default of false makes an answer without any "ok" field fail as well.
            EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        }
        EXPECT_EQ(m_backend.calls, exchange.calls);
        // The flag that turns a connection into a subscription must be set for the subscribe
        // request and for no other row.
        EXPECT_EQ(reply.bSubscribe, std::string(exchange.request) == R"({"op":"subscribe"})");
    }
}

// Every refusal has to come before the first backend call, so that a bad reset or delete changes
// nothing. The table separates three stages: the line is no JSON object, the request is unknown,
// or an argument is bad.
TEST_F(ControlProtocolTest, BadRequestsGetOneSentenceAndCallNothing) {
    const char* const kKind = "\"kind\" must be an integer";
    // The range text is for values that are integers but do not fit, such as 2147483648. Text,
    // null, arrays, booleans and anything written as a fraction get the shorter text above, and
    // that includes 4.0.
    const char* const kKindRange = "\"kind\" must be an integer from -2147483648 to 2147483647";
    const char* const kPeriod = "\"period\" must be one of today, since, week, month, year";
    const char* const kPositions = "\"positions\" must be an array of integers from -2147483648 to 2147483647";
    const char* const kNotObject = "the request is not a JSON object";
    // For "since" the border between the two texts lies in how the number reads:
    // 9223372036854775808 is still an integer, one past the signed range, and gets the range text,
    // while 1e30 is a floating-point number and gets the type text.
    const std::pair<const char*, const char*> cases[] = {
        {"{not json", kNotObject},
        {"", kNotObject},
        {"[1,2]", kNotObject},
        {R"("status")", kNotObject},
        {"42", kNotObject},
        {R"({"op":"status"} {"op":"status"})", kNotObject},
        {"{\"op\":\"st\xff\"}", kNotObject},  // not UTF-8
        {"{}", "\"op\" must be a string"},
        {R"({"op":7})", "\"op\" must be a string"},
        {R"({"op":"frobnicate"})", "unknown request \"frobnicate\""},
        {R"({"op":"STATUS"})", "unknown request \"STATUS\""},
        {R"({"op":"current"})", kKind},
        {R"({"op":"current","kind":"4"})", kKind},
        {R"({"op":"current","kind":4.5})", kKind},
        {R"({"op":"current","kind":4.0})", kKind},
        {R"({"op":"current","kind":true})", kKind},
        {R"({"op":"current","kind":null})", kKind},
        {R"({"op":"current","kind":[4]})", kKind},
        {R"({"op":"reset","kind":2147483648})", kKindRange},
        {R"({"op":"reset","kind":-2147483649})", kKindRange},
        {R"({"op":"usage","kind":18446744073709551615})", kKindRange},
        {R"({"op":"period","kind":4})", kPeriod},
        {R"({"op":"period","period":"decade","kind":4})", kPeriod},
        {R"({"op":"period","period":2,"kind":4})", kPeriod},
        {R"({"op":"period","period":"week"})", kKind},
        {R"({"op":"since"})", "\"since\" must be an integer"},
        {R"({"op":"since","since":"yesterday"})", "\"since\" must be an integer"},
        {R"({"op":"since","since":1e30})", "\"since\" must be an integer"},
        {R"({"op":"since","since":9223372036854775808})", "\"since\" must be an integer from -9223372036854775808 to 9223372036854775807"},
        {R"({"op":"delete"})", kPositions},
        {R"({"op":"delete","positions":3})", kPositions},
        {R"({"op":"delete","positions":[1,"2"]})", kPositions},
        {R"({"op":"delete","positions":[1.5]})", kPositions},
        {R"({"op":"delete","positions":[2147483648]})", kPositions},
        {R"({"op":"history","offset":-1})", "\"offset\" must be an integer from 0 to 2147483647"},
        {R"({"op":"history","offset":"10"})", "\"offset\" must be an integer"},
        {R"({"op":"history","offset":null})", "\"offset\" must be an integer"},
        {R"({"op":"history","limit":1001})", "\"limit\" must be an integer from 0 to 1000"},
        {R"({"op":"history","limit":-1})", "\"limit\" must be an integer from 0 to 1000"},
        {R"({"op":"history","limit":2.5})", "\"limit\" must be an integer"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(request);
        m_backend.calls.clear();
        ControlReply reply;
        const json answer = Ask(request, &reply);
        // The extra brackets keep the macro from splitting its arguments at the commas inside the
        // braces. Comparing the whole object also proves that nothing but version, ok and error is
        // sent.
        EXPECT_EQ(answer, (json{{"version", 1}, {"ok", false}, {"error", message}}));
        // Calling front() here is allowed because googletest evaluates the streamed message only
        // when the check fails, and then the log has at least one entry.
        EXPECT_TRUE(m_backend.calls.empty()) << m_backend.calls.front();
        EXPECT_FALSE(reply.bSubscribe);
    }
}

// The save's error text is shown only while the last save counts as failed. The last row leaves an
// old reason in the backend with bSaveOk true and expects the answer to hide it.
TEST_F(ControlProtocolTest, StatusCarriesTheLastSave) {
    struct Case {
        const char* name;
        int64_t time;
        bool bOk;
        const char* error;
        json save;
    };
    const Case cases[] = {
        {"nothing saved yet", 0, true, "", {{"time", 0}, {"ok", true}, {"error", ""}}},
        {"saved", kWinter, true, "", {{"time", kWinter}, {"ok", true}, {"error", ""}}},
        {"failed", kSummer, false, "cannot write NetInfo.dat.tmp: No space left on device",
         {{"time", kSummer}, {"ok", false}, {"error", "cannot write NetInfo.dat.tmp: No space left on device"}}},
        {"a reason left from before does not show once it works", kWinter, true, "cannot replace NetInfo.dat: Is a directory",
         {{"time", kWinter}, {"ok", true}, {"error", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.status.saveTime = c.time;
        m_backend.status.bSaveOk = c.bOk;
        m_backend.status.saveError = c.error;
        EXPECT_EQ(Ask(R"({"op":"status"})")["status"]["save"], c.save);
    }
}

// One page is one bounded answer: items that would take it past the limit wait for the next.
TEST_F(ControlProtocolTest, AHistoryPageEndsBeforeTheItemThatWouldMakeItTooLong) {
    // The two 900-character texts make each item more than 1800 bytes long, so the 990 items after
    // offset 10 come to more than 1782000 bytes. The checks on the length need a bound below that,
    // or the page would simply hold everything.
    netinfod::HistoryItem item{0, std::string(900, 'd'), std::string(900, 'p'), kWinter, kWinter, 1, 2, 3, 4};
    m_backend.history.clear();
    for (int32_t i = 0; i < 1000; ++i) {
        // Positions run from 1000 to 1999, four digits each. Since every item has the same length,
        // the size of the first can stand for the item that was left out.
        item.position = 1000 + i;  // the same length for every item
        m_backend.history.push_back(item);
    }
    // Calls the function directly because the raw length of the line is measured below, and Ask
    // would return only the parsed answer.
    const ControlReply reply = AnswerControlRequest(R"({"op":"history","offset":10,"limit":1000})", m_backend);
    const json answer = json::parse(reply.line);
    ASSERT_EQ(answer.value("ok", false), true) << reply.line.substr(0, 200);
    const json& page = answer["history"];
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(answer["total"], 1000);
    EXPECT_EQ(page.front()["position"], 1010);
    // A page of three items would have to end at 1012. A shorter page must come from stopping
    // early, not from skipping items, or a client that continues after the last position would
    // lose some.
    EXPECT_EQ(page.back()["position"], 1010 + static_cast<int>(page.size()) - 1) << "consecutive";
    const size_t itemBytes = page.front().dump().size();
    EXPECT_LE(reply.line.size(), netinfod::kMaxControlAnswerBytes);
    // The added 1 is the comma in front of a further item. Together with the check above it pins
    // the page between two limits: within the bound, but with no room for one item more.
    EXPECT_GT(reply.line.size() + itemBytes + 1, netinfod::kMaxControlAnswerBytes) << "another item would have fitted";

    // An item that cannot fit even alone is an error, not an endless run of empty pages.
    m_backend.history.assign(1, item);
    // The profile alone is as long as the bound, so the item's other fields push it over. The
    // copied item still has position 1999 from the loop's last round, and the error must name that
    // position rather than its place in the list, 0.
    m_backend.history[0].profile = std::string(netinfod::kMaxControlAnswerBytes, 'p');
    EXPECT_EQ(Ask(R"({"op":"history"})"),
              (json{{"version", 1}, {"ok", false}, {"error", "the history item at position 1999 is too large for an answer"}}));
}

// The archive's local days around kWinter in central Europe.
const int64_t kDayStart = 1797894000;  // 2026-12-22T00:00:00+01:00
// Adding 86400 is right only because no clock change falls on this day; a local day with one lasts
// 23 or 25 hours.
const int64_t kDayEnd = kDayStart + 86400;
// kWinter lies 2410 seconds into this hour and 49210 seconds into the day that starts at
// kDayStart.
const int64_t kHourStart = 1797940800;  // 2026-12-22T13:00:00+01:00
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Runs the archive requests at kWinter, when the second slot is running and the first is over. The
// fake returns both slots for every unit, so the rows also show what the protocol code does with
// the limit.
TEST_F(ControlProtocolTest, ArchiveRequestsReachTheArchiveAndMarkTheRunningSlot) {
    m_backend.slots = {{kDayStart - 86400, kDayStart, 5, 6, 7}, {kDayStart, kDayEnd, 147630, 1000, 49210}};
    const std::string yesterday =
        R"({"start":1797807600,"start_text":"2026-12-21T00:00:00+01:00","end":1797894000,"received":5,"sent":6,"seconds":7,"running":false})";
    // 49210 s of 86400 gone at kWinter: 147630 B at that pace make 259200 B; 1000 B make 1755.7.
    const std::string today =
        R"({"start":1797894000,"start_text":"2026-12-22T00:00:00+01:00","end":1797980400,"received":147630,"sent":1000,"seconds":49210,)"
        R"("running":true,"estimate":{"received":259200,"sent":1755}})";
    const std::string first = R"("first_hour":1782907200,"first_hour_text":"2026-07-01T14:00:00+02:00")";
    const std::string days = R"({"version":1,"ok":true,"archive":{"unit":"day","truncated":false,"slots":[)" + yesterday + "," + today +
                             "]," + first + "}}";
    // With limit 1 the newer slot remains. "truncated" stays false although one slot was dropped,
    // because the request itself asked for no more.
    const std::string lastHour = R"({"version":1,"ok":true,"archive":{"unit":"hour","truncated":false,"slots":[)" + today + "]," + first + "}}";
    // Ranking with limit 1 keeps today, whose 148630 bytes in total beat yesterday's 11. A top
    // answer has no "truncated" field.
    const std::string top = R"({"version":1,"ok":true,"top":{"unit":"day","slots":[)" + today + "]," + first + "}}";
    // Limit 0 empties the list, yet the first hour still comes from GetArchiveState, so a client
    // can learn how far the archive goes back without fetching slots.
    const std::string none = R"({"version":1,"ok":true,"archive":{"unit":"year","truncated":false,"slots":[],)" + first + "}}";
    // In the logged calls the first number is the unit: 0 hour, 1 day, 3 year. After it come the
    // filter's begin, end, device, kinds and profile, and last the contiguous flag. The call
    // GetArchiveSlots(1,min,max,,,,0) is therefore days without any filter. An archive or top
    // request reads the slots before the archive's state.
    const Exchange cases[] = {
        {R"({"op":"archive","unit":"day"})", days.c_str(), {"GetArchiveSlots(1,min,max,,,,0)", "GetArchiveState()"}},
        {R"({"op":"archive","unit":"hour","begin":-5,"end":1797980400,"device":"eth0","kinds":[4,-2147483648],"profile":"Home",)"
         R"("contiguous":true,"limit":1})",
         lastHour.c_str(), {"GetArchiveSlots(0,-5,1797980400,eth0,4|-2147483648,Home,1)", "GetArchiveState()"}},
        {R"({"op":"archive","unit":"year","begin":7,"end":7,"contiguous":false,"limit":0,"kinds":[]})", none.c_str(),
         {"GetArchiveSlots(3,7,7,,,,0)", "GetArchiveState()"}},
        {R"({"op":"top","limit":1})",
         top.c_str(), {"GetArchiveSlots(1,min,max,,,,0)", "GetArchiveState()"}},
        {R"({"op":"networks","period":"all","profile":"Home"})",
         R"({"version":1,"ok":true,"networks":{"period":"all","items":[{"profile":"Home","kind":1,"received":10,"sent":20,"seconds":30},
             {"profile":"eth0","kind":4,"received":1,"sent":2,"seconds":3}]}})",
         {"GetNetworks(min,max,,,Home)"}},
        {R"({"op":"networks","period":"day","kinds":[4],"end":1797980400})",
         R"({"version":1,"ok":true,"networks":{"period":"day","begin":1797894000,"begin_text":"2026-12-22T00:00:00+01:00",
             "items":[{"profile":"Home","kind":1,"received":10,"sent":20,"seconds":30},
             {"profile":"eth0","kind":4,"received":1,"sent":2,"seconds":3}]}})",
         {"GetNetworks(1797894000,1797980400,,4,)"}},
        {R"({"op":"archive_prune","before":1782907200})", R"({"version":1,"ok":true,"deleted":12})", {"PruneArchive(1782907200)"}},
    };
    for (const Exchange& exchange : cases) {
        SCOPED_TRACE(exchange.request);
        m_backend.calls.clear();
        // Passing kWinter as the present moment fixes which slot is running, its estimate and the
        // start of the day window, whatever the host's clock says.
        const ControlReply reply = AnswerControlRequest(exchange.request, m_backend, kWinter);
        EXPECT_EQ(json::parse(reply.line), json::parse(exchange.answer)) << reply.line;
        EXPECT_EQ(m_backend.calls, exchange.calls);
        EXPECT_FALSE(reply.bSubscribe);
    }
}

// The running slot is the one holding now, its end excluded; its estimate is exact past 64-bit
// products and stops at 2^64 - 1.
TEST_F(ControlProtocolTest, TheRunningSlotsEstimateScalesItsFiguresToItsWholeLength) {
    const struct {
        const char* name;
        int64_t now;
        uint64_t received, sent;
        json estimate;  // null: not running
    } cases[] = {
        {"before the slot", kHourStart - 1, 600, 0, nullptr},
        {"at its end, the next slot's start", kHourStart + 3600, 600, 0, nullptr},
        // Its first minute counts as a minute: 600 B in 10 s would make 216000.
        {"at its start", kHourStart, 600, 60, {{"received", 36000}, {"sent", 3600}}},
        {"10 s in", kHourStart + 10, 600, 0, {{"received", 36000}, {"sent", 0}}},
        {"a minute in", kHourStart + 60, 600, 1, {{"received", 36000}, {"sent", 60}}},
        {"half way", kHourStart + 1800, 600, 7, {{"received", 1200}, {"sent", 14}}},
        {"its last second", kHourStart + 3599, 3599, 1, {{"received", 3600}, {"sent", 1}}},
        // (2^63 - 1) * 2 fits 64 bits, exactly: no double on the way.
        {"a product past 64 bits", kHourStart + 1800, 9223372036854775807ULL, kMax64 / 3,
         {{"received", 18446744073709551614ULL}, {"sent", kMax64 / 3 * 2}}},
        {"past 2^64", kHourStart + 1800, kMax64, 9223372036854775808ULL, {{"received", kMax64}, {"sent", kMax64}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the single one-hour slot and moves only the present moment around it,
        // from one second before its start to the second at which it ends.
        m_backend.slots = {{kHourStart, kHourStart + 3600, c.received, c.sent, 1}};
        const json slot = json::parse(AnswerControlRequest(R"({"op":"archive","unit":"hour"})", m_backend, c.now).line)["archive"]["slots"][0];
        EXPECT_EQ(slot["received"], c.received);
        EXPECT_EQ(slot["running"], !c.estimate.is_null());
        // An absent estimate is turned into JSON null, the value that the table uses for a slot
        // that is not running. The check above requires "running" to agree with it.
        EXPECT_EQ(slot.contains("estimate") ? slot["estimate"] : json(), c.estimate);
    }
}

// Two years of hours would pass the answer's bound: the newest slots come, and the answer says
// that older ones were left out.
TEST_F(ControlProtocolTest, AnArchiveAnswerKeepsItsNewestSlotsWithinItsBound) {
    m_backend.slots.clear();
    // 17520 is two years of 24 × 365 hours.
    for (int64_t i = 0; i < 17520; ++i) {
        // Half of the int64_t maximum already has 19 digits, as many as the maximum itself, and
        // leaves ample room for adding i × 3600 without overflow. The traffic figures have the
        // full 20 digits of 2^64 - 1.
        const int64_t start = std::numeric_limits<int64_t>::max() / 2 + i * 3600;  // the longest figures
        m_backend.slots.push_back({start, start + 3600, kMax64, kMax64, kMax64});
    }
    // The first two requests bring the same 1000 slots, but only the one without a limit reports
    // truncation: the flag tells of a cut the client did not ask for.
    const struct {
        const char* request;
        size_t count;
        bool bTruncated;
    } cases[] = {
        {R"({"op":"archive","unit":"hour"})", 1000, true},
        {R"({"op":"archive","unit":"hour","limit":1000})", 1000, false},
        {R"({"op":"archive","unit":"hour","limit":24})", 24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const ControlReply reply = AnswerControlRequest(c.request, m_backend, kWinter);
        EXPECT_LE(reply.line.size(), netinfod::kMaxControlAnswerBytes);
        const json archive = json::parse(reply.line)["archive"];
        ASSERT_EQ(archive["slots"].size(), c.count) << reply.line.substr(0, 200);
        EXPECT_EQ(archive["truncated"], c.bTruncated);
        EXPECT_EQ(archive["slots"].back()["start"], m_backend.slots.back().start) << "the newest";
        // Slots stay in order, oldest first, after the cut. For a limit of 24 the first one
        // answered must be number 17496 of the 17520.
        EXPECT_EQ(archive["slots"].front()["start"], m_backend.slots[17520 - c.count].start);
    }
}

TEST_F(ControlProtocolTest, TopSortsTheDaysByTheirTotalPastSixtyFourBits) {
    const int64_t d = 86400;
    // The second day's total is 2^65 - 2. Added in 64 bits it would wrap to 2^64 - 2 and fall
    // behind the fourth day's 2^64 - 1, so the expected order holds only if the sum keeps its
    // carry. The first and third days tie at 20, and the fifth has no traffic but is still listed,
    // in last place.
    m_backend.slots = {{0, d, 10, 10, 0}, {d, 2 * d, kMax64, kMax64, 0}, {2 * d, 3 * d, 5, 15, 0},
                       {3 * d, 4 * d, kMax64, 0, 0}, {4 * d, 5 * d, 0, 0, 0}, {5 * d, 6 * d, 1, 1, 0}};
    const struct {
        const char* request;
        std::vector<int64_t> starts;
    } cases[] = {
        // Of equal totals, the earlier day first.
        {R"({"op":"top"})", {d, 3 * d, 0, 2 * d, 5 * d, 4 * d}},
        {R"({"op":"top","limit":3})", {d, 3 * d, 0}},
        {R"({"op":"top","limit":0})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const json top = json::parse(AnswerControlRequest(c.request, m_backend, kWinter).line)["top"];
        std::vector<int64_t> starts;
        for (const json& slot : top["slots"]) starts.push_back(slot["start"]);
        EXPECT_EQ(starts, c.starts);
    }
    // Twelve equal days are more than the default limit, so the count shows the limit and not the
    // number of slots available.
    m_backend.slots.assign(12, {0, d, 1, 1, 0});
    EXPECT_EQ(json::parse(AnswerControlRequest(R"({"op":"top"})", m_backend, kWinter).line)["top"]["slots"].size(), 10u) << "10 by default";
}

// A networks window begins where the module's own period begins: the calendar day and year;
// the latest week or month start its kinds report (billing start days), up to now.
TEST_F(ControlProtocolTest, ANetworksWindowBeginsWhereTheModulesPeriodBegins) {
    using netinfod::PeriodKind;
    // Exactly a week before kDayStart. Being later than kNovember15, it shows whether the code
    // takes the latest start among the kinds or merely the first one it gets.
    const int32_t kMonth15 = 1797289200;  // 2026-12-15T00:00:00+01:00, a billing month from the 15th
    const int32_t kNovember15 = 1794697200;
    const int32_t kMonday = 1797807600;   // 2026-12-21T00:00:00+01:00
    // Day and year come from the calendar and must not call GetPeriod at all; the first row even
    // offers a start of 5 that has to be ignored. Week and month ask for the start of each kind in
    // the filter, in the order given, or of kinds 0, 1, 4 and 7 when there is no filter. Starts of
    // 0 or after the present moment do not count, and if none is left the calendar decides. A
    // later begin in the request wins over the period's own.
    const struct {
        const char* name;
        const char* request;
        std::function<int32_t(PeriodKind, int32_t)> start;
        int64_t begin;
        std::vector<std::string> calls;  // before GetNetworks
        const char* kinds;               // of GetNetworks' filter
    } cases[] = {
        {"the day, whatever the kinds say", R"({"op":"networks","period":"day"})", [](PeriodKind, int32_t) { return 5; }, kDayStart, {}, ""},
        {"the year", R"({"op":"networks","period":"year"})", nullptr, 1767222000, {}, ""},  // 2026-01-01T00:00:00+01:00
        // adsl last counted in November; wifi was reset this month; dial-up never counted.
        {"the month: the latest start of every kind", R"({"op":"networks","period":"month"})",
         [=](PeriodKind, int32_t kind) { return kind == 4 ? kNovember15 : kind == 1 ? kMonth15 : 0; }, kMonth15,
         {"GetPeriod(3,0)", "GetPeriod(3,1)", "GetPeriod(3,4)", "GetPeriod(3,7)"}, ""},
        {"the month of the filter's kinds only", R"({"op":"networks","period":"month","kinds":[4]})",
         [=](PeriodKind, int32_t kind) { return kind == 4 ? kNovember15 : kMonth15; }, kNovember15, {"GetPeriod(3,4)"}, "4"},
        {"a start after now is no start", R"({"op":"networks","period":"week","kinds":[4,1]})",
         [=](PeriodKind, int32_t kind) { return kind == 4 ? kMonday : static_cast<int32_t>(kWinter + 1); }, kMonday,
         {"GetPeriod(2,4)", "GetPeriod(2,1)"}, "4|1"},
        {"no kind ever counted: the month from the 1st", R"({"op":"networks","period":"month"})",
         [](PeriodKind, int32_t) { return 0; }, 1796079600,  // 2026-12-01T00:00:00+01:00
         {"GetPeriod(3,0)", "GetPeriod(3,1)", "GetPeriod(3,4)", "GetPeriod(3,7)"}, ""},
        {"no kind ever counted: the week from Sunday", R"({"op":"networks","period":"week","kinds":[1]})",
         [](PeriodKind, int32_t) { return 0; }, 1797721200, {"GetPeriod(2,1)"}, "1"},
        {"a later begin of the request's own", R"({"op":"networks","period":"day","begin":1797900000})", nullptr, 1797900000, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.calls.clear();
        // A null start leaves periodStart empty, and GetPeriod then falls back to its own values.
        m_backend.periodStart = c.start;
        const json networks = json::parse(AnswerControlRequest(c.request, m_backend, kWinter).line)["networks"];
        EXPECT_EQ(networks["begin"], c.begin);
        std::vector<std::string> calls = c.calls;
        // None of the requests gives an end, so the filter's end stays open and prints as "max".
        // The window's begin must be the same in the answer and in the filter, which is why both
        // checks use c.begin.
        calls.push_back("GetNetworks(" + std::to_string(c.begin) + ",max,," + c.kinds + ",)");
        EXPECT_EQ(m_backend.calls, calls);
    }
}

// Covers a prune that fails with a reason of its own, and a backend that does not implement
// pruning.
TEST_F(ControlProtocolTest, AFailedPruneAnswersWithItsReason) {
    m_backend.pruned = -1;
    m_backend.pruneWhy = "the archive is busy with another process";
    EXPECT_EQ(json::parse(AnswerControlRequest(R"({"op":"archive_prune","before":0})", m_backend, kWinter).line),
              (json{{"version", 1}, {"ok", false}, {"error", "the archive is busy with another process"}}));
    // A backend without an archive keeps the interface's own.
    struct NoArchive : FakeBackend {
        // Goes past the fake to the interface's default implementation, so the text checked below
        // is the one any backend gets when it does not override the method.
        int64_t PruneArchive(int64_t before, std::string* why) override { return IControlBackend::PruneArchive(before, why); }
    } none;
    EXPECT_EQ(json::parse(AnswerControlRequest(R"({"op":"archive_prune","before":0})", none, kWinter).line)["error"],
              "this daemon keeps no archive");
}

// The counterpart of BadRequestsGetOneSentenceAndCallNothing for archive, top, networks and
// archive_prune. It matters most for the prune, where a call made despite a bad argument would
// delete data.
TEST_F(ControlProtocolTest, BadArchiveRequestsGetOneSentenceAndCallNothing) {
    const char* const kUnit = "\"unit\" must be one of hour, day, month, year";
    const char* const kKinds = "\"kinds\" must be an array of integers from -2147483648 to 2147483647";
    const char* const kLimit = "\"limit\" must be an integer from 0 to 1000";
    // The accepted words differ between requests: "today" is valid for a period request but not
    // here, where it is "day", and "week" is valid here but not as an archive unit.
    const char* const kWindow = "\"period\" must be one of day, week, month, year, all";
    // Only a begin after the end is refused. An empty window with both equal is accepted, as the
    // request with 7 and 7 in the earlier table shows.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"op":"archive"})", kUnit},
        {R"({"op":"archive","unit":"week"})", kUnit},
        {R"({"op":"archive","unit":"Day"})", kUnit},
        {R"({"op":"archive","unit":1})", kUnit},
        {R"({"op":"archive","unit":"day","begin":"2026-12-01"})", "\"begin\" must be an integer"},
        {R"({"op":"archive","unit":"day","end":1.5})", "\"end\" must be an integer"},
        {R"({"op":"archive","unit":"day","end":9223372036854775808})",
         "\"end\" must be an integer from -9223372036854775808 to 9223372036854775807"},
        {R"({"op":"archive","unit":"day","begin":2,"end":1})", "\"begin\" must not be after \"end\""},
        {R"({"op":"archive","unit":"day","device":4})", "\"device\" must be a string"},
        {R"({"op":"archive","unit":"day","profile":null})", "\"profile\" must be a string"},
        {R"({"op":"archive","unit":"day","kinds":4})", kKinds},
        {R"({"op":"archive","unit":"day","kinds":["adsl"]})", kKinds},
        {R"({"op":"archive","unit":"day","kinds":[2147483648]})", kKinds},
        {R"({"op":"archive","unit":"day","contiguous":1})", "\"contiguous\" must be true or false"},
        {R"({"op":"archive","unit":"day","limit":1001})", kLimit},
        {R"({"op":"archive","unit":"day","limit":-1})", kLimit},
        {R"({"op":"archive","unit":"day","limit":"10"})", "\"limit\" must be an integer"},
        {R"({"op":"top","limit":1001})", kLimit},
        {R"({"op":"top","begin":3,"end":-3})", "\"begin\" must not be after \"end\""},
        {R"({"op":"top","device":["eth0"]})", "\"device\" must be a string"},
        {R"({"op":"networks"})", kWindow},
        {R"({"op":"networks","period":"today"})", kWindow},
        {R"({"op":"networks","period":"all","kinds":[1.5]})", kKinds},
        {R"({"op":"archive_prune"})", "\"before\" must be an integer"},
        {R"({"op":"archive_prune","before":"2026-01-01"})", "\"before\" must be an integer"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(request);
        m_backend.calls.clear();
        EXPECT_EQ(json::parse(AnswerControlRequest(request, m_backend, kWinter).line),
                  (json{{"version", 1}, {"ok", false}, {"error", message}}));
        EXPECT_TRUE(m_backend.calls.empty()) << m_backend.calls.front();
    }
}

// The plans' report as the backend keeps it: a plan under its first warning, one past its
// limit, one of the whole time, and the plans left out.
TEST_F(ControlProtocolTest, PlansAnswerTheReportWithEachPlansFiguresAndTheProblems) {
    const int64_t december = 1796079600;  // 2026-12-01T00:00:00+01:00
    const int64_t january = 1798758000;   // 2027-01-01T00:00:00+01:00
    netinfod::PlanStatus hotspot;
    hotspot.plan = {"phone-hotspot", "MyPhone", -1, "", netinfod::PlanPeriod::kMonth, 5368709120ULL, netinfod::PlanCount::kTotal, {80, 95}, 3};
    hotspot.window = {december, january};
    // 42 % of 5368709120 is 2254857830.4, so this is the smallest whole number of bytes that
    // rounds down to 42. What remains is 3113851289.
    hotspot.used = 2254857831ULL;  // 42.0 %, a byte less 41.99 %
    hotspot.now = kWinter;
    hotspot.projected = 5153960755ULL;
    hotspot.dailyBudget = 434865438ULL;
    netinfod::PlanStatus modem;
    modem.plan = {"modem", "", 0, "wwan0", netinfod::PlanPeriod::kWeek, 1000, netinfod::PlanCount::kReceived, {50}, 9};
    modem.window = {1797807600, 1798412400};  // from Monday 2026-12-21 for a week
    // Used exceeds the limit of 1000, so the remaining amount must be answered as 0 and not wrap
    // round to a huge unsigned number.
    modem.used = 1999;                         // 199.9 %: rounded down
    modem.now = kWinter;
    // 100 stands for the limit itself and can be reached without being in the plan's own warning
    // list, which holds only 50.
    modem.reached = {50, 100};
    modem.projected = 9000;
    netinfod::PlanStatus stick;
    // A plan over the whole time has no window, so begin and end are answered as 0. With a limit
    // of 1 the percentage would be a hundred times 2^64 - 1, and the answer stops at 2^64 - 1.
    stick.plan = {"stick", "", -1, "", netinfod::PlanPeriod::kTotal, 1, netinfod::PlanCount::kSent, {}, 14};
    stick.used = 18446744073709551615ULL;  // percent past 64 bits stops at their end
    stick.now = kWinter;
    stick.reached = {100};
    stick.projected = stick.used;
    netinfod::PlanStatus today;
    today.plan = {"today", "", -1, "", netinfod::PlanPeriod::kDay, 100, netinfod::PlanCount::kTotal, {}, 17};
    today.window = {1797894000, 1797980400};
    today.now = kWinter;
    m_backend.plans.plans = {hotspot, modem, stick, today};
    // A problem describes a plan that was left out, so "cap" must appear among the problems and
    // not among the items.
    m_backend.plans.problems = {{"cap", 21, "limit \"5 GB/s\" is not a size (use B, KB, MB, GB, KiB, MiB, GiB)"}};
    m_backend.plans.notificationsOff = "no session bus: the system service notifies nobody's desktop";
    m_backend.plans.evaluated = kWinter;
    // The ~ in the raw string's delimiter is needed because the reason text contains a closing
    // bracket followed by a quote. Inside it the backslashes are kept as they are, so the JSON
    // parser sees them as escapes.
    const std::string full = R"~({"version":1,"ok":true,"plans":{"evaluated":1797943210,"evaluated_text":"2026-12-22T13:40:10+01:00",
        "notifications":"no session bus: the system service notifies nobody's desktop","items":[
        {"name":"phone-hotspot","profile":"MyPhone","kind":-1,"device":"","period":"month","count":"total","limit":5368709120,
         "warn":[80,95],"begin":1796079600,"begin_text":"2026-12-01T00:00:00+01:00","end":1798758000,
         "end_text":"2027-01-01T00:00:00+01:00","used":2254857831,"percent":42,"remaining":3113851289,"projected":5153960755,
         "daily_budget":434865438,"reached":[]},
        {"name":"modem","profile":"","kind":0,"device":"wwan0","period":"week","count":"received","limit":1000,"warn":[50],
         "begin":1797807600,"begin_text":"2026-12-21T00:00:00+01:00","end":1798412400,"end_text":"2026-12-28T00:00:00+01:00",
         "used":1999,"percent":199,"remaining":0,"projected":9000,"daily_budget":0,"reached":[50,100]},
        {"name":"stick","profile":"","kind":-1,"device":"","period":"total","count":"sent","limit":1,"warn":[],"begin":0,
         "begin_text":"","end":0,"end_text":"","used":18446744073709551615,"percent":18446744073709551615,"remaining":0,
         "projected":18446744073709551615,"daily_budget":0,"reached":[100]},
        {"name":"today","profile":"","kind":-1,"device":"","period":"day","count":"total","limit":100,"warn":[],
         "begin":1797894000,"begin_text":"2026-12-22T00:00:00+01:00","end":1797980400,"end_text":"2026-12-23T00:00:00+01:00",
         "used":0,"percent":0,"remaining":100,"projected":0,"daily_budget":0,"reached":[]}],
        "problems":[{"name":"cap","line":21,"reason":"limit \"5 GB/s\" is not a size (use B, KB, MB, GB, KiB, MiB, GiB)"}]}})~";
    ControlReply reply;
    EXPECT_EQ(Ask(R"({"op":"plans"})", &reply), json::parse(full));
    EXPECT_FALSE(reply.bSubscribe);
    // The log has not been cleared, so this also shows that one plans request costs a single
    // backend call.
    EXPECT_EQ(m_backend.calls, std::vector<std::string>{"GetPlans()"});

    // Before the first evaluation, and without plans: nothing but the empty lists.
    m_backend.plans = netinfod::PlanReport();
    // A default-built report is a valid answer too: evaluated is 0, both lists are present but
    // empty, and notifications reads "desktop".
    EXPECT_EQ(Ask(R"({"op":"plans"})"), json::parse(R"({"version":1,"ok":true,"plans":{"evaluated":0,"evaluated_text":"",
        "notifications":"desktop","items":[],"problems":[]}})"));
}

// IsLongControlRequest judges the line alone, without a backend. It goes by the value of "op":
// "historyx", or the word history used as a field name, does not count, and a line that cannot be
// parsed is simply not long.
TEST(ControlProtocolCost, TheRequestsThatWalkOrRewriteTheHistoryAreLong) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"op":"history"})", true},
        {R"({"op":"history","offset":500,"limit":500})", true},
        {R"({"op":"delete","positions":[1]})", true},
        {R"({"op":"reset","kind":4})", true},
        {R"({"op":"archive","unit":"hour"})", true},
        {R"({"op":"top"})", true},
        {R"({"op":"networks","period":"all"})", true},
        {R"({"op":"archive_prune","before":0})", true},
        {R"({"op":"status"})", false},
        {R"({"op":"usage","kind":4})", false},
        {R"({"op":"subscribe"})", false},
        {R"({"op":"plans"})", false},  // the report is kept in memory
        {R"({"op":"historyx"})", false},
        {R"({"op":7})", false},
        {R"({"history":"op"})", false},
        {"{not json", false},
        {"", false},
    };
    for (const auto& [line, bLong] : cases) EXPECT_EQ(netinfod::IsLongControlRequest(line), bLong) << line;
}

TEST_F(ControlProtocolTest, ABackendThatThrowsGivesAnErrorAnswer) {
    const char* const requests[] = {
        R"({"op":"status"})",       R"({"op":"period","period":"today","kind":4})", R"({"op":"usage","kind":4})",
        R"({"op":"since","since":0})", R"({"op":"reset","kind":4})", R"({"op":"current","kind":4})",
        R"({"op":"devices"})",      R"({"op":"history"})",          R"({"op":"delete","positions":[1]})",
    };
    // The text of a standard exception becomes the error message. One without text, or a thrown
    // value that is no std::exception, gets a general sentence, so the client receives an answer
    // in each case.
    const std::pair<std::function<void()>, const char*> failures[] = {
        {[] { throw std::runtime_error("the data file is locked"); }, "the data file is locked"},
        {[] { throw std::runtime_error(""); }, "the request failed"},
        {[] { throw 42; }, "the request failed"},
    };
    for (const auto& [fail, message] : failures) {
        m_backend.fail = fail;
        // Each request makes at least one backend call, and since Enter throws on the first, usage
        // fails here before it has any figures. The next test covers a later failure.
        for (const char* request : requests) {
            SCOPED_TRACE(std::string(request) + " -> " + message);
            EXPECT_EQ(Ask(request), (json{{"version", 1}, {"ok", false}, {"error", message}}));
        }
    }
}

TEST_F(ControlProtocolTest, ABackendThatFailsPartWayThroughUsageGivesNoPartialAnswer) {
    m_backend.fail = [this] {
        // Enter logs a call before running this hook, so the size is 3 during the third GetPeriod,
        // the week. Today and since have already succeeded by then, and their figures must not
        // appear in the error answer.
        if (m_backend.calls.size() == 3) throw std::runtime_error("the week is unreadable");
    };
    const json answer = Ask(R"({"op":"usage","kind":4})");
    EXPECT_EQ(answer, (json{{"version", 1}, {"ok", false}, {"error", "the week is unreadable"}}));
}

// Leaves the call log alone, since its override does not go through Enter; only the text of the
// answer matters here.
class AwkwardTextBackend : public FakeBackend {
public:
    std::vector<netinfod::HostDevice> GetDevices() override {
        // \xff and \xfe can never occur in UTF-8. Names from the system may hold such bytes, and a
        // strict JSON writer would throw on them instead of producing an answer.
        return {{"bad \xff\xfe name", "eth\n0", 4, false, "quote\" and \\ slash", ""}};
    }
};

TEST(ControlProtocolText, TextThatIsNotUtf8OrHoldsNewlinesStillMakesOneValidLine) {
    AwkwardTextBackend backend;
    const ControlReply reply = AnswerControlRequest(R"({"op":"devices"})", backend);
    // Clients read one answer per line, so the newline in the interface name has to be sent as the
    // escape \n. The checks below show that parsing brings the real newline back.
    EXPECT_EQ(reply.line.find('\n'), std::string::npos) << reply.line;
    const json answer = json::parse(reply.line);
    ASSERT_EQ(answer.value("ok", false), true) << reply.line;
    EXPECT_EQ(answer["devices"][0]["name"], "bad \xEF\xBF\xBD\xEF\xBF\xBD name");  // U+FFFD each
    EXPECT_EQ(answer["devices"][0]["interface"], "eth\n0");
    EXPECT_EQ(answer["devices"][0]["profile"], "quote\" and \\ slash");

    // Error texts follow the same two rules: the bad byte becomes U+FFFD, and the trailing newline
    // survives as an escape instead of splitting the line.
    const std::string error = netinfod::ControlErrorLine("cannot open \xff\n");
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(json::parse(error)["error"], "cannot open \xEF\xBF\xBD\n");
}

TEST(ControlProtocolText, EventLinesNameTheEventAndCarryItsFields) {
    // A code without a name of its own still makes a valid event, named "unknown", and the number
    // is sent along so that no information is lost.
    const std::tuple<int, const char*> cases[] = {{1, "connected"}, {0, "disconnected"}, {7, "unknown"}};
    for (const auto& [code, name] : cases) {
        SCOPED_TRACE(code);
        // 4102444800 is above 2147483647, so the time has to travel as 64 bits from the argument
        // to the JSON.
        const std::string line = netinfod::ControlEventLine(code, 4, 4102444800);  // past 2038
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(json::parse(line), (json{{"version", 1}, {"event", name}, {"code", code}, {"kind", 4}, {"time", 4102444800LL}}));
    }
}

// The first row is an ordinary warning at 80 %. The second puts quotes into the name, which must
// be escaped, and the largest 64-bit values into both amounts.
TEST(ControlProtocolText, PlanEventsNameThePlanAndTheThresholdReached) {
    const std::tuple<std::string, int, uint64_t, uint64_t, int64_t> cases[] = {
        {"phone-hotspot", 80, 4294967296ULL, 5368709120ULL, 1797943210},
        {"cap \"x\"", 100, 18446744073709551615ULL, 18446744073709551615ULL, 4102444800},  // quotes, 64 bits, past 2038
    };
    for (const auto& [plan, threshold, used, limit, time] : cases) {
        SCOPED_TRACE(plan);
        const std::string line = netinfod::ControlPlanEventLine(plan, threshold, used, limit, time);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(json::parse(line), (json{{"version", 1}, {"event", "plan"}, {"plan", plan}, {"threshold", threshold},
                                          {"used", used}, {"limit", limit}, {"time", time}}));
    }
    // Compares raw text, unlike the loop above, because parsed objects are equal whatever their
    // field order. This fixes the order of the fields and the absence of spaces.
    EXPECT_EQ(netinfod::ControlPlanEventLine("p", 95, 1, 2, 3),
              R"({"version":1,"event":"plan","plan":"p","threshold":95,"used":1,"limit":2,"time":3})");
}

TEST(ControlProtocolText, TimesAreLocalWithTheirOffset) {
    // The same instant is shown in several zones: 12:40:10 UTC is 18:10:10 at +05:30 and 09:10:10
    // at -03:30, so offsets with half hours and both signs are covered. Zero stands for no time
    // and gives no text in either zone tried, whereas -1 is a real time one second before 1970.
    const std::tuple<const char*, int64_t, const char*> cases[] = {
        {kCentralEurope, kWinter, "2026-12-22T13:40:10+01:00"},
        {kCentralEurope, kSummer, "2026-07-01T14:00:00+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", kWinter, "2026-12-22T07:40:10-05:00"},
        {"IST-5:30", kWinter, "2026-12-22T18:10:10+05:30"},
        {"<-0330>3:30", kWinter, "2026-12-22T09:10:10-03:30"},
        {"UTC0", kWinter, "2026-12-22T12:40:10+00:00"},
        {"UTC0", -1, "1969-12-31T23:59:59+00:00"},
        {"UTC0", 4102444800, "2100-01-01T00:00:00+00:00"},
        {"UTC0", 0, ""},
        {kCentralEurope, 0, ""},
    };
    for (const auto& [zone, seconds, text] : cases) {
        SCOPED_TRACE(std::string(zone) + " " + std::to_string(seconds));
        // The zone has to change before each conversion, since ControlTimeText takes only the
        // seconds and reads the zone from the process.
        SetTimeZone(zone);
        EXPECT_EQ(netinfod::ControlTimeText(seconds), text);
    }
    // Done by hand because this test does not use the fixture, whose TearDown would otherwise do
    // it. A failed EXPECT does not leave the loop, so this line is still reached after a mismatch.
    SetTimeZone("UTC0");
}

}  // namespace
