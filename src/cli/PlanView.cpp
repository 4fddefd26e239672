/*
 * Turns the figures of one data plan into the text users read: a labelled block, a check line, a
 * left-out notice or an event line. The figures arrive ready in PlanItem; the code here adds the
 * days left, the bar and the wording. Names pass through Printable and are then cut, so that the
 * figures keep their room. Dates follow the local time zone, and PlanBlock takes the current
 * moment as an argument instead of reading a clock.
 */
#include "PlanView.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include "Layout.h"
#include "Units.h"

namespace netinfo_cli {
namespace {

// A name takes at most this much of a line, so that what follows it still shows.
constexpr size_t kNameWidth = 40;
constexpr size_t kProfileWidth = 32;
constexpr size_t kDeviceWidth = 16;
constexpr size_t kBarWidth = 24;
// "  used       ": the labels' column.
const char* const kIndent = "  ";
constexpr size_t kLabelWidth = 11;

// A label may have at most kLabelWidth characters: the padding is an unsigned difference, which a
// longer label would wrap to a huge count. "projected" has 9, so 2 spaces follow it.
std::string Label(const std::string& label) { return kIndent + label + std::string(kLabelWidth - label.size(), ' '); }

std::string Percent(uint64_t percent) { return std::to_string(percent) + " %"; }

std::string Percents(const std::vector<int>& percents) {
    std::string text;
    for (const int percent : percents) text += (text.empty() ? "" : ", ") + Percent(static_cast<uint64_t>(percent));
    return text;
}

std::string Name(const std::string& name) { return Cut(Printable(name), kNameWidth); }

bool LocalDay(int64_t seconds, std::tm* local) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, local) != nullptr;
}

std::string Strftime(int64_t seconds, const char* format) {
    std::tm local{};
    char text[64];
    // strftime returns 0 when the text does not fit, and the buffer must not be read then.
    if (!LocalDay(seconds, &local) || std::strftime(text, sizeof(text), format, &local) == 0) return "-";
    return text;
}

std::string Date(int64_t seconds) { return Strftime(seconds, "%Y-%m-%d"); }

// "monthly (from 2026-12-01)"; the day's own date for a daily plan.
std::string PeriodText(const PlanItem& plan) {
    if (plan.period == "total") return "all time";
    if (plan.period == "day") return "daily (" + Date(plan.begin) + ")";
    return (plan.period == "week" ? std::string("weekly") : plan.period == "month" ? std::string("monthly") : Printable(plan.period)) +
           " (from " + Date(plan.begin) + ")";
}

std::string Filters(const PlanItem& plan) {
    std::vector<std::string> filters;
    if (!plan.profile.empty()) filters.push_back("network " + Cut(Printable(plan.profile), kProfileWidth));
    if (plan.kind != -1) filters.push_back("kind " + KindText(plan.kind));
    if (!plan.device.empty()) filters.push_back("device " + Cut(Printable(plan.device), kDeviceWidth));
    if (filters.empty()) return "all traffic";
    std::string text;
    for (const std::string& filter : filters) text += (text.empty() ? "" : ", ") + filter;
    return text;
}

// `used` of `limit` in `width` columns: '#' for the part used, '.' for the rest.
std::string Bar(uint64_t used, uint64_t limit, size_t width) {
    __extension__ using Wide = unsigned __int128;
    // The product needs 128 bits, since used times 24 can pass 2^64. Division rounds down, so the
    // bar fills only once the limit is reached: 42 of 100 in 24 columns gives 1008 / 100 = 10 '#'
    // and 14 '.'. The first tests also keep a limit of 0 away from the division and width - filled
    // from wrapping.
    const size_t filled = limit == 0 || used >= limit ? width : static_cast<size_t>(static_cast<Wide>(used) * width / limit);
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

void AddWrapped(std::vector<std::string>* lines, const std::string& text, const std::string& indent) {
    std::istringstream wrapped(Wrapped(text, kLineWidth, indent));
    std::string line;
    while (std::getline(wrapped, line)) lines->push_back(line);
}

// `text` after its label, wrapped within the labels' column.
void AddLabelled(std::vector<std::string>* lines, const std::string& label, const std::string& text) {
    const size_t column = std::string(kIndent).size() + kLabelWidth;
    // Wrapped to what remains beside the label; later lines begin with 13 spaces, 2 of indent and
    // 11 of label.
    std::istringstream wrapped(Wrapped(text, kLineWidth - column, ""));
    std::string line;
    for (bool bFirst = true; std::getline(wrapped, line); bFirst = false) {
        lines->push_back((bFirst ? Label(label) : std::string(column, ' ')) + line);
    }
}

}  // namespace

PlanLevel LevelOf(const PlanItem& plan) {
    if (plan.percent >= 100) return PlanLevel::kOver;
    // warn ascends, so its first entry is the lowest threshold. A negative entry counts as 0,
    // because the cast alone would make it a huge number. With warnings at 80 and 90, a percent of
    // 85 gives kWarned.
    if (!plan.warn.empty() && plan.percent >= static_cast<uint64_t>(std::max(plan.warn.front(), 0))) return PlanLevel::kWarned;
    return PlanLevel::kUnder;
}

int DaysLeft(int64_t now, int64_t end) {
    std::tm day{};
    if (end <= now || !LocalDay(now, &day)) return 0;
    // From local midnight to local midnight: a day across a DST change is one all the same.
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    int days = 0;
    // Counts the local midnights before end, beginning with today's; mktime carries a day past the
    // month's end into the next month. From 30 December 14:00 to 1 January 00:00 those of the 30th
    // and 31st count, which makes 2. The cap bounds the loop, so a far end gives 400.
    for (; days < 400; ++days) {
        std::tm next = day;
        next.tm_mday += days;
        // -1 has mktime work out summer time for that day; today's flag would move midnights
        // beyond a change by an hour.
        next.tm_isdst = -1;
        const std::time_t midnight = std::mktime(&next);
        if (midnight == static_cast<std::time_t>(-1) || static_cast<int64_t>(midnight) >= end) break;
    }
    return days;
}

std::vector<std::string> PlanBlock(const PlanItem& plan, int64_t now) {
    std::vector<std::string> lines;
    const std::string count = plan.count == "received" ? "received bytes" : plan.count == "sent" ? "sent bytes" : "total bytes";
    AddWrapped(&lines, Name(plan.name) + ": " + Filters(plan) + ", " + PeriodText(plan) + ", " + count, "    ");

    // The bar where the longest usual figures end ("1023 MiB of 1023 MiB, 100 %"), unless a
    // larger percent leaves it no room.
    std::string used = FormatBytes(plan.used) + " of " + FormatBytes(plan.limit) + ", " + Percent(plan.percent);
    used.resize(std::max(used.size(), size_t{27}), ' ');
    const std::string withBar = Label("used") + used + "  " + Bar(plan.used, plan.limit, kBarWidth);
    lines.push_back(TextWidth(withBar) <= kLineWidth ? withBar : Label("used") + used.substr(0, used.find_last_not_of(' ') + 1));

    const bool bPeriod = plan.period != "total" && plan.end != 0;
    // Tested before subtracting, so used - limit cannot wrap; a limit of 0 ends up here too.
    if (plan.used >= plan.limit) {
        lines.push_back(Label("left") + (plan.used == plan.limit ? std::string("none: the limit is reached")
                                                                  : "none: over by " + FormatBytes(plan.used - plan.limit)));
    } else {
        std::string left = FormatBytes(plan.remaining);
        // 0 days, for a plan without a period or one whose end is not after now, leaves the
        // remaining bytes alone on the line.
        const int days = bPeriod ? DaysLeft(now, plan.end) : 0;
        if (days == 1) left += " for the last day, until " + Date(plan.end);
        if (days > 1) left += ": " + FormatBytes(plan.dailyBudget) + " a day for the " + std::to_string(days) + " days until " + Date(plan.end);
        lines.push_back(Label("left") + left);
    }
    if (bPeriod) {
        std::string projected = FormatBytes(plan.projected) + " by " + FormatMoment(plan.end);
        // Left out once the limit is reached, as the "left" line has told that already.
        if (plan.used < plan.limit && plan.projected > plan.limit) projected += ", over the limit by " + FormatBytes(plan.projected - plan.limit);
        lines.push_back(Label("projected") + projected);
    }
    std::vector<int> thresholds = plan.warn;
    thresholds.push_back(100);
    AddLabelled(&lines, "warnings", Percents(thresholds) + "; " + (plan.reached.empty() ? "none reached" : "reached " + Percents(plan.reached)));
    return lines;
}

std::string PlanCheckLine(const PlanItem& plan) {
    return Name(plan.name) + " " + Percent(plan.percent) + " of " + FormatBytes(plan.limit);
}

std::string PlanProblemText(const std::string& name, uint64_t line, const std::string& reason) {
    return "plan \"" + Name(name) + "\" (line " + std::to_string(line) + ") is left out: " + Printable(reason) + ".";
}

std::string PlanEventText(const std::string& plan, int threshold, uint64_t used, uint64_t limit, int64_t time) {
    const std::string figures = " reached " + Percent(static_cast<uint64_t>(std::max(threshold, 0))) + " (" + FormatBytes(used) + " of " +
                                FormatBytes(limit) + ")";
    const std::string head = Strftime(time, "%H:%M") + " plan ";
    // The name gives way: the figures are what the line is for.
    const size_t room = kLineWidth - std::min(kLineWidth, TextWidth(head) + TextWidth(figures));
    // The room comes from a subtraction capped by min, so it is 0 rather than a wrapped number
    // when head and figures fill the line. "14:03 plan " takes 11 columns and " reached 80 % (4.00
    // GiB of 5.00 GiB)" 36, which leaves the name 33 of 80.
    return head + Cut(Printable(plan), room) + figures;
}

}  // namespace netinfo_cli
