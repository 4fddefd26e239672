// The settings `netinfo config` knows and the values each takes.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "hostcommon/SettingsFile.h"
#include "netinfo/Vocabulary.h"

namespace hostcommon {
namespace {

std::string NotASetting(const std::string& key) {
    return "\"" + key + "\" is not a setting (use uselimit.startweekdate, uselimit.startmonthdate, store.checkpoint or devices.<interface>)";
}

bool IsInteger(const std::string& text, long low, long high) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

struct NumberSetting {
    const char* key;
    long low, high;
    const char* rule;
};

const NumberSetting kNumbers[] = {
    {"uselimit.startweekdate", 0, 6, "a weekday from 0 (Sunday) to 6 (Saturday); default 0"},
    {"uselimit.startmonthdate", 0, 30, "from 0 to 30 (the month begins on day value + 1); default 0"},
    {"store.checkpoint", 0, 86400, "seconds from 0 (no checkpoints) to 86400; default 60, read when netinfod starts"},
};

}  // namespace

bool ParseSettingKey(const std::string& key, std::string* section, std::string* name, std::string* why) {
    try {
        const size_t dot = key.find('.');
        bool bKnown = dot != std::string::npos && dot > 0 && dot + 1 < key.size();
        if (bKnown) {
            *section = key.substr(0, dot);
            *name = key.substr(dot + 1);
            // An interface's name, as the settings file can hold it as a key.
            bKnown = *section == "devices" ? name->find_first_of(" /=[]") == std::string::npos : false;
            for (const NumberSetting& setting : kNumbers) bKnown = bKnown || key == setting.key;
        }
        if (!bKnown) *why = NotASetting(key);
        return bKnown;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

bool ValidateSetting(const std::string& key, const std::string& value, std::string* why) {
    try {
        std::string section, name;
        if (!ParseSettingKey(key, &section, &name, why)) return false;
        for (const NumberSetting& setting : kNumbers) {
            if (key != setting.key) continue;
            if (IsInteger(value, setting.low, setting.high)) return true;
            *why = key + " must be " + setting.rule;
            return false;
        }
        int32_t kind = 0;
        const DeviceSettingMeaning meaning = ParseDeviceSettingValue(value, &kind);
        if (meaning == DeviceSettingMeaning::kKind || meaning == DeviceSettingMeaning::kIgnored) return true;
        *why = "devices.<interface> must be " + netinfo::DeviceKindWordList() + ", ignore or a number";
        return false;
    } catch (...) {
        *why = "out of memory";
        return false;
    }
}

DeviceSettingMeaning ParseDeviceSettingValue(const std::string& value, int32_t* kind) {
    try {
        std::string word;
        for (char c : value) {
            if (!std::isspace(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (word.empty()) return DeviceSettingMeaning::kUnset;
        if (word == "ignore" || word == "off" || word == "none") return DeviceSettingMeaning::kIgnored;
        DeviceType named = DEVICE_TYPE_BLANK;
        if (netinfo::ParseDeviceKindWord(word, &named)) {
            *kind = named;
            return DeviceSettingMeaning::kKind;
        }
        char* end = nullptr;
        errno = 0;
        const long number = std::strtol(word.c_str(), &end, 10);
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
