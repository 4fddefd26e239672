#include <windows.h>

#include <algorithm>
#include <string>

#include "CommitFile.h"
#include "SystemMessage.h"
#include "hostcommon/QelmApi.h"

// Durable replacement on Win32: the new file's data are flushed, then it is moved over the target
// with MOVEFILE_WRITE_THROUGH, which returns once the move is on the disk.
namespace {

using hostcommon::SystemMessage;

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A narrow path (ANSI code page) as the system's own UTF-16; empty when it is not valid there.
std::wstring WidePath(const char* path) {
    const int needed = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (needed <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &wide[0], needed);
    wide.resize(static_cast<size_t>(needed - 1));
    return wide;
}

bool FlushPath(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool bFlushed = FlushFileBuffers(file) != 0;
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return bFlushed;
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Removes `path`; DeleteFile refuses a read-only file, which unlink on Linux would not.
void RemoveStale(const std::string& path) {
    if (DeleteFileA(path.c_str()) || GetLastError() != ERROR_ACCESS_DENIED) return;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return;
    }
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesA(path.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) DeleteFileA(path.c_str());
}

// A file of our own at `path`: a stale one is removed, and the new one created exclusively.
HANDLE CreateFresh(const std::string& path) {
    RemoveStale(path);
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes `file`; false (with the system's error kept) when writing or closing failed. The bytes
// reach the disk in QELM_CommitFile, which flushes them before the move.
bool Close(HANDLE file, bool bWritten) {
    const DWORD error = GetLastError();
    const bool bClosed = CloseHandle(file) != 0;
    if (!bWritten) SetLastError(error);
    return bWritten && bClosed;
}

}  // namespace

extern "C" int QELM_CommitFile(const char* writtenPath, const char* targetPath) {
    // Nothing may leave a C function: a failed allocation fails the call.
    try {
        if (writtenPath == nullptr || targetPath == nullptr) return -1;
        if (!FlushPath(writtenPath)) return -1;
        const std::wstring from = WidePath(writtenPath);
        const std::wstring to = WidePath(targetPath);
        if (from.empty() || to.empty()) return -1;
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

namespace hostcommon {

// Windows has no permissions to give: `mode` is not used.
bool WriteFreshFile(const std::string& path, const void* data, size_t size, int /*mode*/) {
    HANDLE file = CreateFresh(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    return Close(file, WriteAll(file, static_cast<const char*>(data), size));
}

bool CopyFreshFile(const std::string& from, const std::string& to) {
    HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFresh(to);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(in);
        SetLastError(error);
        return false;
    }
    bool bCopied = true;
    static thread_local char piece[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, piece, sizeof(piece), &got, nullptr)) {
            bCopied = false;
            break;
        }
        if (got == 0) break;
        if (!WriteAll(out, piece, got)) {
            bCopied = false;
            break;
        }
    }
    const DWORD readError = bCopied ? 0 : GetLastError();
    CloseHandle(in);
    bCopied = Close(out, bCopied);
    const DWORD error = readError != 0 ? readError : GetLastError();
    if (!bCopied) {
        DeleteFileA(to.c_str());
        SetLastError(error);
    }
    return bCopied;
}

std::string LastErrorText() { return SystemMessage(GetLastError()); }

void RemoveFailedFile(const std::string& path) {
    const DWORD error = GetLastError();
    DeleteFileA(path.c_str());
    SetLastError(error);
}

std::string BaseName(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace hostcommon
