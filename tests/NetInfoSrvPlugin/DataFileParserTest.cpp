// The store's reader of its own files builds the very tree the XML library's parse builds, and
// leaves every other text to the library.
#include "DataFileParser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataFileGuard.h"
#include "XmlTreeEqual.h"

namespace {

// UTF-8 byte-order mark. The cases below run with and without it, and the reader must build the
// same tree either way.
const std::string kBom = "\xEF\xBB\xBF";
// The two headers differ in the blank before the closing "?>" as well as in who writes them, so
// the reader has to accept both spellings.
const std::string kPrinted = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";  // as saves write it
const std::string kFresh = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";     // as a new file has it

// Opens and closes the given number of elements with nothing between them: Nested(2) is
// "<a><a></a></a>". The text is therefore exactly that many levels deep, which lets the two tests
// stand on either side of kMaxElementDepth.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// Each text is parsed twice, by the library and by ParseOwnShape, and the two trees are compared
// node by node through TreeDifference, where an empty result means no difference. The cases hold
// the forms the reader may take on itself; a form added to the reader needs a case here.
TEST(DataFileParser, BuildsTheLibrarysTreeFromTheStoresOwnFiles) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a saved file",
         kBom + kPrinted +
             "<xml>\n    <transfer type=\"Dial-up\">\n        <today time=\"1750000000\" uploaded=\"1\" downloaded=\"2\" todaytime=\"3\" "
             "Lastcntime=\"0\" />\n        <this_week time=\"2\" uploaded=\"0\" downloaded=\"0\" weektime=\"0\" />\n    </transfer>\n"
             "    <total>\n        <item device=\"wlp2s0 (Intel Corporation Wi-Fi 6 AX201)\" apn=\"\" starttime=\"1\" endtime=\"2\" "
             "time=\"1\" uploaded=\"3\" downloaded=\"4\" unitprice=\"0\" fee=\"0\" type=\"1\" />\n    </total>\n</xml>\n"},
        {"a fresh file", kBom + kFresh + "<xml>\n</xml>\n"},
        {"no byte-order mark, blanks and tabs between the tags", " \n" + kFresh + "\t<xml >\n\t<total\t/>\t</xml>\n\n"},
        {"the five named references", kBom + kPrinted + "<xml><total><item apn=\"a&amp;b&lt;c&gt;d&quot;e&apos;f&amp;amp;\" /></total></xml>"},
        {"UTF-8 of two, three and four bytes",
         kBom + kPrinted + "<xml><total><item device=\"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x93\xB6\x7F\" /></total></xml>"},
        {"empty content and names of every character", kBom + kPrinted + "<xml><a_b.c-d:e9 x.y-z:w_1=\"\"></a_b.c-d:e9></xml>"},
        {"the deepest nesting loaded", kBom + kPrinted + Nested(kMaxElementDepth)},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        TiXmlDocument library;
        // With no encoding given, the library settles it from the byte-order mark or the
        // declaration.
        library.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
        // The library's tree is the yardstick, so it has to be free of errors before the
        // comparison can mean anything.
        ASSERT_FALSE(library.Error()) << library.ErrorDesc();
        TiXmlDocument own;
        ASSERT_TRUE(ParseOwnShape(text, &own));
        EXPECT_EQ(TreeDifference(&own, &library), "");
        // What the loader skips for such a text has nothing to say about it.
        bool bReadToTheEnd = false;
        // An empty result means the text is within the limits on size and depth, and the flag must
        // come back true as well. Both hold even for the case nested exactly kMaxElementDepth
        // deep.
        EXPECT_EQ(CheckLoadLimits(text, text.size(), kMaxDataFileBytes, &bReadToTheEnd), "");
        EXPECT_TRUE(bReadToTheEnd);
        // False here means there was no value to scrub, so skipping that step for a text the
        // reader accepted loses nothing.
        EXPECT_FALSE(ScrubValues(&own));
    }
}

// Each is a place where a reader simpler than the library would build another tree than it, or
// accept what it refuses.
TEST(DataFileParser, LeavesEveryOtherTextToTheLibrary) {
    // All the cases but the first two start with this accepted header, so that what follows it is
    // the reason for the refusal.
    const std::string head = kBom + kPrinted;
    // Several cases differ from an accepted text by one detail, such as "</xml >" against
    // "</xml>". The NUL is appended as a string of length one, because inside a plain literal it
    // would end the text before the reader saw it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no declaration", kBom + "<xml />"},
        {"another encoding", kBom + "<?xml version=\"1.0\" encoding=\"GBK\"?><xml />"},
        {"a comment", head + "<xml><!-- note --></xml>"},
        {"text in an element", head + "<xml>text</xml>"},
        {"text after the root", head + "<xml />cut"},
        {"a second root", head + "<xml /><xml />"},
        {"a single-quoted value", head + "<xml a='1' />"},
        {"blanks around '='", head + "<xml a = \"1\" />"},
        {"a numeric reference", head + "<xml a=\"&#65;\" />"},
        {"an unknown reference, which the library drops", head + "<xml a=\"&nbsp;\" />"},
        {"a bare '&'", head + "<xml a=\"a & b\" />"},
        {"'<' in a value", head + "<xml a=\"<\" />"},
        {"'>' in a value", head + "<xml a=\">\" />"},
        {"a tab in a value", head + "<xml a=\"\t\" />"},
        {"a byte of no UTF-8 character", head + "<xml a=\"\xC3(\" />"},
        {"a lead byte at the end", head + "<xml a=\"\xE4\xB8"},
        {"a repeated attribute, which the library refuses", head + "<xml a=\"1\" a=\"2\" />"},
        {"attributes without a blank between", head + "<xml a=\"1\"b=\"2\" />"},
        {"a name going on in non-ASCII bytes", head + "<xml\xC3\xA9 />"},
        {"an end tag of another name", head + "<xml></xmlx>"},
        {"a blank inside the end tag", head + "<xml></xml >"},
        {"a carriage return", head + "<xml>\r</xml>"},
        {"a form feed, blank to the library", head + "<xml>\f</xml>"},
        {"a NUL after the root", head + "<xml />" + std::string(1, '\0')},
        {"an unclosed root", head + "<xml>"},
        {"nested one deeper than loaded", head + Nested(kMaxElementDepth + 1)},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        TiXmlDocument own;
        // A refusal can come late: in the case of the second root a whole valid element precedes
        // the fault. The document must still come back without children and without an error, so
        // that the library can parse into it as if nothing had been tried.
        EXPECT_FALSE(ParseOwnShape(text, &own));
        EXPECT_EQ(own.FirstChild(), nullptr) << "left empty for the library";
        EXPECT_FALSE(own.Error());
    }
}

}  // namespace
