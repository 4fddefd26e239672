#pragma once
#include <cstddef>
#include <string>
#include "hostcommon/HostCommonApi.h"

// A file of the host's common library, named by a narrow path.
// Not safe for concurrent use of one object from several threads.
class HOSTCOMMON_API JFile {
public:
    JFile();
    ~JFile();  // closes the file if open
    JFile(const JFile&) = delete;
    JFile& operator=(const JFile&) = delete;

    void setFileName(const char* path);
    bool exists() const;
    // mode "rb" (read) or "ab+" (append, created when missing); true when open.
    bool open(const char* mode);
    // Bytes read, 0 at end of file or on error.
    size_t read(void* buffer, size_t size);
    // Bytes written.
    size_t write(const void* data, size_t size);
    void close();
    // Deletes the named file (closing it first); true when it is gone.
    bool remove();

private:
    std::string m_strPath;
    void* m_pHandle;
};
