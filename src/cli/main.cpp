// netinfo: shows the usage, history and live speed that netinfod measures, resets and deletes,
// edits the settings, and runs the whole thing in one command (monitor).
#include <CLI/CLI.hpp>

#include <cctype>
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

// The deepest command the words reached ("config get"), and that command.
CLI::App* ReachedCommand(CLI::App& app, std::string* path) {
    CLI::App* at = &app;
    for (;;) {
        const std::vector<CLI::App*> parsed = at->get_subcommands();
        if (parsed.empty()) return at;
        at = parsed.front();
        *path += (path->empty() ? "" : " ") + at->get_name();
    }
}

// CLI11's sentence for a missing value or a word too many, said as netinfo says it: what the
// command needs and what it takes. Empty for the other errors.
std::string MissingOrExtra(const CLI::ParseError& e, CLI::App& app) {
    std::string command;
    CLI::App* reached = ReachedCommand(app, &command);
    const std::string what = e.what();
    const std::string help = " (see `netinfo " + (command.empty() ? std::string() : command + " ") + "--help`)";
    // "KIND: dialup, wifi, adsl, other or all": the value's name and its description.
    const auto needs = [&](const std::string& name) {
        const CLI::Option* option = reached->get_option_no_throw(name);
        if (option == nullptr) return name + help;
        std::string text = option->get_description();
        if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) && std::islower(static_cast<unsigned char>(text[1]))) {
            text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        }
        const std::string value = option->get_positional() ? name : option->get_type_name();
        return value + (text.empty() ? help : ": " + text);
    };
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        const size_t end = what.find(" is required");
        if (end == std::string::npos || command.empty()) return std::string();
        // An option that must be given is named with its value: "needs --before DATE".
        const std::string name = what.substr(0, end);
        return command + " needs " + (name[0] == '-' ? name + " " : std::string()) + needs(name);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::string name = what.substr(0, what.find(':'));
        return name + " needs " + needs(name);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // "The following argument was not expected: extra": the first word too many.
        const size_t colon = what.find(": ");
        if (colon == std::string::npos) return std::string();
        const std::string word = what.substr(colon + 2, what.find(' ', colon + 2) - colon - 2);
        if (!word.empty() && word[0] == '-') return "unknown option \"" + word + "\"" + help;
        return (command.empty() ? std::string("netinfo") : command) + " takes no \"" + word + "\"" + help;
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    netinfo_cli::CommandLine line;
    line.context = netinfo_cli::Context{netinfod::ClientSocketPath(), false, false, false, &std::cout, &std::cerr};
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
        // The commands that take a command of their own: netinfo, config and archive.
        CLI::App* level = *line.config ? line.config : *line.archive ? line.archive : &app;
        std::string sentence = line.problem;
        if (sentence.empty() && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) sentence = MissingOrExtra(e, app);
        if (sentence.empty() && level->get_subcommands().empty()) sentence = CommandProblem(*level, app);
        if (sentence.empty()) sentence = MissingOrExtra(e, app);
        if (sentence.empty()) sentence = std::string(e.what()) + " (see `netinfo --help`)";
        std::cerr << "netinfo: " << sentence << (sentence.back() == '?' ? "" : ".") << std::endl;
        return netinfo_cli::kExitUsage;
    }

    try {
        if (*line.status) return netinfo_cli::Status(context);
        if (*line.usage) return netinfo_cli::Usage(context, line.kind, line.bAllKinds);
        if (*line.since) return netinfo_cli::Since(context, line.date);
        if (*line.history) return netinfo_cli::History(context, line.limit, line.historyKind);
        if (*line.del) return netinfo_cli::Delete(context, line.positions);
        if (*line.reset) return netinfo_cli::Reset(context, line.resetKind);
        if (*line.watch) return netinfo_cli::Watch(context, line.frames);
        if (*line.get) return netinfo_cli::ConfigGet(context, line.key);
        if (*line.set) return netinfo_cli::ConfigSet(context, line.key, line.value);
        if (*line.list) return netinfo_cli::ConfigList(context);
        if (*line.monitor) return Monitor(context, line.frames);
        if (*line.hours) return netinfo_cli::Slots(context, netinfod::ArchiveUnit::kHour, line.view);
        if (*line.days) return netinfo_cli::Slots(context, netinfod::ArchiveUnit::kDay, line.view);
        if (*line.months) return netinfo_cli::Slots(context, netinfod::ArchiveUnit::kMonth, line.view);
        if (*line.years) return netinfo_cli::Slots(context, netinfod::ArchiveUnit::kYear, line.view);
        if (*line.top) return netinfo_cli::Top(context, line.view);
        if (*line.networks) return netinfo_cli::Networks(context, line.networksPeriod, line.view);
        if (*line.plan) return netinfo_cli::Plans(context, line.bPlanCheck);
        if (*line.prune) return netinfo_cli::ArchivePrune(context, line.before);
        if (*line.graph) {
            return netinfo_cli::Graph(context, line.graphUnit, line.view, line.graphOutput, line.graphWidth, line.graphHeight);
        }
    } catch (const std::exception& e) {
        std::cerr << "netinfo: " << e.what() << "." << std::endl;
        return netinfo_cli::kExitFailure;
    }
    return netinfo_cli::kExitUsage;
}
