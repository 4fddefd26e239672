#pragma once
#include <CLI/CLI.hpp>

#include "Daemon.h"

namespace netinfod {

// netinfod's options, as --help shows them and the manual page is written from. `options` and
// `bVerbose` must outlive `app`.
void BuildDaemonCommandLine(CLI::App& app, DaemonOptions* options, bool* bVerbose);

}  // namespace netinfod
