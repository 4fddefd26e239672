// Periodic saves of the store while connections run, written off the heartbeat thread.
#include "Checkpoint.h"

#include <string>
#include <system_error>

#include "DataMgr.h"
#include "UseLimitSettings.h"
#include "hosttrace/TraceSrv.h"

namespace {
// A day: longer intervals are taken for a mistake rather than a wish to lose that much.
const uint32_t kMaxCheckpointSeconds = 24 * 3600;
}  // namespace

uint32_t ReadCheckpointIntervalMs() {
    const WString text = GetSettingValue(MakeWide(STORE_GROUP), MakeWide(STORE_CHECKPOINT));
    if (text.empty()) return kDefaultCheckpointSeconds * 1000;
    uint64_t seconds = 0;
    bool bValid = true;
    for (const auto c : text) {
        if (c < u'0' || c > u'9' || seconds > kMaxCheckpointSeconds) {
            bValid = false;
            break;
        }
        seconds = seconds * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (!bValid || seconds > kMaxCheckpointSeconds) {
        const std::string line = "[store] checkpoint = " + WideToMultiByte(text, CP_UTF8_TEXT) + " is not a number of seconds up to " +
                                 std::to_string(kMaxCheckpointSeconds) + "; " + std::to_string(kDefaultCheckpointSeconds) + " is used";
        TraceInfo(TRACE_LEVEL_FAILURE, line.c_str());
        return kDefaultCheckpointSeconds * 1000;
    }
    return static_cast<uint32_t>(seconds) * 1000;
}

CCheckpointWriter::~CCheckpointWriter() {
    {
        hostcommon::MutexLock lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void CCheckpointWriter::Request() {
    try {
        {
            hostcommon::MutexLock lock(m_mutex);
            if (m_bStop) return;
            m_bRequested = true;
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
        m_bRequested = false;
        lock.Unlock();
        try {
            m_store.SaveFile();
        } catch (...) {
        }
        lock.Lock();
    }
}
