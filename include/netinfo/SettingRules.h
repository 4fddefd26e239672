#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// How the module reads its settings' text, and their defaults: the module counts with these, and
// `netinfo config` shows from them what is in force, so the two cannot disagree.

namespace netinfo {

// [uselimit] startweekdate: the weekday the week begins on, 0 (Sunday) to 6.
constexpr int32_t kDefaultStartWeekday = 0;
// [uselimit] startmonthdate: the month begins on day value + 1, 0 to 30.
constexpr int32_t kDefaultStartMonthDay = 0;
// [store] checkpoint: seconds between saves while connections run, 0 (none) to a day; longer
// intervals are taken for a mistake rather than a wish to lose that much.
constexpr uint32_t kDefaultCheckpointSeconds = 60;
constexpr uint32_t kMaxCheckpointSeconds = 24 * 3600;

// A [uselimit] text as the module counts with it: leading white space, an optional sign and
// decimal digits (none: 0), the low 32 bits kept; `byDefault` for no text. A number out of range
// is used as it stands.
inline int32_t StartSettingNumber(const std::string& text, int32_t byDefault) {
    if (text.empty()) return byDefault;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

// A [store] checkpoint text as seconds: decimal digits only, at most kMaxCheckpointSeconds.
// False for any other text (the module then uses the default).
inline bool ParseCheckpointSeconds(const std::string& text, uint32_t* seconds) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > kMaxCheckpointSeconds) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > kMaxCheckpointSeconds) return false;
    *seconds = static_cast<uint32_t>(value);
    return true;
}

}  // namespace netinfo
