// The host's settings as the module reads them through GetSetting: sections and keys, texts
// beyond ASCII, buffers, and a file changed, replaced or cut. On Linux and on Windows.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SettingsFixture.h"

namespace {

const unsigned short kWideCanary = 0xA5A5;

TEST_F(SettingsTest, LooksUpSectionAndKey) {
    WriteFile(SettingsPath(),
              "; the module's settings\n"
              "# another comment style\n"
              "[uselimit]\n"
              "startweekdate = 1\n"
              "limit=120\n"
              "spaced   =   two words  \n"
              "empty =\n"
              "[Other]\n"
              "startweekdate = 7\n"
              "onlyhere = x\n"
              "[crlf]\r\n"
              "key = value\r\n");
    ExpectLookups({
        {u"uselimit", u"startweekdate", u"1"},
        {u"uselimit", u"limit", u"120"},
        {u"uselimit", u"spaced", u"two words"},
        {u"uselimit", u"empty", u""},
        {u"other", u"startweekdate", u"7"},
        {u"USELIMIT", u"StartWeekDate", u"1"},
        {u"OTHER", u"ONLYHERE", u"x"},
        {u"uselimit", u"onlyhere", u""},  // key of another section
        {u"other", u"limit", u""},
        {u"missing", u"startweekdate", u""},
        {u"uselimit", u"missing", u""},
        {u"", u"startweekdate", u""},
        {u"uselimit", u"", u""},
        {u"crlf", u"key", u"value"},  // a line break of Windows' own
    });
}

TEST_F(SettingsTest, AbsentValueLeavesEmptyText) {
    struct Absent {
        const char* name;
        const char* content;  // null: no file
    };
    const std::vector<Absent> cases = {
        {"no file", nullptr},
        {"empty file", ""},
        {"no such section", "[other]\nstartweekdate = 1\n"},
        {"no such key", "[uselimit]\nlimit = 1\n"},
    };
    const std::vector<unsigned short> group = HostWide(u"uselimit");
    const std::vector<unsigned short> key = HostWide(u"startweekdate");
    for (const Absent& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove(SettingsPath(), ignored);
        if (c.content) WriteFile(SettingsPath(), c.content);

        EXPECT_EQ(CGlobalFunction::GetSetting(group.data(), key.data(), nullptr, 0), 0);
        unsigned short buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(CGlobalFunction::GetSetting(group.data(), key.data(), buffer, 4), 0);
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST_F(SettingsTest, NonAsciiTextComesOutAsUtf16) {
    WriteFile(SettingsPath(),
              "[names]\n"
              "greeting = Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\n"
              "[gr\xc3\xb6\xc3\x9f" "e]\n"
              "schl\xc3\xbcssel = wert\n");
    EXPECT_EQ(Printable(Setting(u"names", u"greeting")), Printable(u"Grüße 日本 \U0001F600"));
    EXPECT_EQ(Printable(Setting(u"größe", u"schlüssel")), Printable(u"wert"));
    // ASCII letters fold even in names that hold other letters.
    EXPECT_EQ(Printable(Setting(u"GRößE", u"SCHLüSSEL")), Printable(u"wert"));

    const std::vector<unsigned short> group = HostWide(u"names");
    const std::vector<unsigned short> key = HostWide(u"greeting");
    EXPECT_EQ(CGlobalFunction::GetSetting(group.data(), key.data(), nullptr, 0), 11);  // UTF-16 units
}

// Names and values that are ASCII but for one character, and ones at the edge of ASCII.
TEST_F(SettingsTest, NamesAndValuesEitherSideOfAscii) {
    WriteFile(SettingsPath(),
              "[limits]\n"
              "last = abc\xc2\x80\n"
              "del = a\x7f" "b\n"
              "k\xc3\xa9y = v\n"
              "[\xc3\xa9t\xc3\xa9]\n"
              "plain = w\n");
    ExpectLookups({
        {u"limits", u"last", u"abc\u0080"},
        {u"limits", u"del", u"a\u007fb"},
        {u"limits", u"k\u00e9y", u"v"},
        {u"LIMITS", u"K\u00e9Y", u"v"},
        {u"limits", u"key", u""},
        {u"\u00e9t\u00e9", u"plain", u"w"},
        {u"\u00e9t\u00e9", u"PLAIN", u"w"},
        {u"ete", u"plain", u""},
    });
}

TEST_F(SettingsTest, SmallBufferIsNeverOverrun) {
    WriteFile(SettingsPath(), "[s]\nplain = abcdef\npair = a\xf0\x9f\x98\x80" "b\n");
    const std::vector<unsigned short> group = HostWide(u"s");
    struct Case {
        std::u16string key;
        int size;
        int written;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {u"plain", 1, 1, u"a"},
        {u"plain", 3, 3, u"abc"},
        {u"plain", 6, 6, u"abcdef"},
        {u"plain", 7, 6, u"abcdef"},
        {u"pair", 2, 1, u"a"},  // not half of the pair
        {u"pair", 3, 3, u"a\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.key) + " size " + std::to_string(c.size));
        const std::vector<unsigned short> key = HostWide(c.key);
        std::vector<unsigned short> buffer(static_cast<size_t>(c.size) + 3, kWideCanary);
        EXPECT_EQ(CGlobalFunction::GetSetting(group.data(), key.data(), buffer.data(), c.size), c.written);
        EXPECT_EQ(std::u16string(buffer.begin(), buffer.begin() + c.written), c.text);
        if (c.written < c.size) {
            EXPECT_EQ(buffer[c.written], 0);
        }
        for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kWideCanary) << "written past the buffer at " << i;
    }
}

TEST_F(SettingsTest, ChangedFileIsReadAgain) {
    WriteFile(SettingsPath(), "[s]\nk = first\n");
    ASSERT_EQ(Setting(u"s", u"k"), u"first");

    WriteFile(SettingsPath(), "[s]\nk = second, longer\n");
    EXPECT_EQ(Setting(u"s", u"k"), u"second, longer") << "size changed";

    WriteFile(SettingsPath(), "[s]\nk = SECOND, LONGER\n");
    ShiftMtime(SettingsPath(), 2);
    EXPECT_EQ(Setting(u"s", u"k"), u"SECOND, LONGER") << "same size, later time";

    std::filesystem::remove(SettingsPath());
    EXPECT_EQ(Setting(u"s", u"k"), u"") << "file removed";

    WriteFile(SettingsPath(), "[s]\nk = back\n");
    EXPECT_EQ(Setting(u"s", u"k"), u"back") << "file created again";
}

TEST_F(SettingsTest, FileReplacedByRenameIsReadAgain) {
    const std::string next = m_dir.File("settings.ini.new");
    WriteFile(SettingsPath(), "[s]\nk = old\n");
    ASSERT_EQ(Setting(u"s", u"k"), u"old");

    // Same size and time as the file it replaces: only its identity differs.
    WriteFile(next, "[s]\nk = new\n");
    CopyMtime(SettingsPath(), next);
    std::filesystem::rename(next, SettingsPath());  // replaces the file, on Windows too
    EXPECT_EQ(Setting(u"s", u"k"), u"new");
}

#if !defined(_WIN32)
// A rewrite in place that keeps the size and the modification time (a tool restoring the time,
// or two writes within one timestamp tick) is still seen, through the change time. Windows keeps
// no change time that a writer cannot set back.
TEST_F(SettingsTest, SameSizeRewriteWithRestoredMtimeIsReadAgain) {
    const std::string reference = m_dir.File("reference");
    WriteFile(SettingsPath(), "[s]\nk = old\n");
    WriteFile(reference, "");
    CopyMtime(SettingsPath(), reference);
    ASSERT_EQ(Setting(u"s", u"k"), u"old");

    WriteFile(SettingsPath(), "[s]\nk = new\n");
    CopyMtime(reference, SettingsPath());
    EXPECT_EQ(Setting(u"s", u"k"), u"new");
}
#endif

// An indented line is a key of its own, not the continuation of the one before.
TEST_F(SettingsTest, IndentedKeysAreSeparateKeys) {
    WriteFile(SettingsPath(),
              "[uselimit]\n"
              "    startweekdate = 1\n"
              "    limit = 120\n");
    EXPECT_EQ(Printable(Setting(u"uselimit", u"startweekdate")), "1");
    EXPECT_EQ(Printable(Setting(u"uselimit", u"limit")), "120");
}

// The parser takes lines of up to about 200 bytes. A longer line is ignored, never cut into a
// wrong value, and the lines after it still count.
TEST_F(SettingsTest, OverlongLineIsIgnoredNotCut) {
    const std::string value(300, 'v');
    WriteFile(SettingsPath(), "[s]\nk = " + value + "\nafter = 1\n");
    EXPECT_EQ(Setting(u"s", u"k"), u"");
    EXPECT_EQ(Setting(u"s", u"after"), u"1");
    const std::string fits(180, 'f');
    WriteFile(SettingsPath(), "[s]\nk = " + fits + "\n");
    EXPECT_EQ(Setting(u"s", u"k"), std::u16string(fits.begin(), fits.end()));
}

}  // namespace
