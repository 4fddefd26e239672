#include "hostcommon/JThread.h"

#include <windows.h>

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

struct Launch {
    JThread* self;
    std::shared_ptr<void> keep;  // the state, kept alive by the running body
    int (*body)(JThread*);
    void (*finished)(const std::shared_ptr<void>&);
};

DWORD WINAPI Run(LPVOID parameter) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
    launch->body(launch->self);  // must not use *self once it may have been destroyed
    launch->finished(launch->keep);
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
    auto* launch = new (std::nothrow) Launch{this, state, [](JThread* self) { return self->Thread(); },
                                             [](const std::shared_ptr<void>& keep) {
                                                 auto* s = static_cast<State*>(keep.get());
                                                 hostcommon::MutexLock lock(s->mutex);
                                                 s->bRunning = false;
                                                 s->bStarted = true;
                                                 s->cvStarted.notify_all();
                                             }};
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
