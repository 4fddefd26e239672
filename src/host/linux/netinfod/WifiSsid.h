#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct nl_msg;
struct nl_sock;

namespace netinfod {

// The SSID of the network the wireless interface `interfaceName` is connected to (as a station,
// or the network it serves or has joined), asked of the kernel over nl80211 in the caller's
// network namespace. The raw bytes, at most 32, as the network announces them: often UTF-8, but
// not necessarily, and may hold NULs. Empty when the interface does not exist, is not wireless
// or not connected, when nl80211 is not there, or when the kernel does not answer within a
// second. Never throws. Thread-safe: each call has a netlink socket of its own.
std::string WifiSsid(const std::string& interfaceName);

// The longest SSID 802.11 allows.
constexpr size_t kMaxSsidLength = 32;

// Fills the empty `message` with the nl80211 request for the state of the interface with index
// `ifindex`, `family` being nl80211's generic netlink family. A plain request, not a dump: the
// answer is about that one interface. False when the message has no room.
bool PutInterfaceRequest(nl_msg* message, int family, uint32_t ifindex);

// Sends `request` on the connected generic netlink `socket` and hands each message of the answer
// to `onMessage` (exceptions it throws are dropped) until the kernel acknowledges the request.
// True once acknowledged; false when the kernel refuses it, when sending fails, or when a read
// waits a second for nothing (the socket's receive time-out is set to that). Uses the socket's
// sequence numbers; not for dumps.
bool AskKernel(nl_sock* socket, nl_msg* request, const std::function<void(const void* message, size_t size)>& onMessage);

// The SSID in the nl80211 interface message of `size` bytes at `message` (netlink header
// first), provided it describes the interface with index `ifindex`. Empty when the message is
// malformed or cut short, about another interface, or carries no SSID or one longer than
// kMaxSsidLength.
std::string SsidInInterfaceMessage(const void* message, size_t size, uint32_t ifindex);

}  // namespace netinfod
