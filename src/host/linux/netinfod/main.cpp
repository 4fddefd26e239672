// netinfod: the host that runs the NetInfo module on this machine and serves its data.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

#include "Daemon.h"
#include "DaemonCommandLine.h"

int main(int argc, char** argv) {
    CLI::App app;
    netinfod::DaemonOptions options;
    bool bVerbose = false;
    netinfod::BuildDaemonCommandLine(app, &options, &bVerbose);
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
