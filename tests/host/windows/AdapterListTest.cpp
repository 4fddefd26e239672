// Which of the machine's adapters netinfo-host offers the module, as which kind, under which
// name and MAC, and when they count as connected: hand-built adapter lists as
// GetAdaptersAddresses gives them.
#include "AdapterList.h"

#include <cstring>
#include <deque>
#include <ostream>

#include <gtest/gtest.h>

#include "HostText.h"

namespace netinfo_host {

// Failure messages show the device, not its bytes.
void PrintTo(const AdapterDevice& d, std::ostream* out) {
    *out << "{" << Utf8(d.name) << ", mac " << Utf8(d.mac) << ", kind " << d.kind << (d.bConnected ? ", connected" : ", disconnected")
         << ", profile " << Utf8(d.profile) << "}";
}

}  // namespace netinfo_host

namespace {

using netinfo_host::AdapterDevice;
using netinfo_host::DevicesOfAdapters;

constexpr IFTYPE kWwanPp = 243;
constexpr IFTYPE kWwanPp2 = 244;
constexpr IFTYPE kIeee1394 = 144;

struct AdapterRow {
    const wchar_t* friendlyName;
    IFTYPE type;
    IF_OPER_STATUS status;
    std::vector<BYTE> address;
};

// A list of adapters as the system hands it out: zeroed records, each linked to the next.
class AdapterChain {
public:
    explicit AdapterChain(const std::vector<AdapterRow>& rows) {
        for (const AdapterRow& row : rows) {
            m_records.emplace_back();
            IP_ADAPTER_ADDRESSES& a = m_records.back();
            std::memset(&a, 0, sizeof(a));
            a.Length = sizeof(a);
            a.AdapterName = const_cast<char*>("{3F1A2B4C-0000-4000-8000-000000000001}");
            a.Description = const_cast<wchar_t*>(L"Some Vendor Network Adapter");
            a.FriendlyName = const_cast<wchar_t*>(row.friendlyName);
            a.IfType = row.type;
            a.OperStatus = row.status;
            // Bytes past the address's length are not the address: never zero in this list.
            std::memset(a.PhysicalAddress, 0xEE, sizeof(a.PhysicalAddress));
            a.PhysicalAddressLength = static_cast<ULONG>(row.address.size());
            std::memcpy(a.PhysicalAddress, row.address.data(), row.address.size());
        }
        for (size_t i = 0; i + 1 < m_records.size(); ++i) m_records[i].Next = &m_records[i + 1];
    }
    const IP_ADAPTER_ADDRESSES* First() const { return m_records.empty() ? nullptr : &m_records.front(); }

private:
    std::deque<IP_ADAPTER_ADDRESSES> m_records;  // stable addresses for the links
};

AdapterDevice Device(const std::u16string& name, const std::u16string& mac, DeviceType kind, bool bConnected) {
    AdapterDevice d;
    d.name = name;
    d.mac = mac;
    d.kind = kind;
    d.bConnected = bConnected;
    if (bConnected) d.profile = name;
    return d;
}

const std::vector<BYTE> kMac = {0x00, 0x1B, 0x2C, 0xAD, 0xBE, 0xEF};

struct OneAdapterCase {
    const char* what;
    AdapterRow adapter;
    std::vector<AdapterDevice> expected;  // empty: left out
};

TEST(AdapterList, EachAdapterAsADevice) {
    const std::vector<OneAdapterCase> cases = {
        {"ethernet, up", {L"Ethernet", IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, kMac}, {Device(u"Ethernet", u"001B2CADBEEF", 4, true)}},
        {"ethernet, cable out", {L"Ethernet", IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown, kMac}, {Device(u"Ethernet", u"001B2CADBEEF", 4, false)}},
        {"802.11, up", {L"Wi-Fi", IF_TYPE_IEEE80211, IfOperStatusUp, {0x3C, 0xA9, 0xF4, 0x01, 0x02, 0x0F}},
         {Device(u"Wi-Fi", u"3CA9F401020F", 1, true)}},
        {"802.11, not associated", {L"Wi-Fi", IF_TYPE_IEEE80211, IfOperStatusDormant, kMac}, {Device(u"Wi-Fi", u"001B2CADBEEF", 1, false)}},
        {"PPP has no hardware address", {L"Dial-up Connection", IF_TYPE_PPP, IfOperStatusUp, {}},
         {Device(u"Dial-up Connection", u"", 0, true)}},
        {"mobile broadband", {L"Cellular", kWwanPp, IfOperStatusUp, kMac}, {Device(u"Cellular", u"001B2CADBEEF", 0, true)}},
        {"mobile broadband, CDMA", {L"Cellular 2", kWwanPp2, IfOperStatusLowerLayerDown, kMac},
         {Device(u"Cellular 2", u"001B2CADBEEF", 0, false)}},
        {"another kind that carries traffic", {L"1394 Connection", kIeee1394, IfOperStatusUp, {1, 2, 3, 4, 5, 6, 7, 8}},
         {Device(u"1394 Connection", u"010203040506", 4, true)}},
        {"a kind with no name of its own", {L"Other", IF_TYPE_OTHER, IfOperStatusUp, kMac}, {Device(u"Other", u"001B2CADBEEF", 4, true)}},
        {"a short address, zeros after it", {L"Short", IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {0xAB, 0xCD, 0xEF, 0x12}},
         {Device(u"Short", u"ABCDEF120000", 4, true)}},
        {"an all-zero address is none", {L"Zero", IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {0, 0, 0, 0, 0, 0}},
         {Device(u"Zero", u"", 4, true)}},
        {"a name past ASCII stays as written", {L"Ethernet 2 \u2013 B\u00fcro \U0001F310", IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, kMac},
         {Device(u"Ethernet 2 \u2013 B\u00fcro \U0001F310", u"001B2CADBEEF", 4, true)}},
        {"testing is not up", {L"Ethernet", IF_TYPE_ETHERNET_CSMACD, IfOperStatusTesting, kMac}, {Device(u"Ethernet", u"001B2CADBEEF", 4, false)}},
        {"loopback", {L"Loopback Pseudo-Interface 1", IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, {}}, {}},
        {"tunnel", {L"Teredo Tunneling Pseudo-Interface", IF_TYPE_TUNNEL, IfOperStatusUp, {0, 0, 0, 0, 0, 0, 0, 0xE0}}, {}},
        {"no name", {nullptr, IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, kMac}, {}},
        {"an empty name", {L"", IF_TYPE_IEEE80211, IfOperStatusUp, kMac}, {}},
    };
    for (const OneAdapterCase& c : cases) {
        const AdapterChain chain({c.adapter});
        EXPECT_EQ(DevicesOfAdapters(chain.First()), c.expected) << c.what;
    }
}

TEST(AdapterList, TheListInItsOrderWithoutTheLeftOut) {
    const AdapterChain chain({
        {L"Loopback Pseudo-Interface 1", IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, {}},
        {L"Wi-Fi", IF_TYPE_IEEE80211, IfOperStatusUp, {0x3C, 0xA9, 0xF4, 0x01, 0x02, 0x0F}},
        {L"isatap.{3F1A2B4C}", IF_TYPE_TUNNEL, IfOperStatusDown, {}},
        {L"Ethernet", IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown, kMac},
        {L"Dial-up Connection", IF_TYPE_PPP, IfOperStatusUp, {}},
    });
    const std::vector<AdapterDevice> expected = {Device(u"Wi-Fi", u"3CA9F401020F", 1, true), Device(u"Ethernet", u"001B2CADBEEF", 4, false),
                                                 Device(u"Dial-up Connection", u"", 0, true)};
    EXPECT_EQ(DevicesOfAdapters(chain.First()), expected);
    EXPECT_TRUE(DevicesOfAdapters(nullptr).empty());
}

}  // namespace
