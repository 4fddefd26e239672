#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostcommon/HostCommonApi.h"

namespace hostcommon {

// The settings file's syntax, in one place: the store that answers GetSetting and the editor
// behind `netinfo config` both read the file through these two functions, so they cannot
// disagree on what it says. The daemon reads its data plans ([plan NAME] sections, PlanSettings.h)
// through them too.

const size_t kMaxSettingsBytes = 1024 * 1024;

// The bytes of the settings file at `path` as the store takes them; a missing file reads as
// empty. False, with the reason, for a file the store ignores: one that cannot be read, anything
// but a regular file (a FIFO is not even opened), one larger than kMaxSettingsBytes.
HOSTCOMMON_API bool ReadSettingsBytes(const std::string& path, std::string* bytes, std::string* why);

// One name = value line as the parser took it.
struct SettingsEntry {
    std::string section, name, value;  // as written (the section as the parser keeps it)
    size_t line = 0;                   // index into SettingsText::lines
    size_t valueAt = 0;                // where the value begins in the text
};

struct SettingsLine {
    size_t begin = 0;  // the first byte
    size_t end = 0;    // its '\n', or the text's size for a last line without one
};

struct SettingsText {
    std::vector<SettingsLine> lines;
    std::vector<SettingsEntry> entries;  // in the file's order: a later one overrides an earlier
    // The lines where the section in effect changes, and the section from there on.
    std::vector<std::pair<size_t, std::string>> sections;
    std::vector<std::string> faults;  // for the trace, each naming `path`
};

// Parses `bytes` with inih. Each line is taken without its leading white space (an indented
// line is a line of its own, never a continuation); a line longer than inih's line buffer is
// ignored rather than cut; a NUL byte ends its line (a fault: the rest is ignored).
HOSTCOMMON_API SettingsText ParseSettings(const std::string& bytes, const std::string& path);

// Section and key as the store compares them: ASCII case folded.
HOSTCOMMON_API std::string FoldedSettingName(const std::string& section, const std::string& key);

// What the reader takes from `text`: by FoldedSettingName, the last value given.
HOSTCOMMON_API std::map<std::string, std::string> EffectiveValues(const SettingsText& text);

}  // namespace hostcommon
