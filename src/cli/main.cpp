// netinfo: shows the usage, history and live speed that netinfod measures, resets and deletes,
// edits the settings, and runs the whole thing in one command (monitor).
#include <CLI/CLI.hpp>

#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "ClientProcess.h"
#include "ControlClient.h"
#include "hostcommon/HostPaths.h"
#include "netinfo/Vocabulary.h"

namespace {

// monitor: a netinfod of its own, on a socket of its own, shown like `watch` shows one; refuses
// while another netinfod holds the data directory. Ctrl-C reaches both: the daemon saves and
// ends, the view ends.
int Monitor(netinfo_cli::Context& context, int frames) {
    netinfod::MonitorDaemon daemon;
    std::string why;
    switch (daemon.Start(std::string(), &why)) {
        case netinfod::MonitorDaemon::Begin::kServing:
            break;
        case netinfod::MonitorDaemon::Begin::kInUse:
            *context.err << "netinfo: netinfod is running for this data directory; use `netinfo watch`." << std::endl;
            return netinfo_cli::kExitFailure;
        case netinfod::MonitorDaemon::Begin::kFailed:
            *context.err << "netinfo: " << why << "." << std::endl;
            return netinfo_cli::kExitFailure;
    }
    netinfo_cli::Context own = context;
    own.socketPath = daemon.SocketPath();
    const int code = netinfo_cli::Watch(own, frames);
    if (!daemon.End(&why)) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return netinfo_cli::kExitFailure;
    }
    *context.out << "Saved " << HostDataDirectory() << netinfo::kDataFileName << "." << std::endl;
    return code;
}

// What is wrong when `level` got no command of its own: the word given in its place, or none.
std::string CommandProblem(CLI::App& level, CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : level.get_subcommands([](CLI::App*) { return true; })) names.push_back(command->get_name());
    std::string word, option;
    for (const std::string& arg : app.remaining(true)) {
        if (arg.empty() || arg[0] != '-') {
            word = arg;
            break;
        }
        if (option.empty()) option = arg;
    }
    if (word.empty() && !option.empty()) return "unknown option \"" + option + "\" (see `netinfo --help`)";
    return netinfo_cli::UnknownCommand(word, names, &level == &app ? std::string() : level.get_name());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    netinfo_cli::CommandLine line;
    line.context = netinfo_cli::Context{netinfod::DefaultSocketPath(), false, false, false, &std::cout, &std::cerr};
    netinfo_cli::BuildCommandLine(app, &line);
    netinfo_cli::Context& context = line.context;

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The commands that take a command of their own: netinfo and config.
        CLI::App* level = *line.config ? line.config : &app;
        std::string sentence = line.problem;
        if (sentence.empty() && level->get_subcommands().empty()) sentence = CommandProblem(*level, app);
        if (sentence.empty()) sentence = std::string(e.what()) + " (see `netinfo --help`)";
        std::cerr << "netinfo: " << sentence << (sentence.back() == '?' ? "" : ".") << std::endl;
        return netinfo_cli::kExitUsage;
    }

    try {
        if (*line.status) return netinfo_cli::Status(context);
        if (*line.usage) return netinfo_cli::Usage(context, line.kind);
        if (*line.since) return netinfo_cli::Since(context, line.date);
        if (*line.history) return netinfo_cli::History(context, line.limit, line.historyKind);
        if (*line.del) return netinfo_cli::Delete(context, line.positions);
        if (*line.reset) return netinfo_cli::Reset(context, line.resetKind);
        if (*line.watch) return netinfo_cli::Watch(context, line.frames);
        if (*line.get) return netinfo_cli::ConfigGet(context, line.key);
        if (*line.set) return netinfo_cli::ConfigSet(context, line.key, line.value);
        if (*line.list) return netinfo_cli::ConfigList(context);
        if (*line.monitor) return Monitor(context, line.frames);
    } catch (const std::exception& e) {
        std::cerr << "netinfo: " << e.what() << "." << std::endl;
        return netinfo_cli::kExitFailure;
    }
    return netinfo_cli::kExitUsage;
}
