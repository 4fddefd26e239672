#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>

#include "hostcommon/JMutex.h"
#include "hostcommon/JThread.h"
#include "hostcommon/Mutex.h"

// A listener of the heartbeat. OnHeartBeat runs on the heartbeat thread, under the heartbeat's
// list lock: it must not call AddListener or RemoveListener of the same heartbeat.
class IHeartBeatNotify {
public:
    virtual void OnHeartBeat() = 0;  // slot 1
protected:
    ~IHeartBeatNotify() = default;
};

// One worker thread that calls each listener once its interval has passed since the end of its
// previous call. A listener's first call comes one interval after the scan that first saw it;
// calls to one listener never overlap. Between scans the thread sleeps until the earliest
// listener is due, a listener is added, or the heartbeat stops; a listener that threw is
// retried about 50 ms later.
class CHeartBeat : private JThread {
public:
    CHeartBeat();
    // Stops the thread, waiting up to about 5 s for it. A thread still inside a listener call
    // then is left to finish that call; it touches nothing of this object afterwards.
    ~CHeartBeat() override;
    CHeartBeat(const CHeartBeat&) = delete;
    CHeartBeat& operator=(const CHeartBeat&) = delete;

    // 1 added; 0 when the listener is already registered (its interval unchanged) or on
    // allocation failure. Starts the thread if it is not running, whatever the result.
    // Blocks while a beat is running.
    int AddListener(IHeartBeatNotify* listener, uint32_t intervalMs);
    // 1 removed; 0 when unknown. Waits for a call under way; afterwards the listener is never
    // called again.
    int RemoveListener(IHeartBeatNotify* listener);

private:
    struct Listener {
        IHeartBeatNotify* pNotify;  // not owned
        uint32_t ulInterval;        // milliseconds
        int32_t clkLast;            // end of the last call; 0: not yet seen by the thread
    };
    // What the thread uses. Shared with it so that a thread outliving this object keeps it alive.
    struct Shared {
        std::list<Listener> m_listeners GUARDED_BY(m_listLock);
        JMutex m_listLock;                // held for a whole scan, listener calls included
        std::atomic<bool> m_bStop{false}; // set once, by the destructor, under m_wakeMutex
        // What the sleeping thread waits for; never held together with m_listLock.
        hostcommon::Mutex m_wakeMutex;
        std::condition_variable m_wake;
        bool m_bAdded GUARDED_BY(m_wakeMutex) = false;  // a listener to see at once
        bool m_bFinished GUARDED_BY(m_wakeMutex) = false;  // the body has returned
    };

    int Thread() override;
    // One scan; returns how long to sleep before the next one, in milliseconds.
    static uint32_t Scan(Shared& shared);
    static int Run(Shared& shared);

    std::shared_ptr<Shared> m_pShared;
};
