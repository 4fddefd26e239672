/*
 * Reads and changes an INI-style settings file held in memory as raw lines, so that what is not
 * edited is written back as it was. Load finds the path and fills the lines, Get and Set locate a
 * key through FindKey, and Save writes a temporary file that then takes the old one's place. Load
 * has to come before Save, which relies on the path it stored. Set changes memory alone and does
 * not check the value; Validate is the separate step for that.
 */
#include "SettingsFile.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hostcommon/HostPaths.h"
#include "hostcommon/QelmApi.h"
#include "netinfo/Vocabulary.h"

namespace netinfo_cli {
namespace {

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
    // tolower is defined for unsigned char values and EOF, so a negative char has to be converted
    // first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool SplitKey(const std::string& key, std::string* section, std::string* name) {
    // The first dot divides, so an interface name may hold dots itself: "devices.eth0.100" gives
    // "devices" and "eth0.100". The outputs are written only when both parts are non-empty.
    const size_t dot = key.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) return false;
    *section = key.substr(0, dot);
    *name = key.substr(dot + 1);
    return true;
}

bool IsInteger(const std::string& text, long low, long high) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end test refuses trailing text such as "5x", and errno tells a number too large for long
    // from its clamped value.
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// The line index of `name` in `section`, or -1; *sectionEnd: where that section's lines end
// (-1 when the section is missing).
int FindKey(const std::vector<std::string>& lines, const std::string& section, const std::string& name, int* sectionEnd) {
    *sectionEnd = -1;
    bool bIn = false;
    int found = -1;
    // Headers and keys match without regard to case, and only the first section of that name is
    // searched. sectionEnd moves past each of its lines, blank ones and comments included: with
    // "[store]", "checkpoint = 60", "" and "[devices]", a missing key of store gives -1 and an end
    // of 3, just before the next header.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            if (bIn) break;
            bIn = Lower(Trim(line.substr(1, line.size() - 2))) == Lower(section);
            if (bIn) *sectionEnd = static_cast<int>(i) + 1;
            continue;
        }
        if (!bIn) continue;
        *sectionEnd = static_cast<int>(i) + 1;
        const size_t eq = line.find('=');
        // No break here: of duplicate keys the last one counts, for Get and Set alike.
        if (eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(name)) found = static_cast<int>(i);
    }
    return found;
}

}  // namespace

namespace {
std::string NotASetting(const std::string& key) {
    return "\"" + key + "\" is not a setting (use uselimit.startweekdate, uselimit.startmonthdate, store.checkpoint or devices.<interface>)";
}
}  // namespace

// Looks at the key alone, and the case must match here. Under "devices" a name with characters
// that Validate refuses still passes.
bool SettingsFile::IsKnownKey(const std::string& key, std::string* why) {
    std::string section, name;
    if (SplitKey(key, &section, &name) && (key == "uselimit.startweekdate" || key == "uselimit.startmonthdate" ||
                                           key == "store.checkpoint" || section == "devices")) {
        return true;
    }
    *why = NotASetting(key);
    return false;
}

bool SettingsFile::Validate(const std::string& key, const std::string& value, std::string* why) {
    std::string section, name;
    if (!SplitKey(key, &section, &name)) {
        *why = NotASetting(key);
        return false;
    }
    if (key == "uselimit.startweekdate") {
        if (IsInteger(value, 0, 6)) return true;
        *why = "uselimit.startweekdate must be a weekday from 0 (Sunday) to 6 (Saturday); default 0";
        return false;
    }
    if (key == "uselimit.startmonthdate") {
        if (IsInteger(value, 0, 30)) return true;
        *why = "uselimit.startmonthdate must be from 0 to 30 (the month begins on day value + 1); default 0";
        return false;
    }
    if (key == "store.checkpoint") {
        if (IsInteger(value, 0, 86400)) return true;
        *why = "store.checkpoint must be seconds from 0 (no checkpoints) to 86400; default 60, read when netinfod starts";
        return false;
    }
    if (section == "devices") {
        const std::string word = Lower(value);
        DeviceType kind = DEVICE_TYPE_BLANK;
        // These characters would upset the line format: FindKey ends a key at the first '=', and
        // brackets mark headers. Linux interface names hold neither spaces nor '/'.
        if (name.find_first_of(" /=[]") == std::string::npos &&
            (netinfo::ParseDeviceKindWord(word, &kind) || word == "ignore" || word == "off" || word == "none" ||
             IsInteger(value, -2147483647L - 1, 2147483647L))) {
            return true;
        }
        *why = "devices.<interface> must be " + netinfo::DeviceKindWordList() + ", ignore or a number";
        return false;
    }
    *why = NotASetting(key);
    return false;
}

bool SettingsFile::Load(std::string* why) {
    m_path = HostSettingsFile();
    if (m_path.empty()) {
        *why = "no settings file (set NETINFO_SETTINGS or HOME)";
        return false;
    }
    m_lines.clear();
    std::ifstream in(m_path);
    std::string line;
    while (std::getline(in, line)) m_lines.push_back(line);
    // A file that does not exist yet leaves no lines and is no error, so Set and Save can create
    // it.
    return true;
}

bool SettingsFile::Get(const std::string& key, std::string* value, std::string* why) const {
    std::string section, name;
    if (!SplitKey(key, &section, &name)) {
        *why = "\"" + key + "\" is not a setting";
        return false;
    }
    int end = -1;
    const int at = FindKey(m_lines, section, name, &end);
    // A missing key yields an empty value and still true; false is kept for a key that does not
    // split into section and name.
    value->clear();
    if (at >= 0) *value = Trim(m_lines[static_cast<size_t>(at)].substr(m_lines[static_cast<size_t>(at)].find('=') + 1));
    return true;
}

bool SettingsFile::Set(const std::string& key, const std::string& value, std::string* why) {
    std::string section, name;
    if (!SplitKey(key, &section, &name)) {
        *why = "\"" + key + "\" is not a setting";
        return false;
    }
    int end = -1;
    const int at = FindKey(m_lines, section, name, &end);
    const std::string line = name + " = " + value;
    if (at >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling and anything after
        // the old value goes.
        m_lines[static_cast<size_t>(at)] = line;
    } else if (end >= 0) {
        // The section exists without the key: the line goes in at the section's end, where it
        // still belongs to that section.
        m_lines.insert(m_lines.begin() + end, line);
    } else {
        if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.push_back("");
        m_lines.push_back("[" + section + "]");
        m_lines.push_back(line);
    }
    return true;
}

bool SettingsFile::Save(std::string* why) {
    std::error_code ignored;
    // An error is ignored here because the open below fails and reports the reason if the
    // directory is missing.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ignored);
    const std::string temporary = m_path + ".tmp";
    // The new file keeps the old one's permissions (a private file stays private); a new one is
    // the user's own.
    struct stat old;
    // The mask drops the file type bits of st_mode and keeps the permissions: 0100640 becomes
    // 0640.
    const mode_t mode = ::stat(m_path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    {
        // The permissions are set before any content is written. open's mode is reduced by the
        // umask and has no effect on a leftover temporary file; fchmod covers both cases. The
        // stream opened next truncates the file but keeps its mode.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) {
            *why = "cannot write " + temporary + ": " + std::strerror(errno);
            return false;
        }
        ::fchmod(fd, mode);
        ::close(fd);
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : m_lines) out << line << "\n";
        // Flushed before the test, so that a full disk shows up while the old file is still in
        // place. The block's end then closes the stream before the file is committed.
        out.flush();
        if (!out) {
            *why = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (QELM_CommitFile(temporary.c_str(), m_path.c_str()) != 0) {
        *why = "cannot replace " + m_path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace netinfo_cli
