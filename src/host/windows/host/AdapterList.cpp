/*
 * Turns the system's linked list of network adapters into a vector of AdapterDevice.
 * ReadSystemDevices fetches the raw list into a local buffer and hands it to DevicesOfAdapters,
 * which walks the Next links, drops what AdapterKind rejects and has MacText write each hardware
 * address. The results hold their own copies of the texts, so they outlive the buffer. The
 * functions share no state between calls.
 */
#include "AdapterList.h"

#include <cstdint>

#include "HostText.h"

namespace netinfo_host {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "adapter names are UTF-16");

// Mobile broadband adapters; older SDK headers do not name them.
constexpr IFTYPE kIfTypeWwanPp = 243;
constexpr IFTYPE kIfTypeWwanPp2 = 244;

// A null pointer becomes an empty string here, because constructing a string from null is
// undefined.
std::u16string Text(const wchar_t* text) {
    return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

}  // namespace

bool AdapterKind(IFTYPE type, DeviceType* kind) {
    switch (type) {
        case IF_TYPE_SOFTWARE_LOOPBACK:
        case IF_TYPE_TUNNEL:
            return false;
        case IF_TYPE_IEEE80211:
            *kind = DEVICE_TYPE_WIFI;
            return true;
        case IF_TYPE_PPP:
        case kIfTypeWwanPp:
        case kIfTypeWwanPp2:
            *kind = DEVICE_TYPE_DIALUP;
            return true;
        default:
            *kind = DEVICE_TYPE_ADSL;
            return true;
    }
}

std::u16string MacText(const BYTE* address, ULONG length) {
    if (address == nullptr || length == 0) return std::u16string();
    uint8_t bytes[6] = {};
    bool bAnySet = false;
    // Only the first six bytes count, also for the all-zero test: an eight-byte address whose
    // first six bytes are zero gives an empty text.
    for (ULONG i = 0; i < 6 && i < length; ++i) {
        bytes[i] = address[i];
        bAnySet = bAnySet || bytes[i] != 0;
    }
    if (!bAnySet) return std::u16string();
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(12, u'0');
    for (size_t i = 0; i < 6; ++i) {
        // High half first: the byte 0x2B at index 1 puts '2' at position 2 and 'B' at position 3.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::vector<AdapterDevice> DevicesOfAdapters(const IP_ADAPTER_ADDRESSES* first) {
    std::vector<AdapterDevice> devices;
    for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
        AdapterDevice device;
        if (!AdapterKind(adapter->IfType, &device.kind)) continue;
        device.name = Text(adapter->FriendlyName);
        // The name is the key by which devices are compared and joined to figures later, so an
        // adapter without one is left out.
        if (device.name.empty()) continue;
        device.mac = MacText(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
        device.bConnected = adapter->OperStatus == IfOperStatusUp;
        if (device.bConnected) device.profile = device.name;
        devices.push_back(device);
    }
    return devices;
}

bool ReadSystemDevices(std::vector<AdapterDevice>* devices, std::string* why) {
    // Only the adapters themselves: their addresses are not needed, and skipping them keeps the
    // call cheap enough to repeat every few seconds.
    const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<uint64_t> buffer;  // 8-aligned, as the structures are
    // Starts as an overflow so that the loop makes its first call.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the call that gives the size and the next.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // The division rounds down, so one word is added: 16384 bytes give 2049 words, or 16392
        // bytes. After an overflow, size holds what the system asked for.
        buffer.assign(size / sizeof(uint64_t) + 1, 0);
        size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
        result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // No adapters at all is a success with an empty list, not a failure.
    if (result == ERROR_NO_DATA) {
        devices->clear();
        return true;
    }
    // Four overflows in a row end here too. *devices is left as it was, and why may be null.
    if (result != NO_ERROR) {
        if (why) *why = "cannot list the network adapters: " + SystemMessage(result);
        return false;
    }
    *devices = DevicesOfAdapters(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()));
    return true;
}

}  // namespace netinfo_host
