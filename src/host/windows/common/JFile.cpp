/*
 * Keeps a path and at most one open Win32 handle for it; a null handle means closed. Naming,
 * opening, removing and destroying all close the current handle first. Failures show as false or a
 * short count.
 */
#include "hostcommon/JFile.h"

#include <windows.h>

#include <cstring>

// Win32 files, named by paths in the ANSI code page. "ab+" appends at every write, as the C
// runtime's mode does, and reads from the start.
JFile::JFile() : m_pHandle(nullptr) {}

JFile::~JFile() { close(); }

void JFile::setFileName(const char* path) {
    close();
    m_strPath = path ? path : "";
}

bool JFile::exists() const {
    if (m_strPath.empty()) return false;
    const DWORD attributes = GetFileAttributesA(m_strPath.c_str());
    // A directory of that name counts as no file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool JFile::open(const char* mode) {
    close();
    if (m_strPath.empty() || mode == nullptr) return false;
    // Just two modes are taken, matched exactly: "rb" needs an existing file, while "ab+" creates
    // a missing one.
    const bool bRead = std::strcmp(mode, "rb") == 0;
    if (!bRead && std::strcmp(mode, "ab+") != 0) return false;
    // Others may read, write and rename meanwhile, as with the C runtime's files.
    HANDLE file = CreateFileA(m_strPath.c_str(), bRead ? GENERIC_READ : GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, bRead ? OPEN_EXISTING : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Win32 marks failure with a value other than null, so it is caught here before it could pass
    // for an open handle.
    if (file == INVALID_HANDLE_VALUE) return false;
    m_pHandle = file;
    return true;
}

size_t JFile::read(void* buffer, size_t size) {
    if (m_pHandle == nullptr || buffer == nullptr) return 0;
    size_t total = 0;
    while (total < size) {
        // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
        // is read as 1, 1 and 0.5.
        const DWORD piece = static_cast<DWORD>(size - total < (1u << 30) ? size - total : (1u << 30));
        DWORD got = 0;
        // End of file and a read error both end the loop, and the bytes already read are still
        // counted.
        if (!ReadFile(static_cast<HANDLE>(m_pHandle), static_cast<char*>(buffer) + total, piece, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

size_t JFile::write(const void* data, size_t size) {
    if (m_pHandle == nullptr || data == nullptr) return 0;
    size_t total = 0;
    while (total < size) {
        const DWORD piece = static_cast<DWORD>(size - total < (1u << 30) ? size - total : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(m_pHandle), static_cast<const char*>(data) + total, piece, &written, nullptr) ||
            written == 0) {
            break;
        }
        total += written;
    }
    // Less than `size` means a write failed or made no progress; what was written before stays in
    // the file.
    return total;
}

void JFile::close() {
    if (m_pHandle != nullptr) {
        CloseHandle(static_cast<HANDLE>(m_pHandle));
        m_pHandle = nullptr;
    }
}

bool JFile::remove() {
    // Closed first, since an open handle can delay the deletion. The path is kept, so the file can
    // be opened again.
    close();
    return !m_strPath.empty() && DeleteFileA(m_strPath.c_str()) != 0;
}
