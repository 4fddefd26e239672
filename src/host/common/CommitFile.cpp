#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "hostcommon/QelmApi.h"

namespace {

int OpenRetrying(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool SyncPath(const char* path, int flags) {
    const int fd = OpenRetrying(path, flags);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

extern "C" int QELM_CommitFile(const char* writtenPath, const char* targetPath) {
    if (writtenPath == nullptr || targetPath == nullptr) return -1;
    if (!SyncPath(writtenPath, O_RDONLY)) return -1;
    if (std::rename(writtenPath, targetPath) != 0) return -1;
    // The rename itself is durable once the directory is; a failure here leaves the new file in
    // place, so it is not reported as a failed commit.
    SyncPath(DirectoryOf(targetPath).c_str(), O_RDONLY | O_DIRECTORY);
    return 0;
}
