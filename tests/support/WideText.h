#pragma once
// Host wide text (UTF-16 in unsigned short units, zero-terminated) for tests, and bytes shown
// readably.
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<unsigned short> HostWide(const std::u16string& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

inline std::u16string FromHostWide(const unsigned short* text) {
    std::u16string out;
    for (; text != nullptr && *text != 0; ++text) out += static_cast<char16_t>(*text);
    return out;
}

// Bytes as a test failure shows them: printable ASCII as it is, the rest as \xNN.
inline std::string Printable(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// UTF-16 text as a test failure shows it: printable ASCII as it is, the rest as a backslash, u and
// four hex digits.
inline std::string Printable(const std::u16string& units) {
    std::string out;
    char hex[10];
    for (char16_t u : units) {
        if (u >= 0x20 && u < 0x7f) {
            out += static_cast<char>(u);
        } else {
            std::snprintf(hex, sizeof(hex), "\\u%04x", static_cast<unsigned>(u));
            out += hex;
        }
    }
    return out;
}
