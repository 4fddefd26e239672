#pragma once
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "hostcommon/Mutex.h"

class CDataMgr;

// The settings group and key of the checkpoint interval, in seconds; 0 turns checkpoints off.
#define STORE_GROUP L"store"
#define STORE_CHECKPOINT L"checkpoint"

// The checkpoint interval in milliseconds as the settings give it (read once, by the engine's
// construction); a value that is not a number of seconds is traced and the default used.
uint32_t ReadCheckpointIntervalMs();

// Saves the store on a thread of its own when asked, so that a beat that finds a checkpoint due
// does not wait for the document to be printed and written. Requests made while a save is
// pending are one request. The thread starts with the first request.
class CCheckpointWriter {
public:
    explicit CCheckpointWriter(CDataMgr& store) : m_store(store) {}
    // Waits for a save under way; a request not yet taken up is dropped (the store's own
    // destruction saves).
    ~CCheckpointWriter();
    CCheckpointWriter(const CCheckpointWriter&) = delete;
    CCheckpointWriter& operator=(const CCheckpointWriter&) = delete;

    // Never throws; a thread that cannot be started is traced and the checkpoint skipped.
    void Request();

private:
    void Run();

    CDataMgr& m_store;
    hostcommon::Mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bRequested GUARDED_BY(m_mutex) = false;
    bool m_bStop GUARDED_BY(m_mutex) = false;
    std::thread m_thread;       // started under m_mutex, joined by the destructor
};
