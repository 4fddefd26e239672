// The manual pages the build writes, as `man` shows them, against the command lines that --help
// is made of and the settings table `netinfo config` validates with.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "DaemonCommandLine.h"
#include "hostcommon/SettingsFile.h"

namespace {

struct Output {
    int code = -1;
    std::string text;  // standard output and standard error
};

Output Capture(const std::string& command) {
    Output output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.text.append(chunk, n);
    const int status = pclose(pipe);
    output.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// The page as a reader sees it on an 80-column terminal, without fonts.
std::string Shown(const std::string& page) { return Capture("LC_ALL=C MANWIDTH=80 man -l " + page).text; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A section of the shown page: the lines from its heading up to the next heading.
std::vector<std::string> SectionLines(const std::string& shown, const std::string& title) {
    std::vector<std::string> lines;
    bool bIn = false;
    for (const std::string& line : Lines(shown)) {
        const bool bHeading = !line.empty() && line[0] != ' ';
        if (bHeading) bIn = line == title;
        if (bIn) lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Words as they run, whatever the line breaks and the spaces of justification; backticks, which
// the help keeps and the page turns into bold, left out.
std::string Flat(const std::string& text) {
    std::string flat;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        std::string kept;
        for (const char c : word) {
            if (c != '`') kept += c;
        }
        flat += (flat.empty() ? "" : " ") + kept;
    }
    return flat;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Both programs' command lines, built as their main functions build them.
struct Programs {
    CLI::App netinfo{"", "netinfo"};
    netinfo_cli::CommandLine line;
    CLI::App netinfod{"", "netinfod"};
    netinfod::DaemonOptions options;
    bool bVerbose = false;
    Programs() {
        netinfo_cli::BuildCommandLine(netinfo, &line);
        netinfod::BuildDaemonCommandLine(netinfod, &options, &bVerbose);
    }
};

struct PageCase {
    const char* page;
    CLI::App* app;
};

// What --help says of an option, as the page must say it too: each name ("--kind KIND" with
// its type), the description and the default.
std::vector<std::string> HelpWords(const CLI::Option& option) {
    std::vector<std::string> words;
    if (option.get_positional()) {
        words.push_back(option.get_name());
    } else {
        const std::string type = option.get_type_size() != 0 ? option.get_type_name() : std::string();
        for (const std::string& name : option.get_snames()) words.push_back("-" + name);
        for (const std::string& name : option.get_lnames()) words.push_back("--" + name + (type.empty() ? "" : " " + type));
    }
    words.push_back(Flat(option.get_description()));
    if (!option.get_default_str().empty()) words.push_back("(default: " + option.get_default_str() + ")");
    return words;
}

// Every command of `app` below `prefix`, in the order --help lists them, with its full name.
void Walk(const CLI::App& app, const std::string& prefix, std::vector<std::pair<std::string, const CLI::App*>>* commands) {
    for (const CLI::App* command : app.get_subcommands({})) {
        commands->emplace_back(prefix + command->get_name(), command);
        Walk(*command, prefix + command->get_name() + " ", commands);
    }
}

TEST(ManPage, IsRoffWithoutAWarning) {
    for (const char* page : {NETINFO_MAN_PAGE, NETINFOD_MAN_PAGE}) {
        const Output groff = Capture(std::string("groff -man -Tutf8 -ww -z ") + page);
        EXPECT_EQ(groff.code, 0) << page;
        EXPECT_EQ(groff.text, "") << page;
        // mandoc's style notes (lines longer than 80 bytes) are no fault; its warnings are.
        const Output mandoc = Capture(std::string("mandoc -Tlint -W warning ") + page);
        EXPECT_EQ(mandoc.code, 0) << page;
        EXPECT_EQ(mandoc.text, "") << page;
    }
}

// Fault this guards: an option or a command added to the program and missing from its page.
TEST(ManPage, ShowsEveryOptionAndCommandThatHelpShows) {
    Programs programs;
    for (const PageCase& c : {PageCase{NETINFO_MAN_PAGE, &programs.netinfo}, PageCase{NETINFOD_MAN_PAGE, &programs.netinfod}}) {
        const std::string shown = Shown(c.page);
        const std::string options = Flat(Joined(SectionLines(shown, "OPTIONS")));
        ASSERT_FALSE(options.empty()) << c.page;
        for (const CLI::Option* option : c.app->get_options()) {
            for (const std::string& words : HelpWords(*option)) EXPECT_NE(options.find(words), std::string::npos) << c.page << ": " << words;
        }
        EXPECT_NE(Flat(Joined(SectionLines(shown, "NAME"))).find(Flat(c.app->get_description()).substr(1, 20)), std::string::npos) << c.page;

        std::vector<std::pair<std::string, const CLI::App*>> commands;
        Walk(*c.app, std::string(), &commands);
        if (commands.empty()) {
            EXPECT_TRUE(SectionLines(shown, "COMMANDS").empty()) << c.page;
            continue;
        }
        // Each command's entry runs from its heading ("       config get KEY") to the next one's.
        const std::vector<std::string> lines = SectionLines(shown, "COMMANDS");
        std::vector<size_t> headings;
        for (const auto& [path, command] : commands) {
            size_t at = headings.empty() ? 0 : headings.back() + 1;
            while (at < lines.size() && lines[at] != "       " + path && lines[at].rfind("       " + path + " ", 0) != 0) ++at;
            ASSERT_LT(at, lines.size()) << "no entry for " << path;
            headings.push_back(at);
        }
        headings.push_back(lines.size());
        for (size_t i = 0; i < commands.size(); ++i) {
            const CLI::App& command = *commands[i].second;
            const std::string entry = Flat(Joined(std::vector<std::string>(lines.begin() + headings[i], lines.begin() + headings[i + 1])));
            EXPECT_NE(entry.find(Flat(command.get_description())), std::string::npos) << commands[i].first << ": " << entry;
            EXPECT_NE(entry.find(Flat(command.get_footer())), std::string::npos) << commands[i].first << ": " << entry;
            for (const CLI::Option* option : command.get_options()) {
                if (option == command.get_help_ptr()) continue;  // as the program's own, under OPTIONS
                for (const std::string& words : HelpWords(*option)) {
                    EXPECT_NE(entry.find(words), std::string::npos) << commands[i].first << ": " << words << "\n" << entry;
                }
            }
        }
    }
}

// The page is set ragged right, so these lines do not change with the text around them.
TEST(ManPage, ExitStatusAsManShowsIt) {
    EXPECT_EQ(SectionLines(Shown(NETINFO_MAN_PAGE), "EXIT STATUS"), (std::vector<std::string>{
        "EXIT STATUS",
        "       0      success",
        "",
        "       1      failure (a declined question included, and a control socket this",
        "              user may not open)",
        "",
        "       2      usage error (a misspelt command, an option's value it does not",
        "              take)",
        "",
        "       3      netinfod not running (nothing listens on the control socket),",
        "              also when it stops during watch",
        "",
        "       4      nothing matched (delete of positions none of which is in the",
        "              history)",
        "",
        "       5      plan warning (plan --check: a plan has reached one of its",
        "              warnings, none its limit)",
        "",
        "       6      plan limit (plan --check: a plan has reached its limit)",
    }));
    EXPECT_EQ(SectionLines(Shown(NETINFOD_MAN_PAGE), "EXIT STATUS"), (std::vector<std::string>{
        "EXIT STATUS",
        "       One sentence on standard error says why it was not 0.",
        "",
        "       0      it ended on SIGINT or SIGTERM with its data saved",
        "",
        "       1      it could not run (no module, no socket, no data directory), or",
        "              its final save of the data file failed",
        "",
        "       3      another netinfod holds the same data directory (netinfo monitor",
        "              tells it by this code)",
    }));
}

// Fault this guards: a page that gives a range or a default `netinfo config` does not hold to,
// or an example it would refuse.
TEST(ManPage, SettingsAreTheOnesConfigValidates) {
    std::vector<hostcommon::SettingDescription> settings;
    std::string why;
    ASSERT_TRUE(hostcommon::DescribeSettings(&settings, &why)) << why;
    for (const char* page : {NETINFO_MAN_PAGE, NETINFOD_MAN_PAGE}) {
        const std::vector<std::string> lines = SectionLines(Shown(page), "SETTINGS");
        const std::string text = Flat(Joined(lines));
        for (const hostcommon::SettingDescription& setting : settings) {
            // "plan.<NAME>.limit" is limit under "[plan NAME]".
            const size_t dot = setting.key.rfind('.');
            std::string name = setting.key.substr(dot + 1);
            if (name.front() == '<') name = name.substr(1, name.size() - 2);
            std::string section = setting.key.substr(0, dot);
            if (section == "plan.<NAME>") section = "plan NAME";
            const std::string entry = "[" + section + "]";
            const std::string words = name + " Values: " + setting.values + ". Default: " + setting.byDefault + ". " + Flat(setting.meaning);
            EXPECT_NE(text.find(entry), std::string::npos) << page << ": " << entry;
            EXPECT_NE(text.find(words), std::string::npos) << page << ": " << words;
        }
        // The example: every key it sets is one `config set` takes with that value.
        size_t keys = 0;
        std::string section;
        bool bExample = false;
        for (const std::string& line : lines) {
            if (Flat(line) == "An example:") bExample = true;
            const std::string flat = Flat(line);
            if (!bExample || flat.empty() || flat[0] == ';') continue;
            if (flat.front() == '[') {
                section = flat.substr(1, flat.size() - 2);
                continue;
            }
            const size_t equals = flat.find(" = ");
            if (equals == std::string::npos) continue;
            // "[plan NAME]" holds the keys plan.NAME.key.
            const std::string prefix = section.compare(0, 5, "plan ") == 0 ? "plan." + section.substr(5) : section;
            const std::string key = prefix + "." + flat.substr(0, equals);
            EXPECT_TRUE(hostcommon::ValidateSetting(key, flat.substr(equals + 3), &why)) << page << ": " << why;
            ++keys;
        }
        EXPECT_EQ(keys, 10u) << page;
    }
}

}  // namespace
