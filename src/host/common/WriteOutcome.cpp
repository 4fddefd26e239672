/*
 * Keeps one process-wide record of the last reported write. RecordWrite overwrites it and
 * QELM_GetLastWrite copies it out whole under the same lock, so a reader never gets fields of two
 * writes.
 */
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
    // One byte is kept for the terminator: capacity 8 takes at most 7 bytes of text. Capacity must
    // be at least 1.
    const size_t n = std::min(capacity - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

}  // namespace

namespace hostcommon {

int RecordWrite(const std::string& target, const std::string& failure, const std::string& why) {
    hostcommon::MutexLock lock(s_outcomeLock);
    s_lastWrite.time = static_cast<int64_t>(std::time(nullptr));
    s_lastWrite.ok = failure.empty() ? 1 : 0;
    CopyBounded(s_lastWrite.path, sizeof(s_lastWrite.path), target);
    CopyBounded(s_lastWrite.reason, sizeof(s_lastWrite.reason), failure.empty() ? std::string() : failure + ": " + why);
    return failure.empty() ? 0 : -1;
}

}  // namespace hostcommon

extern "C" void QELM_GetLastWrite(QELM_WriteOutcome* out) {
    if (out == nullptr) return;
    hostcommon::MutexLock lock(s_outcomeLock);
    *out = s_lastWrite;
}
