#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostcommon/Mutex.h"

namespace hostcommon {

// The host's settings: an INI file (see SettingsFilePath), read and parsed as SettingsText.h
// says. The parsed file is kept and read again only when its identity, kind, size, modification
// or change time changes, because the module asks several times a second. A file the store
// ignores counts as empty settings. Each fault goes to the trace at level 2, once for each state
// of the file. Thread-safe.
class SettingsStore {
public:
    static SettingsStore& Instance();

    // The value of `key` in `section` (ASCII case ignored), UTF-8; empty when absent.
    std::string Get(const std::string& section, const std::string& key);

private:
    struct FileStamp {
        int error = 0;  // stat's errno; ENOENT when absent
        unsigned kind = 0;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtimeSec = 0, mtimeNsec = 0;
        long long ctimeSec = 0, ctimeNsec = 0;  // changes with every write, and cannot be set back
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp Stamp(const std::string& path);
    // Returns the faults found, each a trace message.
    std::vector<std::string> Reload(const std::string& path) REQUIRES(m_mutex);
    // The faults of `path` in the state `m_stamp` not yet told.
    std::vector<std::string> Untold(const std::string& path, std::vector<std::string> faults) REQUIRES(m_mutex);

    hostcommon::Mutex m_mutex;
    bool m_bLoaded GUARDED_BY(m_mutex) = false;
    std::string m_strPath GUARDED_BY(m_mutex);
    FileStamp m_stamp GUARDED_BY(m_mutex);
    std::map<std::string, std::string> m_values GUARDED_BY(m_mutex);  // "section\nkey" -> value
    // For each file read, the state last read and the faults told for it.
    std::map<std::string, std::pair<FileStamp, std::set<std::string>>> m_told GUARDED_BY(m_mutex);
};

}  // namespace hostcommon
