// netinfo: shows the usage, history and live speed that netinfod measures, resets and deletes,
// edits the settings, and runs the whole thing in one command (monitor).
#include <CLI/CLI.hpp>

#include <climits>
#include <iostream>

#include "Commands.h"
#include "ClientProcess.h"
#include "ControlClient.h"
#include "hostcommon/HostPaths.h"
#include "netinfo/Vocabulary.h"

#ifndef NETINFO_VERSION
#define NETINFO_VERSION "0"
#endif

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

// A count or position: digits only, at most `high`. CLI11's own checks would say "Value x not in
// range 0.000000 to 1797…"; this one keeps its sentence in *problem for main to print, since
// CLI11 puts the option's name before a validator's message.
CLI::Validator WholeNumber(const std::string& what, long long high, std::string* problem) {
    return CLI::Validator(
        [what, high, problem](std::string& text) {
            const bool bDigits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (bDigits && text.size() <= 18 && std::stoll(text) <= high) return std::string();
            *problem = what + " from 0 " + (bDigits ? "to " + std::to_string(high) : std::string("up")) + " (not \"" +
                       text + "\")";
            return *problem;
        },
        "N>=0");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows the network traffic that netinfod counts."};
    app.require_subcommand(1);
    app.fallthrough();  // --json and --socket also after the command
    netinfo_cli::Context context{netinfod::DefaultSocketPath(), false, false, false, &std::cout, &std::cerr};
    app.add_option("--socket", context.socketPath, "netinfod's control socket");
    app.add_flag("--json", context.bJson, "Machine output (stable field names, exact numbers)");
    app.set_version_flag("--version", "netinfo " NETINFO_VERSION);

    std::string kind = "all";
    auto* status = app.add_subcommand("status", "Is netinfod running; its devices, speeds and connection totals");
    auto* usage = app.add_subcommand("usage", "Today, this week, this month, this year and since reset, per kind");
    usage->add_option("--kind", kind, netinfo::DeviceKindWordList() + " or all")->capture_default_str();
    usage->add_flag("--bytes", context.bBytes, "Exact byte counts instead of KiB/MiB/GiB");
    bool bAllKinds = false;
    usage->add_flag("--all", bAllKinds, "Also the kinds that have counted nothing");
    std::string date;
    auto* since = app.add_subcommand("since", "Usage of every kind but WiFi since a moment");
    since->add_option("DATE", date, "Local date YYYY-MM-DD or date-time YYYY-MM-DDTHH:MM")->required();
    since->add_flag("--bytes", context.bBytes, "Exact byte counts");
    std::string problem;  // a value's sentence, from WholeNumber
    int limit = 0;
    std::string historyKind;
    auto* history = app.add_subcommand("history", "The connection history with positions");
    history->add_option("--limit", limit, "Only the last N connections")->check(WholeNumber("--limit takes a whole number", INT_MAX, &problem));
    history->add_option("--kind", historyKind, netinfo::DeviceKindWordList() + " or all");
    history->add_flag("--bytes", context.bBytes, "Exact byte counts");
    std::vector<int32_t> positions;
    auto* del = app.add_subcommand("delete", "Delete history items by position");
    del->add_option("POS", positions, "Positions as `history` shows them")->required()->check(WholeNumber("delete takes positions, whole numbers", INT32_MAX, &problem));
    del->add_flag("-y,--yes", context.bYes, "Do not ask");
    std::string resetKind;
    auto* reset = app.add_subcommand("reset", "Clear every period of a kind");
    reset->add_option("KIND", resetKind, netinfo::DeviceKindWordList() + " or all")->required();
    reset->add_flag("-y,--yes", context.bYes, "Do not ask");
    int frames = 0;
    auto* watch = app.add_subcommand("watch", "The live view, from a running netinfod");
    watch->add_option("--frames", frames, "Stop after N refreshes")->check(WholeNumber("--frames takes a whole number", INT_MAX, &problem));
    auto* monitor = app.add_subcommand("monitor", "Measure in this process with the live view; Ctrl-C saves and quits");
    monitor->add_option("--frames", frames, "Stop after N refreshes")->check(WholeNumber("--frames takes a whole number", INT_MAX, &problem));
    std::string key, value;
    auto* config = app.add_subcommand("config", "Read or change a setting");
    config->require_subcommand(1);
    auto* get = config->add_subcommand("get", "Show the value in force of a setting");
    get->add_option("KEY", key, "uselimit.startweekdate, uselimit.startmonthdate, store.checkpoint or devices.<interface>")->required();
    auto* set = config->add_subcommand("set", "Change a setting (validated, written atomically)");
    set->add_option("KEY", key, "uselimit.startweekdate (0-6), uselimit.startmonthdate (0-30), store.checkpoint (0-86400), devices.<interface>")->required();
    set->add_option("VALUE", value, "The new value")->required();
    auto* list = config->add_subcommand("list", "Every setting: the value in force, its default, and where it comes from");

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
        CLI::App* level = *config ? config : &app;
        std::string sentence = problem;
        if (sentence.empty() && level->get_subcommands().empty()) sentence = CommandProblem(*level, app);
        if (sentence.empty()) sentence = std::string(e.what()) + " (see `netinfo --help`)";
        std::cerr << "netinfo: " << sentence << (sentence.back() == '?' ? "" : ".") << std::endl;
        return netinfo_cli::kExitUsage;
    }

    try {
        if (*status) return netinfo_cli::Status(context);
        if (*usage) return netinfo_cli::Usage(context, kind, bAllKinds);
        if (*since) return netinfo_cli::Since(context, date);
        if (*history) return netinfo_cli::History(context, limit, historyKind);
        if (*del) return netinfo_cli::Delete(context, positions);
        if (*reset) return netinfo_cli::Reset(context, resetKind);
        if (*watch) return netinfo_cli::Watch(context, frames);
        if (*get) return netinfo_cli::ConfigGet(context, key);
        if (*set) return netinfo_cli::ConfigSet(context, key, value);
        if (*list) return netinfo_cli::ConfigList(context);
        if (*monitor) return Monitor(context, frames);
    } catch (const std::exception& e) {
        std::cerr << "netinfo: " << e.what() << "." << std::endl;
        return netinfo_cli::kExitFailure;
    }
    return netinfo_cli::kExitUsage;
}
