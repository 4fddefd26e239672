#pragma once
#include <csignal>
#include <string>

namespace netinfod {

struct DaemonOptions {
    std::string modulePath;  // empty: beside the program
    std::string socketPath;  // empty: $XDG_RUNTIME_DIR/netinfo/netinfod.sock, else the data directory
};

// Runs the host until `stopSignals` (blocked in every thread by the caller) arrive: loads the
// module, hands it the container, feeds it the machine's devices and power events, serves the
// control socket, and at the end destroys the module so its data file is saved.
// Returns the process's exit code; one clear sentence on standard error when it cannot run.
int RunDaemon(const DaemonOptions& options, const sigset_t& stopSignals);

// Where the data directory and the control socket are, as the daemon uses them.
std::string DataDirectory();
std::string DefaultSocketPath();

}  // namespace netinfod
