#include "Units.h"

#include <cstdio>
#include <ctime>

#include "netinfo/Vocabulary.h"

namespace netinfo_cli {

std::string KindText(int32_t kind) {
    const char* word = netinfo::DeviceKindWord(kind);
    return word != nullptr ? word : std::to_string(kind);
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1023.995 and up would print as "1024.00" of a unit: that is one of the next.
    while (value >= 1023.995 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f %s", value, kUnits[unit]);
    return text;
}

std::string FormatSpeed(uint64_t bytesPerSecond) { return FormatBytes(bytesPerSecond) + "/s"; }

std::string FormatDuration(uint64_t seconds) {
    char text[48];
    const uint64_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (days > 0) {
        std::snprintf(text, sizeof(text), "%llud %02lluh %02llum", static_cast<unsigned long long>(days),
                      static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes));
    } else if (hours > 0) {
        std::snprintf(text, sizeof(text), "%lluh %02llum %02llus", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    } else if (minutes > 0) {
        std::snprintf(text, sizeof(text), "%llum %02llus", static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    } else {
        std::snprintf(text, sizeof(text), "%llus", static_cast<unsigned long long>(rest));
    }
    return text;
}

std::string FormatTime(int64_t seconds) { return seconds == 0 ? "-" : FormatMoment(seconds); }

std::string FormatMoment(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return "-";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string FormatSaveFailure(bool bOk, int64_t time, const std::string& reason) {
    if (bOk) return std::string();
    std::string line = "Saving fails: " + (reason.empty() ? std::string("no reason given") : reason);
    const time_t t = static_cast<time_t>(time);
    struct tm local;
    char clock[16];
    if (time != 0 && localtime_r(&t, &local) != nullptr && std::strftime(clock, sizeof(clock), "%H:%M:%S", &local) > 0) {
        line += std::string(" (last try ") + clock + ")";
    }
    return line;
}

}  // namespace netinfo_cli
