// Period accounting: each beat's bytes and seconds in the five periods, and when periods begin
// again.
#include <vector>

#include "StoreFixture.h"

namespace {

using namespace store_test;

// The tests look at the store from two sides: Attr() gives an attribute's text from the document,
// while Today(), Week() and the others give the list records. Seconds reach the lists one beat
// after the document, so a check made right after a beat has to choose its side with care.
class PeriodTest : public StoreTest {
protected:
    // A current history item of the kind, started `secondsAgo` before now.
    void StartConnection(DeviceType devType, int secondsAgo) {
        // Adding the record runs no beat and moves no clock. The seconds between this start and
        // now are counted by the beat that follows, so 300 here shows as 300 seconds if that beat
        // comes at the same time.
        const SnapShot connection = Connection(devType, u"wlan0 (test)", u"home", Now().load() - secondsAgo);
        Store().AddConnRecord(&connection);
    }
    void BeatAt(TimeValue t, std::initializer_list<SnapShot> increments) {
        // The clock has to move before the beat, as the beat stamps and restarts the periods by
        // the time it finds.
        SetNow(t);
        Beat(increments);
    }
    std::string Attr(const char* kind, const char* period, const char* attribute) {
        return PeriodAttribute(kind, period, attribute);
    }
    // Items of `type` (ADSL by default) ending at the given times, each with the given counters,
    // written before Open().
    static std::string Items(const std::vector<std::pair<TimeValue, int>>& items, const char* type = "4") {
        std::string text;
        for (const auto& item : items) {
            // One number fills the seconds, the uploaded and the downloaded bytes, so a test can
            // read from any of the three which items were counted. With powers of ten the sum
            // names them: 1111 is the items of 1, 10, 100 and 1000.
            const std::string n = std::to_string(item.second);
            text += "<item device=\"d\" apn=\"a\" starttime=\"" + std::to_string(item.first - 10) + "\" endtime=\"" +
                    std::to_string(item.first) + "\" time=\"" + n + "\" uploaded=\"" + n + "\" downloaded=\"" + n +
                    "\" unitprice=\"0\" fee=\"0\" type=\"" + type + "\" />";
        }
        return text;
    }
};

TEST_F(PeriodTest, BeatsOfOneDayAddUp) {
    Open();
    StartConnection(DEVICE_TYPE_WIFI, 10);
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 7)});
    Beat({Increment(DEVICE_TYPE_WIFI, 50, 3)});
    // 1 is the WiFi kind. With no boundary between the two beats all five periods hold the same
    // sums, 100 + 50 received and 7 + 3 sent.
    for (const PeriodData& p : {Today(1), Since(1), Week(1), Month(1), Year(1)}) {
        EXPECT_EQ(p.downloaded, 150u);
        EXPECT_EQ(p.uploaded, 10u);
    }
    EXPECT_EQ(Attr("WiFi", "today", "downloaded"), "150");
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, 0u) << "other kinds untouched";
}

TEST_F(PeriodTest, EmptyBeatChangesNothing) {
    Open();
    Beat({Increment(DEVICE_TYPE_WIFI, 100, 7)});
    // The comma operator makes the save run before the file is read. Without the first save the
    // second one would write the 100 bytes of the beat above and the texts would differ for that
    // reason alone.
    const std::string before = (Store().SaveFile(), DataFile());
    Store().UpdateData({}, false);
    Store().SaveFile();
    EXPECT_EQ(DataFile(), before);
}

TEST_F(PeriodTest, OtherKindsShareTheUnknownTransfer) {
    Open();
    // Both kinds write to the one "unknown" transfer, in the order given here. The first brings it
    // to 20 and its list record is taken then; kind 7 adds 5 and its record shows 25.
    Beat({Increment(DEVICE_TYPE_DIALUP_OTHER, 20, 2), Increment(7, 5, 1)});
    EXPECT_EQ(Attr("unknown", "since", "downloaded"), "25");
    EXPECT_EQ(Since(7).downloaded, 25u) << "the list record follows the document of the shared kind";
    EXPECT_EQ(Since(DEVICE_TYPE_DIALUP_OTHER).downloaded, 20u) << "as it stood when that kind was updated";
}

TEST_F(PeriodTest, SinceStartsAtTheFirstBeatAndOnlyGrows) {
    // A stamp of 0 means that the period has not begun. The bytes already in it are kept, which is
    // why 40 + 60 gives 100 below.
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\"><since time=\"0\" uploaded=\"4\" downloaded=\"40\" /></transfer></xml>");
    // The test does not set the clock itself: it relies on the fixture's time being this noon when
    // Open() runs.
    const TimeValue start = LocalTime(2025, 6, 18, 12);
    Open();  // the first update is a beat too
    EXPECT_EQ(Attr("ADSL", "since", "time"), std::to_string(start));
    // Forty days on, the day, the week and the month have all changed, yet the since period keeps
    // both its stamp and its bytes.
    BeatAt(start + 86400 * 40, {Increment(DEVICE_TYPE_ADSL, 60, 6)});
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, 100u);
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).time, start);
}

TEST_F(PeriodTest, ConnectedSecondsAdvanceByWhatPassedSinceTheLastBeat) {
    Open();
    const TimeValue t0 = Now().load();
    StartConnection(DEVICE_TYPE_WIFI, 300);
    Beat({Increment(DEVICE_TYPE_WIFI, 0, 0)});  // 300 s so far
    // A beat adds the growth of the connection's own seconds, not their total: 301 - 300 = 1, so
    // the periods go from 300 to 301. Adding the total each time would give 601.
    BeatAt(t0 + 1, {Increment(DEVICE_TYPE_WIFI, 0, 0)});
    EXPECT_EQ(Attr("WiFi", "today", "Lastcntime"), "301");
    // The seconds have a different attribute name in each period, so each text carries the element
    // and its attribute, split at the slash.
    for (const char* pair : {"today/todaytime", "this_week/weektime", "this_month/monthtime", "this_year/yeartime", "since/sincetime"}) {
        const std::string text(pair);
        const size_t slash = text.find('/');
        EXPECT_EQ(Attr("WiFi", text.substr(0, slash).c_str(), text.substr(slash + 1).c_str()), "301") << pair;
    }
    // A new connection of the same kind that has run 2 s adds 2 s.
    StartConnection(DEVICE_TYPE_WIFI, 1);
    // Now was t0 + 1 when the second connection was added, so it started at t0 and has run 2 s
    // here. Its seconds count from zero and not against the 301 of the connection before, which
    // gives 301 + 2 = 303.
    BeatAt(t0 + 2, {Increment(DEVICE_TYPE_WIFI, 0, 0)});
    EXPECT_EQ(Attr("WiFi", "today", "todaytime"), "303");
    EXPECT_EQ(Attr("WiFi", "today", "Lastcntime"), "2");
    // The lists lag the document by one beat.
    BeatAt(t0 + 3, {Increment(DEVICE_TYPE_WIFI, 0, 0)});
    // By the same rule the document stands at 304 after this beat; the list record still has the
    // 303 of the beat before.
    EXPECT_EQ(Today(DEVICE_TYPE_WIFI).connectedTime, 303u);
}

TEST_F(PeriodTest, FirstBeatAfterMidnightRestartsToday) {
    Open();
    StartConnection(DEVICE_TYPE_WIFI, 100);
    BeatAt(LocalTime(2025, 6, 18, 23, 59, 50), {Increment(DEVICE_TYPE_WIFI, 500, 5), Increment(DEVICE_TYPE_ADSL, 70, 7)});
    // The beats lie 15 s apart, 10 of them before midnight. All 15 go to the new day, because the
    // seconds are not split at the boundary; the bytes of the beat are treated the same way.
    const TimeValue after = LocalTime(2025, 6, 19, 0, 0, 5);
    BeatAt(after, {Increment(DEVICE_TYPE_WIFI, 10, 1), Increment(DEVICE_TYPE_ADSL, 10, 1)});
    EXPECT_EQ(Attr("WiFi", "today", "downloaded"), "10");
    EXPECT_EQ(Attr("WiFi", "today", "time"), std::to_string(after)) << "with a current item the day's stamp moves";
    EXPECT_EQ(Attr("WiFi", "today", "todaytime"), "15") << "the seconds restart from the beat's";
    EXPECT_EQ(Attr("ADSL", "today", "downloaded"), "10");
    EXPECT_EQ(Attr("ADSL", "today", "todaytime"), "0") << "no ADSL item: its seconds stay as they were";
    EXPECT_EQ(Since(DEVICE_TYPE_WIFI).downloaded, 510u);
}

// Each period starts again at its own boundary, in local time, across daylight-saving changes.
struct Rollover {
    // The zone and the text below together make the test's name, so no two rows may share both.
    const char* zone;
    const char* what;
    int before[6];  // y m d h m s, local
    int after[6];
    bool bToday, bWeek, bMonth, bYear;  // which periods begin again
};

// GoogleTest finds this overload by the type of its argument and uses it in failure messages;
// without it the parameter would be printed as raw bytes.
void PrintTo(const Rollover& r, std::ostream* os) { *os << r.zone << ", " << r.what; }

class RolloverTest : public PeriodTest, public ::testing::WithParamInterface<Rollover> {};

// The first beat brings 1000 bytes and the second 1. A period that began again between them
// therefore holds 1, and one that went on holds 1001.
TEST_P(RolloverTest, PeriodsBeginAgainAtTheirBoundary) {
    const Rollover& r = GetParam();
    // The zone must be set before the calls to LocalTime() below, which turn the row's local
    // fields into seconds by it.
    SetTimeZone(r.zone);
    // Both start days count from zero but on different scales: week day 1 is Monday, with 0 for
    // Sunday, and month day 0 is the 1st.
    WriteSettings("[uselimit]\nstartweekdate = 1\nstartmonthdate = 0\n");
    const TimeValue before = LocalTime(r.before[0], r.before[1], r.before[2], r.before[3], r.before[4], r.before[5]);
    const TimeValue after = LocalTime(r.after[0], r.after[1], r.after[2], r.after[3], r.after[4], r.after[5]);
    SetNow(before - 60);
    Open();
    StartConnection(DEVICE_TYPE_ADSL, 0);
    BeatAt(before, {Increment(DEVICE_TYPE_ADSL, 1000, 100)});
    BeatAt(after, {Increment(DEVICE_TYPE_ADSL, 1, 1)});
    BeatAt(after + 1, {Increment(DEVICE_TYPE_ADSL, 0, 0)});  // the lists now show the second beat's document
    EXPECT_EQ(Today(DEVICE_TYPE_ADSL).downloaded, r.bToday ? 1u : 1001u) << "today";
    EXPECT_EQ(Week(DEVICE_TYPE_ADSL).downloaded, r.bWeek ? 1u : 1001u) << "week";
    EXPECT_EQ(Month(DEVICE_TYPE_ADSL).downloaded, r.bMonth ? 1u : 1001u) << "month";
    EXPECT_EQ(Year(DEVICE_TYPE_ADSL).downloaded, r.bYear ? 1u : 1001u) << "year";
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, 1001u) << "since never begins again by itself";
    // The week and month stamps are the real local midnights.
    EXPECT_EQ(FormatLocalTime("%H:%M:%S %a", Week(DEVICE_TYPE_ADSL).time), "00:00:00 Mon");
    EXPECT_EQ(FormatLocalTime("%d %H:%M:%S", Month(DEVICE_TYPE_ADSL).time), "01 00:00:00");
}

// The month and year rows use dates that are no Monday, so the week must stay while the others
// restart; a new year is a new month and a new day as well. Berlin's 26 October has 25 hours: 24
// hours after its midnight the clock shows 23:00, so a day taken as 86400 s would restart today
// before 23:59:58.
INSTANTIATE_TEST_SUITE_P(
    Calendar, RolloverTest,
    ::testing::Values(
        Rollover{"UTC", "same day", {2025, 6, 18, 9, 0, 0}, {2025, 6, 18, 17, 0, 0}, false, false, false, false},
        Rollover{"UTC", "day", {2025, 6, 18, 23, 59, 59}, {2025, 6, 19, 0, 0, 0}, true, false, false, false},
        Rollover{"UTC", "week", {2025, 6, 22, 23, 59, 0}, {2025, 6, 23, 0, 0, 30}, true, true, false, false},
        Rollover{"UTC", "month", {2025, 6, 30, 23, 0, 0}, {2025, 7, 1, 1, 0, 0}, true, false, true, false},
        Rollover{"UTC", "year", {2025, 12, 31, 23, 59, 59}, {2026, 1, 1, 0, 0, 1}, true, false, true, true},
        Rollover{"Europe/Berlin", "spring-forward day", {2025, 3, 29, 23, 30, 0}, {2025, 3, 30, 3, 30, 0}, true, false, false, false},
        Rollover{"Europe/Berlin", "week across spring-forward", {2025, 3, 30, 23, 59, 0}, {2025, 3, 31, 0, 0, 10}, true, true, false, false},
        Rollover{"Europe/Berlin", "month after spring-forward", {2025, 3, 31, 23, 59, 0}, {2025, 4, 1, 0, 0, 10}, true, false, true, false},
        Rollover{"Europe/Berlin", "week across fall-back", {2025, 11, 2, 23, 59, 0}, {2025, 11, 3, 0, 0, 10}, true, true, false, false},
        Rollover{"Europe/Berlin", "the last hour before midnight", {2025, 10, 26, 22, 0, 0}, {2025, 10, 26, 23, 59, 58}, false, false, false, false},
        Rollover{"America/New_York", "week after spring-forward", {2025, 3, 9, 23, 0, 0}, {2025, 3, 10, 0, 0, 1}, true, true, false, false},
        Rollover{"America/New_York", "year", {2024, 12, 31, 23, 59, 0}, {2025, 1, 1, 0, 1, 0}, true, false, true, true}),
    [](const ::testing::TestParamInfo<Rollover>& info) {
        std::string name = std::string(info.param.zone) + "_" + info.param.what;
        for (char& c : name) {
            // Test names may hold only letters, digits and underscores, so the slash and the
            // spaces are replaced. The cast is needed because isalnum is undefined for negative
            // char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Moving the week's first day within the week corrects the totals from the history once.
TEST_F(PeriodTest, MovedWeekStartSubtractsOrAddsTheHistoryBetween) {
    const TimeValue sunday = LocalTime(2025, 6, 15);
    const TimeValue wednesday = LocalTime(2025, 6, 18);
    const TimeValue thursday = LocalTime(2025, 6, 19, 12);
    // Items that ended Sunday 00:00 (counted: the bound is inclusive), Monday, Tuesday,
    // Wednesday 00:00 (inclusive too) and Wednesday noon (outside).
    const std::string items = Items({{sunday, 1}, {sunday + 86400, 10}, {sunday + 2 * 86400, 100},
                                     {wednesday, 1000}, {wednesday + 43200, 10000}});
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\"><this_week time=\"" + std::to_string(sunday) +
                      "\" uploaded=\"11500\" downloaded=\"500\" weektime=\"1200\" /></transfer><total>" + items + "</total></xml>");
    // Day 0 is Sunday, which matches the stamp in the file, so opening corrects nothing and the
    // 11500 stands.
    WriteSettings("[uselimit]\nstartweekdate = 0\n");
    SetNow(thursday);
    Open();
    EXPECT_EQ(Week(DEVICE_TYPE_ADSL).uploaded, 11500u);

    WriteSettings("[uselimit]\nstartweekdate = 3\n");
    // The start moves from Sunday to Wednesday, so the four items that ended between the two, both
    // midnights included, come off: 11500 - 1111 + 5 = 10394. No ADSL connection is current, so
    // the beats add no seconds and weektime shows the correction alone.
    Beat({Increment(DEVICE_TYPE_ADSL, 5, 5)});
    EXPECT_EQ(Attr("ADSL", "this_week", "time"), std::to_string(wednesday));
    EXPECT_EQ(Attr("ADSL", "this_week", "uploaded"), std::to_string(11500 - 1111 + 5));
    EXPECT_EQ(Attr("ADSL", "this_week", "downloaded"), "5") << "floored at 0, then the beat's bytes";
    EXPECT_EQ(Attr("ADSL", "this_week", "weektime"), "89") << "1200 - 1111";

    WriteSettings("[uselimit]\nstartweekdate = 0\n");
    // The start moves back to Sunday and the same four items are added again: 10394 + 1111 = 11505
    // bytes, and 89 + 1111 = 1200 seconds.
    Beat({Increment(DEVICE_TYPE_ADSL, 0, 0)});
    EXPECT_EQ(Attr("ADSL", "this_week", "time"), std::to_string(sunday));
    EXPECT_EQ(Attr("ADSL", "this_week", "uploaded"), std::to_string(11500 - 1111 + 5 + 1111));
    EXPECT_EQ(Attr("ADSL", "this_week", "weektime"), "1200");

    // The stamp now agrees with the setting, so there is nothing left to correct. Another
    // correction would raise the sum to 12616.
    Beat({Increment(DEVICE_TYPE_ADSL, 0, 0)});  // corrected once only
    EXPECT_EQ(Attr("ADSL", "this_week", "uploaded"), std::to_string(11500 + 5));
}

// The settings of a beat hold for every kind of the beat, and a change counts from the next beat.
TEST_F(PeriodTest, AMovedMonthStartHoldsForEveryKindFromTheNextBeat) {
    const std::string month = "<this_month time=\"" + std::to_string(LocalTime(2025, 6, 1)) +
                              "\" uploaded=\"10\" downloaded=\"10\" monthtime=\"10\" />";
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\">" + month + "</transfer><transfer type=\"WiFi\">" + month +
                      "</transfer></xml>");
    WriteSettings("[uselimit]\nstartmonthdate = 0\n");
    SetNow(LocalTime(2025, 6, 19, 12));
    Open();
    Beat({Increment(DEVICE_TYPE_ADSL, 1, 1), Increment(DEVICE_TYPE_WIFI, 1, 1)});
    for (const char* kind : {"ADSL", "WiFi"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Attr(kind, "this_month", "time"), std::to_string(LocalTime(2025, 6, 1)));
        EXPECT_EQ(Attr(kind, "this_month", "downloaded"), "11");
    }
    WriteSettings("[uselimit]\nstartmonthdate = 14\n");  // the 15th: later within the month
    // WiFi comes second in the beat and must still see the moved start; if the first kind used the
    // change up, WiFi's stamp would stay on the 1st. The bytes are 10 + 1 + 2 for ADSL and 10 + 1
    // + 3 for WiFi.
    Beat({Increment(DEVICE_TYPE_ADSL, 2, 2), Increment(DEVICE_TYPE_WIFI, 3, 3)});
    EXPECT_EQ(Attr("ADSL", "this_month", "time"), std::to_string(LocalTime(2025, 6, 15)));
    EXPECT_EQ(Attr("WiFi", "this_month", "time"), std::to_string(LocalTime(2025, 6, 15)));
    EXPECT_EQ(Attr("ADSL", "this_month", "downloaded"), "13") << "no history before the 15th to take off";
    EXPECT_EQ(Attr("WiFi", "this_month", "downloaded"), "14");
}

// A moved start corrects each kind from its own items only.
TEST_F(PeriodTest, AnotherKindsHistoryNeverCorrectsAPeriod) {
    const TimeValue monday = LocalTime(2025, 6, 16);
    const TimeValue wednesday = LocalTime(2025, 6, 18);
    // Items() gives one type to all the items of a call, so each kind's history is written by a
    // call of its own. Both items ended between Monday and Wednesday, so their kind is what tells
    // them apart.
    WriteUtf8DataFile("<xml><transfer type=\"WiFi\"><this_week time=\"" + std::to_string(wednesday) +
                      "\" uploaded=\"100\" downloaded=\"100\" weektime=\"100\" /></transfer><total>" +
                      Items({{monday + 3600, 5000}}, "4") + Items({{monday + 7200, 7}}, "1") + "</total></xml>");
    WriteSettings("[uselimit]\nstartweekdate = 3\n");
    SetNow(LocalTime(2025, 6, 19, 12));
    Open();
    WriteSettings("[uselimit]\nstartweekdate = 1\n");  // moved earlier, to Monday
    Beat({Increment(DEVICE_TYPE_WIFI, 1, 1)});
    EXPECT_EQ(Attr("WiFi", "this_week", "downloaded"), "108") << "100 + its own item's 7 + the beat's 1, not ADSL's 5000";
    EXPECT_EQ(Attr("WiFi", "this_week", "weektime"), "107");
    EXPECT_EQ(Attr("WiFi", "this_week", "time"), std::to_string(monday));
}

TEST_F(PeriodTest, NewWeekWithACurrentItemRestartsBytesSecondsAndStamp) {
    const TimeValue oldStart = LocalTime(2025, 6, 9);
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\"><this_week time=\"" + std::to_string(oldStart) +
                      "\" uploaded=\"900\" downloaded=\"900\" weektime=\"900\" /></transfer></xml>");
    WriteSettings("[uselimit]\nstartweekdate = 1\n");
    // A week has passed since the stamp of 9 June, so the 900 in the file belong to the old week
    // and must not reach the new sums.
    SetNow(LocalTime(2025, 6, 16, 8));  // the next Monday
    Open();
    StartConnection(DEVICE_TYPE_ADSL, 20);
    Beat({Increment(DEVICE_TYPE_ADSL, 30, 3)});
    EXPECT_EQ(Attr("ADSL", "this_week", "downloaded"), "30");
    EXPECT_EQ(Attr("ADSL", "this_week", "weektime"), "20");
    // The week is stamped with Monday's midnight although the beat comes at 08:00, unlike today,
    // which takes the time of the beat.
    EXPECT_EQ(Attr("ADSL", "this_week", "time"), std::to_string(LocalTime(2025, 6, 16)));
}

TEST_F(PeriodTest, ClockSetBackBeforeThePeriodStampRestartsIt) {
    const TimeValue weekStart = LocalTime(2025, 6, 16);
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\"><today time=\"" + std::to_string(LocalTime(2025, 6, 18, 9)) +
                      "\" uploaded=\"50\" downloaded=\"50\" />"
                      "<this_week time=\"" + std::to_string(weekStart) + "\" uploaded=\"70\" downloaded=\"70\" weektime=\"70\" />"
                      "<this_month time=\"" + std::to_string(LocalTime(2025, 6, 1)) + "\" uploaded=\"90\" downloaded=\"90\" monthtime=\"90\" />"
                      "</transfer></xml>");
    WriteSettings("[uselimit]\nstartweekdate = 1\n");
    SetNow(LocalTime(2025, 6, 18, 10));
    Open();
    BeatAt(LocalTime(2025, 5, 20, 10), {Increment(DEVICE_TYPE_ADSL, 4, 4)});  // back into May
    // A stamp ahead of the clock is replaced by the midnight of the present day, 20 May, and not
    // by Monday the 19th or the 1st. The counters restart with the beat's 4 bytes instead of going
    // on from 70 and 90.
    EXPECT_EQ(Attr("ADSL", "this_week", "time"), std::to_string(LocalTime(2025, 5, 20)));
    EXPECT_EQ(Attr("ADSL", "this_week", "downloaded"), "4");
    EXPECT_EQ(Attr("ADSL", "this_week", "weektime"), "0");
    EXPECT_EQ(Attr("ADSL", "this_month", "time"), std::to_string(LocalTime(2025, 5, 20)));
    EXPECT_EQ(Attr("ADSL", "this_month", "monthtime"), "0");
    EXPECT_EQ(Attr("ADSL", "today", "downloaded"), "4");
}

// A start day that February lacks is its last day: the month began on 28 February and keeps
// counting through 1 and 2 March.
TEST_F(PeriodTest, AMonthStartBeyondTheMonthsEndIsItsLastDay) {
    WriteSettings("[uselimit]\nstartmonthdate = 29\n");  // day 30
    SetNow(LocalTime(2025, 3, 1, 9));
    Open();
    StartConnection(DEVICE_TYPE_ADSL, 5);
    // The third beat is the telling one. Normalised by mktime, 30 February becomes 2 March, so a
    // start day that is not held to the month's end would restart the period there and leave 100
    // in place of 300.
    const std::vector<TimeValue> beats = {LocalTime(2025, 3, 1, 9, 0, 1), LocalTime(2025, 3, 1, 9, 0, 2),
                                          LocalTime(2025, 3, 2, 9), LocalTime(2025, 3, 2, 9, 0, 1)};
    for (size_t i = 0; i < beats.size(); ++i) {
        BeatAt(beats[i], {Increment(DEVICE_TYPE_ADSL, 100, 10)});
        EXPECT_EQ(Attr("ADSL", "this_month", "downloaded"), std::to_string(100 * (i + 1))) << "beat " << i + 1;
        EXPECT_EQ(Month(DEVICE_TYPE_ADSL).downloaded, 100 * (i + 1));
    }
    EXPECT_EQ(Attr("ADSL", "this_month", "time"), std::to_string(LocalTime(2025, 2, 28)));
    // The month that does have a 30th begins on it.
    BeatAt(LocalTime(2025, 3, 30, 9), {Increment(DEVICE_TYPE_ADSL, 7, 1)});
    // 30 March is a real start day again, so the 400 bytes counted since 28 February are left
    // behind.
    EXPECT_EQ(Attr("ADSL", "this_month", "downloaded"), "7");
    EXPECT_EQ(Attr("ADSL", "this_month", "time"), std::to_string(LocalTime(2025, 3, 30)));
}

}  // namespace
