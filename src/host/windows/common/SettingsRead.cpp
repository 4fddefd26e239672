/*
 * Loads a whole settings file into memory, telling a file that is absent from one that cannot be
 * used. An empty path or a missing file gives true with no bytes; every other failure gives false
 * with a reason in *why and no bytes. The path is checked by attributes, then opened and checked
 * by type, then read in chunks up to a limit.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "SystemMessage.h"
#include "hostcommon/SettingsText.h"

namespace hostcommon {

bool ReadSettingsBytes(const std::string& path, std::string* bytes, std::string* why) {
    bytes->clear();
    if (path.empty()) return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // No file is no fault: the defaults hold.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        *why = SystemMessage(error);
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "is a directory";
        return false;
    }
    // Sharing all three ways lets other programs write, rename or delete the file while it is open
    // here.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = SystemMessage(GetLastError());
        return false;
    }
    // A device or pipe can be opened by name too, and reading one could block.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *why = "is not a regular file";
        return false;
    }
    // Never more than the limit and one byte: enough to know the file is larger, whatever its
    // size said a moment ago.
    const size_t kChunk = 64 * 1024;
    bool bFailed = false;
    DWORD error = 0;
    for (;;) {
        // The size never passes the limit plus one, so the subtraction cannot wrap; at that size
        // want is 0 and the loop ends.
        const size_t want = std::min(kChunk, kMaxSettingsBytes + 1 - bytes->size());
        if (want == 0) break;
        const size_t had = bytes->size();
        bytes->resize(had + want);
        DWORD got = 0;
        if (!ReadFile(file, &(*bytes)[had], static_cast<DWORD>(want), &got, nullptr)) {
            // Kept now, because CloseHandle below may replace the thread's last error.
            error = GetLastError();
            bFailed = true;
        }
        // Drops the part of the chunk that was not filled. A short read does not end the loop;
        // only a read of 0 bytes does.
        bytes->resize(had + got);
        if (bFailed || got == 0) break;
    }
    CloseHandle(file);
    if (bFailed) {
        bytes->clear();
        *why = SystemMessage(error);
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
