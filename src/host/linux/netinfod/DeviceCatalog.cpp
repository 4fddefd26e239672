/*
 * Turns the links netlink reports into the list of devices offered to the module. BuildCatalog
 * filters and classifies each link, and takes everything it needs beyond the link itself through
 * the four functions in CatalogSources. SystemSources fills these with the real ones, two of which
 * are here: SysfsFacts reads /sys/class/net and DeviceSetting reads the [devices] settings. No
 * state is kept between calls, so each call asks the sources afresh.
 */
#include "DeviceCatalog.h"

#include <cstdio>
#include <fstream>
#include <net/if_arp.h>
#include <net/if.h>

// The driver reports carrier (linux/if.h, which clashes with net/if.h).
constexpr unsigned int kIffLowerUp = 0x10000;
#include <sys/stat.h>
#include <vector>

#include "WifiSsid.h"
#include "hostcommon/GlobalFunction.h"
#include "hostcommon/SettingsFile.h"
#include "hostdialup/InterfaceName.h"
#include "netinfo/DeviceType.h"

namespace netinfod {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

InterfaceFacts SysfsFacts(const std::string& name) {
    InterfaceFacts facts;
    // The name becomes one path component, so a name that would lead to another directory gets no
    // facts: all three stay false.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return facts;
    const std::string base = "/sys/class/net/" + name;
    facts.bPhysical = Exists(base + "/device");
    facts.bWireless = Exists(base + "/wireless") || Exists(base + "/phy80211");
    std::ifstream uevent(base + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) facts.bWwan = facts.bWwan || line == "DEVTYPE=wwan";
    return facts;
}

// Widens byte by byte without decoding, which suits ASCII text, and ends with the zero that marks
// the end for GetSetting.
std::vector<unsigned short> Wide(const std::string& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

// The host's settings store: [devices] <interface> = <kind>.
std::string DeviceSetting(const std::string& name) {
    const std::vector<unsigned short> group = Wide("devices");
    const std::vector<unsigned short> key = Wide(name);
    // Without a buffer this call only asks for the length; zero or less counts as no setting.
    const int length = CGlobalFunction::GetSetting(group.data(), key.data(), nullptr, 0);
    if (length <= 0) return std::string();
    // The extra unit is not offered to GetSetting, so the text stays terminated.
    std::vector<unsigned short> value(static_cast<size_t>(length) + 1, 0);
    CGlobalFunction::GetSetting(group.data(), key.data(), value.data(), length);
    // Four bytes a unit is more than UTF-8 needs, and the last byte is held back as terminator.
    std::vector<char> narrow(static_cast<size_t>(length) * 4 + 1, '\0');
    CGlobalFunction::WideCharToMultiByte(value.data(), narrow.data(), static_cast<int>(narrow.size()) - 1, HOST_CP_UTF8);
    return narrow.data();
}

std::string MacText(const LinkState& link) {
    if (!link.bHasMac) return std::string();
    char text[13];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", link.mac[0], link.mac[1], link.mac[2], link.mac[3], link.mac[4],
                  link.mac[5]);
    return text;
}

}  // namespace

CatalogSources SystemSources() {
    CatalogSources sources;
    sources.facts = &SysfsFacts;
    sources.setting = &DeviceSetting;
    sources.describe = &HostInterfaceDescription;
    sources.ssid = &WifiSsid;
    return sources;
}

// An unset value leaves both outputs alone and an unknown one leaves `*kind`, so the caller must
// initialise them with its defaults.
bool ParseDeviceSetting(const std::string& value, int32_t* kind, bool* bListed) {
    int32_t named = 0;
    switch (hostcommon::ParseDeviceSettingValue(value, &named)) {
        case hostcommon::DeviceSettingMeaning::kIgnored:
            return false;
        case hostcommon::DeviceSettingMeaning::kKind:
            *kind = named;
            *bListed = true;
            break;
        case hostcommon::DeviceSettingMeaning::kUnknown:  // as if not configured
            *bListed = false;
            break;
        case hostcommon::DeviceSettingMeaning::kUnset:
            break;
    }
    return true;
}

std::vector<Device> BuildCatalog(const std::vector<LinkState>& links, const CatalogSources& sources) {
    std::vector<Device> devices;
    for (const LinkState& link : links) {
        if (link.type == ARPHRD_LOOPBACK) continue;
        const InterfaceFacts facts = sources.facts(link.name);
        const bool bPpp = link.type == ARPHRD_PPP;
        bool bUplink = facts.bPhysical || bPpp || facts.bWwan;
        // Wireless wins over WWAN, and WWAN over wired: a modem with bPhysical and bWwan set
        // becomes dial-up.
        int32_t kind = facts.bWireless ? DEVICE_TYPE_WIFI : (bPpp || facts.bWwan) ? DEVICE_TYPE_DIALUP : DEVICE_TYPE_ADSL;
        bool bConfigured = false;
        if (!ParseDeviceSetting(sources.setting(link.name), &kind, &bConfigured)) continue;
        // A bridge without a setting ends here; with a kind set in [devices] it goes on.
        if (!bUplink && !bConfigured) continue;
        Device device;
        device.interfaceName = link.name;
        device.name = sources.describe(link.name);
        if (device.name.empty()) continue;
        device.kind = kind;
        device.mac = MacText(link);
        // PPP needs only IFF_UP; for the others either sign of carrier is enough.
        device.bConnected = (link.flags & IFF_UP) != 0 && (bPpp || link.bCarrier || (link.flags & kIffLowerUp) != 0);
        if (device.bConnected) {
            if (facts.bWireless) device.profile = sources.ssid(link.name);
            if (device.profile.empty()) device.profile = link.name;
        }
        devices.push_back(device);
    }
    return devices;
}

}  // namespace netinfod
