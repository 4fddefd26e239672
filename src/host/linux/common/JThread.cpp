#include "hostcommon/JThread.h"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "hostcommon/Mutex.h"

// Lives as long as the longest of the JThread object and its running body.
struct JThread::State {
    hostcommon::Mutex mutex;
    std::condition_variable cvStarted;
    bool bRunning GUARDED_BY(mutex) = false;
    bool bStarted GUARDED_BY(mutex) = false;  // ThreadStarted() called, or the body returned
    std::thread thread;     // touched only by the owning JThread's thread
};

JThread::JThread() : m_pState(std::make_shared<State>()) {}

JThread::~JThread() {
    State& state = *m_pState;
    if (!state.thread.joinable()) return;
    bool bRunning;
    {
        hostcommon::MutexLock lock(state.mutex);
        bRunning = state.bRunning;
    }
    // A finished body is joined; a body still running is left to end by itself, holding its own
    // reference to the state.
    if (bRunning) {
        state.thread.detach();
    } else {
        state.thread.join();
    }
}

int JThread::Start() {
    std::shared_ptr<State> state = m_pState;
    {
        hostcommon::MutexLock lock(state->mutex);
        if (state->bRunning) return -1;
        state->bRunning = true;
        state->bStarted = false;
    }
    if (state->thread.joinable()) state->thread.join();  // the previous body has returned
    try {
        state->thread = std::thread([this, state]() {
            Thread();  // must not use *this once it may have been destroyed
            hostcommon::MutexLock lock(state->mutex);
            state->bRunning = false;
            state->bStarted = true;
            state->cvStarted.notify_all();
        });
    } catch (const std::system_error&) {
        hostcommon::MutexLock lock(state->mutex);
        state->bRunning = false;
        return -1;
    }
    hostcommon::MutexLock lock(state->mutex);
    lock.Wait(state->cvStarted, [&]() REQUIRES(state->mutex) { return state->bStarted; });
    return 0;
}

bool JThread::IsRunning() {
    hostcommon::MutexLock lock(m_pState->mutex);
    return m_pState->bRunning;
}

void JThread::ThreadStarted() {
    hostcommon::MutexLock lock(m_pState->mutex);
    m_pState->bStarted = true;
    m_pState->cvStarted.notify_all();
}
