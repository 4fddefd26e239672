// The connection history: items added per connection, the current item's beat update, pruning
// at start-up, record sets of the items, and deletion by position.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "StoreFixture.h"

namespace {

using namespace store_test;

// Every text and the kind at the cursor of a record set.
std::string Row(IConnRecord& set) {
    // The device is left out of this row, so tests that care about it call GetDevice themselves.
    return std::string(set.GetApn()) + "|" + set.GetStartTime() + "|" + set.GetEndTime() + "|" + set.GetTime() + "|" +
           set.GetUploaded() + "|" + set.GetDownloaded() + "|" + set.GetUnitPrice() + "|" + set.GetFee() + "|" +
           std::to_string(set.GetType());
}

// The rows of a set, which is released.
std::vector<std::string> Rows(IConnRecord* set) {
    std::vector<std::string> rows;
    // A null set gives the same empty list as a set without items. Tests that must tell the two
    // apart check the pointer first.
    if (set == nullptr) return rows;
    for (bool bOn = set->MoveFirst(); bOn; bOn = set->MoveNext()) rows.push_back(Row(*set));
    // Walking the set and asking for its count must agree.
    EXPECT_EQ(set->GetCount(), rows.size());
    // The set belongs to this helper once passed in, so a caller must not use the pointer
    // afterwards.
    set->Release();
    return rows;
}

// An element as the file writes it, on one line.
std::string Text(const TiXmlNode* node) {
    std::string text;
    if (node != nullptr) text << *node;
    return text;
}

// Returns an empty list when <xml> or <total> is missing. The walk goes from element to element
// and skips comments and text in between, unlike the walk of the store, which stops at such a node
// when it is named item.
std::vector<std::string> ItemTexts(TiXmlDocument& doc) {
    std::vector<std::string> texts;
    TiXmlElement* root = doc.FirstChildElement("xml");
    TiXmlElement* total = root != nullptr ? root->FirstChildElement("total") : nullptr;
    for (TiXmlElement* item = total != nullptr ? total->FirstChildElement("item") : nullptr; item != nullptr;
         item = item->NextSiblingElement("item")) {
        texts.push_back(Text(item));
    }
    return texts;
}

class HistoryTest : public StoreTest {
protected:
    // Tests run in UTC unless a derived fixture or the test itself picks another zone.
    explicit HistoryTest(const char* zone = "UTC") : StoreTest(zone) {}

    // The items of the document, saved first.
    std::vector<std::string> SavedItems() { return ItemTexts(*Saved()); }
    // The items of the file as it is on disk, without saving.
    std::vector<std::string> ItemsOnDisk() {
        // A fresh document is loaded from disk, so changes the store holds in memory but has not
        // written do not show. A file that cannot be loaded gives no items.
        TiXmlDocument doc;
        doc.LoadFile(DataPath().c_str(), TIXML_ENCODING_UNKNOWN);
        return ItemTexts(doc);
    }
    void WriteItems(const std::string& items) { WriteUtf8DataFile("<xml><total>" + items + "</total></xml>"); }
};

// The time attribute is derived as end minus start: t and t + 10 give "10". The attributes stand
// in the order in which the store writes them, and uploaded and downloaded are fixed at 10 and 20.
std::string Item(const std::string& apn, TimeValue start, TimeValue end, const std::string& type) {
    return "<item device=\"dev\" apn=\"" + apn + "\" starttime=\"" + std::to_string(start) + "\" endtime=\"" +
           std::to_string(end) + "\" time=\"" + std::to_string(end - start) +
           "\" uploaded=\"10\" downloaded=\"20\" unitprice=\"0\" fee=\"0\" type=\"" + type + "\" />";
}

// --- Adding an item per connection ---

struct AddCase {
    const char* what;
    std::u16string name;
    std::u16string profile;
    DeviceType devType;
    const char* device;  // as saved
    const char* apn;
    const char* type;
};

TEST_F(HistoryTest, AddedItemHoldsTheConnectionInFixedAttributeOrder) {
    const std::vector<AddCase> cases = {
        {"ascii WiFi", u"wlan0", u"home", DEVICE_TYPE_WIFI, "wlan0", "home", "1"},
        {"dial-up", u"ttyUSB0", u"internet.apn", DEVICE_TYPE_DIALUP, "ttyUSB0", "internet.apn", "0"},
        {"non-ASCII as UTF-8", u"Caf\u00e9 \u03a9", u"\u7f51\u7edc", DEVICE_TYPE_ADSL, "Caf\xC3\xA9 \xCE\xA9",
         "\xE7\xBD\x91\xE7\xBB\x9C", "4"},
        {"outside the BMP", u"\U0001F4F6", u"", 7, "\xF0\x9F\x93\xB6", "", "7"},
        {"blank kind", u"x", u"y", DEVICE_TYPE_BLANK, "x", "y", "-1"},
    };
    WriteItems(Item("old", LocalTime(2025, 6, 18, 9), LocalTime(2025, 6, 18, 10), "4"));
    Open();
    // The expected list starts from the old item as the store itself saves it, so later
    // comparisons show that adding leaves it unchanged.
    const std::vector<std::string> before = SavedItems();
    ASSERT_EQ(before.size(), 1u);
    std::vector<std::string> expected = before;
    TimeValue start = LocalTime(2025, 6, 18, 11, 0, 0);
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The start moves on by one second per case, from 11:00:01, which gives each item texts of
        // its own.
        const SnapShot connection = Connection(c.devType, c.name, c.profile, ++start);
        Store().AddConnRecord(&connection);
        const std::string s = std::to_string(start);
        // A new item ends when it starts: both times are the connection's start, and the duration
        // and counters are 0 until a beat arrives. It is appended after the existing items.
        expected.push_back(std::string("<item device=\"") + c.device + "\" apn=\"" + c.apn + "\" starttime=\"" + s +
                           "\" endtime=\"" + s + "\" time=\"0\" uploaded=\"0\" downloaded=\"0\" unitprice=\"0\" fee=\"0\" type=\"" +
                           c.type + "\" />");
        EXPECT_EQ(SavedItems(), expected);
        // The host shows the device from the record set, the item's own, before any save.
        IConnRecord* last = Store().GetLastConnRecord();
        ASSERT_NE(last, nullptr);
        EXPECT_STREQ(last->GetDevice(), c.device);
        last->Release();
    }
}

TEST_F(HistoryTest, AddingToAFileWithoutHistoryCreatesItAndNullIsIgnored) {
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\" /></xml>");
    Open();
    // Null is passed once before a real connection and once after it, and neither call may leave
    // an item behind.
    Store().AddConnRecord(nullptr);
    EXPECT_TRUE(SavedItems().empty());
    const SnapShot connection = Connection(DEVICE_TYPE_ADSL, u"ppp0", u"dsl", 1750240000);
    Store().AddConnRecord(&connection);
    Store().AddConnRecord(nullptr);
    auto doc = Saved();
    TiXmlElement* total = doc->FirstChildElement("xml")->FirstChildElement("total");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(ItemTexts(*doc).size(), 1u);
    EXPECT_EQ(Rows(Store().GetLastConnRecord()),
              std::vector<std::string>{"dsl|1750240000|1750240000|0|0|0|0|0|4"});
}

// --- The beat update of the running item ---

struct BeatCase {
    const char* what;
    // Downloaded comes before uploaded here, as in the arguments of Increment, while the saved
    // item has uploaded first. Seconds may be negative to set the clock back.
    std::vector<std::tuple<int, uint64_t, uint64_t>> beats;  // seconds from the start, downloaded, uploaded
    // after the beats; "T" is the connection's start, "N" the last beat's time
    const char* starttimeAfter;
    const char* timeAfter;
    const char* uploadedAfter;
    const char* downloadedAfter;
};

// Replaces the two placeholders by times known only while the test runs; anything else is taken as
// it is written.
std::string Expand(const std::string& pattern, TimeValue start, TimeValue now) {
    if (pattern == "T") return std::to_string(start);
    if (pattern == "N") return std::to_string(now);
    return pattern;
}

TEST_F(HistoryTest, BeatUpdatesTheRunningItem) {
    // Each beat brings an increment that is added to the item: 11 + 7 gives 18 uploaded and 22 +
    // 100 gives 122 downloaded. The duration is not summed; it is the last beat's time less the
    // start, so beats at 30 and 60 give 60. With a beat 30 seconds before the start, the start
    // moves to the beat and the duration is 0, not -30.
    const std::vector<BeatCase> cases = {
        {"new connection", {{5, 100, 7}}, "T", "5", "7", "100"},
        {"counters add up", {{30, 22, 11}, {60, 100, 7}}, "T", "60", "18", "122"},
        {"clock set back before the start", {{-30, 100, 7}}, "N", "0", "7", "100"},
    };
    const TimeValue start = LocalTime(2025, 6, 18, 11, 0, 0);
    for (const BeatCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the clock at its last beat, so it is put back before the store
        // opens with an empty history.
        SetNow(start);
        WriteItems("");
        Open();
        const SnapShot connection = Connection(DEVICE_TYPE_WIFI, u"wlan0", u"home", start);
        Store().AddConnRecord(&connection);
        TimeValue beat = start;
        for (const auto& [after, dl, ul] : c.beats) {
            beat = start + after;
            SetNow(beat);
            Beat({Increment(DEVICE_TYPE_WIFI, dl, ul)});
        }
        EXPECT_EQ(SavedItems(), std::vector<std::string>{"<item device=\"wlan0\" apn=\"home\" starttime=\"" +
                                                         Expand(c.starttimeAfter, start, beat) + "\" endtime=\"" +
                                                         std::to_string(beat) + "\" time=\"" + c.timeAfter + "\" uploaded=\"" +
                                                         c.uploadedAfter + "\" downloaded=\"" + c.downloadedAfter +
                                                         "\" unitprice=\"0\" fee=\"0\" type=\"1\" />"});
        // The store is closed so that the next case opens the newly written file.
        Close();
    }
}

TEST_F(HistoryTest, ConnectionStartedByAddGrowsWithEachBeat) {
    Open();
    const TimeValue t = Now().load();
    const SnapShot connection = Connection(DEVICE_TYPE_ADSL, u"ppp0", u"dsl", t);
    Store().AddConnRecord(&connection);
    SetNow(t + 5);
    Beat({Increment(DEVICE_TYPE_ADSL, 40, 4)});
    SetNow(t + 9);
    Beat({Increment(DEVICE_TYPE_ADSL, 2, 1)});
    const std::string s = std::to_string(t);
    // The duration runs from the start to the second beat, 9 seconds. Uploaded is 4 + 1 = 5 and
    // downloaded 40 + 2 = 42.
    EXPECT_EQ(Rows(Store().GetLastConnRecord()),
              std::vector<std::string>{"dsl|" + s + "|" + std::to_string(t + 9) + "|9|5|42|0|0|4"});
}

// Only the item a running connection began changes, never an older item of its kind.
TEST_F(HistoryTest, OnlyTheRunningItemOfTheBeatsKindChanges) {
    const TimeValue t = LocalTime(2025, 6, 18, 10);
    // Finished items read from the file, two of them of the kinds that run later. A search by kind
    // alone would find these and give them bytes that are not theirs.
    const std::vector<std::string> items = {Item("wifi-old", t, t + 100, "1"), Item("adsl-old", t + 400, t + 500, "4"),
                                            Item("dialup-old", t + 800, t + 900, "0")};
    std::string body;
    for (const std::string& item : items) body += item;
    WriteItems(body);
    SetNow(t + 1000);
    Open();
    // Saved once before any beat, so the comparisons below are between two outputs of the store
    // and not with the handwritten text.
    const std::vector<std::string> before = SavedItems();
    ASSERT_EQ(before.size(), items.size());

    // No running connection of these kinds: nothing at all changes.
    Beat({Increment(DEVICE_TYPE_WIFI, 1, 1), Increment(DEVICE_TYPE_ADSL, 1, 1), Increment(7, 1, 1)});
    EXPECT_EQ(SavedItems(), before);

    // The start of an item comes from the connection, not from the clock: the ADSL connection
    // starts at t + 1100 while the clock still shows t + 1000.
    const SnapShot wifi = Connection(DEVICE_TYPE_WIFI, u"wlan0", u"wifi-current", t + 1000);
    const SnapShot adsl = Connection(DEVICE_TYPE_ADSL, u"eth0", u"adsl-current", t + 1100);
    Store().AddConnRecord(&wifi);
    Store().AddConnRecord(&adsl);
    const TimeValue now = LocalTime(2025, 6, 18, 12);
    // Noon is 7200 seconds after t, so the running items must last 7200 - 1000 = 6200 and 7200 -
    // 1100 = 6100 seconds.
    SetNow(now);
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 7), Increment(DEVICE_TYPE_ADSL, 1000, 70)});
    const std::vector<std::string> after = SavedItems();
    ASSERT_EQ(after.size(), items.size() + 2);
    const std::string n = std::to_string(now);
    // The old items keep their exact text although two of them share a kind with a running
    // connection.
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(after[3], "<item device=\"wlan0\" apn=\"wifi-current\" starttime=\"" + std::to_string(t + 1000) + "\" endtime=\"" +
                            n + "\" time=\"" + std::to_string(now - t - 1000) +
                            "\" uploaded=\"7\" downloaded=\"100\" unitprice=\"0\" fee=\"0\" type=\"1\" />");
    EXPECT_EQ(after[4], "<item device=\"eth0\" apn=\"adsl-current\" starttime=\"" + std::to_string(t + 1100) + "\" endtime=\"" +
                            n + "\" time=\"" + std::to_string(now - t - 1100) +
                            "\" uploaded=\"70\" downloaded=\"1000\" unitprice=\"0\" fee=\"0\" type=\"4\" />");
}

// A running connection's item cannot be deleted under the beats: whatever a client deletes, no
// other item and no period takes the connection's bytes or seconds.
TEST_F(HistoryTest, ARunningItemIsNeverDeleted) {
    const TimeValue start = LocalTime(2025, 6, 18, 12);
    // An older WiFi connection two days before.
    WriteItems(Item("wifi-older", LocalTime(2025, 6, 16, 9), LocalTime(2025, 6, 16, 10), "1"));
    SetNow(start);
    Open();
    // Both connections began before the clock's time, so the first beat already brings their items
    // to 600 and 300 seconds.
    const SnapShot wifi = Connection(DEVICE_TYPE_WIFI, u"wlan0", u"home", start - 600);
    const SnapShot adsl = Connection(DEVICE_TYPE_ADSL, u"eth0", u"office", start - 300);
    Store().AddConnRecord(&wifi);
    Store().AddConnRecord(&adsl);
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 10), Increment(DEVICE_TYPE_ADSL, 1000, 100)});

    struct Deletion {
        const char* what;
        std::vector<int32_t> positions;
        // The number DeleteMarkedConnRecords returns, which counts items really removed and not
        // marks set.
        int removed;
    };
    // Positions: 0 the older item, 1 the running WiFi item, 2 the running ADSL item.
    for (const Deletion& d : {Deletion{"the running item", {1}, 0}, Deletion{"every item of the kind", {0, 1}, 1},
                              Deletion{"while a second kind runs", {0, 1}, 0}}) {
        // The cases build on each other. The second one removes the older item, so the running
        // WiFi item moves to position 0 and the running ADSL item to 1. The third therefore marks
        // both running items and removes none.
        SCOPED_TRACE(d.what);
        Store().ClearDeleteMarks();
        for (int32_t position : d.positions) Store().MarkConnRecordForDelete(position);
        EXPECT_EQ(Store().DeleteMarkedConnRecords(), d.removed);
    }
    // One more second and the same increments again: the WiFi item must reach 601 seconds with 20
    // up and 200 down, the ADSL item 301 seconds with 200 up and 2000 down. Lower values would
    // mean that a refused deletion had detached the item from its connection.
    SetNow(start + 1);
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 10), Increment(DEVICE_TYPE_ADSL, 1000, 100)});

    const std::string s = std::to_string(start + 1);
    EXPECT_EQ(Rows(Store().GetAllConnRecords()),
              (std::vector<std::string>{"home|" + std::to_string(start - 600) + "|" + s + "|601|20|200|0|0|1",
                                        "office|" + std::to_string(start - 300) + "|" + s + "|301|200|2000|0|0|4"}));
    // The argument 1 is the WiFi kind. Every period holds just the two beats, 2 * 100 down and 2 *
    // 10 up. The bytes of the older item, which was read from the file and then deleted, are not
    // part of these sums.
    for (const PeriodData& p : {Today(1), Since(1), Week(1), Month(1), Year(1)}) {
        EXPECT_EQ(p.downloaded, 200u);
        EXPECT_EQ(p.uploaded, 20u);
    }
    for (const char* period : {"today", "this_week", "this_month", "this_year", "since"}) {
        // The attribute for the seconds drops "this_" from the period's name: "this_week" has
        // "weektime", while "today" has "todaytime" and "since" has "sincetime".
        const std::string seconds = std::string(period == std::string("this_week") ? "week" : period == std::string("this_month") ? "month"
                                                : period == std::string("this_year") ? "year" : period) + "time";
        EXPECT_EQ(PeriodAttribute("WiFi", period, seconds.c_str()), "601") << period;
        EXPECT_EQ(PeriodAttribute("ADSL", period, seconds.c_str()), "301") << period;
    }

    // The connection ends: its item may go now.
    Beat({Increment(DEVICE_TYPE_ADSL, 0, 0)});
    // The beat above names ADSL alone. A running kind missing from a beat counts as disconnected,
    // so the WiFi item at position 0 can now be deleted.
    Store().ClearDeleteMarks();
    Store().MarkConnRecordForDelete(0);
    EXPECT_EQ(Store().DeleteMarkedConnRecords(), 1);
}

// --- Pruning at start-up ---

struct EndTime {
    // Without a literal, the end time is the local date and time turned into seconds, followed by
    // the suffix.
    const char* literal;  // used as it is when set
    int y, m, d, h, mi, s;
    const char* suffix;
};

struct PruneCase {
    const char* what;
    const char* zone;
    int startup[4];  // y m d h, local
    std::vector<EndTime> items;
    // One count is enough to describe the result, because pruning takes items from the front and
    // stops at the first one it keeps.
    size_t pruned;  // items removed from the front
};

// GoogleTest finds this function by name and uses it to print the parameter in messages instead of
// its raw bytes.
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.zone << " " << c.what; }

class PruneTest : public HistoryTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, OldItemsAreRemovedFromTheFrontUpToTheFirstYoungOne) {
    const PruneCase& c = GetParam();
    // The zone must be set before the first call of LocalTime, so that the end times and the
    // start-up time are both local to the case's zone.
    SetTimeZone(c.zone);
    std::vector<std::string> endtimes;
    std::string body;
    for (const EndTime& e : c.items) {
        const std::string end = e.literal != nullptr ? e.literal
                                                     : std::to_string(LocalTime(e.y, e.m, e.d, e.h, e.mi, e.s)) + e.suffix;
        endtimes.push_back(end);
        body += "<item device=\"d\" apn=\"a\" starttime=\"1\" endtime=\"" + end +
                "\" time=\"0\" uploaded=\"0\" downloaded=\"0\" unitprice=\"0\" fee=\"0\" type=\"4\" />";
    }
    WriteItems(body);
    // The clock is set before Open, because the pruning runs while the store opens and measures
    // age from that moment.
    SetNow(LocalTime(c.startup[0], c.startup[1], c.startup[2], c.startup[3]));
    Open();

    std::vector<std::string> expected;
    // Whatever follows the pruned items must come back with its end time text untouched, junk
    // included. With 2 of 3 items pruned, just endtimes[2] is expected.
    for (size_t i = c.pruned; i < endtimes.size(); ++i) expected.push_back("a|1|" + endtimes[i] + "|0|0|0|0|0|4");
    // Read from the running store first; the next check is on the saved document, so both must
    // have lost the items.
    EXPECT_EQ(Rows(Store().GetAllConnRecords()), expected);
    EXPECT_EQ(SavedItems().size(), expected.size());
}

const EndTime kMar1{nullptr, 2025, 3, 1, 12, 0, 0, ""};
// This and kMar3 are one second apart, on either side of the limit for a start on 31 May 2025. The
// limit agrees with going back three months: 31 February of a year with 28 days in that month
// rolls over to 3 March, and earlier dates go.
const EndTime kMar2Last{nullptr, 2025, 3, 2, 23, 59, 59, ""};
const EndTime kMar3{nullptr, 2025, 3, 3, 0, 0, 0, ""};
const EndTime kJan{nullptr, 2025, 1, 5, 0, 0, 0, ""};
// The same limit in a leap year: 31 February rolls over to 2 March when the month has 29 days, so
// 1 March goes and 2 March stays. A fixed number of days would not fit both years, since 2 March
// is 90 days before 31 May in each.
const EndTime kLeapMar1Last{nullptr, 2024, 3, 1, 23, 59, 59, ""};
const EndTime kLeapMar2{nullptr, 2024, 3, 2, 0, 0, 0, ""};

std::vector<PruneCase> PruneCases() {
    std::vector<PruneCase> cases;
    // The second zone shows that dates are local. Midnight of 3 March in Berlin is 23:00 on 2
    // March in UTC, so a limit worked out in UTC would prune an item that has to stay.
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        cases.push_back({"2 March goes, 3 March stays", zone, {2025, 5, 31, 12}, {kMar1, kMar2Last, kMar3}, 2});
        // At 23:00 the item from midnight of 3 March is 23 hours past the same time of day, yet it
        // stays as it does at noon.
        cases.push_back({"the date decides, not the hour", zone, {2025, 5, 31, 23}, {kMar2Last, kMar3}, 1});
        // The January item, the unreadable "abc" and the 1 March item would each be old enough,
        // but the walk has ended at kMar3 before it reaches them.
        cases.push_back({"older items after a young one stay", zone, {2025, 5, 31, 0},
                         {kMar2Last, kMar3, kJan, EndTime{"abc", 0, 0, 0, 0, 0, 0, ""}, kMar1}, 1});
        cases.push_back({"leap year", zone, {2024, 5, 31, 12}, {kLeapMar1Last, kLeapMar2, kLeapMar1Last}, 1});
        // Reading stops at the first character that is no digit, so "" and "x1750000000" both
        // count as 0, which is 1970 and old. The digits behind the x have no effect.
        cases.push_back({"endtime without digits is 0", zone, {2025, 5, 31, 12},
                         {EndTime{"", 0, 0, 0, 0, 0, 0, ""}, EndTime{"x1750000000", 0, 0, 0, 0, 0, 0, ""}, kMar3}, 2});
        // Text after the digits is ignored for the age: the first item is read as 2 March and
        // goes, the second as 3 March and stays.
        cases.push_back({"leading digits decide", zone, {2025, 5, 31, 12},
                         {EndTime{nullptr, 2025, 3, 2, 23, 0, 0, "x"}, EndTime{nullptr, 2025, 3, 3, 0, 0, 0, " junk"}}, 1});
        cases.push_back({"nothing old", zone, {2025, 5, 31, 12}, {kMar3, kMar1}, 0});
        // No young item stops the walk here, so it must cope with running out of items and leave
        // an empty history.
        cases.push_back({"everything old", zone, {2025, 5, 31, 12}, {kJan, kMar1, kMar2Last}, 3});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(StartUp, PruneTest, ::testing::ValuesIn(PruneCases()),
                         [](const ::testing::TestParamInfo<PruneCase>& info) {
                             // The zone is part of the name because each case description occurs
                             // once per zone, and GoogleTest needs unique names.
                             std::string name = std::string(info.param.zone) + "_" + info.param.what;
                             for (char& ch : name) {
                                 // Test names may hold letters, digits and underscores, so
                                 // "Europe/Berlin" becomes "Europe_Berlin". The cast keeps a
                                 // negative char away from isalnum, for which it would be
                                 // undefined.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// --- Record sets of the history ---

TEST_F(HistoryTest, AllRecordsGiveTheStoredTextsAndTheParsedKind) {
    // The first item carries a readable, recent end time so that pruning stops at it. The items
    // behind it have none, count as 0 and would be removed if they stood at the front.
    const std::string end = std::to_string(LocalTime(2025, 6, 18, 9));
    WriteItems("<item device=\"d\" apn=\"a&amp;b Caf\xC3\xA9\" starttime=\"100\" endtime=\"" + end +
               "\" time=\" 12\" uploaded=\"abc\" downloaded=\"\" unitprice=\"1.5\" fee=\"0\" type=\"4\" />"
               "<item apn=\"no fee\" endtime=\"x\" type=\" -4\" />"
               "<item apn=\"plus\" type=\"+1\" fee=\"2\" />"
               "<item apn=\"trailing\" type=\"4x\" />"
               "<item apn=\"letters\" type=\"abc\" />"
               "<item apn=\"no type\" />");
    Open();
    // Texts come back as stored, with the entity decoded but " 12" and "abc" neither trimmed nor
    // checked, and a missing attribute reads like an empty one. The kind alone is parsed: " -4"
    // gives -4, "+1" gives 1, "4x" gives 4, and "abc" or no type gives 0.
    EXPECT_EQ(Rows(Store().GetAllConnRecords()), (std::vector<std::string>{
                                                     "a&b Caf\xC3\xA9|100|" + end + "| 12|abc||1.5|0|4",
                                                     "no fee||x||||||-4",
                                                     "plus|||||||2|1",
                                                     "trailing||||||||4",
                                                     "letters||||||||0",
                                                     "no type||||||||0",
                                                 }));
    EXPECT_EQ(Rows(Store().GetLastConnRecord()), std::vector<std::string>{"no type||||||||0"});
    IConnRecord* all = Store().GetAllConnRecords();
    ASSERT_NE(all, nullptr);
    std::vector<std::string> devices;
    for (bool b = all->MoveFirst(); b; b = all->MoveNext()) devices.push_back(all->GetDevice());
    all->Release();
    EXPECT_EQ(devices, (std::vector<std::string>{"d", "", "", "", "", ""}));
}

TEST_F(HistoryTest, WalkStopsAtANodeNamedItemThatIsNoElement) {
    const TimeValue t = LocalTime(2025, 6, 18, 9);
    // In TinyXML the value of a comment or a text node is its text, so both of these nodes are
    // called "item" without being elements. The store's walk ends there, and the real item after
    // them is not returned.
    for (const char* node : {"<!--item-->", "item"}) {
        SCOPED_TRACE(node);
        WriteItems(Item("first", t, t + 1, "4") + node + Item("after", t, t + 2, "4"));
        Open();
        const std::vector<std::string> rows = Rows(Store().GetAllConnRecords());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].substr(0, 6), "first|");
        Close();
    }
}

TEST_F(HistoryTest, EmptyHistoryGivesAnEmptySet) {
    WriteItems("");
    Open();
    // An empty history must still give a set that can be asked and released, not a null pointer,
    // from both calls.
    for (IConnRecord* set : {Store().GetAllConnRecords(), Store().GetLastConnRecord()}) {
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->GetCount(), 0u);
        EXPECT_FALSE(set->MoveFirst());
        EXPECT_STREQ(set->GetApn(), "");
        set->Release();
    }
}

// Start-up pruning gives a file without history an empty <total>, so its history reads as an
// empty set rather than as none at all.
TEST_F(HistoryTest, FileWithoutHistoryGivesEmptySets) {
    WriteUtf8DataFile("<xml><transfer type=\"WiFi\" /></xml>");
    Open();
    IConnRecord* all = Store().GetAllConnRecords();
    IConnRecord* last = Store().GetLastConnRecord();
    ASSERT_NE(all, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(all->GetCount(), 0u);
    EXPECT_EQ(last->GetCount(), 0u);
    all->Release();
    last->Release();
}

TEST_F(HistoryTest, SetIsASnapshotThatSurvivesChangesToTheHistory) {
    const TimeValue t = LocalTime(2025, 6, 18, 9);
    WriteItems(Item("a", t, t + 10, "4") + Item("b", t, t + 20, "1"));
    Open();
    // Both sets are taken before the history changes and read after it.
    IConnRecord* all = Store().GetAllConnRecords();
    IConnRecord* last = Store().GetLastConnRecord();
    Store().MarkConnRecordForDelete(0);
    Store().MarkConnRecordForDelete(1);
    // Neither item belongs to a running connection, so both are removed from the history, and with
    // them the nodes the sets were filled from.
    Store().DeleteMarkedConnRecords();
    Beat({Increment(DEVICE_TYPE_WIFI, 5, 5)});
    EXPECT_EQ(Rows(Store().GetAllConnRecords()), std::vector<std::string>{});
    const std::string s = std::to_string(t);
    // Had the sets kept pointers into the document, these rows would be gone or changed; they must
    // hold copies of the texts.
    EXPECT_EQ(Rows(all), (std::vector<std::string>{"a|" + s + "|" + std::to_string(t + 10) + "|10|10|20|0|0|4",
                                                   "b|" + s + "|" + std::to_string(t + 20) + "|20|10|20|0|0|1"}));
    EXPECT_EQ(Rows(last), std::vector<std::string>{"b|" + s + "|" + std::to_string(t + 20) + "|20|10|20|0|0|1"});
}

// --- Deletion by position ---

struct DeleteCase {
    const char* what;
    std::vector<int32_t> marks;
    std::vector<int> kept;  // positions of the four items that remain
    // Whether the delete call writes the file. It does so as soon as a mark is set, even one that
    // matches no item.
    bool bSaves;
};

TEST_F(HistoryTest, DeletesTheMarkedPositionsOfTheListBeforeTheCall) {
    // Marks are positions in the list as it stands before the call, so removing one item must not
    // shift the meaning of the next mark: {0, 2} takes the first and third items, not the first
    // and fourth. Order does not matter, a repeated mark counts once, and 7 or -1 matches nothing
    // but still leads to a save.
    const std::vector<DeleteCase> cases = {
        {"first and third", {0, 2}, {1, 3}, true},
        {"marked in reverse order", {3, 1}, {0, 2}, true},
        {"the same position twice", {1, 1}, {0, 2, 3}, true},
        {"the last", {3}, {0, 1, 2}, true},
        {"all", {0, 1, 2, 3}, {}, true},
        {"beyond the end", {7}, {0, 1, 2, 3}, true},
        {"negative", {-1}, {0, 1, 2, 3}, true},
        {"no marks", {}, {0, 1, 2, 3}, false},
    };
    const TimeValue t = LocalTime(2025, 6, 18, 9);
    std::string body;
    for (int i = 0; i < 4; ++i) body += Item("item" + std::to_string(i), t, t + i, "4");
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteItems(body);
        const std::string original = DataFile();
        Open();
        // This gives the items as the store writes them, but it also saves the file, so the
        // handwritten text is put back on the next line. Whether the delete call saved can then be
        // seen from the disk.
        const std::vector<std::string> all = SavedItems();
        WriteItems(body);  // the file on disk as it was before the store saved it
        ASSERT_EQ(all.size(), 4u);
        std::vector<std::string> expected;
        for (int position : c.kept) expected.push_back(all[static_cast<size_t>(position)]);

        for (int32_t mark : c.marks) Store().MarkConnRecordForDelete(mark);
        Store().DeleteMarkedConnRecords();
        if (c.bSaves) {
            // Read without saving: calling SavedItems here would write the file itself and hide a
            // missing save.
            EXPECT_EQ(ItemsOnDisk(), expected) << "saved";
        } else {
            EXPECT_EQ(DataFile(), original) << "not saved";
        }
        const std::string afterDelete = DataFile();

        // The marks are gone: a new item survives the next delete, which does not save.
        const SnapShot connection = Connection(DEVICE_TYPE_DIALUP, u"ttyS0", u"new", t + 100);
        Store().AddConnRecord(&connection);
        // No mark is left, so this call must not write. The item just added stays in memory and
        // the file keeps its content from the first delete, while the record set already shows one
        // item more.
        Store().DeleteMarkedConnRecords();
        EXPECT_EQ(DataFile(), afterDelete);
        EXPECT_EQ(Rows(Store().GetAllConnRecords()).size(), expected.size() + 1);
        Close();
    }
}

TEST_F(HistoryTest, ClearedMarksDeleteNothing) {
    const TimeValue t = LocalTime(2025, 6, 18, 9);
    WriteItems(Item("a", t, t + 1, "4") + Item("b", t, t + 2, "4"));
    // The raw file is compared later, which shows both that no item was lost and that the store
    // did not write at all.
    const std::string original = DataFile();
    Open();
    Store().MarkConnRecordForDelete(0);
    Store().MarkConnRecordForDelete(1);
    Store().ClearDeleteMarks();
    Store().DeleteMarkedConnRecords();
    EXPECT_EQ(DataFile(), original);
    EXPECT_EQ(Rows(Store().GetAllConnRecords()).size(), 2u);

    Store().MarkConnRecordForDelete(1);  // marks set after clearing still work
    Store().DeleteMarkedConnRecords();
    // The second item was marked, so the one left on disk must be "a". A mark surviving from
    // before the clearing would have removed it as well.
    const std::vector<std::string> left = ItemsOnDisk();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("apn=\"a\""), std::string::npos);
}

}  // namespace
