#include "SettingsStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UserDirectories.h"
#include "hosttrace/TraceSrv.h"

namespace hostcommon {
namespace {

const char kTag[] = "settings";

// The longest line inih takes whole, its terminator included.
const size_t kMaxLine = INI_MAX_LINE - 2;

// Lines with a NUL byte told one by one; beyond these, one line tells how many more there are,
// so a file full of them does not flood the trace.
const size_t kMaxNulLinesTold = 8;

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

// Reads `fd` to its end, but never more than `limit` + 1 bytes: enough to know the file is
// larger than `limit`, whatever its size said a moment ago. 0, or the errno of a failed read.
int ReadUpTo(int fd, size_t limit, std::string* text) {
    const size_t kChunk = 64 * 1024;
    for (;;) {
        const size_t want = std::min(kChunk, limit + 1 - text->size());
        if (want == 0) return 0;
        const size_t had = text->size();
        text->resize(had + want);
        const ssize_t got = ::read(fd, &(*text)[had], want);
        text->resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got == 0) return 0;
        if (got < 0 && errno != EINTR) return errno;
    }
}

}  // namespace

bool SettingsStore::FileStamp::operator==(const FileStamp& other) const {
    return error == other.error && kind == other.kind && device == other.device && inode == other.inode &&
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
    if (path.empty()) {
        stamp.error = ENOENT;
    } else if (::stat(path.c_str(), &st) != 0) {
        stamp.error = errno;
    } else {
        stamp.kind = st.st_mode & S_IFMT;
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

std::vector<std::string> SettingsStore::Reload(const std::string& path) {
    m_values.clear();
    m_strPath = path;
    m_stamp = Stamp(path);
    m_bLoaded = true;
    // No file is no fault: the defaults hold.
    if (m_stamp.error == ENOENT) return {};
    auto ignored = [&path](const std::string& why) { return std::vector<std::string>{path + " ignored: " + why}; };
    if (m_stamp.error != 0) return ignored(std::strerror(m_stamp.error));
    if (S_ISDIR(m_stamp.kind)) return ignored("is a directory");
    // Not even opened: a FIFO would block the reader until someone writes.
    if (!S_ISREG(m_stamp.kind)) return ignored("is not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ignored(std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // replaced since: its new stamp brings it back
        ::close(fd);
        return ignored("is not a regular file");
    }
    std::string raw;
    const int error = ReadUpTo(fd, kMaxFileBytes, &raw);
    ::close(fd);
    if (error != 0) return ignored(std::strerror(error));
    if (raw.size() > kMaxFileBytes) return ignored("larger than 1 MiB");

    std::vector<std::string> faults;
    size_t nulLines = 0;
    std::string text;
    size_t lineNumber = 0;
    for (size_t start = 0; start < raw.size();) {
        ++lineNumber;
        size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        size_t stop = raw.find('\0', start);
        if (stop < end) {
            if (++nulLines <= kMaxNulLinesTold) {
                faults.push_back(path + " line " + std::to_string(lineNumber) + ": NUL byte; the rest of the line is ignored");
            }
        } else {
            stop = end;
        }
        const size_t begin = raw.find_first_not_of(" \t", start);
        // inih would cut an overlong line into a wrong value.
        if (begin < stop && stop - begin < kMaxLine) {
            text.append(raw, begin, stop - begin);
            text += '\n';
        }
        start = end + 1;
    }
    if (nulLines > kMaxNulLinesTold) {
        faults.push_back(path + ": " + std::to_string(nulLines - kMaxNulLinesTold) +
                         " more lines with a NUL byte; the rest of each is ignored");
    }
    std::map<std::string, std::string> values;
    // A line inih cannot parse is skipped; the others still count.
    if (ini_parse_string(text.c_str(), OnIniValue, &values) >= 0) m_values.swap(values);
    // The stamp read before parsing: a change made while parsing is picked up next time.
    return faults;
}

std::vector<std::string> SettingsStore::Untold(const std::string& path, std::vector<std::string> faults) {
    auto& told = m_told[path];
    if (!(told.first == m_stamp)) {
        told.first = m_stamp;
        told.second.clear();
    }
    std::vector<std::string> untold;
    for (std::string& fault : faults) {
        if (told.second.insert(fault).second) untold.push_back(std::move(fault));
    }
    return untold;
}

std::string SettingsStore::Get(const std::string& section, const std::string& key) {
    const std::string path = SettingsFilePath();
    std::vector<std::string> faults;
    std::string value;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bLoaded || path != m_strPath || !(Stamp(path) == m_stamp)) faults = Untold(path, Reload(path));
        auto it = m_values.find(KeyOf(section, key));
        if (it != m_values.end()) value = it->second;
    }
    // Outside the lock: the other callers need not wait for the trace.
    for (const std::string& fault : faults) TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, fault.c_str());
    return value;
}

}  // namespace hostcommon
