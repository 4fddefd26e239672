#pragma once
#include <memory>
#include "hostcommon/HostCommonApi.h"

// A thread of the host's common library: Start() runs the virtual body Thread() on a new thread.
// The body must call ThreadStarted() first thing; Start() returns once it has (or once the body
// has returned), so the body can take what it needs from the object before Start() returns.
// IsRunning() is true from Start() until the body returns.
// The destructor never waits: a body still running is left to finish on its own, so a body that
// may outlive its object must not touch the object after it has been told to stop.
class HOSTCOMMON_API JThread {
public:
    JThread();
    virtual ~JThread();
    JThread(const JThread&) = delete;
    JThread& operator=(const JThread&) = delete;

    // 0 started, -1 already running or the thread could not be created.
    int Start();
    bool IsRunning();

protected:
    virtual int Thread() = 0;
    void ThreadStarted();

private:
    struct State;
    std::shared_ptr<State> m_pState;  // shared with the running thread, which may outlive *this
};
