// netinfo-host's live table: what it reads of the module for the devices it offers, and the lines
// it prints of them.
#include "LiveTable.h"

#include <cstring>
#include <map>

#include <gtest/gtest.h>

namespace {

using netinfo_host::AdapterDevice;
using netinfo_host::DrawFrame;
using netinfo_host::LiveFrame;
using netinfo_host::ReadFrame;
using netinfo_host::Traffic;

// A module's service with fixed figures per kind; it leaves the output of a kind it has never
// counted untouched, as the real one does.
class FixedService : public INetInfoService {
public:
    // A kind absent from a map is not the same as one with zero figures: for the absent kind the
    // caller's structure is not written at all.
    std::map<int32_t, Traffic> current, today, week, month, year;
    // Filled by GetCurrentSnapShot only, in call order and with repeats, so a kind asked about
    // twice would show.
    std::vector<int32_t> kindsAsked;

    void Release() override {}
    int32_t GetLastError() override { return 0; }
    void GetTodayData(PeriodData* out, int32_t kind) override { Fill(today, out, kind); }
    void GetSinceData(PeriodData*, int32_t) override {}
    void GetWeekData(PeriodData* out, int32_t kind) override { Fill(week, out, kind); }
    void GetMonthData(PeriodData* out, int32_t kind) override { Fill(month, out, kind); }
    void GetYearData(PeriodData* out, int32_t kind) override { Fill(year, out, kind); }
    void GetTotalDataSince(PeriodData*, int64_t) override {}
    int32_t ReservedOp1(int32_t) override { return 0; }
    int32_t ReservedOp2(int32_t) override { return 0; }
    int32_t ReservedOp3(int32_t) override { return 0; }
    int32_t ReservedOp4(int32_t) override { return 0; }
    int32_t ResetData(int32_t) override { return 0; }
    int32_t ReservedOp5() override { return 0; }
    int32_t ReservedOp6() override { return 0; }
    int32_t ReservedOp7(int32_t) override { return 0; }
    int32_t ReservedOp8(int32_t) override { return 0; }
    void GetCurrentSnapShot(SnapShot* out, int32_t kind) override {
        // Recorded before the lookup, so a kind without figures counts as asked too.
        kindsAsked.push_back(kind);
        auto it = current.find(kind);
        // The output keeps whatever the caller had in it. ReadFrame therefore has to hand over
        // zeroed structures, or Wi-Fi, which has no figures in these tests, would show leftovers.
        if (it == current.end()) return;
        out->ullDL = it->second.downloaded;
        out->ullUL = it->second.uploaded;
    }
    int32_t RegisterEventSink(INetInfoEvent*) override { return 0; }
    int32_t UnRegisterEventSink(INetInfoEvent*) override { return 0; }
    int32_t RegisterCallback(NetInfoCallback) override { return 0; }
    int32_t UnRegisterCallback(NetInfoCallback) override { return 0; }

private:
    // Shared by the four period calls, with the same rule as the snapshot: no figures for the
    // kind, no write.
    static void Fill(const std::map<int32_t, Traffic>& figures, PeriodData* out, int32_t kind) {
        auto it = figures.find(kind);
        if (it == figures.end()) return;
        out->downloaded = it->second.downloaded;
        out->uploaded = it->second.uploaded;
    }
};

class FixedDevices : public INetInfoDevices {
public:
    std::vector<DeviceFigures> rows;
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t GetDeviceCount() override { return static_cast<int32_t>(rows.size()); }
    int32_t GetDevices(DeviceFigures* out, int32_t capacity) override {
        int32_t n = 0;
        // Stops at the smaller of the capacity and the number of rows, and returns how many were
        // written. With three rows and a capacity of 2 it writes two and returns 2.
        for (; n < capacity && n < static_cast<int32_t>(rows.size()); ++n) out[n] = rows[static_cast<size_t>(n)];
        return n;
    }
};

// Every row made here claims to be connected, which lets a test tell the module's state from the
// host's.
DeviceFigures Figures(const std::u16string& name, int32_t kind, uint64_t received, uint64_t sent, uint32_t down, uint32_t up) {
    DeviceFigures f;
    std::memset(&f, 0, sizeof(f));
    f.devType = kind;
    f.bConnected = 1;
    // Copies the terminator along with the name, hence the one added unit. The name and its
    // terminator must fit in f.name, as nothing here checks the length.
    std::memcpy(f.name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    f.ullReceived = received;
    f.ullSent = sent;
    f.ulDLSpeed = down;
    f.ulULSpeed = up;
    return f;
}

AdapterDevice Device(const std::u16string& name, DeviceType kind, bool bConnected) {
    AdapterDevice d;
    d.name = name;
    d.kind = kind;
    d.bConnected = bConnected;
    return d;
}

// Two devices share the ADSL kind with Wi-Fi between them, and only the first is connected. This
// covers asking once per kind, ordering kinds by first appearance, and a kind that counts as
// connected through one of its devices.
const std::vector<AdapterDevice> kDevices = {Device(u"Ethernet", DEVICE_TYPE_ADSL, true), Device(u"Wi-Fi", DEVICE_TYPE_WIFI, false),
                                             Device(u"Ethernet 2 \u00b7 Dock", DEVICE_TYPE_ADSL, false)};

TEST(LiveTable, ReadsEachDeviceAndEachKindOnce) {
    FixedService service;
    // 15728640 is 15 * 1048576, which prints as 15.0 MiB; with the 1048576 uploaded the total is
    // 16777216, or 16.0 MiB.
    service.current[DEVICE_TYPE_ADSL] = {15728640, 1048576};
    service.today[DEVICE_TYPE_ADSL] = {1, 2};
    service.week[DEVICE_TYPE_ADSL] = {1024, 0};
    service.month[DEVICE_TYPE_ADSL] = {1536, 1536};
    // Both directions at the 64-bit maximum make their total overflow 64 bits. A wrapped sum would
    // be 18446744073709551614 instead of the 36893488147419103230 expected below.
    service.year[DEVICE_TYPE_ADSL] = {UINT64_MAX, UINT64_MAX};
    FixedDevices figures;
    // The module's own order, and a device the host no longer offers.
    figures.rows = {Figures(u"Gone", DEVICE_TYPE_ADSL, 7, 7, 7, 7), Figures(u"Ethernet 2 \u00b7 Dock", DEVICE_TYPE_ADSL, 300, 200, 0, 0),
                    Figures(u"Ethernet", DEVICE_TYPE_ADSL, 15728640, 1048576, 1536, 512)};

    const LiveFrame frame = ReadFrame(&service, &figures, kDevices);
    // ADSL is asked about once although two devices have it, in the order in which the kinds first
    // appear.
    EXPECT_EQ(service.kindsAsked, (std::vector<int32_t>{DEVICE_TYPE_ADSL, DEVICE_TYPE_WIFI}));
    ASSERT_EQ(frame.devices.size(), 3u);
    EXPECT_EQ(frame.devices[0].name, "Ethernet");
    EXPECT_EQ(frame.devices[0].downloaded, 15728640u);
    EXPECT_EQ(frame.devices[0].uploaded, 1048576u);
    EXPECT_EQ(frame.devices[0].downloadSpeed, 1536u);
    EXPECT_EQ(frame.devices[0].uploadSpeed, 512u);
    EXPECT_EQ(frame.devices[1].downloaded, 0u) << "the module has no figures of it";
    // The UTF-16 name comes out as UTF-8: the middle dot U+00B7 becomes the two bytes C2 B7.
    EXPECT_EQ(frame.devices[2].name, "Ethernet 2 \xc2\xb7 Dock");
    EXPECT_EQ(frame.devices[2].downloaded, 300u);
    EXPECT_FALSE(frame.devices[2].bConnected) << "the host's state, not the module's";
    ASSERT_EQ(frame.kinds.size(), 2u);
    EXPECT_TRUE(frame.kinds[0].bConnected) << "one of its devices is";
    EXPECT_FALSE(frame.kinds[1].bConnected);
    // The size is checked first, as a loop over an empty vector would pass without checking
    // anything.
    ASSERT_EQ(frame.kinds[1].periods.size(), 4u);
    for (const auto& period : frame.kinds[1].periods) {
        EXPECT_EQ(period.downloaded, 0u) << "a kind never counted reads as zero";
        EXPECT_EQ(period.uploaded, 0u);
    }

    // Amounts are shown to three significant digits, so 1536 is 1.50 KiB and the 64-bit maximum
    // rounds to 16.0 EiB. A disconnected device has "down" in place of both speeds but keeps its
    // amounts, and a disconnected kind has dashes for the connection but keeps its periods. Names
    // are padded by characters, not bytes: the dot takes two bytes and the kind column still lines
    // up.
    const char* const kExpected =
        "device                    kind        down/s        up/s      down        up\n"
        "Ethernet                  adsl    1.50 KiB/s     512 B/s  15.0 MiB  1.00 MiB\n"
        "Wi-Fi                     wifi          down                   0 B       0 B\n"
        "Ethernet 2 \xc2\xb7 Dock         adsl          down                 300 B     200 B\n"
        "\n"
        "totals         connection     today      week     month      year\n"
        "adsl    down     15.0 MiB       1 B  1.00 KiB  1.50 KiB  16.0 EiB\n"
        "        up       1.00 MiB       2 B       0 B  1.50 KiB  16.0 EiB\n"
        "        total    16.0 MiB       3 B  1.00 KiB  3.00 KiB  32.0 EiB\n"
        "wifi    down            -       0 B       0 B       0 B       0 B\n"
        "        up              -       0 B       0 B       0 B       0 B\n"
        "        total           -       0 B       0 B       0 B       0 B\n";
    EXPECT_EQ(DrawFrame(frame), kExpected);
    // --bytes: every figure in digits, never cut, past 64 bits in a sum too.
    const char* const kExact =
        "device                    kind        down/s     up/s      down       up\n"
        "Ethernet                  adsl    1.50 KiB/s  512 B/s  15728640  1048576\n"
        "Wi-Fi                     wifi          down                  0        0\n"
        "Ethernet 2 \xc2\xb7 Dock         adsl          down                300      200\n"
        "\n"
        "totals         connection  today  week  month                  year\n"
        "adsl    down     15728640      1  1024   1536  18446744073709551615\n"
        "        up        1048576      2     0   1536  18446744073709551615\n"
        "        total    16777216      3  1024   3072  36893488147419103230\n"
        "wifi    down            -      0     0      0                     0\n"
        "        up              -      0     0      0                     0\n"
        "        total           -      0     0      0                     0\n";
    // Only the amounts switch to digits; speeds keep their units. The amount columns follow their
    // widest entry, so the year column grows to the 20 digits of the largest sum.
    EXPECT_EQ(DrawFrame(frame, true), kExact);
}

TEST(LiveTable, WithoutPerDeviceFiguresTheDevicesStillShow) {
    FixedService service;
    // With a null device source the connected device reads 0 B/s, not "down", because its state
    // comes from the host's list. The service has no figures either, so the connected kind shows 0
    // B where a disconnected one would show a dash.
    const LiveFrame frame = ReadFrame(&service, nullptr, {Device(u"Ethernet", DEVICE_TYPE_ADSL, true)});
    const char* const kExpected =
        "device                    kind        down/s        up/s      down        up\n"
        "Ethernet                  adsl         0 B/s       0 B/s       0 B       0 B\n"
        "\n"
        "totals         connection     today      week     month      year\n"
        "adsl    down          0 B       0 B       0 B       0 B       0 B\n"
        "        up            0 B       0 B       0 B       0 B       0 B\n"
        "        total         0 B       0 B       0 B       0 B       0 B\n";
    EXPECT_EQ(DrawFrame(frame), kExpected);
}

TEST(LiveTable, NoDevicesGiveTheHeadersAlone) {
    FixedService service;
    EXPECT_EQ(DrawFrame(ReadFrame(&service, nullptr, {})),
              "device                    kind        down/s        up/s      down        up\n"
              "\n"
              "totals         connection     today      week     month      year\n");
    // The kinds come from the devices offered, so without devices the service is not asked for a
    // snapshot.
    EXPECT_TRUE(service.kindsAsked.empty());
}

}  // namespace
