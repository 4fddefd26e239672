#pragma once
#include <cstdint>
#include <string>

namespace netinfo_cli {

// A device kind as users type it (netinfo::DeviceKindWord); any other kind by number.
std::string KindText(int32_t kind);
// The IEC unit of 1024^power bytes: "B", "KiB", ... "ZiB" (power 0 to 7).
const char* IecUnit(int power);
// Sizes in IEC units with three significant digits, at most 8 columns: "0 B", "1023 B",
// "1.50 KiB", "15.0 MiB", "150 GiB", "16.0 EiB".
std::string FormatBytes(uint64_t bytes);
// The same of a + b, which may not fit 64 bits (two counts near 2^64).
std::string FormatBytesOfSum(uint64_t a, uint64_t b);
// a + b in decimal digits, exact past 64 bits.
std::string ExactSum(uint64_t a, uint64_t b);
// A speed: FormatBytes of the bytes per second, with "/s" (at most 10 columns).
std::string FormatSpeed(uint64_t bytesPerSecond);
// Seconds as "1h 02m 03s", "4m 05s", "6s"; days as "2d 03h 04m".
std::string FormatDuration(uint64_t seconds);
// Local time "2026-12-22 13:40"; "-" for 0, which the daemon sends for a time it does not have.
std::string FormatTime(int64_t seconds);
// Local time "2026-12-22 13:40" for any moment, the epoch's too.
std::string FormatMoment(int64_t seconds);
// A time of a list that reaches back months, as `ls -l` shows one: "12-22 13:40" in the year of
// `now`, "2025-12-22 13:40" before; "-" for 0.
std::string FormatRecentTime(int64_t seconds, int64_t now);
// A connection's end beside its start: "13:55" on the start's local day, else "12-23 01:10";
// "-" for 0.
std::string FormatEnd(int64_t start, int64_t end);
// The line that says the daemon's last save failed: "Save failed at 14:03:22: <reason>", in
// local time; empty while saves work.
std::string FormatSaveFailure(bool bOk, int64_t time, const std::string& reason);

}  // namespace netinfo_cli
