// Which interfaces the host offers the module, as which kind, and when they count as connected;
// and the connection events the host derives from them.
#include "DeviceCatalog.h"

#include <net/if_arp.h>
#include <net/if.h>

// The driver reports carrier (linux/if.h, which clashes with net/if.h).
constexpr unsigned int kIffLowerUp = 0x10000;

#include <map>

#include <gtest/gtest.h>

#include "HostConnectPlugin.h"

namespace {

using netinfod::BuildCatalog;
using netinfod::CatalogSources;
using netinfod::Device;
using netinfod::InterfaceFacts;
using netinfod::LinkState;

// Builds one link as the catalogue would be given it. The carrier flag goes in only on a link that
// is up, while bCarrier is passed through as it is. The MAC bytes are set for every type, but
// bHasMac is true only for Ethernet, so a PPP link tests that the bytes are then ignored.
LinkState Link(const std::string& name, unsigned int type, bool bUp, bool bCarrier) {
    LinkState link;
    link.name = name;
    link.type = type;
    link.flags = bUp ? (IFF_UP | (bCarrier ? kIffLowerUp : 0u)) : 0u;
    link.bCarrier = bCarrier;
    link.mac[0] = 0x0a;
    link.mac[5] = 0x5f;
    link.bHasMac = type == ARPHRD_ETHER;
    return link;
}

// Stands in for what the host would look up by interface name. The callbacks read the maps at each
// call, so a test may change an entry between two builds, but they hold this pointer, so the
// object must outlive the sources it hands out.
struct FakeSystem {
    std::map<std::string, InterfaceFacts> facts;
    std::map<std::string, std::string> settings;
    std::map<std::string, std::string> ssids;
    CatalogSources Sources() {
        CatalogSources sources;
        // The count comes first because operator[] would insert an entry for an unknown name; such
        // a name gets default facts, and an empty setting or ssid below.
        sources.facts = [this](const std::string& n) { return facts.count(n) ? facts[n] : InterfaceFacts(); };
        sources.setting = [this](const std::string& n) { return settings.count(n) ? settings[n] : std::string(); };
        sources.describe = [](const std::string& n) { return n + " (test)"; };
        sources.ssid = [this](const std::string& n) { return ssids.count(n) ? ssids[n] : std::string(); };
        return sources;
    }
};

TEST(DeviceCatalog, UplinksAndTheirKinds) {
    FakeSystem system;
    system.facts["eth0"] = {true, false, false};
    system.facts["wlan0"] = {true, true, false};
    system.facts["wwan0"] = {false, false, true};
    system.ssids["wlan0"] = "Caf\xc3\xa9";
    // br0 and veth1 have the same link type as eth0, so only their lack of an entry in facts can
    // leave them out. ppp0 has no entry either and is listed for its type.
    const std::vector<LinkState> links = {
        Link("lo", ARPHRD_LOOPBACK, true, true), Link("eth0", ARPHRD_ETHER, true, true),  Link("wlan0", ARPHRD_ETHER, true, true),
        Link("ppp0", ARPHRD_PPP, true, false),   Link("wwan0", ARPHRD_NONE, true, true), Link("br0", ARPHRD_ETHER, true, true),
        Link("veth1", ARPHRD_ETHER, true, true), Link("tun0", ARPHRD_NONE, true, true),
    };
    const std::vector<Device> devices = BuildCatalog(links, system.Sources());
    // Indexed by name, so the order of the catalogue is not tested. The size is checked before the
    // lookups, since operator[] would add a default device for a missing name.
    std::map<std::string, Device> byName;
    for (const Device& d : devices) byName[d.interfaceName] = d;
    EXPECT_EQ(byName.size(), 4u) << "loopback and virtual interfaces are left out";
    EXPECT_EQ(byName["eth0"].kind, 4);
    EXPECT_EQ(byName["wlan0"].kind, 1);
    EXPECT_EQ(byName["ppp0"].kind, 0);
    EXPECT_EQ(byName["wwan0"].kind, 0);
    EXPECT_EQ(byName["wlan0"].profile, "Caf\xc3\xa9") << "the network's name for wireless";
    EXPECT_EQ(byName["eth0"].profile, "eth0");
    EXPECT_TRUE(byName["ppp0"].bConnected) << "a PPP link is connected while up";
    EXPECT_EQ(byName["eth0"].name, "eth0 (test)");
    // Six bytes as twelve upper-case hex digits without separators.
    EXPECT_EQ(byName["eth0"].mac, "0A000000005F");
    EXPECT_EQ(byName["ppp0"].mac, "");
}

TEST(DeviceCatalog, ConnectedMeansUpWithCarrier) {
    FakeSystem system;
    system.facts["eth0"] = {true, false, false};
    // A link without carrier, or down, stays in the catalogue: each row expects one device, and
    // only its connected state and profile differ.
    const struct {
        bool bUp, bCarrier, bConnected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        const auto devices = BuildCatalog({Link("eth0", ARPHRD_ETHER, c.bUp, c.bCarrier)}, system.Sources());
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].bConnected, c.bConnected) << c.bUp << c.bCarrier;
        EXPECT_EQ(devices[0].profile.empty(), !c.bConnected) << "a profile only while connected";
    }
}

TEST(DeviceCatalog, SettingsAddInterfacesSetKindsOrLeaveOneOut) {
    FakeSystem system;
    system.facts["eth0"] = {true, false, false};
    system.facts["eth1"] = {true, false, false};
    // Case and surrounding blanks do not matter (" DialUp " gives 0), a number is taken as the
    // kind itself, and an unknown word acts like no setting, leaving eth0 at 4. The kind of an
    // unlisted row is not looked at.
    const struct {
        std::string setting;
        bool bListed;
        int32_t kind;
    } cases[] = {{"", true, 4}, {"wifi", true, 1}, {" DialUp ", true, 0}, {"adsl", true, 4}, {"other", true, 7},
                 {"2", true, 2}, {"ignore", false, 0}, {"off", false, 0}, {"nonsense", true, 4}};
    for (const auto& c : cases) {
        system.settings["eth0"] = c.setting;
        system.settings["veth9"] = c.setting;
        const auto devices = BuildCatalog({Link("eth0", ARPHRD_ETHER, true, true), Link("veth9", ARPHRD_ETHER, true, true)},
                                          system.Sources());
        std::map<std::string, Device> byName;
        for (const Device& d : devices) byName[d.interfaceName] = d;
        EXPECT_EQ(byName.count("eth0") == 1, c.bListed) << "'" << c.setting << "'";
        if (c.bListed) {
            EXPECT_EQ(byName["eth0"].kind, c.kind) << "'" << c.setting << "'";
        }
        // With "wifi" both interfaces are listed and with "ignore" neither; with "" or "nonsense"
        // eth0 stays on its facts, while veth9, which has none, is left out.
        const bool bVethListed = c.bListed && !c.setting.empty() && c.setting != "nonsense";
        EXPECT_EQ(byName.count("veth9") == 1, bVethListed) << "a virtual interface only when configured: '" << c.setting << "'";
    }
}

// A connection sink that records the entries of each event.
class RecordingSink : public INetConnectEvent {
public:
    // Copies the entries out during the call, so nothing of the list is kept afterwards. Each
    // character is cut to one byte, which suits the ASCII names used here. An empty list would
    // still be recorded, as an event without entries.
    void OnNetConnectEvent(IConnectionList* list) override {
        std::vector<std::string> entries;
        for (bool b = list->MoveFirst(); b; b = list->MoveNext()) {
            std::string name;
            for (const unsigned short* p = list->GetDeviceName(); *p; ++p) name += static_cast<char>(*p);
            entries.push_back(name + "=" + std::to_string(list->GetState()));
        }
        events.push_back(entries);
    }
    void OnNetConnectNotify(int32_t) override {}
    std::vector<std::vector<std::string>> events;
};

// A disconnected device gets an empty profile, as in the catalogue, and the MAC stays unset.
Device D(const std::string& name, bool bConnected) {
    Device d;
    d.name = name;
    d.interfaceName = name;
    d.bConnected = bConnected;
    d.profile = bConnected ? name : "";
    d.kind = 4;
    return d;
}

TEST(HostConnectPlugin, AnnouncesConnectedDevicesFirstThenEveryChange) {
    netinfod::HostConnectPlugin plugin;
    RecordingSink sink;
    EXPECT_EQ(plugin.AddNetConnectSink(&sink), 1);
    EXPECT_TRUE(plugin.Update({D("a", true), D("b", false)}));
    EXPECT_FALSE(plugin.Update({D("a", true), D("b", false)})) << "nothing changed";
    EXPECT_TRUE(plugin.Update({D("a", true), D("b", true)}));
    EXPECT_TRUE(plugin.Update({D("b", true)})) << "a device went away";
    using Events = std::vector<std::vector<std::string>>;
    // Connected devices come first, then those just lost with state 0: when a goes away the event
    // is b=1, a=0. In the first event b is missing, as it was never connected.
    EXPECT_EQ(sink.events, (Events{{"a=1"}, {"a=1", "b=1"}, {"b=1", "a=0"}}));
    IDeviceList* list = plugin.GetDeviceList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->MoveFirst());
    EXPECT_EQ(list->GetType(), 4);
    EXPECT_FALSE(list->MoveNext());
    list->Release();
    EXPECT_EQ(plugin.RemoveNetConnectSink(&sink), 1);
    // This drops b, a change that a sink still registered would hear of.
    plugin.Update({});
    EXPECT_EQ(sink.events.size(), 3u) << "a removed sink is not called";
}

// The module reads the device list again only on an event: a kind or MAC set anew is one.
TEST(HostConnectPlugin, AKindOrMacSetAnewIsAChange) {
    netinfod::HostConnectPlugin plugin;
    RecordingSink sink;
    plugin.AddNetConnectSink(&sink);
    Device wired = D("eth0", true);
    plugin.Update({wired});
    // Each device is copied from the one before, so every update differs in a single field.
    Device asWifi = wired;
    asWifi.kind = 1;
    EXPECT_TRUE(plugin.Update({asWifi}));
    Device newMac = asWifi;
    newMac.mac = "0A0000000001";
    EXPECT_TRUE(plugin.Update({newMac}));
    EXPECT_FALSE(plugin.Update({newMac}));
    EXPECT_TRUE(plugin.Update({newMac}, true)) << "announced when asked, changed or not";
    using Events = std::vector<std::vector<std::string>>;
    // Five updates give four events, the unforced repeat giving none. The entries carry only name
    // and state, so they all look alike; the new kind shows only in the device list.
    EXPECT_EQ(sink.events, (Events{{"eth0=1"}, {"eth0=1"}, {"eth0=1"}, {"eth0=1"}}));
    IDeviceList* list = plugin.GetDeviceList();
    ASSERT_TRUE(list->MoveFirst());
    EXPECT_EQ(list->GetType(), 1);
    list->Release();
    // The sink is declared after the plugin and so destroyed first; it is removed here so that the
    // plugin keeps no pointer to it.
    plugin.RemoveNetConnectSink(&sink);
}

}  // namespace
