#pragma once
#include <string>
#include <vector>

namespace netinfo_cli {

// The host's settings file, edited line by line so comments and other keys stay as they are.
// Keys are "section.name": uselimit.startweekdate (0-6), uselimit.startmonthdate (0-30),
// devices.<interface> (a kind's word, ignore or a number). Saving is atomic.
class SettingsFile {
public:
    // A value for a key, with the reason when it is not allowed.
    static bool Validate(const std::string& key, const std::string& value, std::string* why);
    // Whether `key` names a setting at all.
    static bool IsKnownKey(const std::string& key, std::string* why);

    bool Load(std::string* why);
    bool Get(const std::string& key, std::string* value, std::string* why) const;
    bool Set(const std::string& key, const std::string& value, std::string* why);
    bool Save(std::string* why);
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_lines;
};

}  // namespace netinfo_cli
