/*
 * Wraps one stdio stream for a named file. A path is set first, then open, read or write; changing
 * the path, reopening, removing or destroying the object closes the stream first.
 */
#include "hostcommon/JFile.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

JFile::JFile() : m_pHandle(nullptr) {}

JFile::~JFile() { close(); }

void JFile::setFileName(const char* path) {
    close();
    m_strPath = path ? path : "";
}

bool JFile::exists() const {
    struct stat st;
    // A directory or a device at the path counts as absent.
    return !m_strPath.empty() && ::stat(m_strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool JFile::open(const char* mode) {
    close();
    if (m_strPath.empty() || mode == nullptr) return false;
    // Only binary reading and binary appending with reading are accepted, so no open truncates
    // existing content.
    if (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "ab+") != 0) return false;
    m_pHandle = std::fopen(m_strPath.c_str(), mode);
    return m_pHandle != nullptr;
}

size_t JFile::read(void* buffer, size_t size) {
    if (m_pHandle == nullptr || buffer == nullptr) return 0;
    return std::fread(buffer, 1, size, static_cast<FILE*>(m_pHandle));
}

size_t JFile::write(const void* data, size_t size) {
    if (m_pHandle == nullptr || data == nullptr) return 0;
    return std::fwrite(data, 1, size, static_cast<FILE*>(m_pHandle));
}

void JFile::close() {
    if (m_pHandle != nullptr) {
        std::fclose(static_cast<FILE*>(m_pHandle));
        // Cleared so that a repeated close does nothing.
        m_pHandle = nullptr;
    }
}

bool JFile::remove() {
    close();
    return !m_strPath.empty() && ::unlink(m_strPath.c_str()) == 0;
}
