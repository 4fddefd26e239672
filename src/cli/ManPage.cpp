// netinfo-manpage: writes the manual page of netinfo or netinfod in roff, from the command line
// --help is made of (commands, options, their descriptions and defaults), the settings table that
// `netinfo config` validates with, and the pages' own words (ManText), so the page cannot say
// other than the program. Run by the build; not installed.
//
//   netinfo-manpage netinfo|netinfod DATE OUTPUT
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "CommandLine.h"
#include "DaemonCommandLine.h"
#include "ManText.h"
#include "hostcommon/SettingsFile.h"

#ifndef NETINFO_VERSION
#define NETINFO_VERSION "0"
#endif

namespace {

using netinfo_manual::Page;
using netinfo_manual::Section;

// One UTF-8 character from text[*i] on, as a roff escape; *i moves past it.
std::string RoffCharacter(const std::string& text, size_t* i) {
    const unsigned char lead = static_cast<unsigned char>(text[*i]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    unsigned long code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && *i + k < text.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(text[*i + k]) & 0x3F);
    *i += length - 1;
    char escape[16];
    std::snprintf(escape, sizeof(escape), "\\[u%04lX]", code);
    return escape;
}

// Running text in the ManText markup as one roff line: `word` bold, a minus sign where a dash
// begins an option or belongs to a value typed as it stands (a hyphen inside a word stays one).
std::string Roff(const std::string& text) {
    std::string out;
    bool bCode = false;
    char previous = ' ';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '`') {
            out += bCode ? "\\fR" : "\\fB";
            bCode = !bCode;
        } else if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // Also after a capital or a digit: YYYY-MM-DD, UTF-8 and Ctrl-C are typed as they stand, and
            // roff breaks a line after a hyphen but never after a minus.
            const bool bMinus = bCode || previous == ' ' || previous == '(' || previous == '[' || previous == '-' || previous == '|' ||
                                std::isupper(static_cast<unsigned char>(previous)) || std::isdigit(static_cast<unsigned char>(previous));
            out += bMinus ? "\\-" : "-";
        } else if (c == '\n') {
            out += ' ';
        } else if ((c == '.' || c == '\'') && out.empty()) {
            out += "\\&";
            out += c;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            out += RoffCharacter(text, &i);
        } else {
            out += c;
        }
        previous = c;
    }
    if (bCode) out += "\\fR";
    return out;
}

// Paragraphs of ManText, each sentence on a line of its own as roff wants it (it then knows where
// sentences end); `between` is the request that separates paragraphs (.PP, or .IP inside an
// indented item).
void Paragraphs(std::ostream& out, const std::string& text, const char* between) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find("\n\n", begin);
        if (end == std::string::npos) end = text.size();
        if (begin > 0) out << between << "\n";
        size_t sentence = begin;
        for (size_t at = begin; at < end; ++at) {
            const unsigned char next = at + 2 < end ? static_cast<unsigned char>(text[at + 2]) : 0;
            const bool bEnd = (text[at] == '.' || text[at] == '?') && text[at + 1] == ' ' &&
                              (std::isupper(next) || std::isdigit(next) || next == '`' || next == '"');
            if (!bEnd) continue;
            out << Roff(text.substr(sentence, at + 1 - sentence)) << "\n";
            sentence = at + 2;
        }
        out << Roff(text.substr(sentence, end - sentence)) << "\n";
        begin = end + 2;
    }
}

std::string Bold(const std::string& text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

bool IsHelp(const CLI::Option* option, const CLI::App& app) { return option == app.get_help_ptr() || option == app.get_help_all_ptr(); }

// "-y, --yes", "--kind KIND", "POS..."; `separator` between the names ("|" in the synopsis).
std::string OptionTag(const CLI::Option& option, const std::string& separator) {
    if (option.get_positional()) return Italic(option.get_name()) + (option.get_expected_max() > 1 ? "..." : "");
    std::string tag;
    for (const std::string& name : option.get_snames()) tag += (tag.empty() ? "" : separator) + Bold("-" + name);
    for (const std::string& name : option.get_lnames()) tag += (tag.empty() ? "" : separator) + Bold("--" + name);
    // As --help has it: a type name only for an option that takes a value.
    if (option.get_type_size() != 0 && !option.get_type_name().empty()) tag += " " + Italic(option.get_type_name());
    return tag;
}

// What a command takes, for its heading and the synopsis: "[--kind KIND] [--bytes]", "POS...".
std::string Arguments(const CLI::App& app, bool bHelp) {
    std::string arguments;
    for (const CLI::Option* option : app.get_options()) {
        if (!bHelp && (IsHelp(option, app) || option == app.get_version_ptr())) continue;
        const std::string tag = OptionTag(*option, "|");
        arguments += " " + (option->get_required() ? tag : "[" + tag + "]");
    }
    return arguments;
}

// An option's description with what --help adds to it: its default.
std::string OptionText(const CLI::Option& option) {
    std::string text = Roff(option.get_description());
    if (!option.get_default_str().empty()) text += " (default: " + Bold(option.get_default_str()) + ")";
    return text + ".";
}

void Options(std::ostream& out, const CLI::App& app, bool bHelp) {
    for (const CLI::Option* option : app.get_options()) {
        if (!bHelp && IsHelp(option, app)) continue;
        out << ".TP\n" << OptionTag(*option, ", ") << "\n" << OptionText(*option) << "\n";
    }
}

// Each command with its arguments, its description and ManText's words on it, then its options
// indented beneath; commands of commands after it, named in full ("config get").
void Commands(std::ostream& out, const CLI::App& app, const std::string& prefix) {
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string path = prefix + command->get_name();
        out << ".TP\n" << Bold(path) << Arguments(*command, false) << (command->get_subcommands({}).empty() ? "" : " " + Italic("COMMAND"))
            << "\n";
        out << Roff(command->get_description()) << ".\n";
        const std::string more = netinfo_manual::CommandText(path);
        if (!more.empty()) {
            out << ".IP\n";
            Paragraphs(out, more, ".IP");
        }
        // Its -h, --help is the program's, under OPTIONS.
        std::ostringstream options;
        Options(options, *command, false);
        if (!options.str().empty()) out << ".RS\n" << options.str() << ".RE\n";
        Commands(out, *command, path + " ");
    }
}

// The settings table, section by section, from what `netinfo config` validates with.
bool SettingsTable(std::ostream& out) {
    std::vector<hostcommon::SettingDescription> settings;
    std::string why;
    if (!hostcommon::DescribeSettings(&settings, &why)) {
        std::cerr << "netinfo-manpage: " << why << std::endl;
        return false;
    }
    std::string section;
    for (const hostcommon::SettingDescription& setting : settings) {
        // "plan.<NAME>.limit" is the key limit of the sections "[plan NAME]".
        const size_t dot = setting.key.rfind('.');
        if (setting.key.substr(0, dot) != section) {
            section = setting.key.substr(0, dot);
            std::string heading = section;
            const size_t nameDot = heading.find(".<");
            if (nameDot != std::string::npos) heading = heading.substr(0, nameDot) + " " + heading.substr(nameDot + 2, heading.size() - nameDot - 3);
            out << ".SS " << Roff("[" + heading + "]") << "\n";
        }
        std::string name = setting.key.substr(dot + 1);
        // A name that stands for one, "<interface>", is set in italics without its brackets.
        const bool bPlaceholder = !name.empty() && name.front() == '<' && name.back() == '>';
        name = bPlaceholder ? Italic(name.substr(1, name.size() - 2)) : Bold(name);
        out << ".TP\n" << name << "\n";
        Paragraphs(out, "Values: " + setting.values + ". Default: `" + setting.byDefault + "`. " + setting.meaning, ".IP");
    }
    return true;
}

bool WriteSection(std::ostream& out, const Section& section) {
    out << ".SH " << section.title << "\n";
    Paragraphs(out, section.text, ".PP");
    if (section.bSettings && !SettingsTable(out)) return false;
    for (const netinfo_manual::Item& item : section.items) {
        const std::string font = std::string("\\f") + section.tagFont;
        out << ".TP\n" << font << Roff(item.tag) << "\\fR\n";
        Paragraphs(out, item.text, ".IP");
    }
    if (!section.example.empty()) {
        out << ".PP\nAn example:\n.PP\n.RS\n.EX\n";
        std::istringstream lines(section.example);
        std::string line;
        while (std::getline(lines, line)) out << (line.empty() ? "" : Roff(line)) << "\n";
        // .EE turns hyphenation back on.
        out << ".EE\n.RE\n.nh\n";
    }
    return true;
}

bool WritePage(std::ostream& out, const CLI::App& app, const Page& page, const std::string& date) {
    std::string name = app.get_name(), title;
    for (const char c : name) title += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string summary = app.get_description();
    if (!summary.empty() && summary.back() == '.') summary.pop_back();
    if (!summary.empty()) summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
    std::string plain;  // the NAME line is read by whatis: no fonts
    for (const char c : summary) {
        if (c != '`') plain += c;
    }
    out << ".\\\" Written by netinfo-manpage from the programs' command lines; edit src/cli/ManText.cpp or them, not this.\n";
    out << ".TH " << title << " 1 \"" << date << "\" \"NetInfo " NETINFO_VERSION "\" \"User Commands\"\n";
    // Commands and paths are copied from the page: no hyphen may be added to them. Ragged right:
    // the spaces between words are the ones written, wherever the line falls on the page.
    out << ".nh\n.ad l\n";
    out << ".SH NAME\n" << name << " \\- " << Roff(plain) << "\n";
    out << ".SH SYNOPSIS\n.B " << name << "\n" << Arguments(app, false).substr(1);
    // The tail's words in capitals stand for what is typed in their place.
    std::string tail = page.synopsisTail.empty() ? "" : " ";
    for (const char c : page.synopsisTail) {
        const bool bCapital = std::isupper(static_cast<unsigned char>(c)) != 0;
        const bool bWasCapital = !tail.empty() && std::isupper(static_cast<unsigned char>(tail.back())) != 0;
        if (bCapital && !bWasCapital) tail += "\\fI";
        if (!bCapital && bWasCapital) tail += "\\fR";
        tail += c;
    }
    if (!tail.empty() && std::isupper(static_cast<unsigned char>(tail.back()))) tail += "\\fR";
    out << tail << "\n";
    out << ".SH DESCRIPTION\n";
    Paragraphs(out, page.description, ".PP");
    out << ".SH OPTIONS\n";
    Options(out, app, true);
    if (!app.get_subcommands({}).empty()) {
        out << ".SH COMMANDS\n";
        Commands(out, app, std::string());
    }
    for (const Section& section : page.sections) {
        if (!WriteSection(out, section)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: netinfo-manpage netinfo|netinfod DATE OUTPUT" << std::endl;
        return 2;
    }
    const std::string program = argv[1];
    std::ostringstream page;
    bool bWritten = false;
    try {
        if (program == "netinfo") {
            CLI::App app{"", "netinfo"};
            netinfo_cli::CommandLine line;
            netinfo_cli::BuildCommandLine(app, &line);
            bWritten = WritePage(page, app, netinfo_manual::NetinfoPage(), argv[2]);
        } else if (program == "netinfod") {
            CLI::App app{"", "netinfod"};
            netinfod::DaemonOptions options;
            bool bVerbose = false;
            netinfod::BuildDaemonCommandLine(app, &options, &bVerbose);
            bWritten = WritePage(page, app, netinfo_manual::NetinfodPage(), argv[2]);
        } else {
            std::cerr << "netinfo-manpage: no page for \"" << program << "\"" << std::endl;
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "netinfo-manpage: " << e.what() << std::endl;
        return 1;
    }
    if (!bWritten) return 1;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "netinfo-manpage: cannot write " << argv[3] << std::endl;
        return 1;
    }
    return 0;
}
