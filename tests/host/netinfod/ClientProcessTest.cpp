// A netinfod that a client starts for itself (netinfo monitor): how its start and its end are
// told apart, from its exit code and its last words, with stand-ins for the program.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ClientProcess.h"
#include "TestEnv.h"

namespace {

using netinfod::MonitorDaemon;

// A program that writes `said` to standard error and exits with `code`.
std::string StandIn(const TempDir& dir, const std::string& name, const std::string& said, int code) {
    const std::string path = dir.File(name);
    std::ofstream(path) << "#!/bin/sh\nprintf '%s' '" << said << "' >&2\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(MonitorDaemon, AStartThatEndsSaysWhy) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    struct Case {
        const char* what;
        std::string program;
        MonitorDaemon::Begin begin;
        std::string why;
    };
    const Case cases[] = {
        {"another netinfod holds the directory",
         StandIn(dir, "in-use", "netinfod: another netinfod (pid 42) already uses /d/.\n", 3), MonitorDaemon::Begin::kInUse,
         "another netinfod (pid 42) already uses /d/"},
        {"it cannot run", StandIn(dir, "no-module", "netinfod: cannot load /m.so: no such file.\n", 1),
         MonitorDaemon::Begin::kFailed, "cannot load /m.so: no such file"},
        {"the last of several lines", StandIn(dir, "several", "first line\nnetinfod: the second.\n\n", 1),
         MonitorDaemon::Begin::kFailed, "the second"},
        {"silent", StandIn(dir, "silent", "", 1), MonitorDaemon::Begin::kFailed, "netinfod ended at its start"},
        {"no such program", dir.File("missing"), MonitorDaemon::Begin::kFailed,
         "cannot run " + dir.File("missing") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MonitorDaemon daemon;
        std::string why;
        EXPECT_EQ(daemon.Start(c.program, &why), c.begin);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(daemon.SocketPath(), dir.File("netinfo/monitor-" + std::to_string(::getpid()) + ".sock"));
        EXPECT_FALSE(daemon.End(&why)) << "nothing left to end";
    }
}

}  // namespace
