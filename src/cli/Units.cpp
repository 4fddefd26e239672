/*
 * Formats byte counts, speeds, durations and local times as the short texts the command line
 * shows. Sizes below 1024 stay exact, and larger ones go through IecText, which picks both the
 * unit and the decimals. The sum variants deal with two 64-bit counts whose total may not fit. The
 * time functions share no state and differ in which date parts they leave out and in whether 0
 * means no time.
 */
#include "Units.h"

#include <cstdio>
#include <ctime>

#include "netinfo/Vocabulary.h"

namespace netinfo_cli {

std::string KindText(int32_t kind) {
    const char* word = netinfo::DeviceKindWord(kind);
    // A kind without a word prints as its number, so the text is never empty for an unknown one.
    return word != nullptr ? word : std::to_string(kind);
}

const char* IecUnit(int power) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB"};
    // Out-of-range powers are clamped to the table's ends instead of reading past it.
    return kUnits[power < 0 ? 0 : power > 7 ? 7 : power];
}

namespace {

// Three significant digits of an IEC unit, at most 8 columns: a value that would round to 1024
// of a unit is one of the next.
std::string IecText(long double value) {
    int unit = 0;
    // 1023.5 is where "%.0Lf" would print 1024. So 1048064 bytes, exactly 1023.5 KiB, are divided
    // once more and show as "1.00 MiB".
    while (value >= 1023.5L && unit < 7) {
        value /= 1024.0L;
        ++unit;
    }
    // The limits sit where rounding would add a digit: 9.995 with two decimals could print as
    // 10.00, so it gets one, and from 99.95 on there are none.
    const char* format = value < 9.995L ? "%.2Lf %s" : value < 99.95L ? "%.1Lf %s" : "%.0Lf %s";
    char text[32];
    std::snprintf(text, sizeof(text), format, value, IecUnit(unit));
    return text;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    return IecText(static_cast<long double>(bytes));
}

std::string FormatBytesOfSum(uint64_t a, uint64_t b) {
    // An unsigned sum below a has wrapped. Without that test 2^64 - 1 and 1 would show as "0 B";
    // here they go on to "16.0 EiB".
    if (a + b >= a && a + b < 1024) return std::to_string(a + b) + " B";
    return IecText(static_cast<long double>(a) + static_cast<long double>(b));
}

std::string ExactSum(uint64_t a, uint64_t b) {
    if (a + b >= a) return std::to_string(a + b);
    // Past 64 bits: added digit by digit.
    const std::string x = std::to_string(a), y = std::to_string(b);
    std::string sum;
    int carry = 0;
    // Works from the last digits, and the carry test adds a final leading 1 when needed. For
    // 18446744073709551615 twice, 5 + 5 writes 0 and carries 1, then 1 + 1 + 1 writes 3, giving a
    // sum that ends in 30.
    for (size_t i = 0; i < x.size() || i < y.size() || carry != 0; ++i) {
        const int digit = carry + (i < x.size() ? x[x.size() - 1 - i] - '0' : 0) + (i < y.size() ? y[y.size() - 1 - i] - '0' : 0);
        sum.insert(sum.begin(), static_cast<char>('0' + digit % 10));
        carry = digit / 10;
    }
    return sum;
}

std::string FormatSpeed(uint64_t bytesPerSecond) { return FormatBytes(bytesPerSecond) + "/s"; }

std::string FormatDuration(uint64_t seconds) {
    char text[48];
    // Each part is what the larger units leave over: 93784 seconds are 1 day, 2 hours, 3 minutes
    // and 4 seconds. With days the seconds are dropped, so this prints "1d 02h 03m".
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

std::string FormatRecentTime(int64_t seconds, int64_t now) {
    if (seconds == 0) return "-";
    const time_t t = static_cast<time_t>(seconds), n = static_cast<time_t>(now);
    struct tm local, today;
    if (localtime_r(&t, &local) == nullptr) return "-";
    // Years are compared in local time. If now cannot be converted, the year is shown.
    const bool bThisYear = localtime_r(&n, &today) != nullptr && today.tm_year == local.tm_year;
    char text[32];
    std::strftime(text, sizeof(text), bThisYear ? "%m-%d %H:%M" : "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string FormatEnd(int64_t start, int64_t end) {
    if (end == 0) return "-";
    const time_t s = static_cast<time_t>(start), e = static_cast<time_t>(end);
    struct tm from, to;
    if (localtime_r(&e, &to) == nullptr) return "-";
    // The day of the year repeats yearly, so the year has to match too. A start of 0 is unknown,
    // and the end then carries its date.
    const bool bSameDay = start != 0 && localtime_r(&s, &from) != nullptr && from.tm_year == to.tm_year && from.tm_yday == to.tm_yday;
    char text[32];
    std::strftime(text, sizeof(text), bSameDay ? "%H:%M" : "%m-%d %H:%M", &to);
    return text;
}

std::string FormatSaveFailure(bool bOk, int64_t time, const std::string& reason) {
    if (bOk) return std::string();
    // An empty result means that saves work, so a failure without a reason still needs words. A
    // time of 0 drops only the clock.
    const std::string why = reason.empty() ? std::string("no reason given") : reason;
    const time_t t = static_cast<time_t>(time);
    struct tm local;
    char clock[16];
    if (time != 0 && localtime_r(&t, &local) != nullptr && std::strftime(clock, sizeof(clock), "%H:%M:%S", &local) > 0) {
        return std::string("Save failed at ") + clock + ": " + why;
    }
    return "Save failed: " + why;
}

}  // namespace netinfo_cli
