// What the module sees of netinfo-host's plug-ins: the device list, the connection events as the
// adapters change, and the container's answers.
#include "HostObjects.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "netinfo/Vocabulary.h"

namespace {

using netinfo_host::AdapterDevice;
using netinfo_host::HostConnectPlugin;

// A null pointer is turned into the text "(null)", so a string the plug-in failed to give shows up
// as a mismatch in a comparison and stays distinct from an empty one.
std::u16string Text(const unsigned short* units) {
    if (units == nullptr) return u"(null)";
    std::u16string text;
    while (*units != 0) text += static_cast<char16_t>(*units++);
    return text;
}

// The strings are copied out of the list, so rows can still be compared after the list that gave
// them has been released.
struct DeviceRow {
    std::u16string name, mac;
    int32_t kind;
    bool operator==(const DeviceRow& o) const { return name == o.name && mac == o.mac && kind == o.kind; }
};

// Takes over the caller's hold on the list: it is released here after the last row is copied, so
// the caller must not use the pointer again. A null list gives no rows and is not released.
std::vector<DeviceRow> ReadDeviceList(IDeviceList* list) {
    std::vector<DeviceRow> rows;
    if (list == nullptr) return rows;
    // On an empty list MoveFirst returns false, so no getter is called without a current row.
    for (bool bMore = list->MoveFirst(); bMore; bMore = list->MoveNext()) rows.push_back({Text(list->GetName()), Text(list->GetMac()), list->GetType()});
    list->Release();
    return rows;
}

using EventRow = std::tuple<std::u16string, std::u16string, int32_t>;  // device, profile, state

// Records each event's rows and, as the module does, reads the device list from inside it.
class RecordingSink : public INetConnectEvent {
public:
    // The plug-in is borrowed, not owned; the tests declare it before the sink, so it outlives the
    // sink.
    explicit RecordingSink(HostConnectPlugin* plugin) : m_pPlugin(plugin) {}
    void OnNetConnectEvent(IConnectionList* list) override {
        std::vector<EventRow> rows;
        for (bool bMore = list->MoveFirst(); bMore; bMore = list->MoveNext()) {
            rows.emplace_back(Text(list->GetDeviceName()), Text(list->GetProfile()), list->GetState());
        }
        // One entry goes into events and one into listsSeen per call, so the last entries of both
        // belong to the same event.
        events.push_back(rows);
        // This calls back into the plug-in while its Update is still running, so GetDeviceList has
        // to work from inside an event.
        listsSeen.push_back(ReadDeviceList(m_pPlugin->GetDeviceList()));
    }
    void OnNetConnectNotify(int32_t) override {}

    std::vector<std::vector<EventRow>> events;
    std::vector<std::vector<DeviceRow>> listsSeen;

private:
    HostConnectPlugin* m_pPlugin;
};

// The profile is filled in, with the adapter's own name, only for a connected device. That is why
// the expected rows carry an empty profile wherever the state is 0.
AdapterDevice Device(const std::u16string& name, const std::u16string& mac, DeviceType kind, bool bConnected) {
    AdapterDevice d;
    d.name = name;
    d.mac = mac;
    d.kind = kind;
    d.bConnected = bConnected;
    if (bConnected) d.profile = name;
    return d;
}

const AdapterDevice kWifiUp = Device(u"Wi-Fi", u"3CA9F401020F", DEVICE_TYPE_WIFI, true);
const AdapterDevice kEthernetUp = Device(u"Ethernet", u"001B2CADBEEF", DEVICE_TYPE_ADSL, true);
const AdapterDevice kEthernetDown = Device(u"Ethernet", u"001B2CADBEEF", DEVICE_TYPE_ADSL, false);
// Differs from kEthernetDown only in the last byte of the address, EF against 00, so a step from
// one to the other changes neither name, kind nor state.
const AdapterDevice kEthernetNewMac = Device(u"Ethernet", u"001B2CADBE00", DEVICE_TYPE_ADSL, false);
const AdapterDevice kDialupDown = Device(u"Dial-up Connection", u"", DEVICE_TYPE_DIALUP, false);

// The steps run against one plug-in, so each is judged against the devices of the step before it.
// Inserting or moving a step changes what the following one expects.
struct Step {
    const char* what;
    std::vector<AdapterDevice> devices;
    bool bEvent;
    std::vector<EventRow> rows;  // of the event, when one is sent
};

TEST(HostConnectPlugin, ConnectionEventsAsTheAdaptersChange) {
    const std::vector<Step> steps = {
        {"the first reading announces the connected devices only",
         {kWifiUp, kEthernetDown, kDialupDown}, true, {{u"Wi-Fi", u"Wi-Fi", 1}}},
        {"nothing changed", {kWifiUp, kEthernetDown, kDialupDown}, false, {}},
        {"a cable plugged in: every device's state",
         {kWifiUp, kEthernetUp, kDialupDown}, true, {{u"Wi-Fi", u"Wi-Fi", 1}, {u"Ethernet", u"Ethernet", 1}, {u"Dial-up Connection", u"", 0}}},
        {"the same in another order is no change", {kDialupDown, kEthernetUp, kWifiUp}, false, {}},
        {"a cable pulled out",
         {kWifiUp, kEthernetDown, kDialupDown}, true, {{u"Wi-Fi", u"Wi-Fi", 1}, {u"Ethernet", u"", 0}, {u"Dial-up Connection", u"", 0}}},
        {"only a MAC changed: the module must read the list again",
         {kWifiUp, kEthernetNewMac, kDialupDown}, true, {{u"Wi-Fi", u"Wi-Fi", 1}, {u"Ethernet", u"", 0}, {u"Dial-up Connection", u"", 0}}},
        {"an adapter removed is announced as disconnected, after the others",
         {kEthernetNewMac, kDialupDown}, true, {{u"Ethernet", u"", 0}, {u"Dial-up Connection", u"", 0}, {u"Wi-Fi", u"", 0}}},
        {"no adapters left", {}, true, {{u"Dial-up Connection", u"", 0}, {u"Ethernet", u"", 0}}},
    };
    HostConnectPlugin plugin;
    RecordingSink sink(&plugin);
    plugin.AddNetConnectSink(&sink);
    for (const Step& step : steps) {
        const size_t before = sink.events.size();
        // Update's return value has to agree with whether an event was sent; the count below
        // checks the event itself.
        EXPECT_EQ(plugin.Update(step.devices), step.bEvent) << step.what;
        // This has to stop the test on failure, since the lines below read the last recorded event
        // and the last recorded list.
        ASSERT_EQ(sink.events.size(), before + (step.bEvent ? 1 : 0)) << step.what;
        if (!step.bEvent) continue;
        EXPECT_EQ(sink.events.back(), step.rows) << step.what;
        // The event comes once the new list is in place: the module reads it from the event.
        std::vector<DeviceRow> expectedList;
        // The list is expected in the order the devices were passed to Update, while a removed
        // adapter appears in the event only. In the Wi-Fi removal step the event has three rows
        // and the list two.
        for (const AdapterDevice& d : step.devices) expectedList.push_back({d.name, d.mac, d.kind});
        EXPECT_EQ(sink.listsSeen.back(), expectedList) << step.what;
    }
}

TEST(HostConnectPlugin, ARemovedSinkHearsNoMore) {
    HostConnectPlugin plugin;
    RecordingSink kept(&plugin), removed(&plugin);
    EXPECT_EQ(plugin.AddNetConnectSink(&kept), 1);
    EXPECT_EQ(plugin.AddNetConnectSink(&removed), 1);
    // The refused second call must not register the sink twice either: the two updates below give
    // it two events, not four.
    EXPECT_EQ(plugin.AddNetConnectSink(&kept), 0) << "a sink is kept once";
    // The first update sends an event even though its only device is disconnected; it is the
    // single one the removed sink has at the end.
    plugin.Update({kEthernetDown});
    EXPECT_EQ(plugin.RemoveNetConnectSink(&removed), 1);
    // Removing a sink that is no longer registered answers 0 and leaves the others in place.
    EXPECT_EQ(plugin.RemoveNetConnectSink(&removed), 0);
    plugin.Update({kEthernetUp});
    EXPECT_EQ(kept.events.size(), 2u);
    EXPECT_EQ(removed.events.size(), 1u);
}

TEST(HostConnectPlugin, TheDeviceListAsTheModuleReadsIt) {
    HostConnectPlugin plugin;
    // Before any Update there is still a list object, only without rows, and it has to be released
    // like any other.
    IDeviceList* empty = plugin.GetDeviceList();
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->MoveFirst());
    EXPECT_EQ(empty->GetName(), nullptr) << "no row to read";
    empty->Release();
    plugin.Update({kWifiUp, kDialupDown});
    // The kinds are written as the numbers 1 and 0, not by their enumerators, so a changed value
    // of DEVICE_TYPE_WIFI or DEVICE_TYPE_DIALUP fails here.
    const std::vector<DeviceRow> expected = {{u"Wi-Fi", u"3CA9F401020F", 1}, {u"Dial-up Connection", u"", 0}};
    EXPECT_EQ(ReadDeviceList(plugin.GetDeviceList()), expected);
}

TEST(HostPluginContainer, AnswersItsPluginsByIdAndInterface) {
    HostConnectPlugin connect;
    netinfo_host::HostDeviceMgrPlugin deviceMgr;
    netinfo_host::HostPluginContainer container(&connect, &deviceMgr);
    struct Query {
        const char* id;
        int32_t interfaceId;
        void* expected;
    };
    // The expected pointers are cast to their interface before they become void*. An interface's
    // address within an object can differ from the object's own, and a void* comparison makes no
    // adjustment. Both the id and the interface have to match: a known id paired with the other
    // plug-in's interface finds nothing.
    const std::vector<Query> queries = {
        {NETINFO_CONNECT_PLUGIN_ID, HOST_IID_CONNECT_PLUGIN, static_cast<IConnectPlugin*>(&connect)},
        {NETINFO_DEVICEMGR_PLUGIN_ID, HOST_IID_DEVICEMGR_PLUGIN, static_cast<IDeviceMgrPlugin*>(&deviceMgr)},
        {NETINFO_CONNECT_PLUGIN_ID, HOST_IID_DEVICEMGR_PLUGIN, nullptr},
        {NETINFO_DEVICEMGR_PLUGIN_ID, HOST_IID_CONNECT_PLUGIN, nullptr},
        {NETINFO_PLUGIN_ID, NETINFO_IID_SERVICE, nullptr},  // no module yet
        {"00000000-0000-0000-0000-000000000000", HOST_IID_CONNECT_PLUGIN, nullptr},
        {nullptr, HOST_IID_CONNECT_PLUGIN, nullptr},
    };
    for (const Query& q : queries) {
        // Starting from a non-null pointer shows whether a failed query really clears the output
        // to null.
        void* out = &container;  // must be overwritten
        const int32_t found = container.QueryInterface(q.id, q.interfaceId, &out);
        EXPECT_EQ(out, q.expected) << (q.id ? q.id : "(null)") << " " << q.interfaceId;
        EXPECT_EQ(found, q.expected != nullptr ? 1 : 0) << (q.id ? q.id : "(null)") << " " << q.interfaceId;
    }
}

}  // namespace
