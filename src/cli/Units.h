#pragma once
#include <cstdint>
#include <string>

namespace netinfo_cli {

// A device kind as users type it (netinfo::DeviceKindWord); any other kind by number.
std::string KindText(int32_t kind);
// Sizes in IEC units: "0 B", "512 B", "1.50 KiB", "2.00 MiB", "3.10 GiB", "1.00 TiB".
std::string FormatBytes(uint64_t bytes);
// A speed: FormatBytes of the bytes per second, with "/s".
std::string FormatSpeed(uint64_t bytesPerSecond);
// Seconds as "1h 02m 03s", "4m 05s", "6s"; days as "2d 03h 04m".
std::string FormatDuration(uint64_t seconds);
// Local time "2026-12-22 13:40"; "-" for 0, which the daemon sends for a time it does not have.
std::string FormatTime(int64_t seconds);
// Local time "2026-12-22 13:40" for any moment, the epoch's too.
std::string FormatMoment(int64_t seconds);
// The one line that says the daemon's saves fail: "Saving fails: <reason> (last try 14:03:22)",
// in local time; empty while they work.
std::string FormatSaveFailure(bool bOk, int64_t time, const std::string& reason);

}  // namespace netinfo_cli
