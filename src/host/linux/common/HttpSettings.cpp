/*
 * Turns the listen and token values of the [http] section into settings for the HTTP endpoint.
 * Inner functions do the parsing and may throw; the public wrappers at the end catch that and
 * return a disabled or empty result. The listen value is read first, and the token counts only
 * when it enables the endpoint. Bad text never stops the caller: it leaves the endpoint off and
 * explains itself in an output string.
 */
#include "hostcommon/HttpSettings.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace hostcommon {

namespace {

bool ParsePort(const std::string& text, uint16_t* port) {
    // Five digits at most keep strtol far from overflow, and the digit check refuses the signs and
    // blanks it would accept. "00080" gives 80, while "000080" is refused for its length.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool IsAddress(const std::string& host, int family) {
    // Sized for an IPv6 address, so the shorter IPv4 result fits too.
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(family, host.c_str(), buffer) == 1;
}

bool ParseListen(const std::string& value, HttpListen* listen, std::string* why) {
    *listen = {};
    // Off is a valid setting: success, with the listen left disabled.
    if (value.empty() || value == "off") return true;
    std::string host, port;
    bool bBracketed = false;
    if (value.front() == '[') {
        const size_t close = value.find(']');
        // In "[::1]:8080" the bracket closes at 4, so a colon must stand at 5 and the port starts
        // at 6.
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') {
            *why = "listen \"" + value + "\" is not [IPV6]:PORT";
            return false;
        }
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
        bBracketed = true;
    } else {
        // Without brackets the last colon splits the value, so "::1:80" gives host "::1", which
        // then fails the IPv4 check.
        const size_t colon = value.rfind(':');
        if (colon == std::string::npos) {
            port = value;
        } else {
            host = value.substr(0, colon);
            port = value.substr(colon + 1);
        }
    }
    uint16_t number = 0;
    if (!ParsePort(port, &number)) {
        *why = "listen \"" + value + "\" has no port from 1 to 65535";
        return false;
    }
    // "8080" and ":8080" both mean loopback only. "[]:8080" keeps its empty host and is refused
    // below.
    if (host.empty() && !bBracketed) host = "127.0.0.1";
    if (host == "localhost") host = "127.0.0.1";
    if (bBracketed ? !IsAddress(host, AF_INET6) : !IsAddress(host, AF_INET)) {
        *why = "listen \"" + value + "\" does not name a numeric address (such as 127.0.0.1:" + std::to_string(kDefaultHttpPort) + " or [::1]:" +
               std::to_string(kDefaultHttpPort) + ")";
        return false;
    }
    // Filled in only after every check has passed, so a refused value leaves the listen disabled.
    listen->host = host;
    listen->port = number;
    listen->bEnabled = true;
    return true;
}


HttpListen ReadListen(const SettingsText& text, const std::string& path, std::string* problem) {
    problem->clear();
    const auto values = EffectiveValues(text);
    const auto found = values.find(FoldedSettingName("http", "listen"));
    HttpListen listen;
    if (found == values.end()) return listen;
    std::string why;
    if (!ParseListen(found->second, &listen, &why)) *problem = path + ": [http] " + why + "; the HTTP endpoint stays off";
    return listen;
}

bool ValidToken(const std::string& token, std::string* why) {
    if (token.empty() || token.size() > kMaxHttpTokenLength) {
        *why = "token has " + std::to_string(token.size()) + " characters, not 1 to " + std::to_string(kMaxHttpTokenLength);
        return false;
    }
    for (const char c : token) {
        // Bytes above 0x7F fail whether char is signed (negative, below '!') or unsigned (above
        // '~').
        if (c < '!' || c > '~') {
            *why = "token holds a character other than visible ASCII (no spaces)";
            return false;
        }
    }
    return true;
}


HttpSettings ReadSettings(const SettingsText& text, const std::string& path, std::string* problem) {
    HttpSettings settings;
    settings.listen = ReadListen(text, path, problem);
    // With the endpoint off, a bad token is not even reported.
    if (!settings.listen.bEnabled) return settings;
    const auto values = EffectiveValues(text);
    const auto found = values.find(FoldedSettingName("http", "token"));
    // The endpoint stays enabled here, with an empty token.
    if (found == values.end() || found->second.empty() || found->second == "none") return settings;
    std::string why;
    if (!ValidToken(found->second, &why)) {
        *problem = path + ": [http] " + why + "; the HTTP endpoint stays off";
        // A malformed token turns the endpoint off instead of letting it run without one.
        settings.listen = {};
        return settings;
    }
    settings.token = found->second;
    return settings;
}


}  // namespace

bool ParseHttpListen(const std::string& value, HttpListen* listen, std::string* why) {
    try {
        if (ParseListen(value, listen, why)) return true;
    } catch (...) {
        *why = "out of memory";
    }
    *listen = {};
    return false;
}

HttpListen ReadHttpListen(const SettingsText& text, const std::string& path, std::string* problem) {
    try {
        return ReadListen(text, path, problem);
    } catch (...) {
        *problem = "out of memory; the HTTP endpoint stays off";
        return HttpListen();
    }
}

std::string HttpEndpointAddress(const std::string& host, uint16_t port) {
    try {
        // A colon in the host marks IPv6, which needs brackets to keep the port apart: "::1" and
        // 8080 give "[::1]:8080".
        return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    } catch (...) {
        return std::string();
    }
}

bool ValidHttpToken(const std::string& token, std::string* why) {
    try {
        return ValidToken(token, why);
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

HttpSettings ReadHttpSettings(const SettingsText& text, const std::string& path, std::string* problem) {
    try {
        return ReadSettings(text, path, problem);
    } catch (...) {
        *problem = "out of memory; the HTTP endpoint stays off";
        return HttpSettings();
    }
}

}  // namespace hostcommon
