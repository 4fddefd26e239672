#pragma once
#include <string>
#include <vector>

// The manual pages' own words, beside what the command lines say of their options (their
// descriptions stay where the options are defined): netinfo-manpage writes both pages from these
// and from the command lines, and netinfo's --help shows parts of them.
//
// Markup, for the page and the help alike: paragraphs are separated by a blank line; `word` is a
// command, a file's text or a value typed as it stands (bold on the page, kept in backticks by
// the help).

namespace netinfo_manual {

struct Item {
    std::string tag;
    std::string text;
};

struct Section {
    std::string title;
    std::string text;          // before the items
    std::vector<Item> items;   // tagged paragraphs
    char tagFont = 'B';        // B bold, I italic, R roman
    bool bSettings = false;    // the settings table follows the text (and comes before the example)
    std::string example;       // shown as it stands, last
};

struct Page {
    std::string synopsisTail;  // after the options in the synopsis, e.g. "COMMAND [ARGS]"
    std::string description;
    std::vector<Section> sections;  // after the options and commands
};

Page NetinfoPage();
Page NetinfodPage();

// More on a command of netinfo than its one-line description, by its path ("delete",
// "config set"); empty when the line says it all.
std::string CommandText(const std::string& path);

// The end of `netinfo --help`: the exit codes and where the rest is.
std::string NetinfoHelpFooter();

// `text` as the help shows it: paragraphs wrapped at 78 columns.
std::string PlainText(const std::string& text);

}  // namespace netinfo_manual
