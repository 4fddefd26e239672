/*
 * Defines the command tree for CLI11 and binds its options to the fields of one CommandLine, so
 * parsing fills that object and nothing is carried out here. Pointers to the subcommands are kept
 * in the same object, which lets the caller ask afterwards which one was given. Commands with the
 * same kind of option share a field, which works because exactly one command is accepted per run.
 * Defaults that appear only in a help text are applied later, by the functions that run the
 * commands, so the two have to be changed together.
 */
#include "CommandLine.h"

#include <climits>

#include "ControlClient.h"
#include "ManText.h"
#include "hostcommon/SettingsFile.h"
#include "netinfo/Vocabulary.h"

#ifndef NETINFO_VERSION
// Has to be a string literal, because the version flag joins it to another literal at compile
// time.
#define NETINFO_VERSION "0"
#endif

namespace netinfo_cli {
namespace {

// A count or position: digits only, at most `high`. CLI11's own checks would say "Value x not in
// range 0.000000 to 1797…"; this one keeps its sentence in *problem for main to print, since
// CLI11 puts the option's name before a validator's message. No description of its own: the
// option's type name says N.
CLI::Validator WholeNumber(const std::string& what, long long high, std::string* problem) {
    // The lambda runs during parsing, after this function has returned: `what` and `high` are
    // copied into it, while `problem` stays a pointer and must still be valid then. An empty
    // result accepts the text, any other refuses it.
    return CLI::Validator(
        [what, high, problem](std::string& text) {
            // Signs, spaces, points and exponents are all refused, so "-1", "+5" and "1e3" fail
            // here.
            const bool bDigits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // At most 18 digits reach stoll, which keeps it from throwing on overflow; longer
            // texts are refused even when they are mostly leading zeros. With `high` 1000, "5000"
            // is told "from 0 to 1000", while "abc" is told "from 0 up".
            if (bDigits && text.size() <= 18 && std::stoll(text) <= high) return std::string();
            *problem = what + " from 0 " + (bDigits ? "to " + std::to_string(high) : std::string("up")) + " (not \"" +
                       text + "\")";
            return *problem;
        },
        "");
}

// The keys `config` knows, from the table it validates with: "a, b or c", with each one's
// values when `bValues`.
std::string SettingKeys(bool bValues) {
    std::vector<hostcommon::SettingDescription> settings;
    std::string why, keys;
    // Help must still be printable when the table cannot be had, so a general form stands in and
    // the reason is dropped.
    if (!hostcommon::DescribeSettings(&settings, &why)) return "section.name";
    // A plan's keys are one entry here: the manual names each.
    const std::string plan = "plan.<NAME>.";
    std::vector<hostcommon::SettingDescription> named;
    for (const hostcommon::SettingDescription& setting : settings) {
        // Folds the keys of all plans into one "plan.<NAME>.<key>" entry. Only the entry added
        // last is compared, so this relies on the plan keys standing side by side, with some other
        // key ahead of them.
        if (setting.key.compare(0, plan.size(), plan) != 0) {
            named.push_back(setting);
        } else if (named.back().key != plan + "<key>") {
            named.push_back({plan + "<key>", "", "", ""});
        }
    }
    for (size_t i = 0; i < named.size(); ++i) {
        const hostcommon::SettingDescription& setting = named[i];
        // Three keys give "a, b or c". With values in brackets the last separator is a comma too.
        keys += i == 0 ? "" : i + 1 == named.size() ? (bValues ? ", " : " or ") : ", ";
        keys += setting.key;
        // The devices' values are a sentence of their own: see the manual.
        if (bValues && setting.key.find('<') == std::string::npos) keys += " (" + setting.values + ")";
    }
    return keys;
}

// `name` is the word typed below `parent`, `path` the full command as the manual knows it, such as
// "config get". A command without manual text simply gets no footer. The parent owns the returned
// command.
CLI::App* Command(CLI::App& parent, const std::string& name, const std::string& description, const std::string& path) {
    CLI::App* command = parent.add_subcommand(name, description);
    const std::string more = netinfo_manual::CommandText(path);
    if (!more.empty()) command->footer(netinfo_manual::PlainText(more));
    return command;
}

// The options of the archive's views; `limit` says what --limit does, `bRange` whether the view
// takes --begin and --end.
void ViewOptions(CLI::App* command, CommandLine* line, const std::string& kinds, const std::string& limit, bool bRange,
                 bool bTable = true) {
    // The views all write to the same ViewRequest. A field whose option was not given keeps the
    // value it had before parsing, which is how the commands tell "not given" from 0.
    ViewRequest& view = line->view;
    if (bRange) {
        command->add_option("--begin", view.begin, "From the slot holding this local date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)")
            ->type_name("DATE");
        command->add_option("--end", view.end, "To the end of the slot holding this local date, a date's whole day included")
            ->type_name("DATE");
    }
    command->add_option("--device", view.device, "Only this interface, e.g. eth0")->type_name("NAME");
    command->add_option("--kind", view.kind, kinds)->type_name("KIND");
    command->add_option("--profile", view.profile, "Only this network: SSID, APN or interface name")->type_name("NAME");
    // An empty text means that the view has no --limit at all, as with networks.
    if (!limit.empty()) {
        command->add_option("--limit", view.limit, limit)
            ->check(WholeNumber("--limit takes a whole number", 1000, &line->problem))
            ->type_name("N");
    }
    // Graph draws a picture, so it stops here and gets neither --bytes nor --csv.
    if (!bTable) return;
    command->add_flag("--bytes", line->context.bBytes, "Exact byte counts");
    command->add_flag("--csv", line->context.bCsv, "CSV: a header line, then a line per row with exact bytes");
}

}  // namespace

void BuildCommandLine(CLI::App& app, CommandLine* line) {
    Context& context = line->context;
    std::string* problem = &line->problem;
    const std::string kinds = netinfo::DeviceKindWordList() + " or all";
    app.description("Shows the network traffic that netinfod counts.");
    app.footer(netinfo_manual::NetinfoHelpFooter());
    // Exactly one command: none or two are refused by the parser.
    app.require_subcommand(1);
    app.fallthrough();  // --json and --socket also after the command
    app.add_option("--socket", context.socketPath, std::string("netinfod's control socket (default: ") + netinfod::kDefaultSocketText + ")")
        ->type_name("PATH");
    app.add_flag("--json", context.bJson, "Machine output (stable field names, exact numbers)");
    app.set_version_flag("--version", "netinfo " NETINFO_VERSION);

    line->status = Command(app, "status", "Is netinfod running; its devices, speeds and connection totals", "status");
    line->usage = Command(app, "usage", "Today, this week, this month, this year and since reset, per kind", "usage");
    // capture_default_str reads the field at this moment, so its initial value "all" must already
    // be in place for the help to show it.
    line->usage->add_option("--kind", line->kind, kinds)->capture_default_str()->type_name("KIND");
    line->usage->add_flag("--bytes", context.bBytes, "Exact byte counts instead of KiB/MiB/GiB");
    line->usage->add_flag("--all", line->bAllKinds, "Also the kinds that have counted nothing");
    line->since = Command(app, "since", "Usage of every kind but WiFi from the connections that ended since a day's start", "since");
    line->since->add_option("DATE", line->date, "Local date YYYY-MM-DD; YYYY-MM-DDT00:00 is the same")->required();
    line->since->add_flag("--bytes", context.bBytes, "Exact byte counts");
    line->history = Command(app, "history", "The connection history with positions", "history");
    // The upper bound is that of the int the value is stored in, so a number that passes the check
    // also converts.
    line->history->add_option("--limit", line->limit, "Only the last N connections")
        ->check(WholeNumber("--limit takes a whole number", INT_MAX, problem))
        ->type_name("N");
    // Stays empty when not given, which History takes as no filter.
    line->history->add_option("--kind", line->historyKind, kinds)->type_name("KIND");
    line->history->add_flag("--bytes", context.bBytes, "Exact byte counts");
    line->del = Command(app, "delete", "Delete history items by position", "delete");
    // Takes one or more positions, and the check looks at each of them separately.
    line->del->add_option("POS", line->positions, "Positions as `history` shows them")
        ->required()
        ->check(WholeNumber("delete takes positions, whole numbers", INT32_MAX, problem));
    line->del->add_flag("-y,--yes", context.bYes, "Do not ask");
    line->reset = Command(app, "reset", "Clear every period of a kind", "reset");
    line->reset->add_option("KIND", line->resetKind, kinds)->required();
    line->reset->add_flag("-y,--yes", context.bYes, "Do not ask");
    line->watch = Command(app, "watch", "The live view, from a running netinfod", "watch");
    line->watch->add_option("--frames", line->frames, "Stop after N refreshes")
        ->check(WholeNumber("--frames takes a whole number", INT_MAX, problem))
        ->type_name("N");
    line->monitor = Command(app, "monitor", "Measure in this process with the live view; Ctrl-C saves and quits", "monitor");
    // Shares `frames` with watch; 0 remains when the option is absent.
    line->monitor->add_option("--frames", line->frames, "Stop after N refreshes")
        ->check(WholeNumber("--frames takes a whole number", INT_MAX, problem))
        ->type_name("N");
    line->hours = Command(app, "hours", "The archive's traffic per hour", "hours");
    // The 24 named here, and the 30, 12 and 0 of the next views, are the defaults that Slots
    // applies.
    ViewOptions(line->hours, line, kinds, "Only the last N hours (default 24, all from --begin; 0: all)", true);
    line->days = Command(app, "days", "The archive's traffic per day", "days");
    ViewOptions(line->days, line, kinds, "Only the last N days (default 30, all from --begin; 0: all)", true);
    line->months = Command(app, "months", "The archive's traffic per month", "months");
    ViewOptions(line->months, line, kinds, "Only the last N months (default 12, all from --begin; 0: all)", true);
    line->years = Command(app, "years", "The archive's traffic per year", "years");
    ViewOptions(line->years, line, kinds, "Only the last N years (default 0: all)", true);
    line->top = Command(app, "top", "The days of most traffic", "top");
    // The default of 10 is applied by Top.
    ViewOptions(line->top, line, kinds, "The N days of most traffic (default 10)", true);
    line->networks = Command(app, "networks", "The archive's traffic per network", "networks");
    line->networks->add_option("--period", line->networksPeriod, "day, week, month, year or all")->capture_default_str()->type_name("PERIOD");
    // Without a range or a limit: the period above sets the window.
    ViewOptions(line->networks, line, kinds, "", false);
    line->plan = Command(app, "plan", "The data plans: used, left, projected, and the warnings reached", "plan");
    // These numbers must stay equal to kExitPlanWarning and kExitPlanLimit, which Plans returns.
    line->plan->add_flag("--check", line->bPlanCheck, "One line per plan; exit 5: a warning, 6: a limit");
    line->graph = Command(app, "graph", "Draw the archive's hours, days or months to a PNG or SVG file", "graph");
    // Stored as typed; the parser does not compare it with the three words.
    line->graph->add_option("UNIT", line->graphUnit, "hours, days or months")->required();
    ViewOptions(line->graph, line, kinds, "Only the last N slots (default 48 hours, 31 days, 24 months, all from --begin; 0: all)", true, false);
    line->graph->add_option("-o,--output", line->graphOutput, "The file: .png or .svg (default netinfo-UNIT.png here)")
        ->type_name("FILE");
    line->graph->add_option("--width", line->graphWidth, "In pixels, 200 to 10000")->capture_default_str()->type_name("W");
    line->graph->add_option("--height", line->graphHeight, "In pixels, 100 to 10000")->capture_default_str()->type_name("H");
    line->archive = Command(app, "archive", "Look after the hourly archive", "archive");
    line->archive->require_subcommand(1);
    // Hangs below archive rather than app, so line->archive must be set by now.
    line->prune = Command(*line->archive, "prune", "Delete the archive's hours before a date", "archive prune");
    line->prune->add_option("--before", line->before, "Local date YYYY-MM-DD or YYYY-MM-DDTHH:MM")->required()->type_name("DATE");
    line->prune->add_flag("-y,--yes", context.bYes, "Do not ask");
    line->config = Command(app, "config", "Read or change a setting", "config");
    line->config->require_subcommand(1);
    line->get = Command(*line->config, "get", "Show the value in force of a setting", "config get");
    // get and set both fill line->key, and both help texts come from the settings table at the
    // time the parser is built.
    line->get->add_option("KEY", line->key, SettingKeys(false))->required();
    line->set = Command(*line->config, "set", "Change a setting (validated, written atomically)", "config set");
    line->set->add_option("KEY", line->key, SettingKeys(true))->required();
    line->set->add_option("VALUE", line->value, "The new value")->required();
    line->list = Command(*line->config, "list", "Every setting: the value in force, its default, and where it comes from", "config list");
}

}  // namespace netinfo_cli
