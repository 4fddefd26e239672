// The nesting depth the loader allows is counted the way the XML library reads markup, so no
// file can nest deeper in the library than it was counted.
#include "DataFileGuard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(DataFileGuard, CountsElementNestingLikeTheParser) {
    struct Case {
        const char* what;
        std::string text;
        int depth;
    };
    const std::vector<Case> cases = {
        {"the file's own layout", "<?xml version=\"1.0\"?><xml><transfer type=\"WiFi\"><today time=\"1\" /></transfer><total><item/></total></xml>", 2},
        {"empty elements do not nest", "<a/><b /><c x='1'/>", 0},
        {"siblings", "<a></a><b></b>", 1},
        {"closing tags unwind", "<a><b></b><c></c></a>", 2},
        {"markup inside comments is not counted", "<a><!-- <b><c><d> --></a>", 1},
        {"nor inside CDATA", "<a><![CDATA[<b><c>]]></a>", 1},
        {"nor inside declarations", "<?pi <b><c>?><!DOCTYPE x><a/>", 0},
        {"quoted '>' and '/>' stay in the value", "<a v=\"/>\"><b v='>'><c/></b></a>", 2},
        {"an unquoted value ends at a blank", "<a v=x\"y><b><c>", 3},
        {"an unquoted value ends at '/>'", "<a v=x/><b>", 1},
        {"blanks around '='", "<a v = \"<b>\"><c>", 2},
        {"unclosed quote runs to the end", "<a v=\"<b><c><d>", 1},
        {"unclosed start tags", "<a><b><c><d>", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(ElementDepth(c.text, 100), c.depth) << c.what;
}

TEST(DataFileGuard, StopsCountingPastTheLimit) {
    std::string deep;
    for (int i = 0; i < 1000000; ++i) deep += "<a>";
    EXPECT_EQ(ElementDepth(deep, kMaxElementDepth), kMaxElementDepth + 1);
    EXPECT_NE(CheckLoadLimits(deep, deep.size()), "");
}

TEST(DataFileGuard, LimitsOnSizeAndDepth) {
    std::string within;
    for (int i = 0; i < kMaxElementDepth; ++i) within += "<a>";
    EXPECT_EQ(CheckLoadLimits(within, within.size()), "");
    EXPECT_NE(CheckLoadLimits(within + "<a>", within.size() + 3), "");
    EXPECT_EQ(CheckLoadLimits("<xml/>", kMaxDataFileBytes), "");
    EXPECT_NE(CheckLoadLimits("<xml/>", kMaxDataFileBytes + 1), "");
}

}  // namespace
