#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LinkMonitor.h"

namespace netinfod {

// A device the host offers the module.
struct Device {
    std::string interfaceName;
    std::string name;      // HostInterfaceDescription: the module finds the device by it
    int32_t kind = 0;      // 1 WiFi, 0 dial-up (PPP, WWAN), 4 wired broadband, or as configured
    bool bConnected = false;
    std::string profile;   // SSID for wireless where known, else the interface name; set when connected
    std::string mac;       // 12 upper-case hex digits, as the module writes MACs; empty when none
};

// What the system knows of an interface beyond netlink (sysfs in production).
struct InterfaceFacts {
    bool bPhysical = false;  // a device behind it
    bool bWireless = false;
    bool bWwan = false;
};

// How devices are found: the facts of an interface, the [devices] setting of an interface
// (empty when none), the device name, and the SSID of a wireless interface. Replaceable for tests.
struct CatalogSources {
    std::function<InterfaceFacts(const std::string&)> facts;
    std::function<std::string(const std::string&)> setting;
    std::function<std::string(const std::string&)> describe;
    std::function<std::string(const std::string&)> ssid;
};
CatalogSources SystemSources();

// The uplinks among `links`: physical interfaces, PPP and WWAN, not virtual ones (bridges, veth,
// tun/tap, container interfaces), whose traffic is local. A [devices] entry adds any interface
// with its kind (a word of netinfo::kDeviceKinds or a number) or leaves one out ("ignore").
// A device is connected while it is up with carrier (PPP: while up).
std::vector<Device> BuildCatalog(const std::vector<LinkState>& links, const CatalogSources& sources);

// The kind a [devices] value names; false for "ignore"; `*kind` unchanged for an empty value.
// Unknown words are ignored (the default kind stays).
bool ParseDeviceSetting(const std::string& value, int32_t* kind, bool* bListed);

}  // namespace netinfod
