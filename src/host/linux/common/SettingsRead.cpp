#include "hostcommon/SettingsText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RetryEintr.h"

namespace hostcommon {
namespace {

// Reads `fd` to its end, but never more than `limit` + 1 bytes: enough to know the file is
// larger than `limit`, whatever its size said a moment ago. 0, or the errno of a failed read.
int ReadUpTo(int fd, size_t limit, std::string* text) {
    const size_t kChunk = 64 * 1024;
    for (;;) {
        const size_t want = std::min(kChunk, limit + 1 - text->size());
        if (want == 0) return 0;
        const size_t had = text->size();
        text->resize(had + want);
        const ssize_t got = hostcommon::RetryEintr([&] { return ::read(fd, &(*text)[had], want); });
        text->resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got == 0) return 0;
        if (got < 0) return errno;
    }
}

}  // namespace

bool ReadSettingsBytes(const std::string& path, std::string* bytes, std::string* why) {
    bytes->clear();
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        // No file is no fault: the defaults hold.
        if (path.empty() || errno == ENOENT) return true;
        *why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = "is a directory";
        return false;
    }
    // Not even opened: a FIFO would block the reader until someone writes.
    if (!S_ISREG(st.st_mode)) {
        *why = "is not a regular file";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // replaced since: its new stamp brings it back
        ::close(fd);
        *why = "is not a regular file";
        return false;
    }
    const int error = ReadUpTo(fd, kMaxSettingsBytes, bytes);
    ::close(fd);
    if (error != 0) {
        bytes->clear();
        *why = std::strerror(error);
        return false;
    }
    if (bytes->size() > kMaxSettingsBytes) {
        bytes->clear();
        *why = "larger than 1 MiB";
        return false;
    }
    return true;
}

}  // namespace hostcommon
