#include "hostcommon/JThread.h"

#include <windows.h>

#include <functional>
#include <memory>

#include "hostcommon/Mutex.h"

// Lives as long as the longest of the JThread object and its running body.
struct JThread::State {
    hostcommon::Mutex mutex;
    std::condition_variable cvStarted;
    bool bRunning GUARDED_BY(mutex) = false;
    bool bStarted GUARDED_BY(mutex) = false;  // ThreadStarted() called, or the body returned
};

namespace {

// The body and what follows it, handed to the new thread, which deletes it.
DWORD WINAPI Run(LPVOID parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

JThread::JThread() : m_pState(std::make_shared<State>()) {}

// The body holds its own reference to the state: a thread still running ends by itself.
JThread::~JThread() = default;

int JThread::Start() {
    std::shared_ptr<State> state = m_pState;
    {
        hostcommon::MutexLock lock(state->mutex);
        if (state->bRunning) return -1;
        state->bRunning = true;
        state->bStarted = false;
    }
    std::function<void()>* launch = nullptr;
    try {
        launch = new std::function<void()>([this, state]() {
            Thread();  // must not use *this once it may have been destroyed
            hostcommon::MutexLock lock(state->mutex);
            state->bRunning = false;
            state->bStarted = true;
            state->cvStarted.notify_all();
        });
    } catch (...) {
        // No memory: fails as a thread that could not be created does.
    }
    HANDLE thread = launch != nullptr ? CreateThread(nullptr, 0, &Run, launch, 0, nullptr) : nullptr;
    if (thread == nullptr) {
        delete launch;
        hostcommon::MutexLock lock(state->mutex);
        state->bRunning = false;
        return -1;
    }
    CloseHandle(thread);  // never joined: IsRunning tells when the body has returned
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
