/*
 * Binds netinfod's options to variables the caller owns; they are filled in only when the caller
 * parses, after this has returned.
 */
#include "DaemonCommandLine.h"

#include <string>

#include "ControlClient.h"

#ifndef NETINFO_VERSION
// Must be a string literal, since the version flag joins it to "netinfod " at compile time; this
// fallback gives "netinfod 0".
#define NETINFO_VERSION "0"
#endif

namespace netinfod {

void BuildDaemonCommandLine(CLI::App& app, DaemonOptions* options, bool* bVerbose) {
    app.description("Counts this machine's network traffic with the NetInfo module and serves it to `netinfo`.");
    app.footer("The settings file, the files, the environment and the exit status: `man netinfod`.");
    // Left out, the path stays empty and HostRuntime::Start takes DefaultModulePath().
    app.add_option("--plugin", options->modulePath, "The module to load (default: NetInfoSrvPlugin.so of the library directory installed with this program, else ../lib/ beside it as in the build tree)")
        ->type_name("PATH");
    app.add_option("--socket", options->socketPath, std::string("The control socket (default: ") + kDefaultSocketText + ")")
        ->type_name("PATH");
    // Start copies this into ControlServerOptions before the socket is served.
    app.add_flag("--group-access", options->bGroupAccess,
                 "Also serve the members of the socket's group (socket 0660), as the system service does");
    app.add_flag("-v,--verbose", *bVerbose, "Also write the trace to standard error");
    app.set_version_flag("--version", "netinfod " NETINFO_VERSION);
}

}  // namespace netinfod
