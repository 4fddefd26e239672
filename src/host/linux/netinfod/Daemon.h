#pragma once
#include <csignal>
#include <memory>
#include <string>

#include "DaemonExit.h"

namespace netinfod {

struct DaemonOptions {
    std::string modulePath;  // empty: beside the program
    std::string socketPath;  // empty: $XDG_RUNTIME_DIR/netinfo/netinfod.sock, else the data directory
    bool bGroupAccess = false;  // also serve the socket file's group (ControlServerOptions)
    bool bServeSocket = true;
};

class IControlBackend;

// The host running the module in this process: from Start until Stop it loads the module,
// hands it the container, feeds it the machine's devices and power events and (optionally)
// serves the control socket. Stop destroys the module, which saves its data file. Start and
// Stop from one thread, with SIGINT/SIGTERM blocked in it (threads inherit the mask).
class HostRuntime {
public:
    HostRuntime();
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // False with one sentence in *why (another host holds the data directory, the module
    // cannot be loaded, the socket cannot be served); *bInUse tells the first from the others.
    bool Start(const DaemonOptions& options, std::string* why, bool* bInUse = nullptr);
    void Stop();
    // The module's data, as the control socket serves it. Valid between Start and Stop.
    IControlBackend& Backend();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// After HostRuntime::Stop: "the final save of <data file> failed: <why>" when the last write
// into the data directory failed; empty when it worked or nothing was written.
std::string FinalSaveFailure();

// Runs the host until `stopSignals` (blocked in every thread by the caller) arrive: loads the
// module, hands it the container, feeds it the machine's devices and power events, serves the
// control socket, and at the end destroys the module so its data file is saved.
// Returns the process's exit code (DaemonExit.h) with one clear sentence on standard error when
// it is not 0.
int RunDaemon(const DaemonOptions& options, const sigset_t& stopSignals);

// Where the data directory is, as the daemon uses it.
std::string DataDirectory();

}  // namespace netinfod
