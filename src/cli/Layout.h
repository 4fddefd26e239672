#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The command line's page layout: every line it prints fits a terminal of kLineWidth columns.
namespace netinfo_cli {

constexpr size_t kLineWidth = 80;

// The columns `text` takes on a terminal: one per UTF-8 character (a wide East Asian character
// is counted as one).
size_t TextWidth(const std::string& text);
// `text` in at most `width` columns: cut, its last character an ellipsis, when it is wider.
std::string Cut(const std::string& text, size_t width);
// Control characters (a tab or an escape in an SSID) as '?': a name must not move the cursor.
std::string Printable(const std::string& text);
// `text` broken at blanks into lines of at most `width` columns, each after the first opened by
// `indent`; a word wider than a line stays whole. Lines end in '\n'.
std::string Wrapped(const std::string& text, size_t width = kLineWidth, const std::string& indent = "  ");

struct Column {
    std::string header;
    bool bRight = false;  // figures: aligned right
    size_t width = 0;     // a fixed width (a live view keeps its columns still); 0: its widest cell
    size_t least = 0;     // 0: never cut; else cut, down to this, until the lines fit the width
};

// A table's header line (none when every header is empty) and rows, columns two blanks apart, no blanks at the ends, within
// `width` columns after `indent`: the widest cuttable column is cut first. Only figures wider
// than the width leaves them keep a line wider.
std::vector<std::string> LayOutTable(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                                     const std::string& indent = "", size_t width = kLineWidth);

}  // namespace netinfo_cli
