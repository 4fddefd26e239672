#pragma once
// Host wide text (UTF-16 in unsigned short units, zero-terminated) for tests.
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
