// The store's printer gives the bytes of the XML library's own printing: its printer into memory
// (what saves have written so far) and, for the element trees the store writes, the library's
// save to a file, byte-order mark included when the document had one.
#include "DataFilePrinter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XmlLibraryPrint.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Accept walks the tree and calls the printer for each node; Text then holds the whole print,
// without a byte-order mark.
std::string Printed(const TiXmlDocument& doc) {
    CDataFilePrinter printer;
    doc.Accept(&printer);
    return printer.Text();
}

// Builds a history of the given length whose items differ in device and uploaded, so that a lost
// or swapped item shows in the bytes: History(3) uploads 0, 1000 and 2000. None of the values
// needs escaping.
std::string History(int items) {
    std::string text = "<total>";
    for (int i = 0; i < items; ++i) {
        text += "<item device=\"eth" + std::to_string(i) + "\" apn=\"\" starttime=\"1750000000\" endtime=\"1750000005\" time=\"5\" uploaded=\"" +
                std::to_string(i * 1000) + "\" downloaded=\"7\" unitprice=\"0\" fee=\"0\" type=\"4\" />";
    }
    return text + "</total>";
}

// One transfer with all five periods and one without children, so that both an open element and a
// self-closed one are printed. 18446744073709551615 is the largest 64-bit number and must pass
// through unchanged.
const char kPeriods[] =
    "<transfer type=\"Dial-up\"><today time=\"1750000000\" uploaded=\"1\" downloaded=\"2\" todaytime=\"3\" Lastcntime=\"0\" />"
    "<since time=\"1\" uploaded=\"18446744073709551615\" downloaded=\"0\" sincetime=\"9\" /><this_week time=\"2\" />"
    "<this_month time=\"3\" /><this_year time=\"4\" /></transfer><transfer type=\"WiFi\" />";

// The library parses each text, and the resulting tree is printed by both printers. What is
// compared is thus the print of one and the same tree, never the input: the declaration, quotes
// and layout of the input may all change on the way.
TEST(DataFilePrinter, PrintsTheLibrarysBytes) {
    struct Case {
        const char* what;
        std::string text;
        bool bElementsOnly;  // the library's save to a file prints text children differently
    };
    // References are resolved by the parse, so the tree holds the characters themselves and the
    // printer has to decide anew what to escape: "&#x26;" reaches it as a plain '&' and must leave
    // as "&amp;".
    const std::vector<Case> cases = {
        {"periods and history, with the byte-order mark", kBom + kDeclaration + "<xml>" + kPeriods + History(3) + "</xml>", true},
        {"periods and history, without it", kDeclaration + "<xml>" + kPeriods + History(3) + "</xml>", true},
        {"an empty root and history", kBom + kDeclaration + "<xml><total /></xml>", true},
        {"values to escape",
         kBom + kDeclaration +
             "<xml><total><item device=\"a&amp;b &lt;c&gt; &apos;d&apos;\" apn='say \"hi\"' starttime=\"&#x41;&#x0;x\" "
             "endtime=\"tab&#x9;nl&#xA;\" type=\"&quot;\" /><item device=\"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x93\xB6\" "
             "apn=\"&#233;&amp;&#x26;\" /></total></xml>",
         true},
        {"one character to escape per value",
         kBom + kDeclaration + "<xml><total><item a=\"&amp;\" b=\"&lt;\" c=\"&gt;\" d=\"&quot;\" e=\"&apos;\" f=\"&#x1F;\" g=\"&#x7F;\" /></total></xml>",
         true},
        {"both quotes in one value", kBom + kDeclaration + "<xml><total><item apn=\"it&apos;s &quot;x&quot;\" /></total></xml>", true},
        {"comments and a declaration that names no encoding", "<?xml version=\"1.0\"?><!-- a --><xml><!-- b --><total /></xml><!-- c -->", true},
        {"text, one text child and CDATA", kBom + kDeclaration + "<xml><a>one &amp; two</a><b>t<c/>u</b><d><![CDATA[x<y]]></d></xml>", false},
        {"unknown markup", kBom + kDeclaration + "<!DOCTYPE xml><xml><!ELEMENT x></xml>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiXmlDocument doc;
        doc.Parse(c.text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
        const std::string printed = Printed(doc);
        EXPECT_EQ(printed, LibraryPrinter(doc));
        // The print in memory has no byte-order mark, while the library's save writes one if the
        // parsed text had it. The mark is put in front only for those cases before the two are
        // compared.
        if (c.bElementsOnly) {
            const std::string bom = c.text.compare(0, 3, kBom) == 0 ? kBom : "";
            EXPECT_EQ(bom + printed, LibrarySaveFile(doc));
        }
    }
}

// The exact text, so that a printer and the library agreeing on something else would show.
TEST(DataFilePrinter, EscapesAsTheFileHasAlwaysHeldThem) {
    TiXmlDocument doc;
    doc.Parse((kDeclaration + "<xml><total><item device=\"a&amp;b\" apn='q\"&apos;' fee=\"it&apos;s\" time=\"&#x9;\xC3\xA9&lt;&gt;\" /></total></xml>").c_str(),
              nullptr, TIXML_ENCODING_UNKNOWN);
    EXPECT_EQ(Printed(doc),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<xml>\n"
              "    <total>\n"
              "        <item device=\"a&amp;b\" apn='q&quot;&apos;' fee=\"it&apos;s\" time=\"&#x09;\xC3\xA9&lt;&gt;\" />\n"
              "    </total>\n"
              "</xml>\n");
}

}  // namespace
