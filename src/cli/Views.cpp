/*
 * Lays out received and sent bytes as tables for the terminal and as CSV, by time slot or by
 * network. SlotStart and NextSlotStart find the local calendar bounds of a slot, and SlotLabel
 * names it to the precision of its unit. SlotTable has LayOutTable align the figures first and
 * then draws bars in the columns left over. The CSV functions skip that layout and write exact
 * byte counts, with start times that carry their UTC offset.
 */
#include "Views.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Layout.h"
#include "Units.h"

namespace netinfo_cli {
namespace {

using netinfod::ArchiveUnit;

__extension__ using Wide = unsigned __int128;  // a sum of two byte counts, and its products with a width

bool Local(int64_t seconds, std::tm* local) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    return localtime_r(&when, local) != nullptr;
}

// `local` with the fields below `unit` at their first value, moved on by `next` slots.
int64_t LocalSlot(ArchiveUnit unit, std::tm local, int next) {
    // mktime brings fields out of range back in, so month 12 becomes January of the next year. The
    // day is set to 1 along with the month, as 31 January moved on by one month would otherwise
    // land in March.
    switch (unit) {
        case ArchiveUnit::kYear:
            local.tm_year += next;
            local.tm_mon = 0;
            local.tm_mday = 1;
            local.tm_hour = 0;
            break;
        case ArchiveUnit::kMonth:
            local.tm_mon += next;
            local.tm_mday = 1;
            local.tm_hour = 0;
            break;
        case ArchiveUnit::kDay:
            local.tm_mday += next;
            local.tm_hour = 0;
            break;
        // Hours keep their field and ignore next; SlotStart and NextSlotStart work those out in
        // seconds before they get here.
        case ArchiveUnit::kHour:
            break;
    }
    local.tm_min = 0;
    local.tm_sec = 0;
    // The moment may lie in summer time and the slot's start outside it, so mktime has to
    // determine this anew.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

std::string Size(bool bBytes, uint64_t bytes) { return bBytes ? std::to_string(bytes) : FormatBytes(bytes); }
std::string SizeOfSum(bool bBytes, uint64_t a, uint64_t b) { return bBytes ? ExactSum(a, b) : FormatBytesOfSum(a, b); }

// x of `largest` in `width` columns, rounded; at least one column for anything but 0.
size_t BarLength(Wide x, Wide largest, size_t width) {
    if (x == 0 || largest == 0) return 0;
    // Adding half of the divisor rounds to the nearest column: 1 of 4 in 10 columns is 2.5,
    // computed as (20 + 4) / 8 = 3. With x at most largest, the result never passes width.
    const Wide length = (x * width * 2 + largest) / (largest * 2);
    return std::max<size_t>(1, static_cast<size_t>(length));
}

const char* const kEstimated = "  estimated";
const char* const kLegend = "# received, = sent";
constexpr size_t kLeastBar = 10;  // narrower, a bar tells nothing

}  // namespace

int64_t SlotStart(ArchiveUnit unit, int64_t moment) {
    std::tm local{};
    if (!Local(moment, &local)) return moment;
    // Subtracting stays within the right hour when clocks go back and a local hour occurs twice,
    // which mktime could not tell apart. For 14:25:10 it takes off 1510 seconds.
    if (unit == ArchiveUnit::kHour) {
        // A local hour begins where the minutes and seconds are 0, whatever the zone's offset.
        return moment - local.tm_min * 60 - local.tm_sec;
    }
    return LocalSlot(unit, local, 0);
}

int64_t NextSlotStart(ArchiveUnit unit, int64_t moment) {
    if (unit == ArchiveUnit::kHour) return SlotStart(unit, moment) + 3600;
    std::tm local{};
    // When the moment cannot be converted it comes back unchanged, so a loop over slots must not
    // count on progress.
    if (!Local(moment, &local)) return moment;
    // Calendar fields rather than a fixed number of seconds, because a local day can last 23 or 25
    // hours.
    return LocalSlot(unit, local, 1);
}

std::string SlotLabel(ArchiveUnit unit, int64_t start) {
    std::tm local{};
    if (!Local(start, &local)) return "-";
    const char* format = unit == ArchiveUnit::kHour ? "%Y-%m-%d %H:%M" : unit == ArchiveUnit::kDay ? "%Y-%m-%d"
                       : unit == ArchiveUnit::kMonth ? "%Y-%m" : "%Y";
    char text[64];
    return std::strftime(text, sizeof(text), format, &local) > 0 ? text : "-";
}

std::vector<std::string> SlotTable(ArchiveUnit unit, const std::vector<ViewSlot>& slots, bool bBytes) {
    const char* const header = unit == ArchiveUnit::kHour ? "hour" : unit == ArchiveUnit::kDay ? "day"
                             : unit == ArchiveUnit::kMonth ? "month" : "year";
    std::vector<std::vector<std::string>> rows;
    std::vector<const ViewSlot*> barOf;  // each row's slot; null for an estimate
    Wide largest = 0;
    for (const ViewSlot& slot : slots) {
        rows.push_back({SlotLabel(unit, slot.start), Size(bBytes, slot.received), Size(bBytes, slot.sent),
                        SizeOfSum(bBytes, slot.received, slot.sent)});
        barOf.push_back(&slot);
        // Estimates are left out of the scale, since their rows get no bar.
        largest = std::max(largest, static_cast<Wide>(slot.received) + slot.sent);
        if (slot.bEstimate) {
            rows.push_back({kEstimated, Size(bBytes, slot.estimatedReceived), Size(bBytes, slot.estimatedSent),
                            SizeOfSum(bBytes, slot.estimatedReceived, slot.estimatedSent)});
            barOf.push_back(nullptr);
        }
    }
    std::vector<std::string> lines =
        LayOutTable({{header}, {"received", true}, {"sent", true}, {"total", true}}, rows);
    // The bar takes what the figures leave of the line.
    size_t used = 0;
    for (const std::string& line : lines) used = std::max(used, TextWidth(line));
    // Two columns separate the figures from the bar. If fewer than kLeastBar remain after them,
    // the table goes out without bars.
    if (used + 2 + kLeastBar > kLineWidth) return lines;
    const size_t width = kLineWidth - used - 2;
    // used is the widest line, so the padding cannot go below 0, and the bars all begin in the
    // same column.
    const auto padded = [used](const std::string& line) { return line + std::string(used - TextWidth(line), ' ') + "  "; };
    // A legend cut short would say nothing.
    if (TextWidth(kLegend) <= width) lines[0] = padded(lines[0]) + kLegend;
    for (size_t i = 0; i < barOf.size(); ++i) {
        const ViewSlot* slot = barOf[i];
        if (slot == nullptr) continue;
        const size_t total = BarLength(static_cast<Wide>(slot->received) + slot->sent, largest, width);
        if (total == 0) continue;
        // The total is rounded once and sent takes the rest, so both parts always fill the bar
        // exactly. With a largest of 100 and 20 columns, 30 received and 20 sent give 10 in total,
        // 6 '#' and 4 '='. A tiny sent share can round away to nothing.
        const size_t received = std::min(total, slot->received == 0 ? 0 : BarLength(slot->received, largest, width));
        lines[i + 1] = padded(lines[i + 1]) + std::string(received, '#') + std::string(total - received, '=');
    }
    return lines;
}

std::vector<std::string> NetworkTable(const std::vector<NetworkRow>& rows, bool bBytes) {
    std::vector<std::vector<std::string>> cells;
    for (const NetworkRow& row : rows) {
        // A network without a profile shows "-" here, while NetworkCsv leaves its field empty.
        cells.push_back({row.profile.empty() ? "-" : row.profile, KindText(row.kind), Size(bBytes, row.received), Size(bBytes, row.sent),
                         SizeOfSum(bBytes, row.received, row.sent)});
    }
    return LayOutTable({{"network", false, 0, 7}, {"kind"}, {"received", true}, {"sent", true}, {"total", true}}, cells);
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // Inside a quoted field a quote is written twice: a"b becomes "a""b".
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Estimates do not appear in these rows: the figures are the recorded ones alone.
std::string SlotCsv(const std::vector<ViewSlot>& slots) {
    std::string csv = "start,received,sent,total\n";
    for (const ViewSlot& slot : slots) {
        csv += CsvField(IsoLocalTime(slot.start)) + "," + std::to_string(slot.received) + "," + std::to_string(slot.sent) + "," +
               ExactSum(slot.received, slot.sent) + "\n";
    }
    return csv;
}

std::string NetworkCsv(const std::vector<NetworkRow>& rows) {
    std::string csv = "profile,kind,received,sent,total\n";
    for (const NetworkRow& row : rows) {
        csv += CsvField(row.profile) + "," + CsvField(KindText(row.kind)) + "," + std::to_string(row.received) + "," +
               std::to_string(row.sent) + "," + ExactSum(row.received, row.sent) + "\n";
    }
    return csv;
}

std::string IsoLocalTime(int64_t seconds) {
    std::tm local{};
    char date[64];
    if (!Local(seconds, &local) || std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local) == 0) return "-";
    // tm_gmtoff rather than %z: ISO 8601 wants the colon in the offset.
    const long offset = std::labs(local.tm_gmtoff);
    char text[96];
    // The sign is printed apart from the absolute offset, as dividing a negative one would put a
    // minus in both numbers. An offset of -12600 seconds gives 3 hours and 1800 / 60 = 30 minutes,
    // "-03:30". It also tells apart the two equal local hours when clocks go back.
    std::snprintf(text, sizeof(text), "%s%c%02ld:%02ld", date, local.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    return text;
}

}  // namespace netinfo_cli
