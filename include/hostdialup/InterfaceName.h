#pragma once
#include <string>

#include "hostdialup/OsDialup.h"

// The name under which a network interface is known to the module and the host: the interface
// name, then in parentheses the product or driver name where the system knows it, else the
// link type (Ethernet, Wireless, PPP, WWAN, Network): "wlp2s0 (iwlwifi)", "ppp0 (PPP)". The
// module finds a device by searching for its name in this text, so a name is never a part of
// another interface's text ("eth1" is not found in "eth10 (...)"). Empty for an unknown
// interface. The one definition used for rows, connections and the host's device list.
HOSTDIALUP_API std::string HostInterfaceDescription(const std::string& interfaceName);
