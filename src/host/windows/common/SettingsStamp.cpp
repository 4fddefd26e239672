/*
 * Takes a file's identity, size and times from a handle opened only for its attributes, and
 * reports failures as errno values within the stamp. The two time helpers split one FILETIME into
 * whole seconds and the rest in nanoseconds.
 */
#include <windows.h>

#include <cerrno>

#include "SettingsStore.h"

namespace hostcommon {
namespace {

// FILETIME counts 100 ns ticks from 1601, so these seconds are not Unix time. 10000005 ticks give
// 1 second here and 500 from Nanoseconds.
long long Seconds(const FILETIME& time) {
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ULL);
}

long long Nanoseconds(const FILETIME& time) {
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>(ticks % 10000000ULL) * 100;
}

}  // namespace

// The file's volume and index stand for device and inode; Windows keeps no change time that a
// writer cannot set, so the creation time takes its place beside the last write.
SettingsStore::FileStamp SettingsStore::Stamp(const std::string& path) {
    FileStamp stamp;
    if (path.empty()) {
        stamp.error = ENOENT;
        return stamp;
    }
    // Backup semantics are what let CreateFileA open a directory, which is then told apart by its
    // attributes below.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file or folder becomes ENOENT; any other failure to open, a malformed
        // name included, is reported as EACCES.
        stamp.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return stamp;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        // The other fields keep their initial values, and the handle is still closed below.
        stamp.error = EIO;
    } else {
        stamp.kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? 0040000u : 0100000u;
        stamp.device = info.dwVolumeSerialNumber;
        stamp.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        stamp.mtimeSec = Seconds(info.ftLastWriteTime);
        stamp.mtimeNsec = Nanoseconds(info.ftLastWriteTime);
        stamp.ctimeSec = Seconds(info.ftCreationTime);
        stamp.ctimeNsec = Nanoseconds(info.ftCreationTime);
    }
    CloseHandle(file);
    return stamp;
}

}  // namespace hostcommon
