#pragma once

// netinfod's exit codes, which programs that start it (netinfo monitor, service managers) act on.
namespace netinfod {

constexpr int kDaemonExitOk = 0;
// It could not run (no module, no socket, no data directory) or its final save failed.
constexpr int kDaemonExitFailure = 1;
// Another netinfod holds the data directory.
constexpr int kDaemonExitInUse = 3;

}  // namespace netinfod
