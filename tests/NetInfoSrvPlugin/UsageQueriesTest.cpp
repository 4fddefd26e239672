// Queries and resets of the usage store: the period totals, the usage since a moment from the
// connection history, and clearing one kind's counters.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "StoreFixture.h"

namespace {

using namespace store_test;

using Query = void (CDataMgr::*)(PeriodData*, int);
using Reset = void (CDataMgr::*)(int);

// Ties a period's names in the file to the store's methods for it, so one loop can check the file
// and the memory of each period alike.
struct Period {
    const char* element;
    const char* seconds;  // the connected-seconds attribute
    Query query;
    Reset reset;
};

// The order matters: ResetCase::period holds an index into this table, and some tests pick
// kPeriods[1] (since) and kPeriods[4] (this_year) directly.
const Period kPeriods[] = {
    {"today", "todaytime", &CDataMgr::GetTodayData, &CDataMgr::ResetTodayData},
    {"since", "sincetime", &CDataMgr::GetSinceData, &CDataMgr::ResetSinceData},
    {"this_week", "weektime", &CDataMgr::GetWeekData, &CDataMgr::ResetWeekData},
    {"this_month", "monthtime", &CDataMgr::GetMonthData, &CDataMgr::ResetMonthData},
    {"this_year", "yeartime", &CDataMgr::GetYearData, &CDataMgr::ResetYearData},
};

// A missing element gives an empty text rather than a crash, so comparing it with the expected
// element fails with a readable message.
std::string Text(const TiXmlNode* node) {
    std::string text;
    if (node != nullptr) text << *node;
    return text;
}

// Comparing records as text lets one EXPECT_EQ cover all fields and print both sides in full when
// they differ.
std::string Describe(const PeriodData& p) {
    return std::to_string(p.devType) + " dl=" + std::to_string(p.downloaded) + " ul=" + std::to_string(p.uploaded) +
           " s=" + std::to_string(p.connectedTime) + " t=" + std::to_string(p.time) + "/" + std::to_string(p.time2);
}

// Both time fields get the same value, which is what the store is expected to answer for a period;
// tests that expect different ones set time2 afterwards.
PeriodData Record(int devType, uint64_t dl, uint64_t ul, uint64_t seconds, TimeValue time) {
    PeriodData p{};
    p.devType = devType;
    p.downloaded = dl;
    p.uploaded = ul;
    p.connectedTime = seconds;
    p.time = time;
    p.time2 = time;
    return p;
}

class QueryTest : public StoreTest {
protected:
    // The marker -99 shows whether the query wrote at all: for a kind without a record, devType is
    // still -99 afterwards.
    PeriodData Ask(const Period& period, int devType) {
        PeriodData out{};
        out.devType = -99;
        (Store().*period.query)(&out, devType);
        return out;
    }
    // The answer to a usage-since query, into a record filled with markers first.
    PeriodData TotalSince(int64_t since) {
        // Each field gets a different marker, so a test can tell a field that was set to zero from
        // one that was left alone.
        PeriodData out = Record(-99, 91, 92, 93, -98);
        out.time2 = -97;
        Store().GetTotalDataSince(&out, since);
        return out;
    }
    // A period element of a kind in the file as it is on disk, without saving.
    std::string OnDisk(const char* kind, const char* element) {
        // The file is parsed anew on each call, so the answer shows what was really written and
        // not what the store holds in memory.
        TiXmlDocument doc;
        doc.LoadFile(DataPath().c_str(), TIXML_ENCODING_UNKNOWN);
        TiXmlElement* root = doc.FirstChildElement("xml");
        // A file without the root, or one that could not be loaded, skips the loop and ends in the
        // "(no transfer)" answer. A transfer that lacks the element gives an empty text instead,
        // so the two failures can be told apart.
        for (TiXmlElement* t = root ? root->FirstChildElement("transfer") : nullptr; t; t = t->NextSiblingElement("transfer")) {
            if (t->Attribute("type") && std::string(t->Attribute("type")) == kind) return Text(t->FirstChildElement(element));
        }
        return "(no transfer)";
    }
    // Saving first brings the store's current counters into the file. Tests that check whether a
    // method saves by itself must call OnDisk instead.
    std::string SavedElement(const char* kind, const char* element) {
        Store().SaveFile();
        return OnDisk(kind, element);
    }
};

// A transfer of the kind with all five periods current at the default "now" (Wednesday
// 18 June 2025, noon) and an extra attribute first in each.
std::string FullTransfer(const char* kind, int base) {
    // The tens digit names the period and the last digit the field: 1 for seconds, 2 for
    // downloaded, 3 for uploaded. With base 1000, today's download is 1002 and the week's upload
    // 1023, so a value read from the wrong place shows at once. The time stamps are the starts of
    // the periods that hold 18 June 2025, with the week beginning on Sunday the 15th; older stamps
    // would not be current.
    auto n = [&](int k) { return std::to_string(base + k); };
    return std::string("<transfer type=\"") + kind + "\">"
           "<today note=\"kept\" todaytime=\"" + n(1) + "\" downloaded=\"" + n(2) + "\" uploaded=\"" + n(3) + "\" time=\"" +
           std::to_string(LocalTime(2025, 6, 18, 8)) + "\" />"
           "<since note=\"kept\" sincetime=\"" + n(11) + "\" downloaded=\"" + n(12) + "\" uploaded=\"" + n(13) + "\" time=\"" +
           std::to_string(LocalTime(2025, 1, 2, 3)) + "\" />"
           "<this_week note=\"kept\" weektime=\"" + n(21) + "\" downloaded=\"" + n(22) + "\" uploaded=\"" + n(23) + "\" time=\"" +
           std::to_string(LocalTime(2025, 6, 15)) + "\" />"
           "<this_month note=\"kept\" monthtime=\"" + n(31) + "\" downloaded=\"" + n(32) + "\" uploaded=\"" + n(33) + "\" time=\"" +
           std::to_string(LocalTime(2025, 6, 1)) + "\" />"
           "<this_year note=\"kept\" yeartime=\"" + n(41) + "\" downloaded=\"" + n(42) + "\" uploaded=\"" + n(43) + "\" time=\"" +
           std::to_string(LocalTime(2025, 1, 1)) + "\" />"
           "</transfer>";
}

// --- Period queries ---

TEST_F(QueryTest, PeriodRecordsFollowTheFileAfterBeats) {
    WriteUtf8DataFile("<xml>" + FullTransfer("WiFi", 1000) + FullTransfer("ADSL", 5000) + "</xml>");
    Open();
    // WiFi gets traffic in both beats and ADSL in the second alone, so the totals must grow by 101
    // and 7 downloaded bytes.
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 10)});
    Beat({Increment(DEVICE_TYPE_WIFI, 1, 2), Increment(DEVICE_TYPE_ADSL, 7, 8)});
    auto doc = Saved();
    // The expected record is built from the saved file, so this loop proves that memory and file
    // agree, not that the numbers are right.
    for (const Period& period : kPeriods) {
        SCOPED_TRACE(period.element);
        for (const auto& kind : {std::make_pair(DEVICE_TYPE_WIFI, "WiFi"), std::make_pair(DEVICE_TYPE_ADSL, "ADSL")}) {
            const TiXmlElement* element = nullptr;
            for (TiXmlElement* t = doc->FirstChildElement("xml")->FirstChildElement("transfer"); t; t = t->NextSiblingElement("transfer")) {
                if (std::string(t->Attribute("type")) == kind.second) element = t->FirstChildElement(period.element);
            }
            // The element is dereferenced right below, so a missing one has to end the test here.
            ASSERT_NE(element, nullptr);
            const PeriodData expected = Record(kind.first, std::stoull(element->Attribute("downloaded")),
                                               std::stoull(element->Attribute("uploaded")),
                                               std::stoull(element->Attribute(period.seconds)),
                                               static_cast<TimeValue>(std::stoll(element->Attribute("time"))));
            EXPECT_EQ(Describe(Ask(period, kind.first)), Describe(expected)) << kind.second;
        }
    }
    // These two fixed sums are needed besides the loop: a store that dropped the beats from both
    // memory and file would still agree with itself.
    EXPECT_EQ(Today(DEVICE_TYPE_WIFI).downloaded, 1002u + 101u) << "the beats' bytes were added";
    EXPECT_EQ(Week(DEVICE_TYPE_ADSL).uploaded, 5023u + 8u);
}

// A comment reading "xml" ahead of the root: the beats' new transfers must still go under the
// root, where the next beat finds them again.
TEST_F(QueryTest, CommentNamedLikeTheRootDoesNotLoseTheCounters) {
    WriteUtf8DataFile("<!--xml--><xml></xml>");
    Open();
    Beat({Increment(DEVICE_TYPE_DIALUP_OTHER, 10, 1)});
    Beat({Increment(DEVICE_TYPE_DIALUP_OTHER, 20, 2)});
    EXPECT_EQ(Since(DEVICE_TYPE_DIALUP_OTHER).downloaded, 30u);
    // Traffic of this kind is kept under the transfer named "unknown". Both beats must land in the
    // same one, 10 + 20 = 30; the WiFi transfer exists too but must stay at 0.
    EXPECT_EQ(PeriodAttribute("unknown", "since", "downloaded"), "30");
    EXPECT_EQ(PeriodAttribute("WiFi", "since", "downloaded"), "0");
}

TEST_F(QueryTest, KindNeverSeenLeavesTheAnswerAsTheCallerFilledIt) {
    // The file does hold an "unknown" transfer, the one DEVICE_TYPE_DIALUP_OTHER is saved under.
    // It must still not answer for that kind, because the kind has had no traffic and so has no
    // record.
    WriteUtf8DataFile("<xml>" + FullTransfer("unknown", 100) + "</xml>");
    Open();
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 10)});
    for (const Period& period : kPeriods) {
        SCOPED_TRACE(period.element);
        // The int{...} conversions give the list a single element type, which the enumerators
        // mixed with plain numbers would not.
        for (int devType : {int{DEVICE_TYPE_DIALUP_OTHER}, 9, 3, int{DEVICE_TYPE_BLANK}}) {
            PeriodData out;
            // Filling the raw bytes and comparing them with memcmp catches a write to any part of
            // the record, including fields that Describe does not print.
            std::memset(&out, 0xA5, sizeof(out));
            PeriodData pattern;
            std::memset(&pattern, 0xA5, sizeof(pattern));
            (Store().*period.query)(&out, devType);
            EXPECT_EQ(std::memcmp(&out, &pattern, sizeof(out)), 0) << "kind " << devType;
        }
        (Store().*period.query)(nullptr, DEVICE_TYPE_WIFI);  // ignored
    }
    // Nothing is left to compare after a null record; the check is that the call returns.
    Store().GetTotalDataSince(nullptr, 0);
}

// --- Usage since a moment ---

struct SinceCase {
    // One history item and one query; the rows differ in when the item ended, in its type, in its
    // upload text and in the time zone.
    const char* what;
    const char* zone;
    int since[6];  // local
    int end[6];    // the item's endtime, local
    const char* type;      // null: no type attribute
    // Kept as text so that a row can hold a value that is no number. "12a" must count as 0 while
    // the item's download and seconds still count.
    const char* uploaded;
    // The order here is upload, download, seconds, while Record takes download first; the test
    // swaps them when it builds the expected answer.
    uint64_t ul, dl, seconds;  // counted
};

// GoogleTest uses this overload to print a parameter; without it a failing row would be shown as
// raw bytes.
void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.what; }

class SinceTest : public QueryTest, public ::testing::WithParamInterface<SinceCase> {};

// An item from an earlier day counts if it ended at or after since. One that ended today counts
// even if it ended before since: with since at 10:00, an item that ended at 09:00 still gives 3, 5
// and 7. One that ends tomorrow does not count. Only the exact type text "1" is left out as WiFi;
// "01" and a missing type count.
TEST_P(SinceTest, ItemCountsWhenItsEndIsInRangeAndItIsNotWiFi) {
    const SinceCase& c = GetParam();
    // The zone has to be set before the first LocalTime call, because now, since and the end are
    // all local times. It decides the day as well: 00:30 in Berlin is 22:30 UTC of the day before,
    // yet must be taken as today. In New York, 23:30 is already the next day in UTC, yet must be
    // taken as yesterday.
    SetTimeZone(c.zone);
    SetNow(LocalTime(2025, 6, 18, 12));
    const TimeValue since = LocalTime(c.since[0], c.since[1], c.since[2], c.since[3], c.since[4], c.since[5]);
    const TimeValue end = LocalTime(c.end[0], c.end[1], c.end[2], c.end[3], c.end[4], c.end[5]);
    WriteUtf8DataFile("<xml><total><item device=\"d\" apn=\"a\" starttime=\"" + std::to_string(end - 7) + "\" endtime=\"" +
                      std::to_string(end) + "\" time=\"7\" uploaded=\"" + c.uploaded +
                      "\" downloaded=\"5\" unitprice=\"0\" fee=\"0\"" +
                      (c.type != nullptr ? std::string(" type=\"") + c.type + "\"" : std::string()) + " /></total></xml>");
    Open();
    // The total belongs to no single kind, so devType is 0, and both time fields give the since
    // that was asked for.
    EXPECT_EQ(Describe(TotalSince(since)), Describe(Record(0, c.dl, c.ul, c.seconds, since)));
}

INSTANTIATE_TEST_SUITE_P(
    History, SinceTest,
    ::testing::Values(
        SinceCase{"ended yesterday at since", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 17, 8, 0, 0}, "4", "3", 3, 5, 7},
        SinceCase{"ended just before since", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 17, 7, 59, 59}, "4", "3", 0, 0, 0},
        SinceCase{"ended days ago after since", "UTC", {2025, 6, 1, 0, 0, 0}, {2025, 6, 10, 9, 0, 0}, "0", "3", 3, 5, 7},
        SinceCase{"ended today before since", "UTC", {2025, 6, 18, 10, 0, 0}, {2025, 6, 18, 9, 0, 0}, "4", "3", 3, 5, 7},
        SinceCase{"ended today after since, once", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 18, 11, 0, 0}, "4", "3", 3, 5, 7},
        SinceCase{"ended tomorrow", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 19, 9, 0, 0}, "4", "3", 0, 0, 0},
        SinceCase{"WiFi yesterday", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 17, 9, 0, 0}, "1", "3", 0, 0, 0},
        SinceCase{"WiFi today", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 18, 9, 0, 0}, "1", "3", 0, 0, 0},
        SinceCase{"type 01 is not WiFi", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 17, 9, 0, 0}, "01", "3", 3, 5, 7},
        SinceCase{"type 01 today", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 18, 9, 0, 0}, "01", "3", 3, 5, 7},
        SinceCase{"no type", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 17, 9, 0, 0}, nullptr, "3", 3, 5, 7},
        SinceCase{"invalid uploaded", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 17, 9, 0, 0}, "4", "12a", 0, 5, 7},
        SinceCase{"invalid uploaded today", "UTC", {2025, 6, 17, 8, 0, 0}, {2025, 6, 18, 9, 0, 0}, "4", "12a", 0, 5, 7},
        SinceCase{"local 00:30 is today", "Europe/Berlin", {2025, 6, 18, 10, 0, 0}, {2025, 6, 18, 0, 30, 0}, "4", "3", 3, 5, 7},
        SinceCase{"local 23:59 is yesterday", "Europe/Berlin", {2025, 6, 18, 0, 0, 0}, {2025, 6, 17, 23, 59, 0}, "4", "3", 0, 0, 0},
        SinceCase{"local yesterday after since", "Europe/Berlin", {2025, 6, 17, 23, 0, 0}, {2025, 6, 17, 23, 59, 0}, "4", "3", 3, 5, 7},
        SinceCase{"local 23:30 is yesterday west of UTC", "America/New_York", {2025, 6, 18, 8, 0, 0}, {2025, 6, 17, 23, 30, 0}, "4", "3", 0, 0, 0}),
    [](const ::testing::TestParamInfo<SinceCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, and they must be
        // unique, so two descriptions may not differ in punctuation alone.
        std::string name = info.param.what;
        for (char& ch : name) {
            // The cast is needed because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// One number serves as downloaded, uploaded and seconds. Items given different powers of ten can
// then be read off the sum: each digit tells whether its item was counted.
std::string HistoryItem(TimeValue end, const char* type, int dl) {
    const std::string n = std::to_string(dl);
    return "<item device=\"d\" apn=\"a\" starttime=\"" + std::to_string(end - dl) + "\" endtime=\"" + std::to_string(end) +
           "\" time=\"" + n + "\" uploaded=\"" + n + "\" downloaded=\"" + n + "\" unitprice=\"0\" fee=\"0\" type=\"" + type + "\" />";
}

TEST_F(QueryTest, SinceInTheFutureClearsOnlyTheCounters) {
    WriteUtf8DataFile("<xml><total>" + HistoryItem(LocalTime(2025, 6, 18, 9), "4", 10) + "</total></xml>");
    Open();
    const TimeValue now = Now().load();
    // The second value has the same low 32 bits as now itself, so a comparison made after
    // narrowing to 32 bits would not see it as future. INT64_MAX covers the end of the range.
    for (int64_t since : {static_cast<int64_t>(now) + 1, static_cast<int64_t>(now) + (int64_t{1} << 32), INT64_MAX}) {
        SCOPED_TRACE(since);
        // Only the three counters may become 0; the kind and both times must keep the markers that
        // TotalSince put there.
        PeriodData expected = Record(-99, 0, 0, 0, -98);
        expected.time2 = -97;
        EXPECT_EQ(Describe(TotalSince(since)), Describe(expected));
    }
    EXPECT_EQ(TotalSince(now).downloaded, 10u) << "now itself is not in the future";
}

TEST_F(QueryTest, SinceSumsHistoryAndTodayAndGivesItsLow32Bits) {
    const TimeValue since = LocalTime(2025, 6, 10);
    // The items weigh 1, 10, 100, 1000, 10000 and 100000. The sum 11011 shows that the two of type
    // "1", 100 from an earlier day and 100000 from today, are missing and the other four counted
    // once each.
    WriteUtf8DataFile("<xml><total>" + HistoryItem(LocalTime(2025, 6, 11, 9), "4", 1) +
                      HistoryItem(LocalTime(2025, 6, 12, 9), "0", 10) + HistoryItem(LocalTime(2025, 6, 13, 9), "1", 100) +
                      HistoryItem(LocalTime(2025, 6, 17, 9), "7", 1000) + HistoryItem(LocalTime(2025, 6, 18, 9), "4", 10000) +
                      HistoryItem(LocalTime(2025, 6, 18, 10), "1", 100000) + "</total></xml>");
    Open();
    EXPECT_EQ(Describe(TotalSince(since)), Describe(Record(0, 11011, 11011, 11011, since)));
    SetNow(LocalTime(2025, 6, 19, 12));  // a new day: every stamp is computed afresh
    // The full 64-bit value must be used to choose the items, since it lies before all of them,
    // while the record can return only its low 32 bits, which equal those of the earlier since.
    const int64_t wide = since - (int64_t{1} << 32);  // long before 1970, the same low 32 bits
    EXPECT_EQ(Describe(TotalSince(wide)), Describe(Record(0, 11011, 11011, 11011, since)));
}

TEST_F(QueryTest, HistoryBeforeTodayIsKeptForTheDayOfTheCallAndOfSince) {
    // The history before today is summed once and reused while the day of the call and the day of
    // since stay the same; the steps below change one condition at a time. The items weigh 10, 100
    // and 1000, so the sum shows which were counted.
    const TimeValue s1 = LocalTime(2025, 6, 17, 8);
    // Before today: 10 (17 June 09:00), 100 (17 June 15:00); today: 1000.
    WriteUtf8DataFile("<xml><total>" + HistoryItem(LocalTime(2025, 6, 17, 9), "4", 10) +
                      HistoryItem(LocalTime(2025, 6, 17, 15), "4", 100) + HistoryItem(LocalTime(2025, 6, 18, 8), "4", 1000) +
                      "</total></xml>");
    Open();
    EXPECT_EQ(Describe(TotalSince(s1)), Describe(Record(0, 1110, 1110, 1110, s1)));

    // A later since on the same day: the history part and its since are those computed first,
    // so the item between the two since values still counts.
    SetNow(LocalTime(2025, 6, 18, 20));
    // Asked alone, 12:00 would leave out the item that ended at 09:00 and give 1100. The reused
    // sum gives 1110, and the record names s1 as its since to match.
    EXPECT_EQ(Describe(TotalSince(LocalTime(2025, 6, 17, 12))), Describe(Record(0, 1110, 1110, 1110, s1)));

    // Today's items are recounted on every call.
    const SnapShot connection = Connection(DEVICE_TYPE_ADSL, u"ppp0", u"dsl", LocalTime(2025, 6, 18, 19, 59, 0));
    Store().AddConnRecord(&connection);
    Beat({Increment(DEVICE_TYPE_ADSL, 50, 40)});
    EXPECT_EQ(Describe(TotalSince(LocalTime(2025, 6, 17, 12))), Describe(Record(0, 1160, 1150, 1170, s1)));

    // A deleted history item no longer counts, at once.
    Store().MarkConnRecordForDelete(0);
    // The marked item is the first in the file, weighing 10, so each total drops by 10. The
    // deletion has to discard the reused sum, or the item would go on counting.
    EXPECT_EQ(Store().DeleteMarkedConnRecords(), 1);
    EXPECT_EQ(Describe(TotalSince(s1)), Describe(Record(0, 1150, 1140, 1160, s1)));

    // A since on another day computes afresh.
    const TimeValue s2 = LocalTime(2025, 6, 17, 0) - 1;
    EXPECT_EQ(Describe(TotalSince(s2)), Describe(Record(0, 1150, 1140, 1160, s2)));
    // Starting with today leaves out the item of 17 June that weighs 100, which leaves 1000 and
    // the new connection: 1050, 1040 and 1060.
    const TimeValue s3 = LocalTime(2025, 6, 18, 0);
    EXPECT_EQ(Describe(TotalSince(s3)), Describe(Record(0, 1050, 1040, 1060, s3)));

    // The next day, with the first since again: yesterday's items are history now.
    SetNow(LocalTime(2025, 6, 19, 9));
    EXPECT_EQ(Describe(TotalSince(s1)), Describe(Record(0, 1150, 1140, 1160, s1)));
}

// The cached history of a day never answers for an earlier moment of that day, nor after a reset.
TEST_F(QueryTest, AnEarlierSinceOnTheSameDayIsSummedAfresh) {
    WriteUtf8DataFile("<xml><total>" + HistoryItem(LocalTime(2025, 6, 17, 9), "4", 5000) + "</total></xml>");
    SetNow(LocalTime(2025, 6, 18, 10));
    Open();
    const TimeValue evening = LocalTime(2025, 6, 17, 20);
    const TimeValue morning = LocalTime(2025, 6, 17, 8);
    // This first call stores an empty sum for 17 June. The morning call that follows must not be
    // answered from it, because the item at 09:00 lies between the two moments.
    EXPECT_EQ(Describe(TotalSince(evening)), Describe(Record(0, 0, 0, 0, evening)));
    EXPECT_EQ(Describe(TotalSince(morning)), Describe(Record(0, 5000, 5000, 5000, morning)));
    // The sum from the morning is the wider one, so it replaces the first and now answers the
    // evening as well, with the morning given as its since.
    EXPECT_EQ(Describe(TotalSince(evening)), Describe(Record(0, 5000, 5000, 5000, morning))) << "a later since: the day's sum";
    // Resetting the counters of one kind also drops the reused sum, so the evening is computed by
    // itself again and leaves out the item of 09:00.
    Store().ResetData(DEVICE_TYPE_ADSL);
    EXPECT_EQ(Describe(TotalSince(evening)), Describe(Record(0, 0, 0, 0, evening))) << "summed afresh after a reset";
}

// --- Resets ---

struct ResetCase {
    const char* what;
    size_t period;  // index into kPeriods
    // Written to the settings before the store opens; an empty text leaves the default starts,
    // Sunday for the week and the first for the month.
    const char* settings;
    // The week setting counts from Sunday as 0: on Wednesday 18 June, 3 gives today and 4 gives
    // Thursday the 12th. The month setting is one less than the day: 17 gives 18 June, while 20
    // means the 21st, which June has not reached, so the month began on 21 May.
    int start[6];  // the period's new start, local; a zero year: now
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.what; }

class ResetTest : public QueryTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, ClearsTheKindsPeriodInPlaceAndInMemory) {
    const ResetCase& c = GetParam();
    const Period& period = kPeriods[c.period];
    WriteSettings(c.settings);
    WriteUtf8DataFile("<xml>" + FullTransfer("WiFi", 1000) + FullTransfer("ADSL", 5000) + "</xml>");
    Open();
    // The beat gives both kinds traffic in each period, so there is something to clear even where
    // the settings made a period begin anew.
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 10), Increment(DEVICE_TYPE_ADSL, 100, 10)});
    std::vector<std::string> wifiBefore, adslBefore;
    for (const Period& p : kPeriods) {
        // The elements are taken after the beat and through a save, so any later difference can
        // come only from the reset.
        wifiBefore.push_back(SavedElement("WiFi", p.element));
        adslBefore.push_back(SavedElement("ADSL", p.element));
    }
    const PeriodData adsl = Ask(period, DEVICE_TYPE_ADSL);
    // Without this the test would pass on counters that were 0 before the reset.
    ASSERT_NE(Ask(period, DEVICE_TYPE_WIFI).downloaded, 0u);

    // Today, since and year restart at the moment of the reset; week and month go back to their
    // regular start, so a reset does not shift their boundaries.
    const TimeValue start = c.start[0] == 0 ? Now().load()
                                            : LocalTime(c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5]);
    (Store().*period.reset)(DEVICE_TYPE_WIFI);
    // The exact text also proves that the element is changed in place: the foreign note attribute
    // survives and the order of the attributes stays.
    EXPECT_EQ(SavedElement("WiFi", period.element), std::string("<") + period.element + " note=\"kept\" " + period.seconds +
                                                        "=\"0\" downloaded=\"0\" uploaded=\"0\" time=\"" +
                                                        std::to_string(start) + "\" />");
    EXPECT_EQ(Describe(Ask(period, DEVICE_TYPE_WIFI)), Describe(Record(DEVICE_TYPE_WIFI, 0, 0, 0, start)));
    EXPECT_EQ(Describe(Ask(period, DEVICE_TYPE_ADSL)), Describe(adsl)) << "other kinds keep theirs";
    for (size_t i = 0; i < std::size(kPeriods); ++i) {
        SCOPED_TRACE(kPeriods[i].element);
        // The reset period is skipped for WiFi alone; for ADSL all five must be unchanged.
        if (i != c.period) {
            EXPECT_EQ(SavedElement("WiFi", kPeriods[i].element), wifiBefore[i]);
        }
        EXPECT_EQ(SavedElement("ADSL", kPeriods[i].element), adslBefore[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, ResetTest,
    ::testing::Values(ResetCase{"today", 0, "", {0}},
                      ResetCase{"since", 1, "", {0}},
                      ResetCase{"week from Sunday by default", 2, "", {2025, 6, 15, 0, 0, 0}},
                      ResetCase{"week from today", 2, "[uselimit]\nstartweekdate = 3\n", {2025, 6, 18, 0, 0, 0}},
                      ResetCase{"week from last Thursday", 2, "[uselimit]\nstartweekdate = 4\n", {2025, 6, 12, 0, 0, 0}},
                      ResetCase{"month from the first by default", 3, "", {2025, 6, 1, 0, 0, 0}},
                      ResetCase{"month from today", 3, "[uselimit]\nstartmonthdate = 17\n", {2025, 6, 18, 0, 0, 0}},
                      ResetCase{"month from last month", 3, "[uselimit]\nstartmonthdate = 20\n", {2025, 5, 21, 0, 0, 0}},
                      ResetCase{"year", 4, "", {0}}),
    [](const ::testing::TestParamInfo<ResetCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST_F(QueryTest, ResetDataClearsAllFivePeriodsAndSaves) {
    // These settings make the week begin on Monday 16 June and the month on 10 June, so neither
    // start can be confused with the default.
    WriteSettings("[uselimit]\nstartweekdate = 1\nstartmonthdate = 9\n");
    const std::string adsl = FullTransfer("ADSL", 5000);
    // The elements differ on purpose: the attributes come in various orders, this_year has neither
    // time nor yeartime, and this_week is missing altogether.
    WriteUtf8DataFile("<xml><transfer type=\"WiFi\">"
                      "<today todaytime=\"1\" downloaded=\"2\" uploaded=\"3\" time=\"" + std::to_string(LocalTime(2025, 6, 18, 8)) + "\" />"
                      "<since time=\"" + std::to_string(LocalTime(2025, 1, 2)) + "\" uploaded=\"4\" downloaded=\"5\" sincetime=\"6\" />"
                      "<this_month monthtime=\"7\" downloaded=\"8\" uploaded=\"9\" time=\"" + std::to_string(LocalTime(2025, 6, 10)) + "\" />"
                      "<this_year uploaded=\"10\" downloaded=\"11\" />"
                      "</transfer>" + adsl + "</xml>");
    Open();
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 10)});
    Store().SaveFile();
    // Taken after a save, so that the save made by ResetData must write the ADSL element back
    // unchanged.
    const std::string adslToday = OnDisk("ADSL", "today");

    Store().ResetData(DEVICE_TYPE_WIFI);
    const TimeValue now = Now().load();
    const std::string n = std::to_string(now);
    const TimeValue week = LocalTime(2025, 6, 16);
    const TimeValue month = LocalTime(2025, 6, 10);
    // Read from the file as ResetData left it.
    EXPECT_EQ(OnDisk("WiFi", "today"), "<today todaytime=\"0\" downloaded=\"0\" uploaded=\"0\" time=\"" + n + "\" />");
    EXPECT_EQ(OnDisk("WiFi", "since"), "<since time=\"" + n + "\" uploaded=\"0\" downloaded=\"0\" sincetime=\"0\" />");
    EXPECT_EQ(OnDisk("WiFi", "this_month"),
              "<this_month monthtime=\"0\" downloaded=\"0\" uploaded=\"0\" time=\"" + std::to_string(month) + "\" />");
    // Attributes that were missing are added at the end, time before yeartime, behind the ones
    // already there.
    EXPECT_EQ(OnDisk("WiFi", "this_year"), "<this_year uploaded=\"0\" downloaded=\"0\" time=\"" + n + "\" yeartime=\"0\" />");
    // The missing week is there now, with the week's start and nothing counted.
    TiXmlDocument doc;
    doc.LoadFile(DataPath().c_str(), TIXML_ENCODING_UNKNOWN);
    const TiXmlElement* weekElement = nullptr;
    for (TiXmlElement* t = doc.FirstChildElement("xml")->FirstChildElement("transfer"); t; t = t->NextSiblingElement("transfer")) {
        if (std::string(t->Attribute("type")) == "WiFi") weekElement = t->FirstChildElement("this_week");
    }
    ASSERT_NE(weekElement, nullptr);
    // The element is new, so it is checked attribute by attribute and its order is left open.
    for (const auto& attribute : {std::make_pair("time", std::to_string(week)), std::make_pair("uploaded", std::string("0")),
                                  std::make_pair("downloaded", std::string("0")), std::make_pair("weektime", std::string("0"))}) {
        const char* value = weekElement->Attribute(attribute.first);
        EXPECT_EQ(value != nullptr ? value : "(absent)", attribute.second) << attribute.first;
    }

    // The records in memory must agree with the file: week and month carry their regular starts,
    // the other three the moment of the reset.
    EXPECT_EQ(Describe(Today(1)), Describe(Record(1, 0, 0, 0, now)));
    EXPECT_EQ(Describe(Since(1)), Describe(Record(1, 0, 0, 0, now)));
    EXPECT_EQ(Describe(Week(1)), Describe(Record(1, 0, 0, 0, week)));
    EXPECT_EQ(Describe(Month(1)), Describe(Record(1, 0, 0, 0, month)));
    EXPECT_EQ(Describe(Year(1)), Describe(Record(1, 0, 0, 0, now)));
    EXPECT_EQ(OnDisk("ADSL", "today"), adslToday);
}

TEST_F(QueryTest, ResetOfAKindNeverSeenChangesNothing) {
    WriteUtf8DataFile("<xml>" + FullTransfer("unknown", 100) + "</xml>");
    Open();
    // Saving once first brings the file into the store's own form, so the comparison below sees
    // only what the resets change.
    Store().SaveFile();
    const std::string before = DataFile();
    // Neither kind has a record. The first is saved under "unknown", which the file does hold, so
    // a reset that went by that name alone would clear counters it has no record for.
    for (int devType : {int{DEVICE_TYPE_DIALUP_OTHER}, 9}) {
        for (const Period& period : kPeriods) (Store().*period.reset)(devType);
        Store().ResetData(devType);
    }
    EXPECT_EQ(DataFile(), before);
    EXPECT_EQ(Today(9).devType, -99) << "still no record";
}

// Fault: the store began the periods of dial-up, WiFi and ADSL alone, so "other" (7) answered
// no period until its first traffic: after every restart its totals read 0 and its since-reset
// start 0, whatever the file held.
TEST_F(QueryTest, EveryNamedKindAnswersItsPeriodsFromTheStart) {
    WriteUtf8DataFile("<xml>" + FullTransfer("unknown", 100) + "</xml>");
    Open();
    // With base 100 the since element holds 111 seconds, 112 downloaded and 113 uploaded; the year
    // element follows the same pattern with 141 to 143.
    EXPECT_EQ(Describe(Ask(kPeriods[1], 7)), Describe(Record(7, 112, 113, 111, static_cast<TimeValue>(LocalTime(2025, 1, 2, 3)))))
        << "the file's since-reset period, before any beat";
    EXPECT_EQ(Describe(Ask(kPeriods[4], 7)), Describe(Record(7, 142, 143, 141, static_cast<TimeValue>(LocalTime(2025, 1, 1)))));
    // The store is closed before the file is removed, so the second Open has to start without any
    // data.
    Close();

    // A fresh file: each named kind's since-reset period begins now.
    std::filesystem::remove(DataPath());
    Open();
    for (int devType : {int{DEVICE_TYPE_DIALUP}, int{DEVICE_TYPE_WIFI}, int{DEVICE_TYPE_ADSL}, 7}) {
        // The start must be now and not 0, and the kind must be filled in, which shows that a
        // record exists before any traffic.
        EXPECT_EQ(Describe(Ask(kPeriods[1], devType)), Describe(Record(devType, 0, 0, 0, static_cast<TimeValue>(Now().load()))));
    }
}

TEST_F(QueryTest, OtherKindsShareTheUnknownTransfer) {
    Open();
    Beat({Increment(DEVICE_TYPE_DIALUP_OTHER, 10, 1)});
    Beat({Increment(7, 20, 2)});
    // The two kinds have separate records in memory but add to one element in the file: 10 + 20 =
    // 30.
    ASSERT_EQ(PeriodAttribute("unknown", "since", "downloaded"), "30");
    // A minute later, the new start written by the reset can be told from the one set when the
    // file was created.
    SetNow(Now().load() + 60);
    Store().ResetSinceData(7);
    EXPECT_EQ(PeriodAttribute("unknown", "since", "downloaded"), "0");
    EXPECT_EQ(PeriodAttribute("unknown", "since", "time"), std::to_string(Now().load()));
    EXPECT_EQ(Since(7).downloaded, 0u);
    // Resetting one kind clears the shared element for both, but only its own record, so here
    // memory still says 10 while the file says 0.
    EXPECT_EQ(Since(DEVICE_TYPE_DIALUP_OTHER).downloaded, 10u) << "the other kind's record is its own";
    Store().ResetSinceData(DEVICE_TYPE_DIALUP_OTHER);
    EXPECT_EQ(Since(DEVICE_TYPE_DIALUP_OTHER).downloaded, 0u);
    // WiFi must still carry the time from before the minute was added, which shows that the resets
    // changed only the "unknown" transfer.
    EXPECT_EQ(PeriodAttribute("WiFi", "since", "time"), std::to_string(Now().load() - 60)) << "known kinds untouched";
}

}  // namespace
