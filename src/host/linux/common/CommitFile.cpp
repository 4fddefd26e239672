#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CommitFile.h"
#include "RetryEintr.h"
#include "hostcommon/QelmApi.h"

namespace {

using hostcommon::RetryEintr;

int OpenRetrying(const char* path, int flags) {
    return RetryEintr([&] { return ::open(path, flags | O_CLOEXEC); });
}

bool SyncPath(const char* path, int flags) {
    const int fd = OpenRetrying(path, flags);
    if (fd < 0) return false;
    const int rc = RetryEintr([&] { return ::fsync(fd); });
    ::close(fd);
    return rc == 0;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a commit to `target` lands: a symbolic link is followed, so that the file it points to
// is replaced and the link itself stays (a user may keep the file elsewhere through one).
std::string ResolveTarget(const std::string& target) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        const std::string resolved(real);
        std::free(real);
        return resolved;
    }
    // A link to a file not there yet: the path it names, beside the link when relative.
    char link[PATH_MAX];
    const ssize_t length = ::readlink(target.c_str(), link, sizeof(link) - 1);
    if (length <= 0) return target;
    const std::string named(link, static_cast<size_t>(length));
    return named[0] == '/' ? named : DirectoryOf(target) + "/" + named;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = RetryEintr([&] { return ::write(fd, data, size); });
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A file of our own at `path`: whatever is there (a stale temporary, or a link planted to make us
// overwrite another file) is removed, and the new one is created exclusively, never through a link.
int CreateFresh(const std::string& path) {
    ::unlink(path.c_str());
    return RetryEintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
}

// A copy of `from` as `to`, durable before it returns.
bool CopyDurably(const std::string& from, const std::string& to) {
    const int in = OpenRetrying(from.c_str(), O_RDONLY);
    if (in < 0) return false;
    const int out = CreateFresh(to);
    bool bCopied = out >= 0;
    char piece[64 * 1024];
    while (bCopied) {
        const ssize_t n = RetryEintr([&] { return ::read(in, piece, sizeof(piece)); });
        if (n <= 0) {
            bCopied = n == 0;
            break;
        }
        bCopied = WriteAll(out, piece, static_cast<size_t>(n));
    }
    const int readError = bCopied ? 0 : errno;
    ::close(in);
    if (out >= 0) {
        bCopied = ::fsync(out) == 0 && bCopied;
        bCopied = ::close(out) == 0 && bCopied;
    }
    if (!bCopied) {
        const int error = readError != 0 ? readError : errno;
        ::unlink(to.c_str());
        errno = error;
    }
    return bCopied;
}

}  // namespace

extern "C" int QELM_CommitFile(const char* writtenPath, const char* targetPath) {
    // Nothing may leave a C function: a failed allocation fails the call.
    try {
        if (writtenPath == nullptr || targetPath == nullptr) return -1;
        if (!SyncPath(writtenPath, O_RDONLY)) return -1;
        const std::string target = ResolveTarget(targetPath);
        if (std::rename(writtenPath, target.c_str()) != 0) {
            if (errno != EXDEV) return -1;
            // The link leads to another file system: the bytes go beside the file first.
            const std::string beside = target + ".tmp";  // created anew, never through a link
            if (!CopyDurably(writtenPath, beside)) return -1;
            if (std::rename(beside.c_str(), target.c_str()) != 0) {
                ::unlink(beside.c_str());
                return -1;
            }
            ::unlink(writtenPath);
        }
        // The rename itself is durable once the directory is; a failure here leaves the new file in
        // place, so it is not reported as a failed commit.
        SyncPath(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY);
        return 0;
    } catch (...) {
        return -1;
    }
}

namespace hostcommon {

// `mode`: the new file's permissions exactly, whatever the umask; negative for 0600 under it. Its
// bytes reach the disk in QELM_CommitFile.
bool WriteFreshFile(const std::string& path, const void* data, size_t size, int mode) {
    const int fd = CreateFresh(path);
    if (fd < 0) return false;
    if ((mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) || !WriteAll(fd, static_cast<const char*>(data), size)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    return ::close(fd) == 0;
}

bool CopyFreshFile(const std::string& from, const std::string& to) { return CopyDurably(from, to); }

std::string LastErrorText() { return std::strerror(errno); }

void RemoveFailedFile(const std::string& path) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteFileDurablyWithMode(const char* targetPath, const void* data, size_t size, unsigned mode) {
    return WriteDurably(targetPath, data, size, static_cast<int>(mode & 07777));
}

}  // namespace hostcommon
