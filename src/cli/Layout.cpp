/*
 * Measures, cuts, wraps and aligns UTF-8 text for a terminal, counting characters where
 * std::string counts bytes. The table layout builds on the rest: cells are made printable,
 * measured, narrowed until a line fits, then cut and padded to their column's final width. The
 * functions share no state, and text is returned as new strings, so they can be called in any
 * order.
 */
#include "Layout.h"

#include <algorithm>

namespace netinfo_cli {
namespace {

// UTF-8 bytes after a character's first have the form 10xxxxxx; the mask keeps the two top bits.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

const char* const kEllipsis = "\xE2\x80\xA6";  // U+2026, one column

// Text already wider than width comes back whole: the test keeps the unsigned subtraction from
// wrapping to a huge count.
std::string Padded(const std::string& text, size_t width, bool bRight) {
    const size_t used = TextWidth(text);
    const std::string blanks(used < width ? width - used : 0, ' ');
    return bRight ? blanks + text : text + blanks;
}

}  // namespace

size_t TextWidth(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string Cut(const std::string& text, size_t width) {
    if (TextWidth(text) <= width) return text;
    if (width == 0) return std::string();
    // The first width - 1 characters, then the ellipsis.
    size_t kept = 0, end = 0;
    while (end < text.size()) {
        // Only a byte that begins a character is counted, so the cut never splits one. "abcdef" at
        // width 4 stops at the d, with end at 3, and gives "abc" and the ellipsis.
        if (!IsContinuation(text[end]) && kept++ == width - 1) break;
        ++end;
    }
    return text.substr(0, end) + kEllipsis;
}

// Works byte by byte and keeps the length; bytes from 0x80 up, and so UTF-8 characters, pass
// unchanged.
std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return shown;
}

// Runs of blanks shrink to one, since the empty words between them are skipped. Empty text gives a
// single line end.
std::string Wrapped(const std::string& text, size_t width, const std::string& indent) {
    std::string out, line;
    bool bLineEmpty = true;  // no word on the line yet
    size_t start = 0;
    while (start <= text.size()) {
        size_t blank = text.find(' ', start);
        if (blank == std::string::npos) blank = text.size();
        const std::string word = text.substr(start, blank - start);
        start = blank + 1;
        if (word.empty()) continue;
        if (!bLineEmpty && TextWidth(line) + 1 + TextWidth(word) > width) {
            out += line + "\n";
            line = indent;
            bLineEmpty = true;
        }
        // After a break the line holds just the indent, which needs no further blank before the
        // word.
        line += (bLineEmpty ? "" : " ") + word;
        bLineEmpty = false;
    }
    return out + line + "\n";
}

std::vector<std::string> LayOutTable(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                                     const std::string& indent, size_t width) {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size() + 1);
    std::vector<std::string> header;
    for (const Column& column : columns) header.push_back(column.header);
    cells.push_back(header);
    for (const std::vector<std::string>& row : rows) {
        std::vector<std::string> shown;
        // A short row is filled up with empty cells and surplus cells are dropped, so row[i] below
        // is valid for every column.
        for (size_t i = 0; i < columns.size(); ++i) shown.push_back(i < row.size() ? Printable(row[i]) : std::string());
        cells.push_back(shown);
    }
    std::vector<size_t> widths;
    for (size_t i = 0; i < columns.size(); ++i) {
        size_t w = columns[i].width;
        if (w == 0) {
            for (const std::vector<std::string>& row : cells) w = std::max(w, TextWidth(row[i]));
        }
        widths.push_back(w);
    }
    size_t total = TextWidth(indent) + (columns.empty() ? 0 : 2 * (columns.size() - 1));
    for (size_t w : widths) total += w;
    // Takes one column of width at a time from the widest that may still shrink, the leftmost on a
    // tie. Widths 30 and 28 with 4 too many become 27 and 27, which spreads the loss.
    while (total > width) {
        size_t widest = columns.size();
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].least == 0 || widths[i] <= columns[i].least) continue;
            if (widest == columns.size() || widths[i] > widths[widest]) widest = i;
        }
        // Nothing can shrink further: the lines stay wider than asked.
        if (widest == columns.size()) break;
        --widths[widest];
        --total;
    }
    const bool bHeader = std::any_of(columns.begin(), columns.end(), [](const Column& column) { return !column.header.empty(); });
    std::vector<std::string> lines;
    for (const std::vector<std::string>& row : cells) {
        if (!bHeader && &row == &cells.front()) continue;
        std::string line = indent;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) line += "  ";
            line += Padded(Cut(row[i], widths[i]), widths[i], columns[i].bRight);
        }
        // For a line of blanks alone the search gives npos, and npos + 1 is 0, so the whole line
        // is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace netinfo_cli
