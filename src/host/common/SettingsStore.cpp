#include "SettingsStore.h"

#include <cctype>
#include <fstream>
#include <ini.h>
#include <sys/stat.h>

#include "UserDirectories.h"

namespace hostcommon {
namespace {

// The longest line inih takes whole, its terminator included.
const size_t kMaxLine = INI_MAX_LINE - 2;

std::string Folded(const char* text) {
    std::string out;
    for (; text != nullptr && *text != '\0'; ++text) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
    return out;
}

std::string KeyOf(const std::string& section, const std::string& key) {
    return Folded(section.c_str()) + '\n' + Folded(key.c_str());
}

int OnIniValue(void* user, const char* section, const char* name, const char* value) {
    auto* values = static_cast<std::map<std::string, std::string>*>(user);
    if (name != nullptr) (*values)[KeyOf(section ? section : "", name)] = value ? value : "";
    return 1;
}

}  // namespace

bool SettingsStore::FileStamp::operator==(const FileStamp& other) const {
    return bPresent == other.bPresent && device == other.device && inode == other.inode &&
           size == other.size && mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec &&
           ctimeSec == other.ctimeSec && ctimeNsec == other.ctimeNsec;
}

SettingsStore& SettingsStore::Instance() {
    static SettingsStore store;
    return store;
}

SettingsStore::FileStamp SettingsStore::Stamp(const std::string& path) {
    FileStamp stamp;
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        stamp.bPresent = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = static_cast<unsigned long long>(st.st_size);
        stamp.mtimeSec = st.st_mtim.tv_sec;
        stamp.mtimeNsec = st.st_mtim.tv_nsec;
        stamp.ctimeSec = st.st_ctim.tv_sec;
        stamp.ctimeNsec = st.st_ctim.tv_nsec;
    }
    return stamp;
}

void SettingsStore::Reload(const std::string& path) {
    m_values.clear();
    m_strPath = path;
    m_stamp = Stamp(path);
    m_bLoaded = true;
    if (!m_stamp.bPresent) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        const size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos) continue;
        if (line.size() - begin >= kMaxLine) continue;  // inih would cut it into a wrong value
        text.append(line, begin, std::string::npos);
        text += '\n';
    }
    std::map<std::string, std::string> values;
    // A line inih cannot parse is skipped; the others still count.
    if (ini_parse_string(text.c_str(), OnIniValue, &values) >= 0) m_values.swap(values);
    // The stamp read before parsing: a change made while parsing is picked up next time.
}

std::string SettingsStore::Get(const std::string& section, const std::string& key) {
    const std::string path = SettingsFilePath();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bLoaded || path != m_strPath || !(Stamp(path) == m_stamp)) Reload(path);
    auto it = m_values.find(KeyOf(section, key));
    return it != m_values.end() ? it->second : std::string();
}

}  // namespace hostcommon
