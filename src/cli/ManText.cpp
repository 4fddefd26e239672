/*
 * Builds the text of the two manual pages as plain Page and Section values and supplies pieces of
 * it for the command line's help. NetinfoPage and NetinfodPage write their own description and
 * exit table, then pass through WithSections, which adds the sections they have in common. The
 * help side takes a command's extra text by exact path from a constant map, and its footer from
 * the same exit table the page uses, wrapped by PlainText. Exit codes in the tables, two file
 * names, the checkpoint default and the client limit come from constants; the other wording and
 * numbers are literals kept in step by hand. Nothing here changes after it is initialised, so
 * calls need no order among themselves.
 */
#include "ManText.h"

#include <map>
#include <sstream>
#include <utility>

#include "Commands.h"
#include "ControlClient.h"
#include "ControlServer.h"
#include "DaemonExit.h"
#include "netinfo/SettingRules.h"
#include "netinfo/Vocabulary.h"

namespace netinfo_manual {
namespace {

// Held as std::string so that Files() can write `"literal" + kDataFile`; two C strings cannot be
// added. Being initialised at program start, it may still be empty if a static initialiser in
// another source file asks for a page.
const std::string kDataFile = netinfo::kDataFileName;
const std::string kArchiveFile = netinfo::kArchiveFileName;

// One row for two readers: ExitItems joins word and detail for the page, NetinfoHelpFooter takes
// the word alone. They are joined with nothing between them, so a detail that follows a word
// starts with its own blank: "failure" and " (a declined question ...)". Neither pointer may be
// null, because both go into std::string operations; use "" for nothing to say.
struct ExitStatus {
    int code;
    const char* word;    // what the help's footer says
    const char* detail;  // what the page adds
};

// The order here is the order on the page and in the help's footer; nothing sorts the rows. Both
// loops take the length from the array, so a new row shows up in both places without further
// change. Keep the word short and free of a closing colon, which the footer's separator test looks
// for.
const ExitStatus kNetinfoExits[] = {
    {netinfo_cli::kExitOk, "success", ""},
    {netinfo_cli::kExitFailure, "failure", " (a declined question included, and a control socket this user may not open)"},
    {netinfo_cli::kExitUsage, "usage error", " (a misspelt command, an option's value it does not take)"},
    {netinfo_cli::kExitNoDaemon, "netinfod not running", " (nothing listens on the control socket), also when it stops during `watch`"},
    {netinfo_cli::kExitNothingMatched, "nothing matched", " (`delete` of positions none of which is in the history)"},
    {netinfo_cli::kExitPlanWarning, "plan warning", " (`plan --check`: a plan has reached one of its warnings, none its limit)"},
    {netinfo_cli::kExitPlanLimit, "plan limit", " (`plan --check`: a plan has reached its limit)"},
};

// The words are empty because the help's footer does not read this table. Each detail is therefore
// the whole text of its item and begins without the blank that the rows above need.
const ExitStatus kNetinfodExits[] = {
    {netinfod::kDaemonExitOk, "", "it ended on SIGINT or SIGTERM with its data saved"},
    {netinfod::kDaemonExitFailure, "", "it could not run (no module, no socket, no data directory), or its final save of the data file failed"},
    {netinfod::kDaemonExitInUse, "", "another netinfod holds the same data directory (`netinfo monitor` tells it by this code)"},
};

// Fills the parts that an ordinary section uses and leaves bSettings false and example empty. A
// section that needs either of them, as Settings() does, is put together by hand. An empty `text`
// gives a section of items alone, an empty `items` one of text alone.
Section Listed(const std::string& title, const std::string& text, std::vector<Item> items, char tagFont) {
    Section section;
    section.title = title;
    section.text = text;
    // The parameter is already the function's own copy, so its strings are handed on instead of
    // being copied again.
    section.items = std::move(items);
    section.tagFont = tagFont;
    return section;
}

// Taking the array by reference keeps its length: N is deduced as 7 for netinfo's table and 3 for
// netinfod's. A pointer parameter would lose it, and the range loop below would not compile.
template <size_t N>
std::vector<Item> ExitItems(const ExitStatus (&exits)[N]) {
    std::vector<Item> items;
    // The code becomes the tag in decimal digits. The std::string around word is needed, since
    // word and detail are both C strings and a plain + between them does not compile.
    for (const ExitStatus& status : exits) items.push_back({std::to_string(status.code), std::string(status.word) + status.detail});
    return items;
}

// Both programs read the same environment: netinfo for the socket and the settings, netinfod
// (also the one `netinfo monitor` starts) for all of it.
Section Environment() {
    // Several entries say "the one below" and mean the paths in FILES, so this section has to stay
    // ahead of Files() in WithSections. The defaults and ranges quoted here, such as 1 to 3600 and
    // 60, are literals: changing the value in the program does not change the page.
    return Listed("ENVIRONMENT", "",
            {
                {"NETINFO_DATA_DIR", "The data directory, in place of the one below."},
                {"XDG_DATA_HOME", "The data directory is $XDG_DATA_HOME/netinfo/ when this is an absolute path, else "
                                  "~/.local/share/netinfo/."},
                {"NETINFO_SETTINGS", "The settings file, in place of the one below."},
                {"XDG_CONFIG_HOME", "The settings file is $XDG_CONFIG_HOME/netinfo/settings.ini when this is an absolute path, else "
                                    "~/.config/netinfo/settings.ini."},
                {"XDG_RUNTIME_DIR", "The control socket is $XDG_RUNTIME_DIR/netinfo/netinfod.sock when this is an absolute path, else "
                                    "netinfod.sock in the data directory."},
                {"HOME", "The home directory of the paths above; when it is not set, the user's entry in the password database."},
                {"NETINFO_TRACE", "Where the trace goes: a file, appended to, or `-` for standard error. Not set: trace.log in the data "
                                  "directory."},
                {"NETINFO_TRACE_LEVEL", "Trace lines of a higher level are left out (default 4; failures are level 2, changes of state 4)."},
                {"NETINFO_TRACE_STDERR", "`1`: every trace line also goes to standard error (`netinfod --verbose` sets it)."},
                {"LC_ALL, LC_CTYPE, LANG", "The first one set names the character set of the data directory's path and of dial-up "
                                           "links' names as the module receives them; UTF-8 when none is set, or for C and POSIX."},
                {"NETINFO_ARCHIVE_INTERVAL", "Seconds between the archive's writes, 1 to 3600 (default 60); for tests."},
                {"DBUS_SYSTEM_BUS_ADDRESS", "The system bus, over which systemd-logind tells netinfod of sleep and wake-up; not set: "
                                            "/run/dbus/system_bus_socket. Without a system bus netinfod runs without power events."},
            },
            'B');
}

// The tags show the path that holds when no variable is set, and the text names the variables that
// move it. The data file's and the archive's names follow their constants, also where .tmp and
// .corrupt- are added to them; the socket, lock, trace and settings names are typed out and have
// to be changed here by hand.
Section Files() {
    return Listed("FILES", "",
            {
                {"$XDG_RUNTIME_DIR/netinfo/netinfod.sock",
                 "The control socket of a user's netinfod (netinfod.service, a systemd user unit; else netinfod.sock in the data "
                 "directory); its directory 0700, the socket 0600. Only its own user and root are served. `netinfo monitor` serves on monitor-PID.sock beside it."},
                {"~/.local/share/netinfo/", "The data directory ($NETINFO_DATA_DIR, else $XDG_DATA_HOME/netinfo/), created 0700."},
                {"~/.local/share/netinfo/" + kDataFile,
                 "The totals of every period and the connection history; " + kDataFile + ".tmp while it is saved."},
                {"~/.local/share/netinfo/" + kArchiveFile,
                 "The hourly archive of each device's traffic, an SQLite database (with its -wal and -shm files while netinfod "
                 "runs), written once a minute and at each connection's start and end. A damaged one is kept as " + kArchiveFile +
                     ".corrupt-YYYYMMDD-HHMMSS and a new one started."},
                {"~/.local/share/netinfo/netinfod.lock",
                 "Held by the netinfod that uses the data directory. Never followed through a symbolic link: one planted there keeps "
                 "netinfod from starting."},
                {"~/.local/share/netinfo/trace.log",
                 "The trace, when $NETINFO_TRACE does not name another place; rotated at 1 MiB, the three before it kept as trace.1.log "
                 "to trace.3.log."},
                {"~/.config/netinfo/settings.ini", "The settings ($NETINFO_SETTINGS, else $XDG_CONFIG_HOME/netinfo/settings.ini)."},
                {"/run/netinfo/netinfod.sock",
                 "The control socket of the system service netinfod-system.service, 0660 for the group netinfo; `netinfo` asks it when "
                 "no daemon of the user's own serves."},
                {"/var/lib/netinfo/", "The system service's data directory: its data file and trace."},
                {"/etc/netinfo/settings.ini", "The system service's settings; netinfod only reads it, so it must be readable by the user "
                                              "netinfo."},
                {"sysusers.d/netinfo.conf", "Declares the system user and group netinfo that the system service runs as."},
            },
            'I');
}

// Put together field by field because it is the section that uses bSettings and example, which
// Listed does not set. Its title is referred to by name in the text of `config` ("SETTINGS in `man
// netinfo`"), so the two change together.
Section Settings() {
    Section section;
    section.title = "SETTINGS";
    // The keys are not listed here: the flag asks the writer of the page to put their table
    // between the text and the example.
    section.bSettings = true;
    // The last sentence ends in a colon and introduces the table, so new paragraphs go before it.
    // Neighbouring literals are joined with nothing between them: each piece that continues a
    // sentence carries its own blank at the end, and "\n\n" starts a new paragraph.
    section.text =
        "The settings file (see FILES) is read by netinfod, which follows its changes as they are written (`store.checkpoint` and the "
        "[http] keys are read when it starts), and edited by `netinfo config`. A `[section]` line begins a section, `name = value` lines follow. Section "
        "and key names are compared without regard to ASCII letter case; of a key given twice, the last counts. A line beginning "
        "with ; or # is a comment, and so is the rest of a line from a ; after a blank or tab. A file larger than 1 MiB, or one that "
        "is not a regular file, is ignored whole.\n\n"
        "A data plan is a section `[plan NAME]`, NAME being 1 to 40 letters, digits, '.', '-' or '_'; `netinfo config` names its "
        "keys plan.NAME.key. A plan counts the traffic its filters (profile, kind, device; several narrow together, none counts "
        "everything) pick over its period (day, week, month or total) and warns when the traffic reaches each share of its limit "
        "given by warn, and the limit itself. A limit is a number, a fraction allowed, and a unit: B, KB, MB, GB, TB (powers of "
        "1000) or KiB, MiB, GiB, TiB (powers of 1024), e.g. `5 GiB`. Sections of one NAME, letter case aside, are one plan. "
        "Plans only count and warn: nothing is blocked. A plan with a fault (an unknown key, a value outside its rule, no "
        "limit) is left out and reported once, with its line; the others work.\n\n"
        "The keys, with the values `netinfo config set` takes and the default, which holds when the file does not set the key:";
    // Shown as it stands, so the line breaks count here, unlike in the text above. The values show
    // the less obvious rules: startmonthdate counts from 0, so 14 is the 15th; veth0 is named
    // because veth interfaces are otherwise left out, while eth1 is taken out by `ignore`; 80 %
    // and 95 % of 5 GiB warn at 4 GiB and 4.75 GiB.
    section.example =
        "[uselimit]\n"
        "; the week begins on Monday, the month on the 15th\n"
        "startweekdate = 1\n"
        "startmonthdate = 14\n"
        "\n"
        "[store]\n"
        "checkpoint = 300\n"
        "\n"
        "[devices]\n"
        "eth1 = ignore\n"
        "veth0 = adsl\n"
        "\n"
        "[http]\n"
        "; Prometheus metrics and the dashboard on http://127.0.0.1:9466/\n"
        "listen = 127.0.0.1:9466\n"
        "\n"
        "[plan phone-hotspot]\n"
        "; 5 GiB a month over the phone's network, warned at 80 and 95 %\n"
        "profile = MyPhone\n"
        "period = month\n"
        "limit = 5 GiB\n"
        "warn = 80%, 95%\n";
    return section;
}

// The sections both pages end with, in the usual order; each page has its own exit codes and
// names the other program.
Page WithSections(Page page, Section exitStatus, const std::string& other) {
    // Replaces whatever sections the page already had, so a page must not add its own before this
    // call. The order carries meaning: SETTINGS comes first, and ENVIRONMENT speaks of paths
    // "below", which are those of FILES. SEE ALSO has no items, so its tag font has no effect. The
    // section number stands outside the backticks, which leaves it out of the bold.
    page.sections = {Settings(), Environment(), Files(), std::move(exitStatus), Listed("SEE ALSO", "`" + other + "`(1), `systemd.exec`(5), `sysusers.d`(5)", {}, 'B')};
    return page;
}

// Keys are full command paths with one blank between the words, such as "config get", and have to
// equal the command's names exactly; a key that matches no command raises no error, its text is
// just not found. Exit statuses inside these texts are typed as digits, so a changed exit constant
// alters the tables above but not these sentences. If a key is entered twice, the first text stays
// and the second is dropped without notice.
const std::map<std::string, std::string>& CommandTexts() {
    // Built on the first call and kept until the program ends, which is what makes returning a
    // reference valid. It also makes the map usable during static initialisation, when a
    // namespace-level map might not exist yet.
    static const std::map<std::string, std::string> texts = {
        {"status", "The devices with name, kind, connected and profile, each with its own current speeds and the bytes it has "
                   "moved since netinfod started (a kind of several devices with a line of their sums), then each connected "
                   "kind's connection: downloaded, uploaded, total and duration. When saving the data file fails, one line says "
                   "why and when it was last tried."},
        {"usage", "For each period of each kind: downloaded, uploaded, total, connected time, and when the period began. The "
                  "kinds that have counted nothing are left out unless `--all` is given or `--kind` names one; when that is "
                  "every kind, one line says so. `--json` always lists every kind."},
        {"since", "From the connections that ended on or after the start of a local date (YYYY-MM-DD; YYYY-MM-DDT00:00 is "
                  "the same moment). The history counts whole days, so a later time of day is refused (exit status 2) rather "
                  "than answered from the day's start. Prints the moment it counts from, and when the history begins after it "
                  "(it keeps about three months)."},
        {"history", "Each item with its position, start (without the year in the current year), end, duration, bytes, device "
                    "and profile (left out where it is the device's interface), read from netinfod page by page; with `--limit`, "
                    "only the pages of its end. The item of a connection that still runs ends \"now\", its duration "
                    "\"running\". Names too long for 80 columns are cut with an ellipsis."},
        {"delete", "The positions are those `history` shows. Asks on a terminal, naming each item (device, start, "
                   "size); elsewhere needs `--yes`. A \"no\" prints \"Nothing deleted.\" (exit status 1). Positions that are not in "
                   "the history are passed over; when none of them is, nothing is deleted (exit status 4). The item of a connection "
                   "that still runs is kept (exit status 1) until it has ended."},
        {"reset", "With `all`, of every kind. Asks on a terminal, naming the periods and the kind; elsewhere "
                  "needs `--yes`. A \"no\" prints \"Nothing reset.\" (exit status 1)."},
        {"watch", "Each device with its own download and upload speed and bytes since netinfod started (a kind of several "
                  "devices with a line of their sums), then each kind's download, upload and total for "
                  "its current connection, today, this week, this month and this year, in 80 columns, refreshed every second. "
                  "Under them, the last three warnings of the data plans since the view began. "
                  "Exit status 3 when netinfod stops meanwhile."},
        {"monitor", "Starts a netinfod of its own (beside this program, on a control socket beside the default one that only this "
                    "command uses) and shows its live view; Ctrl-C saves and quits both. Refuses while another netinfod uses the "
                    "same data directory."},
        {"hours", "netinfod keeps an hourly archive of each device's traffic on each network. Each local hour from the first to "
                  "the last that carried traffic, the empty ones between included: received, sent, total and a bar of the total "
                  "scaled to the largest shown (`#` received, `=` sent). The hour that runs now has a line \"estimated\" below it: "
                  "its figures projected to the whole hour at the pace so far. `--begin` starts at the hour holding the date, "
                  "`--end` includes the hour holding it, or the whole day of a date without a time. An answer holds at most 1000 "
                  "slots; when more match, the newest are shown and a line says so."},
        {"days", "As `hours`, per local day; the running day has its estimate. `--begin` and `--end` take whole days."},
        {"months", "As `hours`, per local month (calendar months); `--begin` and `--end` take whole months."},
        {"years", "As `hours`, per local year; `--begin` and `--end` take whole years."},
        {"top", "The local days of the archive with the most traffic, the largest total first, as `days` shows them."},
        {"networks", "Received, sent and total per network (profile) and kind, the largest first, since the start of the period: "
                     "`day` today, `week` and `month` as `usage` counts them (from the start days of the settings), `year` the "
                     "calendar year, `all` the whole archive. `--csv` gives exact bytes."},
        {"plan", "Each plan of the settings (a `[plan NAME]` section) as netinfod last evaluated it, once a minute: its filters, "
                 "period and what it counts; used of the limit with its percent (rounded down) and a bar; what is left, and per "
                 "day for the days left in the period, today included; the projection at the period's end at the pace so far; "
                 "the warnings and which of them this period has reached. Over the limit nothing is blocked: it says by how much. "
                 "A plan of `period = total` has no end, projection or daily budget. The plans left out are listed after, each "
                 "with its line and why. `--json` prints the daemon's answer. `--check` prints \"NAME PERCENT % of LIMIT\" per "
                 "plan and exits 0 while every plan is under its first warning, 5 when one has reached a warning, 6 when one has "
                 "reached its limit; with no plans it says so and exits 0."},
        {"graph", "Draws the archive's slots as bars, received and sent side by side, with the time axis in local time and "
                  "the running slot's estimate in a lighter shade above its figures so far: the last 48 hours, 31 days or 24 "
                  "months unless `--limit` or `--begin` say otherwise. The file's extension, .png or .svg, picks the format; "
                  "the filters are those of `days`."},
        {"archive", "The archive lives in the data directory; `status` says when writing it fails."},
        {"archive prune", "Deletes the archive's rows of the hours before the local date. Asks on a terminal; elsewhere needs "
                          "`--yes`. A \"no\" prints \"Nothing deleted.\" (exit status 1)."},
        {"config", "A KEY is section.name of the settings file; SETTINGS in `man netinfo` gives each one's values and default."},
        {"config get", "The value in force, followed by \"(default)\" when the file does not set it. A value in the file that "
                       "`set` would refuse is shown as netinfod reads it, with a sentence on standard error saying what netinfod "
                       "does with it (a checkpoint it cannot read is the default; a start day out of range is used as it stands)."},
        {"config set", "Changes the line netinfod reads the setting from (comments and the rest of the file stay) and writes the "
                       "file atomically, keeping its permissions; netinfod takes the change at its next beat, `store.checkpoint` "
                       "when it starts next."},
        {"config list", "Each interface the file names too, and where each value comes from: file or default. `--json` gives "
                        "the same with the file's own text as `written`."},
    };
    return texts;
}

}  // namespace

// The description's first paragraph covers how the program is called, the second what it prints.
// The statement that every error is one sentence on standard error stands here, so the exit
// section is given no introduction of its own.
Page NetinfoPage() {
    Page page;
    // Set because a command has to follow the options; NetinfodPage leaves the field empty.
    page.synopsisTail = "COMMAND [ARGS]";
    page.description =
        "`netinfo` talks to a running `netinfod`(1) through its control socket, or runs the measuring module itself (`monitor`). "
        "`--socket` and `--json` may also follow the command.\n\n"
        "Sizes are shown in IEC units (KiB, MiB, GiB); `--bytes` shows exact numbers. `--json` prints machine output with the field "
        "names of the control protocol and a `version` field. Every error is one sentence on standard error.";
    return WithSections(page, Listed("EXIT STATUS", "", ExitItems(kNetinfoExits), 'R'), "netinfod");
}

// Differs from NetinfoPage in having no synopsis tail and in quoting two numbers that are taken
// from the program's own constants and defaults.
Page NetinfodPage() {
    // Default-constructed just to read maxClients from it. The page therefore states the built-in
    // limit, whatever options a running server was given.
    const netinfod::ControlServerOptions server;
    Page page;
    // The two std::to_string calls keep the quoted numbers in step with the code. The words around
    // them do not follow: "seconds" and "0 for never" have to be edited if the meaning of the
    // checkpoint value changes.
    page.description =
        "`netinfod` loads the NetInfo module, offers it the machine's uplinks (physical interfaces, PPP and WWAN links, not bridges, "
        "veth, tun, tap or container interfaces, whose traffic is local; a `[devices]` section of the settings adds or leaves out "
        "interfaces), follows link changes and power events, and serves its totals and history on a control socket to "
        "`netinfo`(1). A device is connected while it is up with carrier; its profile is the WiFi network's name, or the "
        "interface name.\n\n"
        "SIGINT and SIGTERM save the data file and end it. While a connection runs the data file is also saved every `checkpoint` "
        "seconds of the settings' `[store]` section (" +
        std::to_string(netinfo::kDefaultCheckpointSeconds) +
        " by default, 0 for never), and it is saved before the machine sleeps, which netinfod holds back with a logind delay lock "
        "until then. One netinfod runs per data directory. At most " +
        std::to_string(server.maxClients) + " control clients are served at once; a further one is told it is busy.";
    // This section gets an introduction because, unlike netinfo's, the description above does not
    // say where errors are reported.
    return WithSections(page, Listed("EXIT STATUS", "One sentence on standard error says why it was not 0.", ExitItems(kNetinfodExits), 'R'),
                        "netinfo");
}

// Looks for the whole path, with letter case counting and no fallback to a parent: "config set"
// has a text, while "set" gives an empty string and does not get the one of "config". A misspelt
// path looks the same to the caller as a command with nothing more to say.
std::string CommandText(const std::string& path) {
    const auto& texts = CommandTexts();
    // The map is const, so operator[], which would insert an empty entry for an unknown path, is
    // not available; find leaves it untouched.
    const auto found = texts.find(path);
    return found != texts.end() ? found->second : std::string();
}

// Joins the codes and words of netinfo's exit table into one sentence and wraps it. The details
// are left out to keep the footer to a few lines.
std::string NetinfoHelpFooter() {
    std::string footer = "Exit status:";
    // A colon at the end means nothing has been added yet, so the first entry follows a blank and
    // later ones a comma: "Exit status:", then "Exit status: 0 success", then "Exit status: 0
    // success, 1 failure".
    for (const ExitStatus& status : kNetinfoExits) footer += std::string(footer.back() == ':' ? " " : ", ") + std::to_string(status.code) + " " + status.word;
    // The full stop is added before wrapping so that it counts toward the width and stays with the
    // last word. The second line is added afterwards, because PlainText treats a single line break
    // as a blank and would run the two together.
    return PlainText(footer + ".") + "\nSettings, files and environment: `man netinfo`.";
}

// Splits the text at blank lines, then fills lines greedily, word by word. Single line breaks,
// tabs and runs of blanks inside a paragraph become one blank, so text whose layout matters, such
// as a section's example, must not go through here. Backticks pass unchanged. The result gets no
// line break of its own at the end, and an empty text stays empty. Width is counted in bytes,
// which equals columns for ASCII.
std::string PlainText(const std::string& text) {
    constexpr size_t kWidth = 78;
    std::string out, line, word;
    size_t begin = 0;
    // Equality is allowed so that a text ending in "\n\n" has its last, empty paragraph handled;
    // substr accepts a start equal to the size but throws beyond it. An empty text goes round once
    // and adds nothing.
    while (begin <= text.size()) {
        size_t end = text.find("\n\n", begin);
        // With no further blank line the paragraph runs to the end of the text, and this will be
        // the last round.
        if (end == std::string::npos) end = text.size();
        std::istringstream words(text.substr(begin, end - begin));
        // The string still holds the previous paragraph's last line, which was written out but not
        // emptied; without this it would appear again at the start of the next one.
        line.clear();
        while (words >> word) {
            // The 1 is the blank before the word. With 70 characters on the line, a word of 7
            // makes exactly 78 and stays, one of 8 makes 79 and moves down. The test for an empty
            // line keeps a word longer than the width from leaving an empty line before it: it
            // stands alone and sticks out, since words are not split.
            if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        // Writes the last, partly filled line, which the loop above leaves pending because it
        // writes a line just when the next word does not fit.
        out += line;
        // Skips the two line breaks. In the last paragraph `end` is the text's size, so this lands
        // past it and ends the loop.
        begin = end + 2;
        // Tested after the step forward, so the blank line goes between paragraphs and not after
        // the last: "a\n\nb" keeps one separator, "a" gets none.
        if (begin <= text.size()) out += "\n\n";
    }
    return out;
}

}  // namespace netinfo_manual
