#include "InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netinfod {

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

bool InstanceLock::Acquire(const std::string& directory, std::string* why, bool* bHeld) {
    if (bHeld) *bHeld = false;
    const std::string path = directory + "netinfod.lock";
    // Not through a link: the file is truncated and written, so a link planted here would have
    // the daemon overwrite whatever it points to. Non-blocking, so that no special file planted
    // here holds up the start; the check below turns it away.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (why && error == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            *why = "cannot lock " + path + ": it is a symbolic link";
        } else if (why) {
            *why = "cannot open " + path + ": " + std::strerror(error);
        }
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = "cannot lock " + path + ": it is not a regular file";
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (bHeld) *bHeld = errno == EWOULDBLOCK;
        char pid[32] = {0};
        const ssize_t n = ::pread(fd, pid, sizeof(pid) - 1, 0);
        std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        if (why) {
            *why = "another netinfod" + (holder.empty() ? std::string() : " (pid " + holder + ")") + " already uses " + directory;
        }
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    m_fd = fd;
    return true;
}

}  // namespace netinfod
