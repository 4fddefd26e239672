#include "hostcommon/SettingsFile.h"

#include <sys/stat.h>

#include <exception>
#include <map>

#include "CommitFile.h"
#include "hostcommon/SettingsText.h"
#include "UserDirectories.h"
#include "hostcommon/HostPaths.h"
#include "hostcommon/QelmApi.h"

namespace hostcommon {
namespace {

// The entry GetSetting takes `key` of `section` from: the last one; null when there is none.
const SettingsEntry* Effective(const SettingsText& parsed, const std::string& section, const std::string& key) {
    const std::string wanted = FoldedSettingName(section, key);
    const SettingsEntry* found = nullptr;
    for (const SettingsEntry& entry : parsed.entries) {
        if (FoldedSettingName(entry.section, entry.name) == wanted) found = &entry;
    }
    return found;
}

bool SameSection(const std::string& a, const std::string& b) { return FoldedSettingName(a, "") == FoldedSettingName(b, ""); }

// The line after which a new key of `section` goes: the last key of the last stretch of lines
// in that section, or its heading when it has none; npos when the file has no such section.
size_t LineForNewKey(const SettingsText& parsed, const std::string& section) {
    size_t line = std::string::npos, end = parsed.lines.size();
    for (size_t i = parsed.sections.size(); i-- > 0;) {
        if (SameSection(parsed.sections[i].second, section)) {
            line = parsed.sections[i].first;
            end = i + 1 < parsed.sections.size() ? parsed.sections[i + 1].first : parsed.lines.size();
            break;
        }
    }
    if (line == std::string::npos) return line;
    for (const SettingsEntry& entry : parsed.entries) {
        if (entry.line > line && entry.line < end) line = entry.line;
    }
    return line;
}

// The file's line break: that of its first line, "\n" when it has none.
std::string LineBreakOf(const std::string& text) {
    const size_t end = text.find('\n');
    return end != std::string::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

bool IsBlank(const std::string& text, const SettingsLine& line) {
    for (size_t i = line.begin; i < line.end; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
    }
    return true;
}

// `text` with `key = value` on a line of its own after line `after` (at the end when npos).
std::string WithNewLine(std::string text, const SettingsText& parsed, size_t after, const std::string& section,
                        const std::string& key, const std::string& value) {
    const std::string lineBreak = LineBreakOf(text);
    const std::string line = key + " = " + value + lineBreak;
    if (after != std::string::npos && parsed.lines[after].end < text.size()) {
        text.insert(parsed.lines[after].end + 1, line);
        return text;
    }
    if (!text.empty() && text.back() != '\n') text += lineBreak;
    if (after == std::string::npos) {
        if (!parsed.lines.empty() && !IsBlank(text, parsed.lines.back())) text += lineBreak;
        text += "[" + section + "]" + lineBreak;
    }
    return text + line;
}

std::map<std::string, std::string> ValuesOf(const std::string& text, const std::string& path) {
    return EffectiveValues(ParseSettings(text, path));
}

std::string ValueIn(const std::map<std::string, std::string>& values, const std::string& section, const std::string& key) {
    const auto found = values.find(FoldedSettingName(section, key));
    return found != values.end() ? found->second : std::string();
}

}  // namespace

bool SettingsFile::Load(const std::string& path, std::string* why) {
    try {
        m_path = path.empty() ? HostSettingsFile() : path;
        m_text.clear();
        m_values.clear();
        if (m_path.empty()) {
            *why = "no settings file (set NETINFO_SETTINGS or HOME)";
            return false;
        }
        std::string reason;
        if (!ReadSettingsBytes(m_path, &m_text, &reason)) {
            *why = m_path + " is ignored by netinfod: " + reason;
            return false;
        }
        m_values = ValuesOf(m_text, m_path);
        return true;
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
}

std::string SettingsFile::Get(const std::string& section, const std::string& key) const {
    try {
        return ValueIn(m_values, section, key);
    } catch (...) {
        return std::string();
    }
}

std::vector<std::string> SettingsFile::Keys(const std::string& section) const {
    try {
        std::vector<std::string> keys;
        std::map<std::string, size_t> seen;  // folded name: index in keys
        for (const SettingsEntry& entry : ParseSettings(m_text, m_path).entries) {
            if (!SameSection(entry.section, section)) continue;
            const std::string folded = FoldedSettingName(section, entry.name);
            const auto found = seen.find(folded);
            if (found != seen.end()) {
                keys[found->second] = entry.name;
            } else {
                seen.emplace(folded, keys.size());
                keys.push_back(entry.name);
            }
        }
        return keys;
    } catch (...) {
        return {};
    }
}

bool SettingsFile::Set(const std::string& section, const std::string& key, const std::string& value, std::string* why) {
    try {
        const SettingsText parsed = ParseSettings(m_text, m_path);
        const SettingsEntry* entry = Effective(parsed, section, key);
        std::string text;
        if (entry != nullptr && entry->valueAt != std::string::npos) {
            text = m_text;
            size_t at = entry->valueAt;
            std::string written = value;
            if (entry->value.empty()) {
                // "key =" or "key = ; note": the value after the blank, and one before a note.
                const size_t end = parsed.lines[entry->line].end;
                while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
                if (at < end && text[at] != '\r') written += ' ';
            }
            text.replace(at, entry->value.size(), written);
        } else {
            // A line of its own after the one found (the later line wins), else in its section.
            const size_t after = entry != nullptr ? entry->line : LineForNewKey(parsed, section);
            text = WithNewLine(m_text, parsed, after, section, key, value);
        }
        if (text.size() > kMaxSettingsBytes) {
            *why = "the settings file would grow larger than 1 MiB, which netinfod ignores";
            return false;
        }
        // Whatever the value holds, the reader is the judge of what was written.
        std::map<std::string, std::string> values = ValuesOf(text, m_path);
        const std::string readBack = ValueIn(values, section, key);
        if (readBack != value) {
            *why = "\"" + value + "\" cannot be written as the value of " + section + "." + key + " (it would read as \"" +
                   readBack + "\")";
            return false;
        }
        m_text.swap(text);
        m_values.swap(values);
        return true;
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
}

bool SettingsFile::Save(std::string* why) const {
    try {
        const size_t slash = m_path.rfind('/');
        if (slash != std::string::npos && slash > 0) MakeDirectories(m_path.substr(0, slash));
        // A file the user made private stays private.
        struct stat st;
        const unsigned mode = ::stat(m_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
        if (WriteFileDurablyWithMode(m_path.c_str(), m_text.data(), m_text.size(), mode) != 0) {
            QELM_WriteOutcome outcome;
            QELM_GetLastWrite(&outcome);
            *why = outcome.reason;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
}

}  // namespace hostcommon
