/*
 * Appends each trace line to one process-wide list, which tests copy, count or empty; a single
 * mutex guards it across threads.
 */
#include "TraceCapture.h"

#include "hostcommon/Mutex.h"

namespace {
hostcommon::Mutex s_mutex;
std::vector<TraceLine>& Store() REQUIRES(s_mutex) {
    static std::vector<TraceLine> lines;
    return lines;
}
}  // namespace

extern "C" void TraceSrv_Trace(int level, const char* tag, const char* message) {
    hostcommon::MutexLock lock(s_mutex);
    // Null pointers become empty text, since std::string cannot be built from null.
    Store().push_back(TraceLine{level, tag ? tag : "", message ? message : ""});
}

namespace TraceCapture {
std::vector<TraceLine> Lines() {
    hostcommon::MutexLock lock(s_mutex);
    // Copied while the lock is held, so later traces leave the caller's lines unchanged.
    return Store();
}
void Clear() {
    hostcommon::MutexLock lock(s_mutex);
    Store().clear();
}
int Count(const std::string& message) {
    hostcommon::MutexLock lock(s_mutex);
    int n = 0;
    for (const TraceLine& line : Store()) n += line.message == message ? 1 : 0;
    return n;
}
}  // namespace TraceCapture
