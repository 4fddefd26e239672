// netinfod: the host that runs the NetInfo module on this machine and serves its data.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

#include "Daemon.h"

#ifndef NETINFO_VERSION
#define NETINFO_VERSION "0"
#endif

int main(int argc, char** argv) {
    CLI::App app{"Counts this machine's network traffic with the NetInfo module and serves it to `netinfo`."};
    netinfod::DaemonOptions options;
    bool bVerbose = false;
    app.add_option("--plugin", options.modulePath, "The module to load (default: the one installed with this program)");
    app.add_option("--socket", options.socketPath, "The control socket (default: $XDG_RUNTIME_DIR/netinfo/netinfod.sock)");
    app.add_flag("--group-access", options.bGroupAccess,
                 "Also serve the members of the socket's group (socket 0660), as the system service does");
    app.add_flag("-v,--verbose", bVerbose, "Also write the trace to standard error");
    app.set_version_flag("--version", "netinfod " NETINFO_VERSION);
    CLI11_PARSE(app, argc, argv);
    if (bVerbose) setenv("NETINFO_TRACE_STDERR", "1", 1);

    // SIGINT and SIGTERM end the daemon through sigwait in this thread; every thread started
    // later inherits the mask, so no other thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return netinfod::RunDaemon(options, stopSignals);
    } catch (const std::exception& e) {
        std::cerr << "netinfod: " << e.what() << std::endl;
        return netinfod::kDaemonExitFailure;
    }
}
