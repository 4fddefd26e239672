#include "hosttrace/TraceSrv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "UserDirectories.h"

namespace {

const size_t kRotateBytes = 1024 * 1024;
const size_t kRotateFiles = 3;
const int kDefaultLevel = 4;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string DefaultTracePath() {
    const std::string directory = hostcommon::UserDataDirectory();
    return directory.empty() ? std::string() : directory + "trace.log";
}

// The `index`th older file: "trace.log" -> "trace.1.log"; a name without an extension (or a
// hidden one, ".trace") takes the number at its end.
std::string RotatedPath(const std::string& path, size_t index) {
    if (index == 0) return path;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart) return path + "." + std::to_string(index);
    return path.substr(0, dot) + "." + std::to_string(index) + path.substr(dot);
}

// Writes all of `text`; a failure (a full disk) is dropped: tracing must not fail its caller.
// One write(2) for a line, so that lines from several processes appending do not interleave.
size_t WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::write(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// "2026-12-22T13:40:10.123 ", local time.
std::string Timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char text[48];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, ".%03ld ", now.tv_nsec / 1000000L);
    return text;
}

// One writer for the process. The destination and level follow the environment, which tests
// and hosts may change while running; the file is opened anew when they do.
class TraceWriter {
public:
    void Write(int level, const char* tag, const char* message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string destination = Env("NETINFO_TRACE");
        const std::string levelText = Env("NETINFO_TRACE_LEVEL") + (Env("NETINFO_TRACE_STDERR") == "1" ? "+stderr" : "");
        // The default destination lies in the data directory, which follows these too.
        const std::string dataDirKey =
            destination.empty() ? Env("NETINFO_DATA_DIR") + '\n' + Env("XDG_DATA_HOME") + '\n' + Env("HOME") : std::string();
        if (!m_bConfigured || destination != m_strDestination || levelText != m_strLevel || dataDirKey != m_strDataDirKey) {
            m_strDataDirKey = dataDirKey;
            Configure(destination, levelText);
        }
        if (level > m_maxLevel || m_fd < 0) return;

        std::string line = "L" + std::to_string(level) + " " + (tag ? tag : "") + ": " + (message ? message : "");
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // One line per call: line breaks inside the message become blanks.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        line = Timestamp() + line + '\n';
        if (m_bRotate && m_size > 0 && m_size + line.size() > kRotateBytes) Rotate();
        if (m_fd >= 0) m_size += WriteAll(m_fd, line);
        // A daemon run with --verbose also shows its trace on standard error.
        if (m_bMirror && m_fd != STDERR_FILENO) WriteAll(STDERR_FILENO, line);
    }

private:
    void Configure(const std::string& destination, const std::string& levelText) {  // REQUIRES: m_mutex held
        m_bConfigured = true;
        m_strDestination = destination;
        m_strLevel = levelText;
        m_maxLevel = kDefaultLevel;
        m_bMirror = Env("NETINFO_TRACE_STDERR") == "1";
        const std::string levelOnly = Env("NETINFO_TRACE_LEVEL");
        if (!levelOnly.empty()) {
            char* end = nullptr;
            const long value = std::strtol(levelOnly.c_str(), &end, 10);
            if (end != levelOnly.c_str() && *end == '\0') m_maxLevel = static_cast<int>(value);
        }
        Close();
        m_bRotate = false;
        if (destination == "-") {
            m_fd = STDERR_FILENO;
            return;
        }
        m_strPath = destination.empty() ? DefaultTracePath() : destination;
        m_bRotate = destination.empty();  // a file named in the environment is appended to, as named
        if (!m_strPath.empty()) Open(false);
    }

    // REQUIRES: m_mutex held
    void Open(bool bTruncate) {
        // Its directory is made as needed, as for a data directory not yet there.
        for (size_t at = m_strPath.find('/', 1); at != std::string::npos; at = m_strPath.find('/', at + 1)) {
            ::mkdir(m_strPath.substr(0, at).c_str(), 0755);
        }
        m_fd = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (bTruncate ? O_TRUNC : 0), 0644);
        struct stat st;
        m_size = m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    // trace.log becomes trace.1.log, and so on; the oldest goes. REQUIRES: m_mutex held
    void Rotate() {
        Close();
        for (size_t index = kRotateFiles; index >= 1; --index) {
            const std::string older = RotatedPath(m_strPath, index - 1);
            if (::access(older.c_str(), F_OK) != 0) continue;
            const std::string target = RotatedPath(m_strPath, index);
            std::remove(target.c_str());
            std::rename(older.c_str(), target.c_str());
        }
        Open(true);
    }

    void Close() {  // REQUIRES: m_mutex held
        if (m_fd > STDERR_FILENO) ::close(m_fd);
        m_fd = -1;
        m_size = 0;
    }

    std::mutex m_mutex;
    bool m_bConfigured = false;      // GUARDED_BY(m_mutex)
    std::string m_strDestination;    // GUARDED_BY(m_mutex)
    std::string m_strLevel;          // GUARDED_BY(m_mutex)
    std::string m_strDataDirKey;     // GUARDED_BY(m_mutex)
    int m_maxLevel = kDefaultLevel;  // GUARDED_BY(m_mutex)
    bool m_bMirror = false;          // GUARDED_BY(m_mutex)
    std::string m_strPath;           // GUARDED_BY(m_mutex): the file written, when not standard error
    bool m_bRotate = false;          // GUARDED_BY(m_mutex)
    int m_fd = -1;                   // GUARDED_BY(m_mutex): -1 when there is nowhere to write
    size_t m_size = 0;               // GUARDED_BY(m_mutex): the file's size, for its rotation
};

TraceWriter& Writer() {
    // Never destroyed: threads may still log while the process exits.
    static TraceWriter* writer = new TraceWriter;
    return *writer;
}

}  // namespace

extern "C" void TraceSrv_Trace(int level, const char* tag, const char* message) {
    try {
        Writer().Write(level, tag, message);
    } catch (...) {
    }
}
