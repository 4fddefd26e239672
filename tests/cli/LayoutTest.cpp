// The command line's layout: every line within 80 columns, names cut with an ellipsis, the live
// view's frame at the largest figures.
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Layout.h"
#include "LiveView.h"

namespace {

using netinfo_cli::Column;
using netinfo_cli::Cut;
using netinfo_cli::LayOutTable;
using netinfo_cli::TextWidth;

// Three bytes but one column: a padded cell that ends in it is two bytes longer than it is wide,
// so expected lines must be counted in characters.
const std::string kEllipsis = "\xE2\x80\xA6";

// Splits at newlines. A final newline adds no entry, while an empty line gives "": "a\n\n" becomes
// {"a", ""}. The closing "" expected of the live view is thus a blank line really written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The last case is nine bytes but six characters: the four-byte symbol counts as one, then the
// blank and "Home".
TEST(TextWidth, CountsCharactersNotBytes) {
    const struct {
        std::string text;
        size_t width;
    } cases[] = {{"", 0}, {"eth0", 4}, {"Caf\xC3\xA9", 4}, {kEllipsis, 1}, {"\xF0\x9F\x93\xB6 Home", 6}};
    for (const auto& c : cases) EXPECT_EQ(TextWidth(c.text), c.width) << c.text;
}

// The ellipsis counts towards the width: 14 columns keep 13 characters of the 15 and add it. At
// width 1 it stands alone, and at 0 there is no room even for that.
TEST(Cut, EndsAWiderTextInAnEllipsis) {
    const struct {
        std::string text;
        size_t width;
        std::string shown;
    } cases[] = {
        {"eth0 (Ethernet)", 15, "eth0 (Ethernet)"},
        {"eth0 (Ethernet)", 16, "eth0 (Ethernet)"},
        {"eth0 (Ethernet)", 14, "eth0 (Etherne" + kEllipsis},
        {"eth0", 1, kEllipsis},
        {"eth0", 0, ""},
        // A character of several bytes is kept whole or left out whole.
        {"Caf\xC3\xA9 Wien", 5, "Caf\xC3\xA9" + kEllipsis},
        {"Caf\xC3\xA9 Wien", 4, "Caf" + kEllipsis},
    };
    for (const auto& c : cases) EXPECT_EQ(Cut(c.text, c.width), c.shown) << c.text << " in " << c.width;
}

// Each control byte becomes one '?', DEL included. Of an escape sequence just the ESC is replaced,
// so "[2J" stays as harmless text. Bytes above 0x7F must pass, or UTF-8 names would break.
TEST(Printable, TurnsControlCharactersIntoQuestionMarks) {
    EXPECT_EQ(netinfo_cli::Printable("Home\tNet\x1b[2J\n\x7f"), "Home?Net?[2J??");
    EXPECT_EQ(netinfo_cli::Printable("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

// Continuation lines start with two blanks that count towards the width: at 9, "  three" takes 7
// and " four" would make 12. A word wider than the line gets its own line unbroken, and empty text
// still gives one newline.
TEST(Wrapped, BreaksAtBlanksWithinTheWidth) {
    const struct {
        std::string text;
        size_t width;
        std::string wrapped;
    } cases[] = {
        {"", 80, "\n"},
        {"Save failed at 14:03:22: cannot write NetInfo.dat.tmp: No space left on device", 80,
         "Save failed at 14:03:22: cannot write NetInfo.dat.tmp: No space left on device\n"},
        {"one two three four", 9, "one two\n  three\n  four\n"},
        {"one two three four", 8, "one two\n  three\n  four\n"},
        {"one two three four", 7, "one two\n  three\n  four\n"},
        {"a /very/long/path/that/fits/no/line b", 10, "a\n  /very/long/path/that/fits/no/line\n  b\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(netinfo_cli::Wrapped(c.text, c.width), c.wrapped) << c.text;
}

TEST(LayOutTable, SizesColumnsToTheirCellsAndCutsTheNamesToFit) {
    // The last number is the least width a column may be cut to, not a minimum it is padded to:
    // "name" has 6 but is 5 wide beside "wlan0". It outranks the requested width, so the case
    // asking for 16 gets lines of 6 + 2 + 4 + 2 + 4 = 18. A column without it, "size", keeps its
    // full figures.
    const std::vector<Column> columns = {{"name", false, 0, 6}, {"note", false, 0, 4}, {"size", true}};
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> rows;
        size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"room enough", {{"eth0", "x", "1 B"}, {"wlan0", "", "16.0 EiB"}}, 80,
         {"name   note      size", "eth0   x          1 B", "wlan0        16.0 EiB"}},
        {"the widest name is cut first", {{"abcdefghijkl", "mnop", "1 B"}}, 22,
         {"name        note  size", "abcdefghi" + kEllipsis + "  mnop   1 B"}},
        {"then both, down to their least", {{"abcdefghijkl", "mnopqrst", "1 B"}}, 16,
         {"name    note  size", "abcde" + kEllipsis + "  mno" + kEllipsis + "   1 B"}},
        {"figures are never cut", {{"a", "b", "18446744073709551615"}}, 10,
         {"name  note                  size", "a     b     18446744073709551615"}},
        {"a control character takes no cursor", {{"a\tb", "", "1"}}, 80, {"name  note  size", "a?b            1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LayOutTable(columns, c.rows, "", c.width), c.lines) << c.what;
    EXPECT_EQ(LayOutTable({{""}, {"", true}}, {{"total", "1 B"}, {"connected", "4s"}}, "  "),
              (std::vector<std::string>{"  total      1 B", "  connected   4s"}))
        << "no header line when no column has a header";
}

// The live view at the largest figures, the longest names and a failing save's line: each line
// within 80 columns, the columns where the header has them; each device with its own speeds and
// bytes, and after the last of a kind of two its sums (saturating).
TEST(LiveView, FitsEightyColumnsAtAnyFigure) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    netinfo_cli::LiveFrame frame;
    frame.notice = "Save failed at 14:03:22: cannot write /home/somebody-with-a-long-name/.local/share/netinfo/NetInfo.dat.tmp: "
                   "No space left on device";
    // Two devices of kind 4 stand apart, with wlan0 between them, so their sums must wait until
    // after eth1. There 1023 + 1 gives 1.00 KiB, and max + 1 must stay at 16.0 EiB where plain
    // 64-bit addition would wrap to 0 B. The lone wlan0 and ppp0 get no sums. The lowest int has
    // no name as a kind and shows as its number, cut to six columns.
    frame.rows = {{"enp0s31f6abcdefg (a-very-long-driver-name)", 4, true, 0xFFFFFFFFull, 1023, max, 1023},
                  {"wlan0 (iwlwifi)", 1, false, 0, 0, 1024, 0},
                  {"eth1 (r8169)", 4, true, 0xFFFFFFFFull, 1, 1, 1},
                  {"ppp0 (ppp)", -2147483647 - 1, true, 1536, 0, 0, 0}};
    // A kind without a connection, or without period figures, shows "-" there, while a zero that
    // was counted shows "0 B". Down and up of max each total 32.0 EiB, more than 64 bits hold, so
    // this total must not saturate as the device sums do.
    frame.kinds = {{4, true, {max, max}, {{max, 0}, {1023, 1}, {0, 0}, {max, max}}},
                   {1, false, {}, {{1024, 1024}, {2, 3}, {4, 5}, {6, 7}}},
                   {-2147483647 - 1, true, {1, 2}, {}}};
    std::ostringstream out;
    netinfo_cli::LiveView view(out, false);
    view.Draw(frame);
    // The notice breaks before the path, which would take the first line from 37 columns to 107.
    // Its second line is then exactly 80 wide, the tightest in the frame.
    const std::vector<std::string> expected = {
        "Save failed at 14:03:22: cannot write",
        "  /home/somebody-with-a-long-name/.local/share/netinfo/NetInfo.dat.tmp: No space",
        "  left on device",
        "device                    kind        down/s        up/s      down        up",
        "enp0s31f6abcdefg (a-ver" + kEllipsis + "  adsl    4.00 GiB/s    1023 B/s  16.0 EiB    1023 B",
        "wlan0 (iwlwifi)           wifi          down              1.00 KiB       0 B",
        "eth1 (r8169)              adsl    4.00 GiB/s       1 B/s       1 B       1 B",
        "2 devices                 adsl    8.00 GiB/s  1.00 KiB/s  16.0 EiB  1.00 KiB",  // the kind's sums
        "ppp0 (ppp)                -2147" + kEllipsis + "  1.50 KiB/s       0 B/s       0 B       0 B",
        "",
        "totals         connection     today      week     month      year",
        "adsl    down     16.0 EiB  16.0 EiB    1023 B       0 B  16.0 EiB",
        "        up       16.0 EiB       0 B       1 B       0 B  16.0 EiB",
        "        total    32.0 EiB  16.0 EiB  1.00 KiB       0 B  32.0 EiB",
        "wifi    down            -  1.00 KiB       2 B       4 B       6 B",
        "        up              -  1.00 KiB       3 B       5 B       7 B",
        "        total           -  2.00 KiB       5 B       9 B      13 B",
        "-2147" + kEllipsis + "  down          1 B         -         -         -         -",
        "        up            2 B         -         -         -         -",
        "        total         3 B         -         -         -         -",
        "",  // between frames
    };
    EXPECT_EQ(Lines(out.str()), expected);
    // Measured in characters because cut names hold a three-byte ellipsis. The bound includes 80,
    // which the notice reaches.
    for (const std::string& line : Lines(out.str())) EXPECT_LE(TextWidth(line), 80u) << line;
}

}  // namespace
