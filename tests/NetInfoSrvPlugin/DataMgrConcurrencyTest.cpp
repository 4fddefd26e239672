// Client threads query, reset, read and delete history while the beat thread updates the
// store: every operation sees whole beats, and nothing is lost from the kinds nobody resets.
#include <atomic>
#include <thread>
#include <vector>

#include "StoreFixture.h"

namespace {

using namespace store_test;

class StoreConcurrencyTest : public StoreTest {};

TEST_F(StoreConcurrencyTest, ClientsAndBeatsAtTheSameTime) {
    WriteSettings("[uselimit]\nstartweekdate = 1\nstartmonthdate = 14\n");
    // A history longer than a save prints under one hold of the lock, deleted from meanwhile.
    std::string body = "<xml><total>";
    for (int i = 0; i < 3000; ++i) body += "<item device=\"old\" starttime=\"1\" endtime=\"" + std::to_string(Now().load() - 3600) + "\" type=\"0\" />";
    WriteUtf8DataFile(body + "</total></xml>");
    Open();
    const TimeValue start = Now().load();
    std::atomic<bool> bDone{false};
    const int kBeats = 400;

    std::thread beats([&] {
        for (int i = 0; i < kBeats; ++i) {
            Now().store(start + i);
            if (i % 50 == 0) {
                const SnapShot wifi = Connection(DEVICE_TYPE_WIFI, u"wlan0", u"net", start + i);
                const SnapShot adsl = Connection(DEVICE_TYPE_ADSL, u"eth0", u"dsl", start + i);
                Store().AddConnRecord(&wifi);
                Store().AddConnRecord(&adsl);
            }
            Store().UpdateData({Increment(DEVICE_TYPE_WIFI, 3, 1), Increment(DEVICE_TYPE_ADSL, 5, 2)}, false);
        }
        bDone = true;
    });

    std::vector<std::thread> clients;
    clients.emplace_back([&] {  // period queries and the usage since a moment
        while (!bDone) {
            PeriodData out{};
            Store().GetTodayData(&out, DEVICE_TYPE_WIFI);
            EXPECT_EQ(out.downloaded, out.uploaded * 3) << "a query saw half a beat";
            Store().GetWeekData(&out, DEVICE_TYPE_ADSL);
            Store().GetMonthData(&out, DEVICE_TYPE_ADSL);
            Store().GetYearData(&out, DEVICE_TYPE_ADSL);
            Store().GetTotalDataSince(&out, start - 86400);
        }
    });
    clients.emplace_back([&] {  // resets of one kind, each saving the file
        while (!bDone) {
            Store().ResetData(DEVICE_TYPE_ADSL);
            std::this_thread::yield();
        }
    });
    clients.emplace_back([&] {  // record sets
        while (!bDone) {
            if (IConnRecord* records = Store().GetAllConnRecords()) {
                for (bool b = records->MoveFirst(); b; b = records->MoveNext()) EXPECT_NE(records->GetStartTime()[0], '\0');
                records->Release();
            }
            if (IConnRecord* last = Store().GetLastConnRecord()) last->Release();
        }
    });
    clients.emplace_back([&] {  // checkpoints: the history printed a part at a time under the beats
        while (!bDone) Store().SaveFile();
    });
    clients.emplace_back([&] {  // deletions of the oldest ADSL items
        while (!bDone) {
            Store().ClearDeleteMarks();
            Store().MarkConnRecordForDelete(1);
            Store().DeleteMarkedConnRecords();
            std::this_thread::yield();
        }
    });

    beats.join();
    for (std::thread& client : clients) client.join();

    for (const PeriodData& wifi : {Today(DEVICE_TYPE_WIFI), Since(DEVICE_TYPE_WIFI), Week(DEVICE_TYPE_WIFI),
                                   Month(DEVICE_TYPE_WIFI), Year(DEVICE_TYPE_WIFI)}) {
        EXPECT_EQ(wifi.downloaded, 3u * kBeats);
        EXPECT_EQ(wifi.uploaded, 1u * kBeats);
    }
    // The running connections' items were never deleted under the beats: each holds exactly its
    // own 50 beats, whatever the deleting client removed around them.
    const std::string lastStart = std::to_string(start + 350);
    int running = 0;
    IConnRecord* records = Store().GetAllConnRecords();
    ASSERT_NE(records, nullptr);
    for (bool b = records->MoveFirst(); b; b = records->MoveNext()) {
        if (records->GetStartTime() != lastStart) continue;
        ++running;
        const bool bWifi = records->GetType() == DEVICE_TYPE_WIFI;
        EXPECT_STREQ(records->GetDownloaded(), bWifi ? "150" : "250");
        EXPECT_STREQ(records->GetUploaded(), bWifi ? "50" : "100");
        EXPECT_STREQ(records->GetTime(), "49");
    }
    records->Release();
    EXPECT_EQ(running, 2);
    Close();
    TiXmlDocument saved;
    EXPECT_TRUE(saved.LoadFile(DataPath().c_str(), TIXML_ENCODING_UNKNOWN)) << saved.ErrorDesc();
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    saved.Accept(&printer);
    EXPECT_EQ(DataFile(), kBom + std::string(printer.CStr())) << "the last save is not the library's print of a whole document";
}

}  // namespace
