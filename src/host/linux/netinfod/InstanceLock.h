#pragma once
#include <string>

namespace netinfod {

// One daemon per data directory: an exclusive flock on <dir>netinfod.lock, held for the
// process's life (released by the kernel when it ends, however it ends).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds it (*why names its pid when known, *bHeld is set), or the
    // file cannot be opened, or is a symbolic link or anything but a regular file (never followed
    // nor written).
    bool Acquire(const std::string& directory, std::string* why, bool* bHeld = nullptr);

private:
    int m_fd = -1;
};

}  // namespace netinfod
