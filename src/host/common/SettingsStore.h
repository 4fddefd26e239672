#pragma once
#include <map>
#include <mutex>
#include <string>

namespace hostcommon {

// The host's settings: an INI file (see SettingsFilePath) parsed with inih. The parsed file is
// kept and read again only when its identity, size, modification or change time changes,
// because the module asks several times a second. Lines are taken without their indentation
// (an indented line is a line of its own, not a continuation); a line longer than the parser
// takes (kMaxLine) is ignored rather than cut. Thread-safe.
class SettingsStore {
public:
    static SettingsStore& Instance();

    // The value of `key` in `section` (ASCII case ignored), UTF-8; empty when absent.
    std::string Get(const std::string& section, const std::string& key);

private:
    struct FileStamp {
        bool bPresent = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtimeSec = 0, mtimeNsec = 0;
        long long ctimeSec = 0, ctimeNsec = 0;  // changes with every write, and cannot be set back
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp Stamp(const std::string& path);
    void Reload(const std::string& path);  // REQUIRES: m_mutex held

    std::mutex m_mutex;
    bool m_bLoaded = false;                       // GUARDED_BY(m_mutex)
    std::string m_strPath;                        // GUARDED_BY(m_mutex)
    FileStamp m_stamp;                            // GUARDED_BY(m_mutex)
    std::map<std::string, std::string> m_values;  // GUARDED_BY(m_mutex): "section\nkey" -> value
};

}  // namespace hostcommon
