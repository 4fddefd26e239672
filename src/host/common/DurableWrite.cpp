#include <algorithm>
#include <cstring>
#include <ctime>

#include "CommitFile.h"
#include "hostcommon/Mutex.h"
#include "hostcommon/QelmApi.h"

namespace {

hostcommon::Mutex s_outcomeLock;
QELM_WriteOutcome s_lastWrite GUARDED_BY(s_outcomeLock){};

void CopyBounded(char* to, size_t capacity, const std::string& text) {
    const size_t n = std::min(capacity - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Keeps the outcome of one durable write: replaced when `failure` is empty, else failed with the
// reason "<failure>: <why>". Returns the call's result, 0 or -1.
int RecordWrite(const std::string& target, const std::string& failure, const std::string& why) {
    hostcommon::MutexLock lock(s_outcomeLock);
    s_lastWrite.time = static_cast<int64_t>(std::time(nullptr));
    s_lastWrite.ok = failure.empty() ? 1 : 0;
    CopyBounded(s_lastWrite.path, sizeof(s_lastWrite.path), target);
    CopyBounded(s_lastWrite.reason, sizeof(s_lastWrite.reason), failure.empty() ? std::string() : failure + ": " + why);
    return failure.empty() ? 0 : -1;
}

// The temporary is gone after a failure; the system's text of what failed goes with the outcome.
int RecordFailure(const std::string& target, const std::string& temporary, const std::string& failure) {
    const std::string why = hostcommon::LastErrorText();
    hostcommon::RemoveFailedFile(temporary);
    return RecordWrite(target, failure, why);
}

// Writes the temporary file with `fill` and commits it; the outcome is recorded.
template <typename Fill>
int WriteThroughTemporary(const char* targetPath, Fill fill) {
    if (targetPath == nullptr) return -1;
    const std::string target(targetPath);
    const std::string temporary = target + ".tmp";
    if (!fill(temporary)) return RecordFailure(target, temporary, "cannot write " + hostcommon::BaseName(temporary));
    if (QELM_CommitFile(temporary.c_str(), target.c_str()) != 0) {
        return RecordFailure(target, temporary, "cannot replace " + hostcommon::BaseName(target));
    }
    return RecordWrite(target, std::string(), std::string());
}

}  // namespace

namespace hostcommon {

int WriteDurably(const char* targetPath, const void* data, size_t size, int mode) {
    if (data == nullptr && size > 0) return -1;
    return WriteThroughTemporary(targetPath, [&](const std::string& temporary) { return WriteFreshFile(temporary, data, size, mode); });
}

}  // namespace hostcommon

// Nothing may leave a C function: a failed allocation fails the call.
extern "C" int QELM_WriteFileDurably(const char* targetPath, const void* data, size_t size) {
    try {
        return hostcommon::WriteDurably(targetPath, data, size, -1);
    } catch (...) {
        return -1;
    }
}

extern "C" int QELM_CopyFileDurably(const char* sourcePath, const char* targetPath) {
    try {
        if (sourcePath == nullptr) return -1;
        return WriteThroughTemporary(targetPath,
                                     [&](const std::string& temporary) { return hostcommon::CopyFreshFile(sourcePath, temporary); });
    } catch (...) {
        return -1;
    }
}

extern "C" void QELM_GetLastWrite(QELM_WriteOutcome* out) {
    if (out == nullptr) return;
    hostcommon::MutexLock lock(s_outcomeLock);
    *out = s_lastWrite;
}
