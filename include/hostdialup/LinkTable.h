#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostdialup/OsDialup.h"

// The host's view of the kernel's network interfaces, shared by the dial-up library and the
// host program. Thread-safe.
namespace hostdialup {

// One network interface of the current network namespace, as the kernel reports it.
struct LinkInfo {
    int index = 0;
    std::string name;
    unsigned int type = 0;       // ARPHRD_* link type
    unsigned int flags = 0;      // IFF_*
    bool bCarrier = false;
    unsigned char mac[6] = {0};  // zeros when the link has no 6-byte address
    bool bHasMac = false;
    uint64_t received = 0;       // 64-bit byte counters
    uint64_t sent = 0;
};

// Every interface, read in one RTM_GETLINK dump (with 64-bit statistics) through libnl.
// False when the kernel could not be asked.
HOSTDIALUP_API bool ReadLinks(std::vector<LinkInfo>* links);

HOSTDIALUP_API bool IsLoopback(const LinkInfo& link);
HOSTDIALUP_API bool IsPointToPointDialup(const LinkInfo& link);

// HostInterfaceDescription, or, where the system's files do not know the interface, the same
// form with the kind the kernel reported (`linkType`, ARPHRD_*).
HOSTDIALUP_API std::string DescribeLink(const std::string& interfaceName, unsigned int linkType);

}  // namespace hostdialup
