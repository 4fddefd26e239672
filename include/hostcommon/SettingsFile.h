#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostcommon/HostCommonApi.h"

namespace hostcommon {

// The host's settings file for editing. It is read exactly as CGlobalFunction::GetSetting reads
// it, and changed a line at a time: comments, other keys, lines the reader skips, line endings
// and a byte-order mark stay as they were. No member throws.
class HOSTCOMMON_API SettingsFile {
public:
    // Reads the file at `path` (HostSettingsFile() when empty); a missing file is an empty one.
    // False, with the reason, when there is no path or GetSetting ignores the file (it cannot be
    // read, is not a regular file, or is too large), since an edit would go unread.
    bool Load(const std::string& path, std::string* why);

    // What GetSetting answers for `key` in `section` (ASCII case ignored); empty when absent.
    std::string Get(const std::string& section, const std::string& key) const;

    // The keys of `section` in the order they first appear, each spelt as its last line has it
    // (a key written twice is one key); empty also when memory runs out.
    std::vector<std::string> Keys(const std::string& section) const;

    // Gives `key` in `section` the value `value`: on the line GetSetting takes it from (with
    // repeated sections and keys, the last), where only the value changes and an inline comment
    // after it stays; else on a new line after the last key of the last such section, or in the
    // section added at the end. False, with the reason and the text unchanged, for a value that
    // would not read back as it is written (white space around it, a line break, an inline
    // comment, a line too long) or a file grown too large.
    bool Set(const std::string& section, const std::string& key, const std::string& value, std::string* why);

    // Puts the text in place of the file in one step, durably, creating its directory (0700)
    // when missing. The file keeps its permissions; a new one is the user's alone (0600).
    bool Save(std::string* why) const;

    const std::string& Path() const { return m_path; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_path;
    std::string m_text;
    std::map<std::string, std::string> m_values;  // what the reader takes from m_text, by folded name
};

// The settings `netinfo config` knows, as "section.name": uselimit.startweekdate (0-6),
// uselimit.startmonthdate (0-30), store.checkpoint (0-86400 seconds), devices.<interface>, and
// plan.<NAME>.<key> for the keys of "[plan NAME]" (PlanSettings.h), whose values `config set`
// checks as the plans' parser does.

// Splits a known key into its section and name. False, with the reason, for any other key.
HOSTCOMMON_API bool ParseSettingKey(const std::string& key, std::string* section, std::string* name, std::string* why);
// Whether `value` is allowed for the known `key`, with the reason when it is not. Stricter than
// what netinfod reads: a device kind must be one of netinfo::kDeviceKinds (by word or number).
HOSTCOMMON_API bool ValidateSetting(const std::string& key, const std::string& value, std::string* why);

// What netinfod makes of a known setting in a loaded file.
struct SettingReading {
    std::string value;      // in force: a number, a kind's word or number, "ignore", or "detected"
                            // (netinfod finds the interface's kind itself)
    std::string byDefault;  // what is in force when the file does not set it
    bool bFromFile = false; // the file's text is in force; false: the default is
    std::string written;    // the file's text; empty when it has none
    std::string warning;    // for a text `config set` would refuse: what netinfod does with it
};
HOSTCOMMON_API bool ReadSetting(const SettingsFile& file, const std::string& key, SettingReading* reading, std::string* why);
// The keys `netinfo config list` shows: every number setting, http.listen and http.token, then devices.<interface> for each
// interface the file names, then every key of each plan the file names (with a usable NAME).
HOSTCOMMON_API bool ListedSettingKeys(const SettingsFile& file, std::vector<std::string>* keys, std::string* why);

// A known setting as the manual describes it, from the table `config` validates with.
struct SettingDescription {
    std::string key;        // "uselimit.startweekdate", "devices.<interface>"
    std::string values;     // what `config set` takes: "0 to 6", the device kinds' words...
    std::string byDefault;  // in force when the file does not set it: "0", "detected"
    std::string meaning;    // sentences
};
// Every number setting in the order `config list` shows them, then devices.<interface>, then
// plan.<NAME>.<key> for each of a plan's keys.
HOSTCOMMON_API bool DescribeSettings(std::vector<SettingDescription>* settings, std::string* why);

// What a [devices] value says: nothing (empty), leave the interface out ("ignore", "off",
// "none"), a kind (a word of netinfo::kDeviceKinds or any number in `kind`, as netinfod reads a
// hand-edited file), or an unknown word. White space and letter case do not count.
enum class DeviceSettingMeaning { kUnset, kIgnored, kKind, kUnknown };
HOSTCOMMON_API DeviceSettingMeaning ParseDeviceSettingValue(const std::string& value, int32_t* kind);

}  // namespace hostcommon
