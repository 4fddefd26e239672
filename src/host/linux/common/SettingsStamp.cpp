#include <cerrno>
#include <sys/stat.h>

#include "SettingsStore.h"

namespace hostcommon {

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

}  // namespace hostcommon
