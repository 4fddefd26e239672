// The nesting depth the loader allows is never less than the depth of the tree the XML library
// builds from the same text: every case is checked against the library itself.
#include "DataFileGuard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XmlTreeDepth.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(DataFileGuard, NeverCountsLessThanTheLibraryBuilds) {
    struct Case {
        const char* what;
        std::string text;
        int built;    // the depth of the library's tree, as it parses the text
        int counted;  // the guard's count: at least that
    };
    const std::vector<Case> cases = {
        {"the file's own layout", "<?xml version=\"1.0\"?><xml><transfer type=\"WiFi\"><today time=\"1\" /></transfer><total><item/></total></xml>", 3, 3},
        {"empty elements are a level", "<a/><b /><c x='1'/>", 1, 1},
        {"siblings", "<a></a><b></b>", 1, 1},
        {"closing tags unwind", "<a><b></b><c></c></a>", 2, 2},
        {"markup inside comments is no element", "<a><!-- <b><c><d> --></a>", 1, 1},
        {"nor inside CDATA", "<a><![CDATA[<b><c>]]></a>", 1, 1},
        // The library ends a processing instruction at its first '>', not at "?>".
        {"a processing instruction ends at the first '>'", "<?pi <b><c>?><!DOCTYPE x><a/>", 2, 2},
        {"after the root, behind '<?x>'", "<xml></xml><?x>" + Repeat("<a>", 10), 10, 10},
        // A declaration reads quoted values of its own attributes: it ends later, never earlier.
        {"a declaration with '>' in a quoted version", "<?xml version=\"1>0\"?><a><b/></a>", 2, 2},
        {"quoted '>' and '/>' stay in the value", "<a v=\"/>\"><b v='>'><c/></b></a>", 3, 3},
        {"blanks around '='", "<a v = \"<b>\"><c></c></a>", 2, 2},
        // Where the library gives up on the document, so does the count.
        {"a quote inside an unquoted value", "<a v=x\"y><b><c>", 1, 1},
        // A UTF-8 lead byte takes the bytes after it, a '<' among them.
        {"a lead byte takes the next '<'", "\xEF\xBB\xBF<a>\xCA<<r", 2, 2},
        {"without UTF-8 it does not", "<a>\xCA<<r", 1, 1},
        // A character reference reads back from its ';' to the last '#': what lies between is one character.
        {"a reference covers markup", "<e>&#<#;<f", 2, 2},
        // An unquoted encoding other than UTF-8: bytes are characters of their own.
        {"an unquoted encoding", "<?xmlencoding=[><c>\xC8<f", 2, 2},
        // The first declaration's encoding is read with its references as numbers' low bytes,
        // backwards from ';': one that comes out zero ends the name, and an empty name is UTF-8.
        {"an encoding that is a zero reference", "<?xml encoding=\"&#2<#;&`oding=\"?><a>\xCA<<r", 2, 2},
        {"a reference whose low byte is zero", "<?xml encoding=\"&#256;\"?><a>\xCA<<r", 2, 2},
        {"a reference that wraps to zero", "<?xml encoding=\"&#1" + std::string(64, '0') + ";\"?><a>\xCA<<r", 2, 2},
        {"a reference to a letter", "<?xml encoding=\"&#117;tf-8\"?><a>\xCA<<r", 2, 2},
        {"a reference to another byte", "<?xml encoding=\"&#x7A;\"?><a>\xCA<<r", 1, 1},
        // A declaration's quoted version may hold '>': the declaration ends after it.
        {"a declaration value runs on", "<?xmlversion=\">\n<c=\">\n<g><p", 2, 2},
        // Where the count reads on past a mismatch, it counts more, never less.
        {"markup after a mismatched end", "<a><b></a><c><d></d></c>", 2, 3},
        {"unclosed quote runs to the end", "<a v=\"<b><c><d>", 1, 1},
        {"unclosed start tags", "<a><b><c><d>", 4, 4},
        {"no element name: markup of its own", "<1><2><a/>", 1, 1},
        {"no element name, with a quote", "<='><c><c", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParsedDepth(c.text), c.built) << "the library";
        EXPECT_EQ(ElementDepth(c.text, 100), c.counted);
        EXPECT_GE(c.counted, c.built);
    }
}

// A million elements behind a processing instruction after the root: the library would recurse
// through all of them.
TEST(DataFileGuard, RefusesDeepNestingBehindAProcessingInstruction) {
    const std::string text = "<xml></xml><?x>" + Repeat("<a>", 1000000);
    EXPECT_EQ(ElementDepth(text, kMaxElementDepth), kMaxElementDepth + 1);
    EXPECT_EQ(CheckLoadLimits(text, text.size()), "elements nested deeper than 32");
}

TEST(DataFileGuard, StopsCountingPastTheLimit) {
    const std::string deep = Repeat("<a>", 1000000);
    EXPECT_EQ(ElementDepth(deep, kMaxElementDepth), kMaxElementDepth + 1);
    EXPECT_NE(CheckLoadLimits(deep, deep.size()), "");
}

TEST(DataFileGuard, LimitsOnSizeAndDepth) {
    const std::string within = Repeat("<a>", kMaxElementDepth);
    EXPECT_EQ(CheckLoadLimits(within, within.size()), "");
    EXPECT_EQ(CheckLoadLimits(within + "<a>", within.size() + 3), "elements nested deeper than 32");
    EXPECT_EQ(CheckLoadLimits("<xml/>", kMaxDataFileBytes), "");
    EXPECT_EQ(CheckLoadLimits("<xml/>", kMaxDataFileBytes + 1), "larger than 67108864 bytes");
    EXPECT_EQ(CheckLoadLimits("<xml/>", 101, 100), "larger than 100 bytes");
}

}  // namespace

namespace {

// The library's file loading makes every line end LF before it parses; the guard must count the
// same text, or a UTF-8 lead byte before a CR LF covers other bytes in the two readings.
TEST(DataFileGuard, LineEndsAreReadAsTheLibrarysFileLoadingHandsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"\r\r\n\n", "\n\n\n"}, {"\r", "\n"}, {"no ends", "no ends"}, {"", ""},
    };
    for (const auto& [file, text] : cases) EXPECT_EQ(WithLineFeeds(file), text) << file;
    // <a>, then a lead byte of three: it takes "\r\n" from the file's bytes but "\n<" from the
    // text the library parses, where <b> is then no element.
    const std::string file = "\xEF\xBB\xBF<a>\xE2\r\n<b><c></c></b></a>";
    EXPECT_EQ(ElementDepth(file, 32), 3);
    EXPECT_EQ(ElementDepth(WithLineFeeds(file), 32), 2);
}

}  // namespace
