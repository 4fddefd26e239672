// The settings `netinfo config` knows and the values each takes.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "hostcommon/HttpSettings.h"
#include "hostcommon/PlanSettings.h"
#include "hostcommon/SettingsFile.h"
#include "netinfo/SettingRules.h"
#include "netinfo/Vocabulary.h"

namespace hostcommon {
namespace {

// The keys are spelt out by hand here, so a row added to kNumbers or kTexts does not show up in
// this message by itself.
std::string NotASetting(const std::string& key) {
    return "\"" + key + "\" is not a setting (use uselimit.startweekdate, uselimit.startmonthdate, store.checkpoint, http.listen, "
           "http.token, devices.<interface> or plan.<NAME>.<key>)";
}

// The whole text must be one decimal number within low and high, both included. strtol skips
// leading blanks, so " 5" passes while "5 " and "5x" fail at *end. The empty text is refused
// first, since it would otherwise pass as 0.
bool IsInteger(const std::string& text, long low, long high) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

struct NumberSetting {
    const char* key;
    long low, high, byDefault;
    bool bCheckpoint;  // read as netinfo::ParseCheckpointSeconds (else netinfo::StartSettingNumber)
    const char* rule;     // what `config set` takes, for its refusal
    const char* when;     // when netinfod reads it, for the refusal too; nullptr: as the file changes
    const char* meaning;  // for the manual
};

// Parsing, validation, reading, listing and the manual all walk this table, so a new row reaches
// them together. A key must have the form section.name, because ParseSettingKey splits it at its
// first dot to find the entry in the file.
const NumberSetting kNumbers[] = {
    {"uselimit.startweekdate", 0, 6, netinfo::kDefaultStartWeekday, false, "a weekday from 0 (Sunday) to 6 (Saturday)", nullptr,
     "The weekday the week begins on, 0 for Sunday, 1 for Monday."},
    {"uselimit.startmonthdate", 0, 30, netinfo::kDefaultStartMonthDay, false, "from 0 to 30 (the month begins on day value + 1)", nullptr,
     "The day the month begins on, less one: 0 for the 1st, 14 for the 15th."},
    {"store.checkpoint", 0, netinfo::kMaxCheckpointSeconds, netinfo::kDefaultCheckpointSeconds, true,
     "seconds from 0 (no checkpoints) to 86400", "read when netinfod starts",
     "Seconds between saves of the data file while a connection runs; 0 for none (the file is still saved when a connection "
     "ends, before the machine sleeps and when netinfod stops). netinfod reads it when it starts."},
};

// What a [devices] value may be, as `config set` takes it.
std::string DeviceValues() {
    std::string numbers;
    // The separator goes in front of all entries but the first, so kinds 1 and 2 would give "1,
    // 2".
    for (const netinfo::DeviceKindWords& entry : netinfo::kDeviceKinds) numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry.kind);
    return netinfo::DeviceKindWordList() + " (or their numbers " + numbers + "), ignore, off or none";
}

// The HTTP endpoint's settings: text values, read when netinfod starts.
struct TextSetting {
    const char* key;
    const char* values;     // for the manual
    const char* byDefault;  // as `config get` shows the value of an unset key
    const char* meaning;
};

// CheckText tells these rows apart by key and takes whatever is not http.listen for a token, so a
// further row needs a branch there as well.
const TextSetting kTexts[] = {
    {"http.listen", "HOST:PORT, [IPV6]:PORT, :PORT, PORT or off", "off",
     "Where netinfod serves its HTTP endpoint (Prometheus metrics at /metrics, the dashboard at /, the read-only requests at "
     "/api/): a numeric address or localhost and a port; without a host, 127.0.0.1. Use an address other machines reach only "
     "to be scraped from them, with a token. netinfod reads it when it starts."},
    {"http.token", "1 to 128 visible ASCII characters, or none", "none",
     "A secret every HTTP request must carry, as \"Authorization: Bearer TOKEN\" (a browser opens /?token=TOKEN once and keeps "
     "it as a cookie); none asks for none. A faulty one leaves the endpoint off. netinfod reads it when it starts."},
};

bool IsTextKey(const std::string& key) {
    for (const TextSetting& setting : kTexts) {
        if (key == setting.key) return true;
    }
    return false;
}

// A text setting's value as `config set` takes it: as netinfod reads it.
bool CheckText(const std::string& key, const std::string& value, std::string* why) {
    // The parser's reason is joined directly to "http." in the refusal, so it has to start with
    // the rest of the key's name.
    std::string reason;
    if (key == "http.listen") {
        HttpListen listen;
        if (ParseHttpListen(value, &listen, &reason)) return true;
    } else if (ValidHttpToken(value, &reason)) {
        return true;
    }
    *why = "http." + reason + ", read when netinfod starts";
    return false;
}

const char kDeviceKey[] = "devices.<interface>";
const char kDeviceDefault[] = "detected";

// For a checkpoint row the parser decides alone: low and high are not looked at here, they just
// word the messages and the manual. The parsed seconds are dropped, as the caller needs no more
// than yes or no.
bool Allowed(const NumberSetting& setting, const std::string& value) {
    uint32_t seconds = 0;
    return setting.bCheckpoint ? netinfo::ParseCheckpointSeconds(value, &seconds) : IsInteger(value, setting.low, setting.high);
}

// Expects reading->written to be filled in already. Starts from the default and then replaces it
// with what netinfod would use. The two sorts of number differ on bad input: a faulty checkpoint
// falls back to the default, while the others keep whatever number netinfod makes of the text,
// even one out of range.
void ReadNumber(const NumberSetting& setting, const std::string& path, SettingReading* reading) {
    const std::string range = std::to_string(setting.low) + " to " + std::to_string(setting.high);
    const std::string written = std::string(setting.key) + " is \"" + reading->written + "\" in " + path;
    reading->byDefault = std::to_string(setting.byDefault);
    reading->value = reading->byDefault;
    if (reading->written.empty()) return;
    if (setting.bCheckpoint) {
        uint32_t seconds = 0;
        reading->bFromFile = netinfo::ParseCheckpointSeconds(reading->written, &seconds);
        if (reading->bFromFile) {
            reading->value = std::to_string(seconds);
        } else {
            reading->warning = written + ", not a number of seconds from " + range + ": netinfod uses the default " + reading->byDefault;
        }
        return;
    }
    const int32_t number = netinfo::StartSettingNumber(reading->written, static_cast<int32_t>(setting.byDefault));
    reading->value = std::to_string(number);
    reading->bFromFile = true;
    // Range comes first because an out-of-range number would also fail IsInteger and get the wrong
    // explanation. A 9 for the weekday (0 to 6) is shown as 9, from the file, with this warning.
    // The second test catches text that gives a number in range without being a plain integer.
    if (number < setting.low || number > setting.high) {
        reading->warning = written + ", outside " + range + ": netinfod counts with " + reading->value + " as it stands, not with the default " +
                           reading->byDefault;
    } else if (!IsInteger(reading->written, setting.low, setting.high)) {
        reading->warning = written + ", not a whole number from " + range + ": netinfod reads it as " + reading->value;
    }
}

// An unset and an unknown value both leave "detected" as the value and bFromFile untouched; the
// warning is what sets them apart.
void ReadDevice(const std::string& key, const std::string& path, SettingReading* reading) {
    reading->byDefault = kDeviceDefault;
    reading->value = reading->byDefault;
    const std::string written = key + " is \"" + reading->written + "\" in " + path;
    int32_t kind = 0;
    switch (ParseDeviceSettingValue(reading->written, &kind)) {
        case DeviceSettingMeaning::kUnset:
            return;
        case DeviceSettingMeaning::kIgnored:
            reading->value = "ignore";
            reading->bFromFile = true;
            return;
        case DeviceSettingMeaning::kKind: {
            // A number without a word is still a kind to netinfod, so it is shown as the number
            // and warned about, although ValidateSetting would refuse to store it.
            const char* word = netinfo::DeviceKindWord(kind);
            reading->value = word != nullptr ? word : std::to_string(kind);
            reading->bFromFile = true;
            if (word == nullptr) {
                reading->warning = written + ", a kind without a name: netinfod counts the interface as kind " + reading->value +
                                   ", which `netinfo usage` does not show";
            }
            return;
        }
        case DeviceSettingMeaning::kUnknown:
            reading->warning = written + ", no kind: netinfod finds the interface's kind as if it were not set";
            return;
    }
}

// A plan's keys are "plan.NAME.key", for the key of section "plan NAME": NAME may hold dots, a
// plan's keys do not.
const char kPlanPrefix[] = "plan.";
// sizeof counts the terminating zero, so 6 - 1 gives the 5 characters of "plan.".
const size_t kPlanPrefixLength = sizeof(kPlanPrefix) - 1;

// The comparison is case-sensitive, and a key shorter than the prefix simply differs.
bool IsPlanKey(const std::string& key) { return key.compare(0, kPlanPrefixLength, kPlanPrefix) == 0; }

// `name` as `config` spells a plan's keys: in lower case.
bool IsPlanKeyName(const std::string& name) {
    for (const PlanKeyDescription& key : PlanKeys()) {
        if (name == key.key) return true;
    }
    return false;
}

// Splits at the last dot, since NAME may hold dots itself: in "plan.my.home.limit" that dot is at
// 12, so the plan is the 7 characters from 5, "my.home", and the name is "limit". In "plan.limit"
// the last dot is the prefix's own, at 4, which leaves the plan empty. The key must pass IsPlanKey
// first, so that there is a dot to find. Both outputs are written even when the result is false.
bool SplitPlanKey(const std::string& key, std::string* plan, std::string* name, std::string* why) {
    const size_t dot = key.rfind('.');
    *plan = dot > kPlanPrefixLength ? key.substr(kPlanPrefixLength, dot - kPlanPrefixLength) : std::string();
    *name = key.substr(dot + 1);
    if (!IsPlanName(*plan)) {
        *why = "\"" + key + "\" is not a setting (a plan's NAME is 1 to " + std::to_string(kMaxPlanNameLength) +
               " letters, digits, '.', '-' or '_')";
        return false;
    }
    if (!IsPlanKeyName(*name)) {
        std::string keys;
        const std::vector<PlanKeyDescription>& described = PlanKeys();
        // Builds "a, b and c": nothing before the first key, " and " before the last and a comma
        // before the others.
        for (size_t i = 0; i < described.size(); ++i) keys += std::string(i == 0 ? "" : i + 1 == described.size() ? " and " : ", ") + described[i].key;
        *why = "\"" + key + "\" is not a setting (a plan's keys are " + keys + ")";
        return false;
    }
    return true;
}

// Compares folded names, so headings that differ in spelling but fold alike count as one plan.
bool SamePlan(const std::string& a, const std::string& b) { return FoldedSettingName(a, "") == FoldedSettingName(b, ""); }

// A plan's key as netinfod reads it. Of a plan netinfod leaves out, the key of the line at fault
// says so, or the limit (always listed) for a line of no listed key.
void ReadPlanKey(const SettingsFile& file, const std::string& plan, const std::string& name, SettingReading* reading) {
    for (const PlanKeyDescription& key : PlanKeys()) {
        if (name == key.key) reading->byDefault = key.byDefault;
    }
    reading->bFromFile = !reading->written.empty();
    reading->value = reading->bFromFile ? reading->written : reading->byDefault;
    // The whole file is parsed again, because a plan's faults come from the plan parser and not
    // from the single value in reading->written.
    const SettingsText text = ParseSettings(file.Text(), file.Path());
    std::vector<netinfod::PlanProblem> problems;
    ParsePlans(text, &problems);
    for (const netinfod::PlanProblem& problem : problems) {
        if (!SamePlan(problem.name, plan)) continue;
        // The line the parser takes this key from (the last), and whether the fault's line is
        // one of a listed key.
        size_t keyLine = 0;
        bool bListedLine = false;
        std::string inPlan;
        // There is no early exit: a key given twice must end with the line of its last entry in
        // keyLine. Sections that fold to the same plan are searched together.
        for (const SettingsEntry& entry : text.entries) {
            if (!PlanSectionName(entry.section, &inPlan) || !SamePlan(inPlan, plan)) continue;
            // With an empty section the folded form has one character ahead of the name; substr(1)
            // drops it so that the rest compares with a bare key name.
            const std::string entryKey = FoldedSettingName("", entry.name).substr(1);
            if (entryKey == name) keyLine = entry.line + 1;
            if (entry.line + 1 == problem.line) bListedLine = IsPlanKeyName(entryKey);
        }
        if (problem.line == keyLine || (name == "limit" && !bListedLine)) {
            reading->warning = PlanProblemText(file.Path(), problem) + "; netinfod leaves the plan out";
        }
    }
}

}  // namespace

// Splits a key into the section and name under which the file stores it, and is the gate that
// ValidateSetting and ReadSetting pass first. On failure `why` is set, and section and name may
// already have been overwritten.
bool ParseSettingKey(const std::string& key, std::string* section, std::string* name, std::string* why) {
    try {
        if (IsPlanKey(key)) {
            std::string plan;
            if (!SplitPlanKey(key, &plan, name, why)) return false;
            *section = "plan " + plan;
            return true;
        }
        // The first dot, unlike for plans: interface names can hold dots, so "devices.eth0.100"
        // must give the name "eth0.100".
        const size_t dot = key.find('.');
        // Both sides of the dot must hold at least one character, so ".x" and "devices." are
        // refused.
        bool bKnown = dot != std::string::npos && dot > 0 && dot + 1 < key.size();
        if (bKnown) {
            *section = key.substr(0, dot);
            *name = key.substr(dot + 1);
            // An interface's name, as the settings file can hold it as a key.
            bKnown = *section == "devices" ? name->find_first_of(" /=[]") == std::string::npos : false;
            // For a devices key bKnown is already settled by the interface name; for other
            // sections it starts false and the full key must match a table row.
            for (const NumberSetting& setting : kNumbers) bKnown = bKnown || key == setting.key;
            bKnown = bKnown || IsTextKey(key);
        }
        if (!bKnown) *why = NotASetting(key);
        return bKnown;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

// Tries plans, texts and numbers in turn. What is left can only be a devices key, because
// ParseSettingKey has refused the rest.
bool ValidateSetting(const std::string& key, const std::string& value, std::string* why) {
    try {
        std::string section, name;
        if (!ParseSettingKey(key, &section, &name, why)) return false;
        // As the plans' parser takes it, in its words.
        if (IsPlanKey(key)) return CheckPlanValue(name, value, why);
        if (IsTextKey(key)) return CheckText(key, value, why);
        for (const NumberSetting& setting : kNumbers) {
            if (key != setting.key) continue;
            if (Allowed(setting, value)) return true;
            *why = key + " must be " + setting.rule + "; default " + std::to_string(setting.byDefault) +
                   (setting.when != nullptr ? std::string(", ") + setting.when : std::string());
            return false;
        }
        // Only the kinds with a name: nothing shows the usage of any other.
        int32_t kind = 0;
        // An empty value comes back as kUnset and is refused here, as is a number whose kind has
        // no word.
        const DeviceSettingMeaning meaning = ParseDeviceSettingValue(value, &kind);
        if (meaning == DeviceSettingMeaning::kIgnored || (meaning == DeviceSettingMeaning::kKind && netinfo::DeviceKindWord(kind) != nullptr)) {
            return true;
        }
        *why = key + " takes " + DeviceValues() + " (not \"" + value + "\")";
        return false;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

// Reports the value in force, the default, the text in the file and a warning when netinfod would
// not take that text as meant. A faulty value is still a successful read; false means an unknown
// key or a failed allocation.
bool ReadSetting(const SettingsFile& file, const std::string& key, SettingReading* reading, std::string* why) {
    try {
        std::string section, name;
        if (!ParseSettingKey(key, &section, &name, why)) return false;
        *reading = SettingReading();
        reading->written = file.Get(section, name);
        if (IsPlanKey(key)) {
            // The section reads "plan NAME", so the text after its first space is the plan's name:
            // "plan my.home" gives "my.home".
            ReadPlanKey(file, section.substr(section.find(' ') + 1), name, reading);
            return true;
        }
        for (const NumberSetting& setting : kNumbers) {
            if (key == setting.key) {
                ReadNumber(setting, file.Path(), reading);
                return true;
            }
        }
        for (const TextSetting& setting : kTexts) {
            if (key != setting.key) continue;
            reading->byDefault = setting.byDefault;
            reading->bFromFile = !reading->written.empty();
            // The written text is shown even if CheckText refuses it below; just the warning then
            // says that it is not in effect.
            reading->value = reading->bFromFile ? reading->written : reading->byDefault;
            std::string reason;
            if (reading->bFromFile && !CheckText(key, reading->written, &reason)) {
                reading->warning = key + " is \"" + reading->written + "\" in " + file.Path() + ": netinfod leaves the HTTP endpoint off";
            }
            return true;
        }
        ReadDevice(key, file.Path(), reading);
        return true;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

// The fixed keys come first whether or not the file has them, then the interfaces and plans found
// in it. The list is cleared at the start, so after a failure it may be partly filled.
bool ListedSettingKeys(const SettingsFile& file, std::vector<std::string>* keys, std::string* why) {
    try {
        keys->clear();
        for (const NumberSetting& setting : kNumbers) keys->push_back(setting.key);
        for (const TextSetting& setting : kTexts) keys->push_back(setting.key);
        std::string section, name, skipped;
        // The reason for leaving out a name goes to `skipped`, so that `why` stays untouched while
        // the call goes on to succeed.
        for (const std::string& device : file.Keys("devices")) {
            // A name the key syntax cannot hold is one `config` cannot show either.
            if (ParseSettingKey("devices." + device, &section, &name, &skipped)) keys->push_back("devices." + device);
        }
        // Every key of each plan, its NAME as its first heading spells it: the limit shows even
        // when missing, with why netinfod leaves the plan out.
        std::vector<std::string> plans;
        std::string plan;
        for (const auto& heading : ParseSettings(file.Text(), file.Path()).sections) {
            if (!PlanSectionName(heading.second, &plan) || !IsPlanName(plan)) continue;
            bool bSeen = false;
            // If "plan Home" and a later "plan home" fold alike, the keys are listed once, as
            // plan.Home.
            for (const std::string& seen : plans) bSeen = bSeen || SamePlan(seen, plan);
            if (bSeen) continue;
            plans.push_back(plan);
            for (const PlanKeyDescription& planKey : PlanKeys()) keys->push_back(kPlanPrefix + plan + "." + planKey.key);
        }
        return true;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

// Takes ranges, defaults and meanings from the same tables that validation and reading use, which
// keeps the manual in step with them. Interfaces and plans are described by a placeholder key, as
// their names depend on the file.
bool DescribeSettings(std::vector<SettingDescription>* settings, std::string* why) {
    try {
        settings->clear();
        for (const NumberSetting& setting : kNumbers) {
            settings->push_back({setting.key, std::to_string(setting.low) + " to " + std::to_string(setting.high),
                                 std::to_string(setting.byDefault), setting.meaning});
        }
        for (const TextSetting& setting : kTexts) settings->push_back({setting.key, setting.values, setting.byDefault, setting.meaning});
        settings->push_back({kDeviceKey, DeviceValues(), kDeviceDefault,
                             "The kind netinfod counts the interface as, or ignore, off or none to leave it out. An interface that is "
                             "not an uplink (a bridge, veth, tun or tap) is counted once it is named here. Not set, netinfod finds the "
                             "kind itself: wireless links are wifi, PPP and WWAN links dialup, other wired links adsl."});
        for (const PlanKeyDescription& key : PlanKeys()) {
            settings->push_back({std::string(kPlanPrefix) + "<NAME>." + key.key, key.values, key.byDefault, key.meaning});
        }
        return true;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

// Sorts a devices value into unset, ignored, a kind or unknown; `kind` is written just for kKind.
// The value is matched in lower case with its blanks removed, those inside it too, so "W i F i" is
// read as "wifi". A failed allocation is answered as kUnknown, since there is no `why` to report
// it in.
DeviceSettingMeaning ParseDeviceSettingValue(const std::string& value, int32_t* kind) {
    try {
        std::string word;
        for (char c : value) {
            // The casts matter: isspace and tolower are undefined for the negative values a plain
            // char can have.
            if (!std::isspace(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (word.empty()) return DeviceSettingMeaning::kUnset;
        if (word == "ignore" || word == "off" || word == "none") return DeviceSettingMeaning::kIgnored;
        DeviceType named = DEVICE_TYPE_BLANK;
        // Words go before numbers, so a kind's word wins over any reading of the same text as a
        // number.
        if (netinfo::ParseDeviceKindWord(word, &named)) {
            *kind = named;
            return DeviceSettingMeaning::kKind;
        }
        char* end = nullptr;
        errno = 0;
        const long number = std::strtol(word.c_str(), &end, 10);
        // The first test refuses text with no leading number and the second trailing characters,
        // as in "12x". errno catches what overflows long, and the INT32 limits what fits a 64-bit
        // long but not the result; "-1" passes as kind -1.
        if (end != word.c_str() && *end == '\0' && errno == 0 && number >= INT32_MIN && number <= INT32_MAX) {
            *kind = static_cast<int32_t>(number);
            return DeviceSettingMeaning::kKind;
        }
        return DeviceSettingMeaning::kUnknown;
    } catch (...) {
        return DeviceSettingMeaning::kUnknown;
    }
}

}  // namespace hostcommon
