#include "FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace netinfod {

namespace {

// In the file's own directory: every way the file can be written, replaced or removed. No
// IN_MODIFY: a file kept open and written to (a trace beside the settings) would wake the
// watcher at every line; the close tells of a write.
const uint32_t kFileMask =
    IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Above it, while it is missing: the next part of the path appearing, or the watched one going.
const uint32_t kAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch is gone or no longer on the path.
const uint32_t kWatchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::vector<std::string> Components(const std::string& path) {
    if (path.empty()) return {};
    std::string absolute = path;
    if (absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) != nullptr) absolute = std::string(cwd) + "/" + absolute;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        if (end > start) parts.push_back(absolute.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The directory holding parts[depth]: "/" and the parts before it.
std::string DirectoryOf(const std::vector<std::string>& parts, size_t depth) {
    std::string directory = "/";
    for (size_t i = 0; i < depth; ++i) directory += parts[i] + "/";
    return directory;
}

}  // namespace

FileWatch::~FileWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FileWatch::Start(const std::string& path, std::string* why) {
    m_parts = Components(path);
    if (m_parts.empty()) {
        if (why) *why = "no file to watch at \"" + path + "\"";
        return false;
    }
    if (m_fd < 0) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        if (why) *why = std::string("inotify: ") + std::strerror(errno);
        return false;
    }
    Arm(why);
    return m_wd >= 0;
}

bool FileWatch::Arm(std::string* why) {
    if (m_wd >= 0) ::inotify_rm_watch(m_fd, m_wd);  // its IN_IGNORED comes under a number no longer looked at
    m_wd = -1;
    if (m_fd < 0 || m_parts.empty()) return false;
    int error = 0;
    for (size_t depth = m_parts.size(); depth-- > 0;) {
        const std::string directory = DirectoryOf(m_parts, depth);
        const bool bOwn = depth + 1 == m_parts.size();
        m_wd = ::inotify_add_watch(m_fd, directory.c_str(), bOwn ? kFileMask : kAncestorMask);
        if (m_wd >= 0) {
            m_watched = depth;
            return bOwn;
        }
        if (error == 0) error = errno;  // the reason at the file's own directory
    }
    if (why) *why = "cannot watch " + DirectoryOf(m_parts, m_parts.size() - 1) + ": " + std::strerror(error);
    return false;
}

bool FileWatch::Changed() {
    bool bChanged = false;
    bool bLost = m_wd < 0;  // with no watch nothing tells: check, and try again to set one
    bool bAppeared = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                bLost = true;  // events were lost: the path may have appeared or gone meanwhile
            } else if (event->wd != m_wd) {
                // a watch already removed, or none set
            } else if ((event->mask & kWatchLost) != 0) {
                bLost = true;
            } else if (event->len > 0 && m_parts[m_watched] == event->name) {
                if (m_watched + 1 == m_parts.size()) {
                    bChanged = true;
                } else {
                    bAppeared = true;  // the next part of the path, maybe a directory
                }
            }
        }
    }
    if (!bLost && !bAppeared) return bChanged;
    const size_t before = m_watched;
    Arm(nullptr);
    // Whatever happened to the file while the watch moved is unknown: read it again.
    return bChanged || bLost || m_wd < 0 || m_watched > before;
}

}  // namespace netinfod
