/*
 * Turns the plan sections of a parsed settings text into Plan values, and checks a single value
 * for callers that edit one key. One table pairs a key's description with its parser, and file
 * parsing, value checks and the key listing all work from it. ParsePlans gathers entries into
 * groups by folded plan name, then parses group by group; a group with a fault gives a problem in
 * place of a plan. A parser changes the Plan on success and otherwise puts its reason in *why.
 */
#include "hostcommon/PlanSettings.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "netinfo/Vocabulary.h"

namespace hostcommon {
namespace {

using netinfod::Plan;
using netinfod::PlanCount;
using netinfod::PlanPeriod;
using netinfod::PlanProblem;

const char kSizeUnits[] = "B, KB, MB, GB, TB, KiB, MiB, GiB or TiB";
// Below 2^63: the archive counts in signed 64 bits.
const uint64_t kMaxBytes = (uint64_t{1} << 63) - 1;
// IFNAMSIZ less its terminator.
const size_t kMaxInterfaceName = 15;

// tolower is undefined for negative values other than EOF, which a byte above 127 can become as a
// plain char; hence the cast.
std::string Folded(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ParseKind(const std::string& value, Plan* plan, std::string* why) {
    // An empty value is accepted and stored as -1, without looking for a word.
    if (value.empty()) {
        plan->kind = -1;
        return true;
    }
    DeviceType kind = DEVICE_TYPE_BLANK;
    if (netinfo::ParseDeviceKindWord(value, &kind)) {
        plan->kind = kind;
        return true;
    }
    // Numbers are matched as exact text, so a leading zero or '+' is refused. The list built on
    // the way is for the refusal.
    std::string numbers;
    for (const netinfo::DeviceKindWords& entry : netinfo::kDeviceKinds) {
        const std::string number = std::to_string(entry.kind);
        if (value == number) {
            plan->kind = entry.kind;
            return true;
        }
        numbers += (numbers.empty() ? "" : ", ") + number;
    }
    *why = "kind " + Quoted(value) + " is not a kind (use " + netinfo::DeviceKindWordList() + " or their numbers " + numbers + ")";
    return false;
}

bool ParseProfile(const std::string& value, Plan* plan, std::string*) {
    plan->profile = value;
    return true;
}

bool ParseDevice(const std::string& value, Plan* plan, std::string* why) {
    // An empty value passes both tests and is stored as it is.
    const bool bName = value.size() <= kMaxInterfaceName &&
                       std::none_of(value.begin(), value.end(), [](char c) { return c == '/' || std::isspace(static_cast<unsigned char>(c)); });
    if (!bName) {
        *why = "device " + Quoted(value) + " is not an interface name (at most 15 characters, without blanks or '/')";
        return false;
    }
    plan->device = value;
    return true;
}

bool ParsePeriod(const std::string& value, Plan* plan, std::string* why) {
    static const std::pair<const char*, PlanPeriod> kPeriods[] = {
        {"day", PlanPeriod::kDay}, {"week", PlanPeriod::kWeek}, {"month", PlanPeriod::kMonth}, {"total", PlanPeriod::kTotal}};
    for (const auto& [word, period] : kPeriods) {
        if (Folded(value) == word) {
            plan->period = period;
            return true;
        }
    }
    *why = "period " + Quoted(value) + " is not a period (use day, week, month or total)";
    return false;
}

bool ParseLimit(const std::string& value, Plan* plan, std::string* why) {
    // ParseByteSize has filled *why when it fails; the next line puts the key in front of that
    // reason.
    if (ParseByteSize(value, &plan->limit, why)) return true;
    *why = "limit " + *why;
    return false;
}

bool ParseCount(const std::string& value, Plan* plan, std::string* why) {
    static const std::pair<const char*, PlanCount> kCounts[] = {
        {"total", PlanCount::kTotal}, {"received", PlanCount::kReceived}, {"sent", PlanCount::kSent}};
    for (const auto& [word, count] : kCounts) {
        if (Folded(value) == word) {
            plan->count = count;
            return true;
        }
    }
    *why = "count " + Quoted(value) + " is not a count (use total, received or sent)";
    return false;
}

// "80%, 95 %, 50": 100 is taken and left out, since it always notifies.
bool ParseWarn(const std::string& value, Plan* plan, std::string* why) {
    std::vector<int> percents;
    bool bGood = true;
    // `<=` gives a trailing comma its empty last item: "80%," has size 4 and begin becomes 4, so
    // one more pass runs and refuses it. Without a comma, begin ends at size + 1 and the loop
    // stops.
    for (size_t begin = 0; bGood && begin <= value.size();) {
        size_t end = value.find(',', begin);
        if (end == std::string::npos) end = value.size();
        size_t at = begin;
        while (at < end && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
        int percent = 0;
        size_t digits = 0;
        // The cap of four digits keeps percent from overflowing. "12345" stops at 1234 with a
        // digit left, so `at == end` fails below; "0080" is read as 80.
        for (; at < end && IsDigit(value[at]) && digits < 4; ++at, ++digits) percent = percent * 10 + (value[at] - '0');
        while (at < end && value[at] == ' ') ++at;
        if (at < end && value[at] == '%') ++at;
        while (at < end && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
        bGood = digits > 0 && at == end && percent >= 1 && percent <= 100;
        // A refused item can land here too, but then the function returns before the list reaches
        // the plan.
        if (percent < 100) percents.push_back(percent);
        begin = end + 1;
    }
    // No text at all is no warning; an empty item among others is a slip.
    if (value.find_first_not_of(" \t") == std::string::npos) {
        // The loop took blank text for one bad item and pushed its 0, so both the list and the
        // verdict are reset.
        percents.clear();
        bGood = true;
    }
    if (!bGood) {
        *why = "warn " + Quoted(value) + " is not a list of percents from 1 to 100 (e.g. 80%, 95%)";
        return false;
    }
    // unique drops adjacent repeats, so the sort comes first: "95, 80, 95" becomes 80, 95.
    std::sort(percents.begin(), percents.end());
    percents.erase(std::unique(percents.begin(), percents.end()), percents.end());
    plan->warn = percents;
    return true;
}

// One plan key: its description and its parser. The parser's address also serves as an identity,
// by which PlanOf recognises the limit.
struct KeyRule {
    PlanKeyDescription description;
    bool (*parse)(const std::string& value, Plan* plan, std::string* why);
};

// The table is built on the first call and not changed after, so the element pointers that
// FindRule returns, and PlanOf uses as map keys, stay valid. Its order is that of PlanKeys and of
// the key lists in messages.
const std::vector<KeyRule>& Rules() {
    static const std::vector<KeyRule> rules = {
        {{"profile", "a network's profile name", "any",
          "Counts only the traffic of connections to the network of that profile (the name `netinfo networks` shows)."},
         &ParseProfile},
        {{"kind", "dialup, wifi, adsl or other", "any", "Counts only the traffic of connections of that kind."}, &ParseKind},
        {{"device", "an interface name", "any", "Counts only the traffic of that interface, e.g. wwan0."}, &ParseDevice},
        {{"period", "day, week, month or total", "month",
          "The period the limit is for: a local day, the week and month as [uselimit] begins them, or all time."},
         &ParsePeriod},
        {{"limit", "a size: B, KB, MB, GB, TB (powers of 1000) or KiB, MiB, GiB, TiB (of 1024), e.g. 5 GiB or 1.5 GB", "none",
          "What the period's traffic may reach. A plan without one is left out."},
         &ParseLimit},
        {{"count", "total, received or sent", "total", "Which traffic counts against the limit."}, &ParseCount},
        {{"warn", "percents from 1 to 100, separated by commas, e.g. 80%, 95%", "none",
          "The shares of the limit that notify before it is reached; reaching the limit always notifies."},
         &ParseWarn},
    };
    return rules;
}

// Folds the asked key alone, so the keys in the table must be in lower case. Returns nullptr for
// an unknown key.
const KeyRule* FindRule(const std::string& key) {
    for (const KeyRule& rule : Rules()) {
        if (Folded(key) == rule.description.key) return &rule;
    }
    return nullptr;
}

std::string KeyList() {
    std::string list;
    const std::vector<KeyRule>& rules = Rules();
    for (size_t i = 0; i < rules.size(); ++i) list += std::string(i == 0 ? "" : i + 1 == rules.size() ? " or " : ", ") + rules[i].description.key;
    return list;
}

// One plan's sections as the file gives them.
struct Group {
    std::string name;   // as first written
    size_t line = 0;    // 1-based, of the first heading
    // Points into the SettingsText given to ParsePlans, which must outlive the group.
    std::vector<const SettingsEntry*> entries;
};

struct Fault {
    size_t line = 0;
    std::string reason;
};

// The plan `group` states, or its first fault.
bool PlanOf(const Group& group, Plan* plan, Fault* fault) {
    plan->name = group.name;
    plan->line = group.line;
    // A bad name ends the check at once; the group's settings are not looked at.
    if (!IsPlanName(group.name)) {
        *fault = {group.line, Quoted(group.name) + " is not a plan name (use 1 to " + std::to_string(kMaxPlanNameLength) +
                                  " letters, digits, '.', '-' or '_')"};
        return false;
    }
    std::vector<Fault> faults;
    // A later entry for the same key replaces the earlier one, whose value is then not parsed:
    // "limit = x" followed by "limit = 5 GiB" is a good plan. Unknown keys are faults wherever
    // they stand.
    std::map<const KeyRule*, const SettingsEntry*> effective;
    for (const SettingsEntry* entry : group.entries) {
        const KeyRule* rule = FindRule(entry->name);
        if (rule == nullptr) {
            faults.push_back({entry->line + 1, Quoted(entry->name) + " is not a plan setting (use " + KeyList() + ")"});
        } else {
            effective[rule] = entry;
        }
    }
    bool bLimit = false;
    for (const auto& [rule, entry] : effective) {
        std::string why;
        if (!rule->parse(entry->value, plan, &why)) faults.push_back({entry->line + 1, why});
        // Set even when the limit's value was refused, so that a bad limit is not reported as a
        // missing one too.
        bLimit = bLimit || rule->parse == &ParseLimit;
    }
    if (!bLimit) faults.push_back({group.line, "no limit (add one, e.g. limit = 5 GiB)"});
    if (faults.empty()) return true;
    *fault = *std::min_element(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.line < b.line; });
    return false;
}

}  // namespace

bool IsPlanName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPlanNameLength && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
           });
}

// Takes "plan NAME" with "plan" in any letter case, and a bare "plan", whose name comes out empty
// and fails IsPlanName later. "plans" is refused, as its fifth character is no space. NAME keeps
// its spelling.
bool PlanSectionName(const std::string& section, std::string* name) {
    try {
        const std::string folded = Folded(section.substr(0, 5));
        if (folded != "plan" && folded != "plan ") return false;
        *name = section.substr(std::min<size_t>(5, section.size()));
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<Plan> ParsePlans(const SettingsText& text, std::vector<PlanProblem>* problems) {
    std::vector<Plan> plans;
    try {
        std::vector<Group> groups;
        std::map<std::string, size_t> byName;  // folded NAME: index in groups
        const auto groupOf = [&](const std::string& name, size_t line) -> Group& {
            // emplace stores the next free index for a new name and returns the existing one for a
            // known name. The reference returned lasts until the next push_back, so it must be
            // used at once.
            const auto found = byName.emplace(Folded(name), groups.size());
            if (found.second) groups.push_back({name, line, {}});
            return groups[found.first->second];
        };
        std::string name;
        // Headings go first, so a plan without a single setting still gets a group, and with it
        // the problem of having no limit.
        for (const auto& [line, section] : text.sections) {
            if (PlanSectionName(section, &name)) groupOf(name, line + 1);
        }
        for (const SettingsEntry& entry : text.entries) {
            if (PlanSectionName(entry.section, &name)) groupOf(name, entry.line + 1).entries.push_back(&entry);
        }
        for (const Group& group : groups) {
            Plan plan;
            Fault fault;
            if (PlanOf(group, &plan, &fault)) {
                plans.push_back(std::move(plan));
            } else if (problems != nullptr) {
                problems->push_back({group.name, fault.line, fault.reason});
            }
        }
    } catch (...) {
        // Out of memory: the plans read so far.
    }
    return plans;
}

// Reads digits, an optional fraction, at most one space and a unit, whose letter case must match:
// "5 gb" is refused. A number without a unit is in bytes. *bytes is written on success alone.
bool ParseByteSize(const std::string& text, uint64_t* bytes, std::string* why) {
    try {
        static const std::pair<const char*, uint64_t> kUnits[] = {
            {"", 1},
            {"B", 1},
            {"KB", 1000},
            {"MB", 1000 * 1000},
            {"GB", 1000 * 1000 * 1000},
            {"TB", uint64_t{1000} * 1000 * 1000 * 1000},
            {"KiB", uint64_t{1} << 10},
            {"MiB", uint64_t{1} << 20},
            {"GiB", uint64_t{1} << 30},
            {"TiB", uint64_t{1} << 40},
        };
        size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
        // The minus is read just to choose the refusal: "-5 GB" is less than 1 B, while "-x" is
        // not a size.
        const bool bNegative = at == 1;
        const size_t whole = at;
        while (at < text.size() && IsDigit(text[at])) ++at;
        const size_t wholeEnd = at;
        // Both stay equal to wholeEnd when there is no dot. For "5." both are one past it, which
        // is how bNumber tells an empty fraction from none.
        size_t fraction = at, fractionEnd = at;
        if (at < text.size() && text[at] == '.') {
            fraction = ++at;
            while (at < text.size() && IsDigit(text[at])) ++at;
            fractionEnd = at;
        }
        if (at < text.size() && text[at] == ' ') ++at;
        const std::string unit = text.substr(at);
        const auto found = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) { return unit == u.first; });
        // A unit with no number before it, "5.", ".5" and "5 " are not sizes.
        const bool bNumber = wholeEnd > whole && (fraction == wholeEnd || fractionEnd > fraction) &&
                             (unit.size() > 0 || at == fractionEnd);
        if (!bNumber || found == std::end(kUnits)) {
            *why = Quoted(text) + " is not a size (use " + kSizeUnits + ")";
            return false;
        }
        if (bNegative) {
            *why = Quoted(text) + " is less than 1 B";
            return false;
        }
        const uint64_t unitBytes = found->second;
        // The fraction's bytes, rounded down, exactly: from its last digit to its first, each
        // step's remainder below one byte cannot change the bytes of the steps above it.
        uint64_t value = 0;
        // For "0.29 KiB" the 9 gives 9216 / 10 = 921, then the 2 gives (2048 + 921) / 10 = 296,
        // the whole bytes of 296.96. The value stays below unitBytes, so a step stays below 10 *
        // unitBytes and cannot overflow.
        for (size_t i = fractionEnd; i-- > fraction;) value = (unitBytes * static_cast<uint64_t>(text[i] - '0') + value) / 10;
        bool bTooLarge = false;
        uint64_t units = 0;
        for (size_t i = whole; i < wholeEnd && !bTooLarge; ++i) {
            units = units * 10 + static_cast<uint64_t>(text[i] - '0');
            bTooLarge = units > kMaxBytes / unitBytes;
        }
        bTooLarge = bTooLarge || units * unitBytes > kMaxBytes - value;
        if (bTooLarge) {
            *why = Quoted(text) + " is more than " + std::to_string(kMaxBytes) + " B";
            return false;
        }
        value += units * unitBytes;
        // Catches "0" and also fractions rounded down to nothing, such as "0.5 B".
        if (value == 0) {
            *why = Quoted(text) + " is less than 1 B";
            return false;
        }
        *bytes = value;
        return true;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

// Copied once from the rules, so a key added there also appears in what `netinfo config` lists,
// reads and describes.
const std::vector<PlanKeyDescription>& PlanKeys() {
    static const std::vector<PlanKeyDescription> keys = [] {
        std::vector<PlanKeyDescription> out;
        for (const KeyRule& rule : Rules()) out.push_back(rule.description);
        return out;
    }();
    return keys;
}

// Parses into a throwaway Plan with the parser the file goes through, so both accept the same
// values. It looks at one value; whether the plan as a whole has a limit is not checked here.
bool CheckPlanValue(const std::string& key, const std::string& value, std::string* why) {
    try {
        const KeyRule* rule = FindRule(key);
        if (rule == nullptr) {
            *why = Quoted(key) + " is not a plan setting (use " + KeyList() + ")";
            return false;
        }
        Plan plan;
        return rule->parse(value, &plan, why);
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

std::string PlanProblemText(const std::string& path, const PlanProblem& problem) {
    try {
        return path + " line " + std::to_string(problem.line) + ": plan " + problem.name + ": " + problem.reason;
    } catch (...) {
        return std::string();
    }
}

}  // namespace hostcommon
