#include "FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "RetryEintr.h"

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

// The file at `parts`.
std::string PathOf(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += "/" + part;
    return path;
}

}  // namespace

FileWatch::~FileWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FileWatch::Start(const std::string& path, std::string* why) {
    if (m_fd >= 0) ::close(m_fd);  // and the watches of an earlier start with it
    m_fd = -1;
    m_path = Place();
    m_target = Place();
    m_path.parts = Components(path);
    if (m_path.parts.empty()) {
        if (why) *why = "no file to watch at \"" + path + "\"";
        return false;
    }
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        if (why) *why = std::string("inotify: ") + std::strerror(errno);
        return false;
    }
    if (!Arm(m_path, m_target, why)) return false;
    FollowLinks();
    return true;
}

bool FileWatch::Arm(Place& place, const Place& other, std::string* why) {
    // A removed watch's IN_IGNORED comes under a number no longer looked at.
    if (place.wd >= 0 && place.wd != other.wd) ::inotify_rm_watch(m_fd, place.wd);
    place.wd = -1;
    if (m_fd < 0 || place.parts.empty()) return false;
    int error = 0;
    for (size_t depth = place.parts.size(); depth-- > 0;) {
        const std::string directory = DirectoryOf(place.parts, depth);
        const bool bOwn = depth + 1 == place.parts.size();
        // Added to, not replacing, what the other place asks of the same directory.
        place.wd = ::inotify_add_watch(m_fd, directory.c_str(), (bOwn ? kFileMask : kAncestorMask) | IN_MASK_ADD);
        if (place.wd >= 0) {
            place.watched = depth;
            return true;
        }
        if (error == 0) error = errno;  // the reason at the file's own directory
    }
    if (why) *why = "cannot watch " + DirectoryOf(place.parts, place.parts.size() - 1) + ": " + std::strerror(error);
    return false;
}

bool FileWatch::Take(Place& place, const inotify_event& event) {
    if (place.wd < 0 || event.wd != place.wd) return false;  // another place's, or a watch already removed
    if ((event.mask & kWatchLost) != 0) {
        place.bLost = true;
        return false;
    }
    if (event.len == 0 || place.parts[place.watched] != event.name) return false;
    if (place.watched + 1 == place.parts.size()) return true;
    place.bAppeared = true;  // the next part of the path, maybe a directory
    return false;
}

void FileWatch::FollowLinks() {
    std::vector<std::string> parts;
    if (char* real = ::realpath(PathOf(m_path.parts).c_str(), nullptr)) {
        parts = Components(real);
        std::free(real);
    }
    if (parts == m_path.parts) parts.clear();  // no link on the way
    // Set afresh each time: the watch may have gone with one it shared with the path's.
    m_target.parts = std::move(parts);
    if (!Arm(m_target, m_path, nullptr)) m_target.parts.clear();
}

bool FileWatch::Changed() {
    bool bChanged = false;
    m_path.bLost = m_path.wd < 0;  // with no watch nothing tells: check, and try again to set one
    m_path.bAppeared = false;
    m_target.bLost = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = hostcommon::RetryEintr([&] { return ::read(m_fd, buffer, sizeof(buffer)); });
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                m_path.bLost = true;  // events were lost: the path may have appeared or gone meanwhile
                continue;
            }
            // Both: a link and its target may share a directory.
            const bool bPath = Take(m_path, *event);
            const bool bTarget = Take(m_target, *event);
            bChanged = bChanged || bPath || bTarget;
        }
    }
    if (m_path.bLost || m_path.bAppeared) {
        const size_t before = m_path.watched;
        Arm(m_path, m_target, nullptr);
        // Whatever happened to the file while the watch moved is unknown: read it again.
        bChanged = bChanged || m_path.bLost || m_path.wd < 0 || m_path.watched > before;
    }
    bChanged = bChanged || m_target.bLost;
    if (bChanged) FollowLinks();
    return bChanged;
}

}  // namespace netinfod
