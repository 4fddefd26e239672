#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostcommon/HostCommonApi.h"
#include "hostcommon/SettingsText.h"

// Where netinfod's HTTP endpoint listens and what it asks of clients: the [http] section's
// "listen" and "token". Off unless the settings file says where; an address without a host is
// loopback's, so nothing is reachable from elsewhere unless the file names such an address.
// No function throws.

namespace hostcommon {

struct HttpListen {
    bool bEnabled = false;
    std::string host;   // a numeric IPv4 or IPv6 address, without brackets
    uint16_t port = 0;  // 0 only for a server told to pick one (tests)
};

constexpr uint16_t kDefaultHttpPort = 9466;
constexpr size_t kMaxHttpTokenLength = 128;

// "HOST:PORT", "[IPV6]:PORT", ":PORT" or "PORT" (host 127.0.0.1); HOST a numeric address or
// "localhost" (127.0.0.1); PORT from 1 to 65535. "off" or an empty value: not enabled. False
// with one sentence (no period) in *why for anything else.
HOSTCOMMON_API bool ParseHttpListen(const std::string& value, HttpListen* listen, std::string* why);

// What the "[http] token" setting may be: 1 to 128 visible ASCII characters (a bearer token's
// text, without spaces). False with one sentence in *why otherwise.
HOSTCOMMON_API bool ValidHttpToken(const std::string& token, std::string* why);

struct HttpSettings {
    HttpListen listen;
    std::string token;  // empty: no token is asked for
};

// "HOST:PORT", with an IPv6 host in brackets: how a URL names the address.
HOSTCOMMON_API std::string HttpEndpointAddress(const std::string& host, uint16_t port);

// The setting as `text` gives it (the last "listen" of the [http] section); not enabled when
// absent. A faulty value leaves it off, with *problem saying why (naming `path`); else *problem
// is emptied.
HOSTCOMMON_API HttpListen ReadHttpListen(const SettingsText& text, const std::string& path, std::string* problem);

// Both settings of the [http] section; a token of "none" (or none at all) asks for none. A faulty token leaves the endpoint off too: serving
// without the token the user asked for would open what they meant to close.
HOSTCOMMON_API HttpSettings ReadHttpSettings(const SettingsText& text, const std::string& path, std::string* problem);

}  // namespace hostcommon
