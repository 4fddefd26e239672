// Periodic saves of the store while connections run, written off the heartbeat thread.
#include "Checkpoint.h"

#include <string>
#include <system_error>

#include "DataMgr.h"
#include "UseLimitSettings.h"
#include "hosttrace/TraceSrv.h"
#include "netinfo/SettingRules.h"

using netinfo::kDefaultCheckpointSeconds;
using netinfo::kMaxCheckpointSeconds;

uint32_t ReadCheckpointIntervalMs() {
    const WString text = GetSettingValue(MakeWide(STORE_GROUP), MakeWide(STORE_CHECKPOINT));
    if (text.empty()) return kDefaultCheckpointSeconds * 1000;
    const std::string narrow = WideToMultiByte(text, CP_UTF8_TEXT);
    uint32_t seconds = 0;
    if (!netinfo::ParseCheckpointSeconds(narrow, &seconds)) {
        const std::string line = "[store] checkpoint = " + narrow + " is not a number of seconds up to " +
                                 std::to_string(kMaxCheckpointSeconds) + "; " + std::to_string(kDefaultCheckpointSeconds) + " is used";
        TraceInfo(TRACE_LEVEL_FAILURE, line.c_str());
        return kDefaultCheckpointSeconds * 1000;
    }
    // A setting of 60 gives 60000, and 0 stays 0, which keeps checkpoints off.
    return seconds * 1000;
}

CCheckpointWriter::~CCheckpointWriter() {
    {
        // Setting the flag under the mutex keeps Run from missing it between testing its condition
        // and going to sleep.
        hostcommon::MutexLock lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    // The thread is not joinable when no request ever started it. Request starts none once m_bStop
    // is set.
    if (m_thread.joinable()) m_thread.join();
}

void CCheckpointWriter::Request() {
    try {
        {
            hostcommon::MutexLock lock(m_mutex);
            if (m_bStop) return;
            m_bRequested = true;
            // Started under the mutex, so two callers cannot both start a thread. If the start
            // throws, m_bRequested stays set and the next Request tries again.
            if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        }
        m_wake.notify_one();
    } catch (const std::system_error&) {
        TraceInfo(TRACE_LEVEL_FAILURE, "the checkpoint thread cannot be started; the store is saved at events only");
    }
}

void CCheckpointWriter::Run() {
    hostcommon::MutexLock lock(m_mutex);
    for (;;) {
        lock.Wait(m_wake, [this]() REQUIRES(m_mutex) { return m_bRequested || m_bStop; });
        if (m_bStop) return;
        // Cleared before the save, so requests arriving during SaveFile lead to one more save
        // afterwards.
        m_bRequested = false;
        // Released so that Request never waits for the file to be written.
        lock.Unlock();
        // An exception leaving the thread function would end the whole process.
        try {
            m_store.SaveFile();
        } catch (...) {
        }
        lock.Lock();
    }
}
