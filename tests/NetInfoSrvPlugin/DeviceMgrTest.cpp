// The device manager against a test host and a test dial-up library: registration, the device
// list kept from connection events and device-manager notifications, its queries, and the
// traffic samples of the selected devices.
#include "DeviceMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeDialup.h"
#include "FakeHost.h"
#include "NetInfoPlugin.h"
#include "TestEnv.h"
#include "TraceCapture.h"
#include "hostdialup/OsDialup.h"

namespace {

// Lines() compares this tag for equality, so a message traced under another tag doesn't count.
// Both levels below are passed to it as well: 2 goes with entries the manager can't use, 4 with
// state changes and notifications it has handled.
const char kTag[] = "NetInfoPlugin";
const int kFailure = 2;
const int kState = 4;

// A device with a real name and MAC, either of which may be empty. Null is a separate case: a test
// sets bNullName or bNullMac on the result, because an empty string can't stand for a null pointer
// here.
fake::Device Dev(const std::u16string& name, DeviceType type = DEVICE_TYPE_ADSL, const std::u16string& mac = u"") {
    fake::Device device;
    device.name = name;
    device.type = type;
    device.mac = mac;
    return device;
}

// State 1 means connected and 0 disconnected. An event needs at least one entry with either value
// before the manager acts on it, and the tests use other values to check exactly that.
fake::Connection Conn(const std::u16string& name, int32_t state, const std::u16string& profile = u"") {
    fake::Connection connection;
    connection.deviceName = name;
    connection.state = state;
    connection.profile = profile;
    return connection;
}

// Takes received before sent, the opposite order to Ras() below. Both are plain 64-bit integers,
// so the compiler accepts swapped arguments, and a test would then check upload against download.
fake_dialup::Row Row(const std::string& description, uint64_t received, uint64_t sent,
                     std::vector<unsigned char> mac = {0, 0, 0, 0, 0, 0}) {
    fake_dialup::Row row;
    // The double bound keeps the copy inside both arrays: a shorter vector fills only the leading
    // bytes, and whatever follows the sixth byte is left out.
    for (size_t i = 0; i < 6 && i < mac.size(); ++i) row.mac[i] = mac[i];
    row.received = received;
    row.sent = sent;
    row.description = description;
    return row;
}

// Sent comes first here, then received, so Ras(9, name, 5, 50) is expected to show up as ullUL 5
// and ullDL 50.
fake_dialup::Ras Ras(uint32_t handle, const std::u16string& name, uint64_t sent, uint64_t received) {
    fake_dialup::Ras ras;
    ras.handle = handle;
    ras.name = name;
    ras.sent = sent;
    ras.received = received;
    return ras;
}

// Counts exact matches of level, tag and whole message. Returning a number instead of a yes or no
// lets a test demand that something was logged once and not twice, or not at all.
int Lines(int level, const std::string& message) {
    int n = 0;
    for (const TraceLine& line : TraceCapture::Lines()) {
        n += line.level == level && line.tag == kTag && line.message == message ? 1 : 0;
    }
    return n;
}

// Matches a fragment at whatever level or tag. That makes it the stricter check when a test wants
// to show that something was not logged, since a changed prefix or level can't hide the line.
int LinesContaining(const std::string& part) {
    int n = 0;
    for (const TraceLine& line : TraceCapture::Lines()) n += line.message.find(part) != std::string::npos ? 1 : 0;
    return n;
}

std::vector<std::u16string> Names(const std::list<DeviceInfo>& list) {
    std::vector<std::u16string> names;
    for (const DeviceInfo& device : list) names.push_back(device.name);
    return names;
}

// Shared setup for the manager tests. SetUp() prepares the process-wide state, the plugin and the
// host container but builds no manager, so a test can still alter the host before it calls Make().
// A typical test then calls Connected() to get past the first event, sends further events through
// the host, and reads the result from Devices() or a query.
class DeviceMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Whether the first event has been seen is static state of the class and outlives each
        // manager. Without this reset, a test's outcome would depend on which tests ran before it
        // in the same process.
        CDeviceMgr::ResetFirstEvent();
        fake_dialup::Reset();
        fake_clock::Set(100000);
        TraceCapture::Clear();
        m_plugin = CreatePlugin();
        ASSERT_NE(m_plugin, nullptr);
        // The container must be in place before a manager is constructed, because construction is
        // when it registers with the host's plugins. A manager built without one stays
        // unregistered.
        m_plugin->SetPluginContainer(&host.container);
    }
    void TearDown() override {
        // Destroying the manager takes it out of the host's sinks, so it has to go while the
        // plugin and its container are still there. ReleasePlugin() therefore comes second.
        mgr.reset();
        ReleasePlugin();
        fake_dialup::Reset();
    }

    // Kept out of SetUp() so that tests can first withdraw the container or the connect plugin and
    // watch what construction does without it.
    void Make() { mgr = std::make_unique<CDeviceMgr>(); }

    // The first event of the process, with the devices listed; only state-1 entries apply.
    void FirstEvent(std::vector<fake::Device> devices, std::vector<fake::Connection> connections) {
        // The device list has to be set before the event goes out, since the manager fetches it
        // from the host while handling the event.
        host.SetDevices(std::move(devices));
        host.SendConnections(std::move(connections));
    }

    // The devices listed and these connected (name, profile); the first event is consumed.
    void Connected(std::vector<fake::Device> devices, const std::vector<std::pair<std::u16string, std::u16string>>& connected) {
        std::vector<fake::Connection> connections;
        for (const auto& c : connected) connections.push_back(Conn(c.first, 1, c.second));
        // An event without a state 0 or 1 entry is ignored, so an empty set of connections would
        // neither load the devices nor use up the first event. This state-0 entry triggers both,
        // and as a first event applies only state 1, it changes no device.
        if (connections.empty()) connections.push_back(Conn(u"-", 0));
        FirstEvent(std::move(devices), connections);
        // Drops the lines logged during preparation, so the counts in a test cover only the events
        // it sends itself.
        TraceCapture::Clear();
    }

    // Gives a copy of the first entry with this exact name, or nullopt. The copy stays as it was
    // when later events arrive, so tests must call again after each event. Tests that dereference
    // the result directly rely on the device being listed.
    std::optional<DeviceInfo> Device(const std::u16string& name) {
        for (const DeviceInfo& device : mgr->Devices()) {
            if (device.name == name) return device;
        }
        return std::nullopt;
    }

    // Declaration order matters from here on. m_dataDir is initialized from m_dir's path, so m_dir
    // has to be declared first. In the same way mgr comes after host, which means it is destroyed
    // before the host it registers with.
    TempDir m_dir;
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", m_dir.PathText().c_str()};
    fake::Host host;
    std::unique_ptr<CDeviceMgr> mgr;
    IBasePlugin* m_plugin = nullptr;
};

// --- Registration ---

TEST_F(DeviceMgrTest, RegistersWithBothPluginsAndRemovesOnlyItself) {
    Make();
    // A second manager on the same host shows that each one is registered under its own pointer
    // and that its destruction removes that pointer alone, not the whole set.
    auto other = std::make_unique<CDeviceMgr>();
    EXPECT_EQ(host.container.connect.Sinks().count(mgr.get()), 1u);
    EXPECT_EQ(host.container.deviceMgr.Sinks().count(mgr.get()), 1u);
    EXPECT_EQ(host.container.connect.Sinks().size(), 2u);
    EXPECT_EQ(host.container.deviceMgr.Sinks().size(), 2u);

    other.reset();
    EXPECT_EQ(host.container.connect.Sinks().size(), 1u);
    EXPECT_EQ(host.container.deviceMgr.Sinks().size(), 1u);
    EXPECT_EQ(host.container.connect.Sinks().count(mgr.get()), 1u);
    EXPECT_EQ(host.container.deviceMgr.Sinks().count(mgr.get()), 1u);

    mgr.reset();
    EXPECT_TRUE(host.container.connect.Sinks().empty());
    EXPECT_TRUE(host.container.deviceMgr.Sinks().empty());
}

TEST_F(DeviceMgrTest, MissingConnectPluginStillRegistersDeviceCallback) {
    // Has to be set before Make(), since registration happens in the constructor. The two
    // registrations are independent: a host without the connect plugin must still get the
    // device-manager callback, and must get it removed again at the end.
    host.container.bOfferConnect = false;
    Make();
    EXPECT_TRUE(host.container.connect.Sinks().empty());
    EXPECT_EQ(host.container.deviceMgr.Sinks().count(mgr.get()), 1u);
    mgr.reset();
    EXPECT_TRUE(host.container.deviceMgr.Sinks().empty());
}

TEST_F(DeviceMgrTest, WithoutContainerNothingIsRegisteredAndNothingBreaks) {
    m_plugin->SetPluginContainer(nullptr);
    Make();
    EXPECT_TRUE(host.container.connect.Sinks().empty());
    EXPECT_TRUE(host.container.deviceMgr.Sinks().empty());

    host.SetDevices({Dev(u"eth0 (Ethernet)")});
    fake::ConnectionList list({Conn(u"eth0 (Ethernet)", 1, u"Home")});
    // The event is passed straight to the manager because it is in no sink set, so
    // host.SendConnections() wouldn't reach it. The entry is a relevant one, with state 1, yet
    // without a container there is no device list to fetch and the list stays empty.
    mgr->OnNetConnectEvent(&list);
    EXPECT_TRUE(mgr->Devices().empty());
    EXPECT_EQ(host.container.connect.ListReleases(), 0);
    EXPECT_FALSE(mgr->HasConnectedDevice());

    // A container set later is not used for deregistration of what was never registered.
    m_plugin->SetPluginContainer(&host.container);
    mgr.reset();
    EXPECT_TRUE(host.container.connect.Sinks().empty());
}

// --- Connection events: the device list ---

TEST_F(DeviceMgrTest, NullConnectionListIsIgnored) {
    Make();
    host.SetDevices({Dev(u"eth0 (Ethernet)")});
    // The host does offer a device here, so the empty list and the zero release count show that
    // the handler returned before asking for devices.
    mgr->OnNetConnectEvent(nullptr);
    EXPECT_TRUE(mgr->Devices().empty());
    EXPECT_EQ(host.container.connect.ListReleases(), 0);
    EXPECT_TRUE(TraceCapture::Lines().empty());
}

TEST_F(DeviceMgrTest, EventWithoutConnectOrDisconnectStateDoesNothing) {
    Make();
    host.SetDevices({Dev(u"eth0 (Ethernet)")});
    // None of the states 2, 3 and -1 is 0 or 1, so the event is dropped before the host's device
    // list is requested. That is why the release count stays at 0 and nothing is logged, even
    // though the named device exists.
    host.SendConnections({Conn(u"eth0 (Ethernet)", 2, u"Home"), Conn(u"eth0 (Ethernet)", 3), Conn(u"eth0 (Ethernet)", -1)});
    EXPECT_TRUE(mgr->Devices().empty());
    EXPECT_EQ(host.container.connect.ListReleases(), 0);
    EXPECT_TRUE(TraceCapture::Lines().empty());
    host.SendConnections({});
    EXPECT_EQ(host.container.connect.ListReleases(), 0);

    // It did not use up the process's first event either.
    host.SendConnections({Conn(u"eth0 (Ethernet)", 1, u"Home")});
    // The number in the message tells the two paths apart: 11 is logged while handling the first
    // event, 22 for later ones. Seeing 11 here proves that the ignored events above left the
    // first-event state untouched.
    EXPECT_EQ(Lines(kState, "Device Name 11: eth0 (Ethernet) -> Connected"), 1);
}

TEST_F(DeviceMgrTest, OneRelevantEntryAnywhereInTheListTriggersTheRefresh) {
    Make();
    host.SetDevices({Dev(u"eth0 (Ethernet)")});
    // The relevant entry is placed last, so a check that looked only at the first entry would miss
    // it. Its name matches no device, which shows that the refresh depends on the state alone.
    host.SendConnections({Conn(u"x", 2), Conn(u"y", 5), Conn(u"z", 0)});
    EXPECT_EQ(Names(mgr->Devices()), std::vector<std::u16string>{u"eth0 (Ethernet)"});
    EXPECT_EQ(host.container.connect.ListReleases(), 1);
}

TEST_F(DeviceMgrTest, RefreshKeepsOldEntriesByNameOrMacAndAddsNewOnes) {
    Make();
    // Each device covers one way of matching. wlan0 starts without a MAC, so only its name can
    // find it again; eth0 will change its name, so only its MAC can; gone0 drops out of the host's
    // next list.
    Connected({Dev(u"eth0 (Ethernet)", DEVICE_TYPE_ADSL, u"0A0000000001"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI, u""),
               Dev(u"gone0", DEVICE_TYPE_ADSL, u"0A0000000009")},
              {{u"eth0 (Ethernet)", u"Office"}, {u"wlan0 (Wireless)", u"Cafe"}});

    // eth0 renamed but same MAC; wlan0 same name, MAC now reported; usb0 new; gone0 not listed.
    host.SetDevices({Dev(u"eth0 renamed", DEVICE_TYPE_DIALUP, u"0A0000000001"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_ADSL, u"0B0000000002"),
                     Dev(u"usb0 (Modem)", DEVICE_TYPE_DIALUP_OTHER, u"0C0000000003")});
    // The entry names no listed device, so the event refreshes the list and leaves the connection
    // state alone. Whatever differs below comes from the refresh.
    host.SendConnections({Conn(u"none", 0)});

    const std::list<DeviceInfo> list = mgr->Devices();
    // Entries follow the order of the host's new list, which lets the checks below walk it with an
    // iterator. Three remain: two carried over and one new, with gone0 dropped.
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    // Found by MAC: the connection (profile, flags) is kept, the name and kind are the host's now.
    EXPECT_EQ(it->name, u"eth0 renamed");
    EXPECT_EQ(it->devType, DEVICE_TYPE_DIALUP);
    EXPECT_EQ(it->mac, u"0A0000000001");
    EXPECT_EQ(it->profile, u"Office");
    EXPECT_TRUE(it->bConnected);
    EXPECT_TRUE(it->bSelected);
    ++it;
    // Found by name: the MAC and kind the host reports now.
    EXPECT_EQ(it->name, u"wlan0 (Wireless)");
    EXPECT_EQ(it->devType, DEVICE_TYPE_ADSL);
    EXPECT_EQ(it->mac, u"0B0000000002");
    EXPECT_EQ(it->profile, u"Cafe");
    EXPECT_TRUE(it->bConnected);
    ++it;
    EXPECT_EQ(it->name, u"usb0 (Modem)");
    EXPECT_EQ(it->devType, DEVICE_TYPE_DIALUP_OTHER);
    EXPECT_EQ(it->mac, u"0C0000000003");
    EXPECT_EQ(it->profile, u"");
    EXPECT_FALSE(it->bConnected);
    EXPECT_FALSE(it->bSelected);
    // One release for the list fetched in Connected() and one for this refresh. Each list taken
    // from the host must be given back once.
    EXPECT_EQ(host.container.connect.ListReleases(), 2);
}

// Devices without a MAC are common among dial-up adapters in these tests. If two empty MACs
// counted as equal, ppp2 and ppp1 would both inherit the connection and the profile "Mobile" from
// the vanished ppp0.
TEST_F(DeviceMgrTest, EmptyOrNullMacNeverMatchesAnOldEntry) {
    Make();
    Connected({Dev(u"ppp0", DEVICE_TYPE_DIALUP, u"")}, {{u"ppp0", u"Mobile"}});

    fake::Device nullMac = Dev(u"ppp1", DEVICE_TYPE_DIALUP);
    // A null MAC pointer is stored as an empty string, as the check on the last entry below shows,
    // so it falls under the same rule as an empty one.
    nullMac.bNullMac = true;
    host.SetDevices({Dev(u"ppp2", DEVICE_TYPE_WIFI, u""), nullMac});
    host.SendConnections({Conn(u"none", 0)});

    const std::list<DeviceInfo> list = mgr->Devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().name, u"ppp2");
    EXPECT_EQ(list.front().devType, DEVICE_TYPE_WIFI);
    EXPECT_FALSE(list.front().bConnected);
    EXPECT_EQ(list.back().name, u"ppp1");
    EXPECT_EQ(list.back().mac, u"");
    EXPECT_FALSE(list.back().bConnected);
    EXPECT_FALSE(mgr->HasConnectedDevice());
}

TEST_F(DeviceMgrTest, DeviceWithNullNameIsSkipped) {
    Make();
    fake::Device unnamed = Dev(u"ignored", DEVICE_TYPE_WIFI, u"0A0000000001");
    // The MAC and type are valid, so only the null name can be the reason for leaving the device
    // out. The device after it must still be read.
    unnamed.bNullName = true;
    host.SetDevices({unnamed, Dev(u"eth0 (Ethernet)")});
    host.SendConnections({Conn(u"none", 0)});
    EXPECT_EQ(Names(mgr->Devices()), std::vector<std::u16string>{u"eth0 (Ethernet)"});
}

TEST_F(DeviceMgrTest, EmptyOrNullDeviceListEmptiesTheList) {
    Make();
    Connected({Dev(u"eth0 (Ethernet)")}, {{u"eth0 (Ethernet)", u"Home"}});
    ASSERT_EQ(mgr->Devices().size(), 1u);

    host.SetDevices({});
    host.SendConnections({Conn(u"none", 0)});
    EXPECT_TRUE(mgr->Devices().empty());
    EXPECT_EQ(host.container.connect.ListReleases(), 2);  // released though empty

    // Lists the device again so that the null list has an entry to remove. Otherwise the second
    // half would pass with a list that was already empty.
    host.SetDevices({Dev(u"eth0 (Ethernet)")});
    host.SendConnections({Conn(u"none", 0)});
    ASSERT_EQ(mgr->Devices().size(), 1u);
    host.container.connect.bNullList = true;
    host.SendConnections({Conn(u"none", 0)});
    EXPECT_TRUE(mgr->Devices().empty());
    EXPECT_FALSE(mgr->HasConnectedDevice());
}

// --- Connection events: the first one of the process ---

TEST_F(DeviceMgrTest, FirstEventAppliesOnlyConnectedEntries) {
    Make();
    // wlan0 appears with state 0 and with state 2, and a first event skips both, so it keeps an
    // empty profile even though one entry carries "Cafe". usb9 is connected but not listed, which
    // is worth a log line and nothing more.
    FirstEvent({Dev(u"eth0 (Ethernet)"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI)},
               {Conn(u"wlan0 (Wireless)", 0, u"Cafe"), Conn(u"eth0 (Ethernet)", 1, u"Office"), Conn(u"usb9", 1, u"X"),
                Conn(u"wlan0 (Wireless)", 2)});

    const auto eth = Device(u"eth0 (Ethernet)");
    ASSERT_TRUE(eth);
    EXPECT_EQ(eth->profile, u"Office");
    EXPECT_TRUE(eth->bConnected);
    EXPECT_TRUE(eth->bSelected);
    const auto wlan = Device(u"wlan0 (Wireless)");
    ASSERT_TRUE(wlan);
    EXPECT_EQ(wlan->profile, u"");
    EXPECT_FALSE(wlan->bConnected);

    EXPECT_EQ(Lines(kState, "Device Name 11: eth0 (Ethernet) -> Connected"), 1);
    // In the first event an unknown name is logged at the state level with this text. Later events
    // report the same situation at the failure level and in other words.
    EXPECT_EQ(Lines(kState, "EqualToDeviceName() Failed! Device Name: usb9"), 1);
    EXPECT_EQ(LinesContaining("Disconnected"), 0);
    EXPECT_EQ(LinesContaining("Device Name 22"), 0);
    EXPECT_EQ(LinesContaining("wlan0 (Wireless) ->"), 0);
}

TEST_F(DeviceMgrTest, ResetFirstEventMakesTheNextEventFirstAgain) {
    Make();
    Connected({Dev(u"eth0 (Ethernet)")}, {{u"eth0 (Ethernet)", u"Office"}});
    // The same disconnection sent as a later event would clear eth0. Its staying connected below
    // therefore shows that the reset took effect for an existing manager too.
    CDeviceMgr::ResetFirstEvent();
    host.SendConnections({Conn(u"eth0 (Ethernet)", 0)});
    EXPECT_TRUE(Device(u"eth0 (Ethernet)")->bConnected);  // a first event ignores disconnections
    EXPECT_EQ(LinesContaining("Disconnected"), 0);
}

// --- Connection events: later ones ---

TEST_F(DeviceMgrTest, LaterEventConnectsAndDisconnects) {
    Make();
    Connected({Dev(u"eth0 (Ethernet)"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI)}, {});

    host.SendConnections({Conn(u"wlan0 (Wireless)", 1, u"Cafe")});
    auto wlan = Device(u"wlan0 (Wireless)");
    EXPECT_EQ(wlan->profile, u"Cafe");
    EXPECT_TRUE(wlan->bConnected);
    EXPECT_TRUE(wlan->bSelected);
    EXPECT_FALSE(Device(u"eth0 (Ethernet)")->bConnected);
    EXPECT_EQ(Lines(kState, "Device Name 22: wlan0 (Wireless) -> Connected"), 1);

    TraceCapture::Clear();
    // The entry carries a profile along with the disconnection. It must not be stored: a
    // disconnected device has an empty profile, and its connected and selected flags drop
    // together.
    host.SendConnections({Conn(u"wlan0 (Wireless)", 0, u"Cafe")});
    wlan = Device(u"wlan0 (Wireless)");
    EXPECT_EQ(wlan->profile, u"");
    EXPECT_FALSE(wlan->bConnected);
    EXPECT_FALSE(wlan->bSelected);
    EXPECT_EQ(Lines(kState, "Device Name 22: wlan0 (Wireless) -> Disconnected"), 1);
}

TEST_F(DeviceMgrTest, EveryStateButConnectedDisconnects) {
    for (int32_t state : {0, 2, 3, 99}) {
        SCOPED_TRACE(state);
        // The first-event state survives the manager destroyed at the end of each round, so it is
        // reset to let each round start from the same point.
        CDeviceMgr::ResetFirstEvent();
        Make();
        Connected({Dev(u"eth0 (Ethernet)"), Dev(u"eth1 (Ethernet)")}, {{u"eth0 (Ethernet)", u"A"}, {u"eth1 (Ethernet)", u"B"}});
        // A state-0 entry makes the event relevant; the state under test is applied on its own entry.
        host.SendConnections({Conn(u"eth1 (Ethernet)", state), Conn(u"other", 0)});
        EXPECT_FALSE(Device(u"eth1 (Ethernet)")->bConnected);
        EXPECT_EQ(Device(u"eth1 (Ethernet)")->profile, u"");
        // eth0 isn't mentioned in the event and stays connected. An event lists changes, so a
        // missing entry doesn't mean a disconnection.
        EXPECT_TRUE(Device(u"eth0 (Ethernet)")->bConnected);
        EXPECT_EQ(Lines(kState, "Device Name 22: eth1 (Ethernet) -> Disconnected"), 1);
        // Removes this round's manager before the next is built. The assignment in Make() would
        // otherwise construct the new one while the old is still registered.
        mgr.reset();
    }
}

TEST_F(DeviceMgrTest, DisconnectClearsEveryEntryWithThatName) {
    Make();
    // Two entries share a name and differ only in MAC. A connection event carries just the name,
    // so it can't tell them apart.
    Connected({Dev(u"ppp0", DEVICE_TYPE_DIALUP, u"0A0000000001"), Dev(u"eth0 (Ethernet)"), Dev(u"ppp0", DEVICE_TYPE_DIALUP, u"0A0000000002")},
              {{u"ppp0", u"Mobile"}});
    host.SendConnections({Conn(u"ppp0", 1, u"Mobile")});
    ASSERT_TRUE(mgr->HasConnectedDevice());

    TraceCapture::Clear();
    host.SendConnections({Conn(u"ppp0", 0)});
    for (const DeviceInfo& device : mgr->Devices()) {
        EXPECT_FALSE(device.bConnected) << std::string(device.name.begin(), device.name.end());
        EXPECT_EQ(device.profile, u"");
    }
    // One line is written per event entry, and the word is appended for each device cleared by it.
    // Two devices named ppp0 give the word twice in a single line, not two lines.
    EXPECT_EQ(Lines(kState, "Device Name 22: ppp0 -> DisconnectedDisconnected"), 1);
}

TEST_F(DeviceMgrTest, LaterEventLogsUnknownAndUnnamedEntriesAndGoesOn) {
    Make();
    Connected({Dev(u"eth0 (Ethernet)")}, {});
    fake::Connection unnamed = Conn(u"", 1, u"X");
    unnamed.bNullName = true;
    // The two unusable entries come before the good one, so eth0 gets connected only if the loop
    // carries on after a null name and after an unknown one. Neither of them may add a device to
    // the list.
    host.SendConnections({unnamed, Conn(u"usb9", 1, u"Y"), Conn(u"eth0 (Ethernet)", 1, u"Office")});

    EXPECT_EQ(Lines(kFailure, "pszDeviceName == 0"), 1);
    EXPECT_EQ(Lines(kFailure, "Device Name 22: usb9 -> not in available device list"), 1);
    EXPECT_EQ(Lines(kState, "Device Name 22: eth0 (Ethernet) -> Connected"), 1);
    EXPECT_EQ(Device(u"eth0 (Ethernet)")->profile, u"Office");
    EXPECT_EQ(Names(mgr->Devices()), std::vector<std::u16string>{u"eth0 (Ethernet)"});
}

TEST_F(DeviceMgrTest, EveryDeviceIsLoggedAfterTheEvent) {
    Make();
    FirstEvent({Dev(u"eth0 (Ethernet)", DEVICE_TYPE_ADSL, u"0A1B2C3D4E5F"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI)},
               {Conn(u"eth0 (Ethernet)", 1, u"Office")});
    std::vector<std::string> deviceLines;
    for (const TraceLine& line : TraceCapture::Lines()) {
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // It picks out the device dump from the other lines of the event.
        if (line.message.rfind("device name:", 0) == 0) {
            EXPECT_EQ(line.level, kState);
            EXPECT_EQ(line.tag, kTag);
            deviceLines.push_back(line.message);
        }
    }
    // The dump reflects the state after the event was applied, which is why eth0 already shows its
    // profile and both flags as 1. Types are printed as numbers, here 4 for DEVICE_TYPE_ADSL and 1
    // for DEVICE_TYPE_WIFI, and the line break belongs to the message.
    EXPECT_EQ(deviceLines, (std::vector<std::string>{
                               "device name:eth0 (Ethernet),profile:Office,MAC:0A1B2C3D4E5F,devType:4,bConnected:1,bSelected:1\n",
                               "device name:wlan0 (Wireless),profile:,MAC:,devType:1,bConnected:0,bSelected:0\n"}));
}

// --- Device-manager notifications ---

class DeviceMgrEventTest : public DeviceMgrTest {
protected:
    void SetUp() override {
        DeviceMgrTest::SetUp();
        Make();
        // All devices start connected, each with its own profile. The two of type
        // DEVICE_TYPE_DIALUP stand at the ends of the list, so a loop that stopped at its first
        // match would leave the last one connected.
        Connected({Dev(u"ttyUSB0 (Modem)", DEVICE_TYPE_DIALUP), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI),
                   Dev(u"usb1 (Modem)", DEVICE_TYPE_DIALUP_OTHER), Dev(u"eth0 (Ethernet)", DEVICE_TYPE_ADSL),
                   Dev(u"ttyUSB1 (Modem)", DEVICE_TYPE_DIALUP)},
                  {{u"ttyUSB0 (Modem)", u"M0"}, {u"wlan0 (Wireless)", u"W"}, {u"usb1 (Modem)", u"M2"}, {u"eth0 (Ethernet)", u"E"},
                   {u"ttyUSB1 (Modem)", u"M1"}});
    }
    // Besides collecting names in list order, this checks on each call that the connected flag,
    // the selected flag and a non-empty profile go together. A notification that cleared only one
    // of them would fail here.
    std::vector<std::u16string> ConnectedNames() {
        std::vector<std::u16string> names;
        for (const DeviceInfo& device : mgr->Devices()) {
            if (device.bConnected) {
                EXPECT_TRUE(device.bSelected);
                EXPECT_FALSE(device.profile.empty());
                names.push_back(device.name);
            } else {
                EXPECT_FALSE(device.bSelected);
                EXPECT_TRUE(device.profile.empty());
            }
        }
        return names;
    }
    const std::vector<std::u16string> kAll{u"ttyUSB0 (Modem)", u"wlan0 (Wireless)", u"usb1 (Modem)", u"eth0 (Ethernet)",
                                           u"ttyUSB1 (Modem)"};
};

TEST_F(DeviceMgrEventTest, RejectDisconnectsOnlyDialupDevices) {
    // SendDeviceEvent() returns one answer for each registered callback, so a single 1 means that
    // one manager acknowledged the code. Reject needs no data. The disconnection covers
    // DEVICE_TYPE_DIALUP alone: usb1, of type DEVICE_TYPE_DIALUP_OTHER, stays connected.
    EXPECT_EQ(host.SendDeviceEvent(EVENT_DEVICE_REJECT, nullptr), std::vector<int32_t>{1});
    EXPECT_EQ(Lines(kState, "Get Device Reject Event , Disconnect all 3G Connection"), 1);
    EXPECT_EQ(ConnectedNames(), (std::vector<std::u16string>{u"wlan0 (Wireless)", u"usb1 (Modem)", u"eth0 (Ethernet)"}));
}

TEST_F(DeviceMgrEventTest, HibernationDisconnectsAllAndWakeUpChangesNothing) {
    // The data points to a 32-bit value: 1 is a wake-up, 0 is hibernation. Waking is tested first,
    // while all devices are still connected, because after hibernation there would be nothing left
    // to show that it changes nothing.
    int32_t wake = 1;
    EXPECT_EQ(host.SendDeviceEvent(EVENT_DEVICE_POWER_MANAGEMENT, &wake), std::vector<int32_t>{1});
    EXPECT_EQ(Lines(kState, "Get EVENT_DEVICE_POWER_MANAGEMENT form DeviceMgr"), 1);
    EXPECT_EQ(Lines(kState, "Statistic Come Into System Wake up"), 1);
    EXPECT_EQ(ConnectedNames(), kAll);

    int32_t hibernate = 0;
    EXPECT_EQ(host.SendDeviceEvent(EVENT_DEVICE_POWER_MANAGEMENT, &hibernate), std::vector<int32_t>{1});
    EXPECT_EQ(Lines(kState, "Statistic on HIBERNATION Set All the Device to Disconnect Status"), 1);
    EXPECT_TRUE(ConnectedNames().empty());
    EXPECT_FALSE(mgr->HasConnectedDevice());
}

TEST_F(DeviceMgrEventTest, PowerManagementWithoutDataChangesNothing) {
    // The value behind the pointer decides what to do, so without it the manager answers 0 and
    // touches nothing. The other notifications in these tests are answered with 1.
    EXPECT_EQ(host.SendDeviceEvent(EVENT_DEVICE_POWER_MANAGEMENT, nullptr), std::vector<int32_t>{0});
    EXPECT_EQ(ConnectedNames(), kAll);
    EXPECT_EQ(LinesContaining("HIBERNATION"), 0);
}

TEST_F(DeviceMgrEventTest, OtherCodesAreAcknowledgedAndIgnored) {
    // Zero is the value that means hibernation under the power-management code. Passing it with
    // other codes shows that the code is examined before the data is.
    int32_t zero = 0;
    for (uint32_t code : {0u, 6602u, 6615u, 20202u}) {
        EXPECT_EQ(host.SendDeviceEvent(code, &zero), std::vector<int32_t>{1}) << code;
    }
    EXPECT_EQ(ConnectedNames(), kAll);
    EXPECT_TRUE(TraceCapture::Lines().empty());
}

// --- Queries ---

TEST_F(DeviceMgrTest, HasConnectedDeviceFollowsTheEvents) {
    Make();
    // With no event received yet the list is empty, and the query has to answer false for that as
    // well as for a list of unconnected devices.
    EXPECT_FALSE(mgr->HasConnectedDevice());
    Connected({Dev(u"eth0 (Ethernet)"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI)}, {});
    EXPECT_FALSE(mgr->HasConnectedDevice());
    host.SendConnections({Conn(u"wlan0 (Wireless)", 1, u"Cafe")});
    EXPECT_TRUE(mgr->HasConnectedDevice());
    host.SendConnections({Conn(u"wlan0 (Wireless)", 0)});
    EXPECT_FALSE(mgr->HasConnectedDevice());
}

TEST_F(DeviceMgrTest, SelectedModemDeviceSkipsOtherKindsAndPacketScheduler) {
    Make();
    // The answer is the first suitable entry in list order. wlan0 is of the wrong type, ttyUSB9
    // isn't connected, and the packet scheduler entry is skipped for its name although it is a
    // connected dial-up device. That leaves usb1, ahead of ttyUSB0.
    Connected({Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI), Dev(u"ttyUSB9 (Modem)", DEVICE_TYPE_DIALUP),
               Dev(u"WAN Miniport-QoS Packet Scheduler-0000", DEVICE_TYPE_DIALUP), Dev(u"usb1 (Modem)", DEVICE_TYPE_DIALUP_OTHER),
               Dev(u"ttyUSB0 (Modem)", DEVICE_TYPE_DIALUP)},
              {{u"wlan0 (Wireless)", u"Cafe"},
               {u"WAN Miniport-QoS Packet Scheduler-0000", u"Sched"},
               {u"usb1 (Modem)", u"Mobile2"},
               {u"ttyUSB0 (Modem)", u"Mobile0"}});

    // A value that no device type in these tests has, so an untouched output can be told from one
    // that was written.
    int devType = -7;
    WString name, profile;
    ASSERT_TRUE(mgr->GetSelectedModemDevice(&devType, &name, &profile));
    EXPECT_EQ(devType, DEVICE_TYPE_DIALUP_OTHER);
    EXPECT_EQ(name, u"usb1 (Modem)");
    EXPECT_EQ(profile, u"Mobile2");
    // Each output is optional: a caller that only wants to know whether a modem is selected may
    // pass null for all three.
    EXPECT_TRUE(mgr->GetSelectedModemDevice(nullptr, nullptr, nullptr));

    host.SendConnections({Conn(u"usb1 (Modem)", 0)});
    ASSERT_TRUE(mgr->GetSelectedModemDevice(&devType, &name, &profile));
    EXPECT_EQ(devType, DEVICE_TYPE_DIALUP);
    EXPECT_EQ(name, u"ttyUSB0 (Modem)");
    EXPECT_EQ(profile, u"Mobile0");

    host.SendConnections({Conn(u"ttyUSB0 (Modem)", 0)});
    // On failure the outputs must keep what the caller put in, so they are set to recognizable
    // values before the last call.
    devType = -7;
    name = u"unchanged";
    EXPECT_FALSE(mgr->GetSelectedModemDevice(&devType, &name, &profile));
    EXPECT_EQ(devType, -7);
    EXPECT_EQ(name, u"unchanged");
}

class DeviceQueryTest : public DeviceMgrTest {
protected:
    void SetUp() override {
        DeviceMgrTest::SetUp();
        Make();
        // "eth1" is listed but not selected; it comes first and its name occurs in longer names.
        Connected({Dev(u"eth1", DEVICE_TYPE_ADSL, u"0A0000000000"), Dev(u"eth1 (Ethernet)", DEVICE_TYPE_ADSL, u"0A0000000001"),
                   Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI, u"0A0000000002"), Dev(u"eth2 (Ethernet)", DEVICE_TYPE_ADSL, u"0A0000000003")},
                  {{u"eth1 (Ethernet)", u"Office"}, {u"wlan0 (Wireless)", u"Cafe"}});
    }
};

// The search looks for the device's name inside the text, not the reverse, and it is
// case-sensitive. So "Adapter: wlan0 (Wireless) #2" finds wlan0, while "eth1" finds nothing, being
// shorter than the selected name "eth1 (Ethernet)".
TEST_F(DeviceQueryTest, FindSelectedDeviceInText) {
    struct Case {
        std::u16string text;
        bool bFound;
        std::u16string name;
        int devType;
    };
    const Case cases[] = {
        {u"eth1 (Ethernet)", true, u"eth1 (Ethernet)", DEVICE_TYPE_ADSL},
        {u"Adapter: wlan0 (Wireless) #2", true, u"wlan0 (Wireless)", DEVICE_TYPE_WIFI},
        {u"eth10 (Ethernet)", false, u"", 0},  // "eth1 (Ethernet)" is not part of it
        {u"eth1", false, u"", 0},              // listed, not selected
        {u"eth2 (Ethernet)", false, u"", 0},   // listed, not selected
        {u"ETH1 (ETHERNET)", false, u"", 0},
        {u"", false, u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        int devType = -7;
        WString name = u"unchanged";
        EXPECT_EQ(mgr->FindSelectedDeviceInText(c.text, &devType, &name), c.bFound);
        // Runs the narrow overload on the same text, with null outputs. Copying character by
        // character is enough because the test texts are plain ASCII.
        EXPECT_EQ(mgr->FindSelectedDeviceInText(std::string(c.text.begin(), c.text.end()).c_str(), nullptr, nullptr), c.bFound);
        if (c.bFound) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(devType, c.devType);
        } else {
            EXPECT_EQ(name, u"unchanged");
            EXPECT_EQ(devType, -7);
        }
    }
    // The cast selects the narrow overload, for which a null text counts as not found.
    EXPECT_FALSE(mgr->FindSelectedDeviceInText(static_cast<const char*>(nullptr), nullptr, nullptr));
}

TEST_F(DeviceMgrTest, SelectedDeviceWithEmptyNameOccursInEveryText) {
    Make();
    Connected({Dev(u"eth0 (Ethernet)"), Dev(u"", DEVICE_TYPE_WIFI)}, {{u"", u"Nameless"}});
    WString name = u"unchanged";
    int devType = -7;
    // The explicit WString picks the wide overload, while the bare literal at the end of this test
    // goes to the narrow one. eth0 stands first in the list but isn't selected, so it is passed
    // over.
    EXPECT_TRUE(mgr->FindSelectedDeviceInText(WString(u"anything"), &devType, &name));
    EXPECT_EQ(name, u"");
    EXPECT_EQ(devType, DEVICE_TYPE_WIFI);
    EXPECT_TRUE(mgr->FindSelectedDeviceInText("", nullptr, nullptr));
}

TEST_F(DeviceQueryTest, FindSelectedDeviceByMac) {
    // MACs are compared as text, so the lower-case form of a known address doesn't match. Callers
    // need the upper-case form that GetMac() produces. A null pointer is accepted and simply finds
    // nothing.
    const WString eth1 = u"0A0000000001", eth2 = u"0A0000000003", unknown = u"0A00000000FF", lower = u"0a0000000001";
    int devType = -7;
    WString name;
    EXPECT_TRUE(mgr->FindSelectedDeviceByMac(&eth1, &devType, &name));
    EXPECT_EQ(name, u"eth1 (Ethernet)");
    EXPECT_EQ(devType, DEVICE_TYPE_ADSL);
    EXPECT_TRUE(mgr->FindSelectedDeviceByMac(&eth1, nullptr, nullptr));
    EXPECT_FALSE(mgr->FindSelectedDeviceByMac(&eth2, nullptr, nullptr));  // not selected
    EXPECT_FALSE(mgr->FindSelectedDeviceByMac(&unknown, nullptr, nullptr));
    EXPECT_FALSE(mgr->FindSelectedDeviceByMac(&lower, nullptr, nullptr));
    EXPECT_FALSE(mgr->FindSelectedDeviceByMac(nullptr, &devType, &name));
}

// Unlike FindSelectedDeviceInText(), this lookup stops at the first listed device whose name
// occurs in the text, even an unselected one. Device order therefore matters: a short name early
// in the list hides a longer one behind it and yields its own empty profile.
TEST_F(DeviceQueryTest, GetProfileTakesTheFirstEntrySelectedOrNot) {
    struct Case {
        std::u16string text;
        std::u16string profile;
    };
    const Case cases[] = {
        {u"Adapter wlan0 (Wireless)", u"Cafe"},
        {u"eth1 (Ethernet)", u""},  // "eth1", unselected, comes first and occurs in it
        {u"eth10 (Ethernet)", u""},
        {u"nothing here", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(mgr->GetProfile(c.text), c.profile);
    }
    // Empty results alone are not logged, as the cases above have shown by now. The message is
    // reserved for an empty device name passed in.
    EXPECT_EQ(Lines(kFailure, "device name is empty for GetProfile."), 0);
    EXPECT_EQ(mgr->GetProfile(u""), u"");
    EXPECT_EQ(Lines(kFailure, "device name is empty for GetProfile."), 1);
}

TEST_F(DeviceQueryTest, GetProfileByMac) {
    EXPECT_EQ(mgr->GetProfileByMac(u"0A0000000001"), u"Office");
    EXPECT_EQ(mgr->GetProfileByMac(u"0A0000000002"), u"Cafe");
    // This address belongs to a listed device that has no profile, the next one to no device at
    // all. Both give an empty string, so a caller can't tell the two cases apart from the result.
    EXPECT_EQ(mgr->GetProfileByMac(u"0A0000000003"), u"");
    EXPECT_EQ(mgr->GetProfileByMac(u"0A00000000FF"), u"");
    EXPECT_EQ(mgr->GetProfileByMac(u""), u"");
}

// Needs no fixture because GetMac() is static. Each byte must give two digits, with a leading zero
// where needed: 0x0a becomes "0A" and 0x01 becomes "01". A dropped zero would shorten the text and
// break the comparison with the MACs the host reports.
TEST(DeviceMgrMac, TwelveUpperCaseHexDigits) {
    struct Case {
        std::vector<unsigned char> bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, u"0A1B2C3D4E5F"},
        {{0, 0, 0, 0, 0, 0}, u"000000000000"},
        {{0xff, 0xfe, 0x80, 0x7f, 0x01, 0x10}, u"FFFE807F0110"},
    };
    for (const Case& c : cases) EXPECT_EQ(CDeviceMgr::GetMac(c.bytes.data()), c.text);
    EXPECT_EQ(CDeviceMgr::GetMac(nullptr), u"");
}

// --- Interface-table samples ---

class SampleTest : public DeviceMgrTest {
protected:
    void SetUp() override {
        DeviceMgrTest::SetUp();
        Make();
        // The first three devices are connected and so selected; eth2 is listed only. ttyUSB0 has
        // no MAC, so a table row can reach it by description alone.
        Connected({Dev(u"eth1 (Ethernet)", DEVICE_TYPE_ADSL, u"0A0000000001"), Dev(u"wlan0 (Wireless)", DEVICE_TYPE_WIFI, u"0A0000000002"),
                   Dev(u"ttyUSB0 (Modem)", DEVICE_TYPE_DIALUP, u""), Dev(u"eth2 (Ethernet)", DEVICE_TYPE_ADSL, u"0A0000000003")},
                  {{u"eth1 (Ethernet)", u"Office"}, {u"wlan0 (Wireless)", u"Cafe"}, {u"ttyUSB0 (Modem)", u"Mobile"}});
        // Moved on after the events were handled, so a clkSample of 424242 shows that the time was
        // taken when sampling and not when the device connected.
        fake_clock::Set(424242);
    }
};

TEST_F(SampleTest, TableCallFailureGivesNothing) {
    // The row would match a selected device, so an empty result can come only from the failing
    // call.
    fake_dialup::SetRows({Row("eth1 (Ethernet)", 1, 2)});
    fake_dialup::FailTable(87);
    std::vector<SnapShot> out;
    EXPECT_FALSE(mgr->GetIpHelperSnapShot(out, true));
    EXPECT_TRUE(out.empty());
}

TEST_F(SampleTest, NullTableIsLoggedAndNotReleased) {
    // The call reports success but delivers no table. This case is logged, and as there is nothing
    // to give back, the release count must stay at 0.
    fake_dialup::FailTable(0, true);
    std::vector<SnapShot> out;
    EXPECT_FALSE(mgr->GetIpHelperSnapShot(out, true));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Lines(kFailure, "CDeviceMgr::GetIpHelperSnapShot() -- GetIFTable() exception!"), 1);
    EXPECT_EQ(fake_dialup::TableReleases(), 0);
}

TEST_F(SampleTest, EmptyTableIsReleased) {
    std::vector<SnapShot> out;
    EXPECT_FALSE(mgr->GetIpHelperSnapShot(out, true));
    EXPECT_TRUE(out.empty());
    // A table without rows was still handed out by the library, so it has to be released like a
    // filled one.
    EXPECT_EQ(fake_dialup::TableReleases(), 1);
}

TEST_F(SampleTest, RowsOfSelectedDevicesByDescriptionOrMac) {
    // A row is matched first by a selected device's name inside its description, then by its MAC.
    // "eth10 (Ethernet)" doesn't contain "eth1 (Ethernet)", since a 0 follows "eth1" instead of a
    // space. Of the six rows three give samples, in table order, and two of those belong to the
    // same device; merging them is left to GetSnapShot().
    fake_dialup::SetRows({
        Row("eth10 (Ethernet)", 5, 5, {0x0a, 0, 0, 0, 0, 0x10}),           // not eth1's
        Row("Intel eth1 (Ethernet) adapter", 1000, 100, {0x0a, 0, 0, 0, 0, 0x01}),
        Row("eth2 (Ethernet)", 7, 7, {0x0a, 0, 0, 0, 0, 0x03}),            // listed, not selected
        Row("Realtek PCIe", 2000, 200, {0x0a, 0, 0, 0, 0, 0x02}),          // wlan0 by MAC
        Row("eth1 (Ethernet) - virtual", 0xFFFFFFFFu, 1, {0x0a, 0, 0, 0, 0, 0x41}),
        Row("lo", 9, 9),
    });
    std::vector<SnapShot> out;
    ASSERT_TRUE(mgr->GetIpHelperSnapShot(out, true));
    ASSERT_EQ(out.size(), 3u);

    EXPECT_EQ(out[0].devType, DEVICE_TYPE_ADSL);
    EXPECT_EQ(out[0].name, u"eth1 (Ethernet)");
    EXPECT_EQ(out[0].mac, u"0A0000000001");
    EXPECT_EQ(out[0].profile, u"Office");
    EXPECT_EQ(out[0].ullDL, 1000u);
    EXPECT_EQ(out[0].ullUL, 100u);
    EXPECT_EQ(out[0].clkSample, 424242);

    EXPECT_EQ(out[1].devType, DEVICE_TYPE_WIFI);
    EXPECT_EQ(out[1].name, u"wlan0 (Wireless)");
    EXPECT_EQ(out[1].mac, u"0A0000000002");
    EXPECT_EQ(out[1].profile, u"Cafe");
    EXPECT_EQ(out[1].ullDL, 2000u);
    EXPECT_EQ(out[1].ullUL, 200u);

    // A second row of the same device; its MAC is no device's, so the profile comes by name.
    EXPECT_EQ(out[2].name, u"eth1 (Ethernet)");
    EXPECT_EQ(out[2].mac, u"0A0000000041");
    EXPECT_EQ(out[2].profile, u"Office");
    EXPECT_EQ(out[2].ullDL, 0xFFFFFFFFu);
    EXPECT_EQ(out[2].ullUL, 1u);
    EXPECT_EQ(fake_dialup::TableReleases(), 1);
}

TEST_F(SampleTest, ProfileByRowMacComesBeforeProfileByName) {
    // Found by description as eth1, but the row's MAC is wlan0's.
    fake_dialup::SetRows({Row("eth1 (Ethernet)", 1, 2, {0x0a, 0, 0, 0, 0, 0x02})});
    std::vector<SnapShot> out;
    // Looking up the profile by name first would give "Office" here. The device name in the sample
    // still comes from the description match, so name and profile may belong to different devices.
    ASSERT_TRUE(mgr->GetIpHelperSnapShot(out, false));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, u"eth1 (Ethernet)");
    EXPECT_EQ(out[0].profile, u"Cafe");
}

TEST_F(SampleTest, UnselectedDevicesGiveNothing) {
    // Disconnecting also deselects. The first row below matches eth1 by both name and MAC, so only
    // the missing selection can keep it out.
    host.SendConnections({Conn(u"eth1 (Ethernet)", 0), Conn(u"wlan0 (Wireless)", 0), Conn(u"ttyUSB0 (Modem)", 0)});
    fake_dialup::SetRows({Row("eth1 (Ethernet)", 1, 1, {0x0a, 0, 0, 0, 0, 0x01}), Row("wlan0 (Wireless)", 1, 1)});
    std::vector<SnapShot> out;
    EXPECT_FALSE(mgr->GetIpHelperSnapShot(out, false));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fake_dialup::TableReleases(), 1);
}

TEST_F(SampleTest, VendorFallbackNamesRowsAfterTheirDescription) {
    host.SendConnections({Conn(u"eth1 (Ethernet)", 0), Conn(u"wlan0 (Wireless)", 0), Conn(u"ttyUSB0 (Modem)", 0)});
    // A row qualifies if its description contains either vendor word in upper case. The second and
    // fifth rows spell them differently and drop out, and the fourth contains both but is reported
    // once. No device entry is involved, so the sample takes the description as its name and the
    // dial-up type.
    fake_dialup::SetRows({
        Row("ZOLVEX Mobile Broadband", 10, 1, {0x0a, 0, 0, 0, 0, 0x07}),
        Row("qualcomm modem", 20, 2),
        Row("HS-USB by QUALCOMM", 30, 3),
        Row("ZOLVEX QUALCOMM combo", 40, 4),
        Row("Zolvex Qualcomm", 50, 5),
    });
    std::vector<SnapShot> out;
    // The flag is the caller's permission for the fallback: the same rows give nothing without it
    // and three samples with it.
    EXPECT_FALSE(mgr->GetIpHelperSnapShot(out, false));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(mgr->GetIpHelperSnapShot(out, true));
    ASSERT_EQ(out.size(), 3u);
    const std::u16string names[] = {u"ZOLVEX Mobile Broadband", u"HS-USB by QUALCOMM", u"ZOLVEX QUALCOMM combo"};
    const uint64_t received[] = {10, 30, 40};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].devType, DEVICE_TYPE_DIALUP);
        EXPECT_EQ(out[i].name, names[i]);
        EXPECT_EQ(out[i].ullDL, received[i]);
        EXPECT_EQ(out[i].ullUL, received[i] / 10);
        EXPECT_EQ(out[i].clkSample, 424242);
    }
    // One release for each of the two calls, including the first, which found nothing.
    EXPECT_EQ(fake_dialup::TableReleases(), 2);
}

TEST_F(SampleTest, VendorFallbackNotRunWhenADeviceRowWasFound) {
    // The vendor row comes first in the table, yet isn't reported. The fallback depends on the
    // outcome of the whole pass over the rows, so a match in a later row is enough to rule it out.
    fake_dialup::SetRows({Row("ZOLVEX Mobile Broadband", 10, 1), Row("wlan0 (Wireless)", 20, 2)});
    std::vector<SnapShot> out;
    ASSERT_TRUE(mgr->GetIpHelperSnapShot(out, true));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, u"wlan0 (Wireless)");
}

// --- Dial-up samples ---

TEST_F(SampleTest, DialupConnectionsOfSelectedDevices) {
    // Both failing connections carry the name of a selected device, so they would be sampled if
    // the query for state or statistics had worked. A failure skips that one connection and the
    // loop goes on to the next.
    fake_dialup::Ras stateFails = Ras(3, u"ttyUSB0 (Modem)", 1, 1);
    stateFails.bStateFails = true;
    fake_dialup::Ras statisticsFail = Ras(4, u"ttyUSB0 (Modem)", 1, 1);
    statisticsFail.bStatisticsFails = true;
    fake_dialup::SetConnections({
        stateFails,
        Ras(5, u"eth2 (Ethernet)", 1, 1),  // not selected
        statisticsFail,
        Ras(6, u"Dial ttyUSB0 (Modem) #1", 0x123456789ull, 0xABCDEF01234ull),
        Ras(7, u"eth10 (Ethernet)", 1, 1),
    });
    std::vector<SnapShot> out;
    ASSERT_TRUE(mgr->GetRASSnapShot(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].devType, DEVICE_TYPE_DIALUP);
    EXPECT_EQ(out[0].name, u"ttyUSB0 (Modem)");
    EXPECT_EQ(out[0].profile, u"Mobile");
    // Samples from dial-up connections have an empty MAC, while those from the interface table
    // carry twelve digits. The counters below exceed 32 bits, so a narrowing on the way would
    // show.
    EXPECT_EQ(out[0].mac, u"");
    EXPECT_EQ(out[0].ullUL, 0x123456789ull);
    EXPECT_EQ(out[0].ullDL, 0xABCDEF01234ull);
    EXPECT_EQ(out[0].clkSample, 424242);
    EXPECT_EQ(fake_dialup::ConnectionReleases(), 1);
}

TEST_F(SampleTest, DialupConnectionsAreReleasedEvenWhenNothingIsFound) {
    std::vector<SnapShot> out;
    EXPECT_FALSE(mgr->GetRASSnapShot(out));
    // With no connections the enumeration leaves the list pointer null, as
    // NoConnectionsLeavesTheListNull shows, and the release call is still made once.
    EXPECT_EQ(fake_dialup::ConnectionReleases(), 1);

    fake_dialup::SetConnections({Ras(1, u"somewhere else", 1, 1)});
    EXPECT_FALSE(mgr->GetRASSnapShot(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fake_dialup::ConnectionReleases(), 2);
}

TEST_F(DeviceMgrTest, ConnectionNamesAreCutTo128Units) {
    Make();
    // Lengths around the limit of 128, with some well below and above it. A connection with an
    // empty name is still returned.
    for (size_t length : {0u, 5u, 127u, 128u, 129u, 200u, 257u}) {
        SCOPED_TRACE(length);
        std::u16string name;
        // Cycling through the alphabet makes neighbouring characters differ, so a copy that is
        // shifted or cut at the wrong place won't compare equal.
        for (size_t i = 0; i < length; ++i) name += static_cast<char16_t>(u'A' + i % 26);
        // A connection whose state can't be read stands in front, which shows that the enumeration
        // leaves it out: the single result has handle 2.
        fake_dialup::Ras failing = Ras(1, u"x", 0, 0);
        failing.bStateFails = true;
        fake_dialup::SetConnections({failing, Ras(2, name, 0, 0)});

        std::vector<MYCONN> connections;
        int32_t* list = nullptr;
        mgr->RasEnumConnections(connections, &list);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].handle, 2u);
        // The buffer holds 128 units plus a terminator. For length 129, kept is 128 and name[128]
        // must be 0; for length 5 the text ends at name[5], and the last place is 0 as well.
        const size_t kept = length < 128 ? length : 128;
        EXPECT_EQ(connections[0].name[kept], 0);
        EXPECT_EQ(connections[0].name[128], 0);
        EXPECT_EQ(WideFromHost(connections[0].name), name.substr(0, kept));
        uint32_t error = 0;
        // The caller owns the list returned through the second argument and must release it. The
        // names were copied into the MYCONN entries, but the handles belong to that list, so real
        // callers release it only when done with them.
        OS_DIALUP_ReleaseConnections(list, &error);
    }
}

TEST_F(DeviceMgrTest, NoConnectionsLeavesTheListNull) {
    Make();
    std::vector<MYCONN> connections;
    int32_t* list = nullptr;
    mgr->RasEnumConnections(connections, &list);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(connections.empty());
}

// --- Merged samples ---

TEST_F(SampleTest, SnapShotMergesOnePerKindInOrderOfAppearance) {
    // Samples are merged by device type, table rows before dial-up connections. Wi-Fi adds up to
    // 100 + 200 = 300 received and 10 + 20 = 30 sent; dial-up gets 1000 + 50 = 1050 and 100 + 5 =
    // 105. Name, MAC and profile are those of the first sample of each type.
    fake_dialup::SetRows({
        Row("wlan0 (Wireless)", 100, 10, {0x0a, 0, 0, 0, 0, 0x02}),
        Row("ttyUSB0 (Modem)", 1000, 100),
        Row("wlan0 (Wireless) virtual", 200, 20, {0x0a, 0, 0, 0, 0, 0x22}),
    });
    fake_dialup::SetConnections({Ras(9, u"ttyUSB0 (Modem)", 5, 50)});
    std::vector<SnapShot> out;
    ASSERT_TRUE(mgr->GetSnapShot(out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].devType, DEVICE_TYPE_WIFI);
    EXPECT_EQ(out[0].name, u"wlan0 (Wireless)");
    EXPECT_EQ(out[0].mac, u"0A0000000002");
    EXPECT_EQ(out[0].profile, u"Cafe");
    EXPECT_EQ(out[0].ullDL, 300u);
    EXPECT_EQ(out[0].ullUL, 30u);
    EXPECT_EQ(out[1].devType, DEVICE_TYPE_DIALUP);
    EXPECT_EQ(out[1].name, u"ttyUSB0 (Modem)");
    EXPECT_EQ(out[1].mac, u"000000000000");  // the table's sample came first
    EXPECT_EQ(out[1].ullDL, 1050u);
    EXPECT_EQ(out[1].ullUL, 105u);
    EXPECT_EQ(fake_dialup::TableReleases(), 1);
    EXPECT_EQ(fake_dialup::ConnectionReleases(), 1);
}

TEST_F(SampleTest, SnapShotSumsPast32Bits) {
    // Each counter fits 32 bits but the sums don't: twice 0xFFFFFFFF is 0x1FFFFFFFE, and
    // 0xFFFFFFF0 + 0x20 is 0x100000010. Adding in 32 bits would leave 0xFFFFFFFE and 0x10.
    fake_dialup::SetRows({Row("eth1 (Ethernet)", 0xFFFFFFFFu, 0xFFFFFFF0u), Row("eth1 (Ethernet) #2", 0xFFFFFFFFu, 0x20u)});
    std::vector<SnapShot> out;
    ASSERT_TRUE(mgr->GetSnapShot(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ullDL, 0x1FFFFFFFEull);
    EXPECT_EQ(out[0].ullUL, 0x100000010ull);
}

// Readings keep each counter apart, say which counter they come from and how wide it is: the
// 64-bit table when the host's library hands it out, else the 32-bit one.
TEST_F(SampleTest, ReadingsComeFromTheWidestTableOffered) {
    // Needs more than 32 bits, so the table that was read shows in the value: the 32-bit one keeps
    // the low part, 0x23456789, and for the sent counter 0x2345678A.
    const uint64_t kLarge = 0x123456789ULL;
    struct Case {
        bool bWideRows;
        uint64_t rowReceived, rowSent;
        CounterWidth rowWidth;
        int wideReleases;
    };
    for (const Case& c : {Case{true, kLarge, kLarge + 1, CounterWidth::Bits64, 1},
                          Case{false, 0x23456789ULL, 0x2345678AULL, CounterWidth::Bits32, 0}}) {
        SCOPED_TRACE(c.bWideRows ? "64-bit rows" : "32-bit rows");
        // Sets the release counters back to zero, so the expected counts hold for each round by
        // itself. It has to come before the rows and connections are set, as it clears those too.
        fake_dialup::Reset();
        fake_dialup::SetRows({Row("eth1 (Ethernet)", kLarge, kLarge + 1, {0x0a, 0, 0, 0, 0, 0x01}), Row("eth1 (Ethernet)", 5, 6)});
        fake_dialup::SetConnections({Ras(9, u"ttyUSB0 (Modem)", kLarge, kLarge + 2)});
        fake_dialup::OfferWideRows(c.bWideRows);
        std::vector<CounterReading> readings;
        ASSERT_TRUE(mgr->GetCounterReadings(readings));
        ASSERT_EQ(readings.size(), 3u);
        // The source text identifies one counter from reading to reading: "row:" with device name
        // and MAC, or "ras:" with the name. Including the MAC keeps the two rows of eth1 apart,
        // which the name alone couldn't do.
        EXPECT_EQ(readings[0].source, u"row:eth1 (Ethernet)|0A0000000001");
        EXPECT_EQ(readings[0].width, c.rowWidth);
        EXPECT_EQ(readings[0].sample.ullDL, c.rowReceived);
        EXPECT_EQ(readings[0].sample.ullUL, c.rowSent);
        EXPECT_EQ(readings[0].sample.name, u"eth1 (Ethernet)");
        EXPECT_EQ(readings[1].source, u"row:eth1 (Ethernet)|000000000000") << "a second row of the device";
        EXPECT_EQ(readings[1].sample.ullDL, 5u);
        EXPECT_EQ(readings[2].source, u"ras:ttyUSB0 (Modem)");
        EXPECT_EQ(readings[2].width, CounterWidth::Bits64) << "connection statistics are 64-bit";
        EXPECT_EQ(readings[2].sample.ullDL, kLarge + 2);
        EXPECT_EQ(readings[2].sample.ullUL, kLarge);
        EXPECT_EQ(fake_dialup::TableReleases(), 1) << "one table read and released";
        EXPECT_EQ(fake_dialup::WideTableReleases(), c.wideReleases);
    }
}

TEST_F(SampleTest, SnapShotFromEitherSource) {
    std::vector<SnapShot> out;
    fake_dialup::SetConnections({Ras(9, u"ttyUSB0 (Modem)", 5, 50)});
    ASSERT_TRUE(mgr->GetSnapShot(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ullDL, 50u);

    // Emptied by the test, so the size check below covers the second call alone, whatever
    // GetSnapShot() does with entries already in the vector.
    out.clear();
    fake_dialup::SetConnections({});
    fake_dialup::SetRows({Row("eth1 (Ethernet)", 3, 4)});
    ASSERT_TRUE(mgr->GetSnapShot(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].devType, DEVICE_TYPE_ADSL);
}

TEST_F(SampleTest, SnapShotWithoutSamplesSkipsTheVendorFallbackHere) {
    // Only one OS type recognises adapters by their vendor's words; this is not it.
    fake_dialup::SetRows({Row("ZOLVEX Mobile Broadband", 10, 1), Row("eth10 (Ethernet)", 1, 1)});
    std::vector<SnapShot> out;
    // GetIpHelperSnapShot() accepts such a vendor row when its flag is true. GetSnapShot() takes
    // no flag and makes that choice itself, so the empty result shows that it didn't allow the
    // fallback. The table was read all the same and must be released.
    EXPECT_FALSE(mgr->GetSnapShot(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fake_dialup::TableReleases(), 1);
}

}  // namespace
