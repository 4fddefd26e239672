#pragma once
// The machine's network adapters as the devices netinfo-host offers the module. The translation
// from IP_ADAPTER_ADDRESSES is apart from the system call, so it runs on hand-built lists too.
#include <winsock2.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "netinfo/DeviceType.h"

namespace netinfo_host {

struct AdapterDevice {
    std::u16string name;     // the adapter's FriendlyName: the module knows the device by it
    std::u16string mac;      // 12 upper-case hex digits, as the module writes MACs; empty when none
    DeviceType kind = DEVICE_TYPE_ADSL;
    bool bConnected = false;
    std::u16string profile;  // the adapter's name while connected, else empty

    bool operator==(const AdapterDevice& other) const {
        return name == other.name && mac == other.mac && kind == other.kind && bConnected == other.bConnected &&
               profile == other.profile;
    }
};

// The kind of an adapter of type `type`: WiFi for 802.11, dial-up for PPP and mobile broadband,
// what netinfod gives wired links for everything else. False for the adapters left out, which
// carry no traffic of the machine's own uplinks: loopback and tunnels.
bool AdapterKind(IFTYPE type, DeviceType* kind);

// The MAC text of a hardware address: its first six bytes (the module compares the six bytes of
// the interface table's rows), zeros past a shorter address; empty for none or all zeros.
std::u16string MacText(const BYTE* address, ULONG length);

// The devices of the list that starts at `first`, in its order: one per adapter with a name
// that is not left out, connected while its operational status is up.
std::vector<AdapterDevice> DevicesOfAdapters(const IP_ADAPTER_ADDRESSES* first);

// The system's adapters as devices now; false with the reason when the system gave none.
bool ReadSystemDevices(std::vector<AdapterDevice>* devices, std::string* why);

}  // namespace netinfo_host
