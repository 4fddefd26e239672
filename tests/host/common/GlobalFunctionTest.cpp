/*
 * Checks the host library's text conversion, user data directory, settings lookup and system code
 * against expected results, largely from tables of named rows. Conversion tests run each row under
 * its own locale variables, and the buffer tests surround the output with canary values to show a
 * missing terminator or a write past the end. Directory and settings tests point environment
 * variables at a temporary directory, call the library, then compare the returned text, the files
 * on disk and the captured trace lines. Environment, umask, locale and the trace capture are
 * shared by the whole process, so tests set them for a scope and clear the capture just before
 * what they measure.
 */
#include "hostcommon/GlobalFunction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Conversions.h"
#include "TestEnv.h"
#include "TraceCapture.h"
#include "SettingsFixture.h"
#include "WideText.h"

namespace {

// Differs from zero and from the text used in the tests, so that a terminator the library did not
// write, or a unit it wrote past the end, shows up.
const unsigned short kWideCanary = 0xA5A5;
const char kNarrowCanary = '#';

// The locale variables that choose code page 0's character set; null leaves one unset.
struct Locale {
    // The rows below fix the precedence: this variable wins over LC_CTYPE, which wins over LANG,
    // and an empty string here counts as unset.
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
};

// Takes charge of all three variables, also those a row leaves null, so that the locale the tests
// are started in cannot choose the character set. It has to stay in scope during the conversion it
// is meant for.
class LocaleEnv {
public:
    explicit LocaleEnv(const Locale& locale)
        : m_lcAll("LC_ALL", locale.lcAll), m_lcCtype("LC_CTYPE", locale.lcCtype), m_lang("LANG", locale.lang) {}

private:
    ScopedEnv m_lcAll, m_lcCtype, m_lang;
};

// With none of the three set, code page 0 means UTF-8, so tests under this locale can expect the
// same bytes from both code pages.
const Locale kNoLocale = {nullptr, nullptr, nullptr};
// Set through LANG alone, the last variable consulted. Here ü is the single byte 0xFC, where UTF-8
// takes the two bytes 0xC3 0xBC.
const Locale kLatin1 = {nullptr, nullptr, "de_DE.ISO-8859-1"};

// ---------------------------------------------------------------------------------------------
// Text conversion

struct ConversionCase {
    const char* name;
    Locale locale;
    int codePage;
    // The two texts must convert into each other without loss, as the same row is used in both
    // directions. Input that is replaced on the way belongs in the tables for invalid text.
    std::string narrow;
    std::u16string wide;
};

// Rows shared by the two one-way tests and the round trip. The table is built on the first call
// and lives until the program ends, so the returned reference stays valid.
const std::vector<ConversionCase>& ConversionCases() {
    // Literals such as "\x9f" "e" are in two parts because a hex escape takes every hex digit that
    // follows: joined, the letter e would become part of the number.
    static const std::vector<ConversionCase> cases = {
        {"utf-8 ascii", kNoLocale, HOST_CP_UTF8, "uselimit", u"uselimit"},
        {"utf-8 latin", kNoLocale, HOST_CP_UTF8, "Gr\xc3\xbc\xc3\x9f" "e", u"Grüße"},
        {"utf-8 cjk", kNoLocale, HOST_CP_UTF8, "\xe6\x97\xa5\xe6\x9c\xac", u"日本"},
        {"utf-8 surrogate pair", kNoLocale, HOST_CP_UTF8, "a\xf0\x9f\x98\x80z", u"a\U0001F600z"},
        {"utf-8 empty", kNoLocale, HOST_CP_UTF8, "", u""},
        // Either side of the last ASCII unit, and ASCII text with one other character at either end.
        {"utf-8 controls and DEL", kNoLocale, HOST_CP_UTF8, "\x01\x1f\x7f", u"\u0001\u001f\u007f"},
        {"utf-8 first unit past ascii", kNoLocale, HOST_CP_UTF8, "\xc2\x80", u"\u0080"},
        {"utf-8 ascii, last one not", kNoLocale, HOST_CP_UTF8, "uselimit\xc3\xbc", u"uselimit\u00fc"},
        {"utf-8 ascii, first one not", kNoLocale, HOST_CP_UTF8, "\xc3\xbcselimit", u"\u00fcselimit"},
        {"utf-8 whatever the locale", kLatin1, HOST_CP_UTF8, "\xe6\x97\xa5 \xc3\xbc", u"日 ü"},
        {"locale unset is utf-8", kNoLocale, HOST_CP_ACP, "\xe6\x97\xa5\xf0\x9f\x98\x80", u"日\U0001F600"},
        {"C is utf-8", {nullptr, nullptr, "C"}, HOST_CP_ACP, "Gr\xc3\xbc\xc3\x9f" "e", u"Grüße"},
        {"POSIX is utf-8", {"POSIX", nullptr, nullptr}, HOST_CP_ACP, "\xe6\x97\xa5", u"日"},
        {"utf-8 locale", {nullptr, nullptr, "de_DE.UTF-8"}, HOST_CP_ACP, "Gr\xc3\xbc\xc3\x9f" "e", u"Grüße"},
        {"iso-8859-1 locale", kLatin1, HOST_CP_ACP, "Gr\xfc\xdf" "e", u"Grüße"},
        {"iso-8859-1 empty", kLatin1, HOST_CP_ACP, "", u""},
        {"iso-8859-1 every high byte", kLatin1, HOST_CP_ACP, "\xa0\xc0\xff", u"\u00a0\u00c0\u00ff"},
        {"iso-8859-15 with modifier", {nullptr, nullptr, "de_DE.ISO-8859-15@euro"}, HOST_CP_ACP, "\xa4", u"€"},
        {"unknown charset falls back to utf-8", {nullptr, nullptr, "xx_XX.NO-SUCH-CHARSET"}, HOST_CP_ACP,
         "\xe6\x97\xa5", u"日"},
        {"LC_ALL before LANG", {"de_DE.ISO-8859-1", nullptr, "de_DE.UTF-8"}, HOST_CP_ACP, "\xfc", u"ü"},
        {"LC_CTYPE before LANG", {nullptr, "de_DE.ISO-8859-1", "de_DE.UTF-8"}, HOST_CP_ACP, "\xfc", u"ü"},
        {"LC_ALL before LC_CTYPE", {"de_DE.UTF-8", "de_DE.ISO-8859-1", nullptr}, HOST_CP_ACP, "\xc3\xbc", u"ü"},
        {"LC_ALL C before LANG", {"C", nullptr, "de_DE.ISO-8859-1"}, HOST_CP_ACP, "\xc3\xbc", u"ü"},
        {"empty LC_ALL counts as unset", {"", nullptr, "de_DE.ISO-8859-1"}, HOST_CP_ACP, "\xfc", u"ü"},
    };
    return cases;
}

// The locale object is made inside the loop, so each row's variables are undone before the next
// row sets its own. Printable writes bytes outside ASCII as escapes, which keeps a failure
// readable in whatever charset the row uses.
TEST(TextConversion, NarrowToWide) {
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.name);
        LocaleEnv env(c.locale);
        EXPECT_EQ(Printable(ToWide(c.narrow, c.codePage)), Printable(c.wide));
    }
}

// The same rows read backwards. The euro sign must come out as the one byte 0xA4 under
// ISO-8859-15, which shows that the charset is taken from the name without its @euro modifier.
TEST(TextConversion, WideToNarrow) {
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.name);
        LocaleEnv env(c.locale);
        EXPECT_EQ(Printable(ToNarrow(c.wide, c.codePage)), Printable(c.narrow));
    }
}

// Feeds the library's own output back to it, once from each side and within one locale, so that
// both directions have to agree on the charset the row selects.
TEST(TextConversion, RoundTrips) {
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.name);
        LocaleEnv env(c.locale);
        EXPECT_EQ(Printable(ToNarrow(ToWide(c.narrow, c.codePage), c.codePage)), Printable(c.narrow));
        EXPECT_EQ(Printable(ToWide(ToNarrow(c.wide, c.codePage), c.codePage)), Printable(c.wide));
    }
}

// A library that kept the charset of its first call would fail the second block: the same ü is one
// byte under ISO-8859-1 and two once the variables are gone. The inner scopes end one locale
// before the next begins.
TEST(TextConversion, FollowsLocaleChangesBetweenCalls) {
    const std::u16string text = u"ü";
    {
        LocaleEnv env(kLatin1);
        EXPECT_EQ(Printable(ToNarrow(text, HOST_CP_ACP)), "\\xfc");
    }
    {
        LocaleEnv env(kNoLocale);
        EXPECT_EQ(Printable(ToNarrow(text, HOST_CP_ACP)), "\\xc3\\xbc");
    }
}

// One-way rows: different bad bytes all become U+FFFD, so the original cannot be recovered and a
// round trip would make no sense.
struct InvalidNarrowCase {
    const char* name;
    Locale locale;
    int codePage;
    std::string narrow;
    std::u16string wide;
};

// Decoding goes on right after the bad part: 0xFE gives one U+FFFD and the three bytes behind it
// still give 日. A sequence cut by the end counts once, so 0xE6 0x97 gives a single U+FFFD and not
// one for each byte.
TEST(TextConversion, InvalidUtf8BecomesReplacementCharacter) {
    const std::vector<InvalidNarrowCase> cases = {
        {"bad byte between letters", kNoLocale, HOST_CP_UTF8, "a\xff" "b", u"a\ufffdb"},
        {"lone continuation byte", kNoLocale, HOST_CP_UTF8, "\x80", u"\ufffd"},
        {"bad byte before valid sequence", kNoLocale, HOST_CP_UTF8, "\xfe\xe6\x97\xa5", u"\ufffd日"},
        {"sequence cut by the end", kNoLocale, HOST_CP_UTF8, "a\xe6\x97", u"a\ufffd"},
        {"in the locale's utf-8", kNoLocale, HOST_CP_ACP, "x\xff", u"x\ufffd"},
    };
    for (const InvalidNarrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleEnv env(c.locale);
        EXPECT_EQ(Printable(ToWide(c.narrow, c.codePage)), Printable(c.wide));
    }
}

struct InvalidWideCase {
    const char* name;
    Locale locale;
    int codePage;
    // Written unit by unit where a surrogate stands alone, since such text is not valid UTF-16.
    std::u16string wide;
    std::string narrow;
};

TEST(TextConversion, UnpairedSurrogatesAndUnmappableCharactersAreReplaced) {
    const char16_t high = 0xD83D;
    const char16_t low = 0xDE00;
    // U+FFFD in UTF-8, three bytes. A charset without that character gets a question mark instead,
    // as the ISO-8859-1 rows expect.
    const std::string fffd = "\xef\xbf\xbd";
    // Replacement goes by character and not by unit: a valid pair in ISO-8859-1 gives one question
    // mark, while the two halves in the wrong order are two errors and give two replacements.
    const std::vector<InvalidWideCase> cases = {
        {"lone high surrogate", kNoLocale, HOST_CP_UTF8, {u'a', high, u'b'}, "a" + fffd + "b"},
        {"lone low surrogate", kNoLocale, HOST_CP_UTF8, {u'a', low, u'b'}, "a" + fffd + "b"},
        {"high surrogate at end", kNoLocale, HOST_CP_UTF8, {u'a', high}, "a" + fffd},
        {"pair in reverse order", kNoLocale, HOST_CP_UTF8, {low, high}, fffd + fffd},
        {"lone surrogate, locale utf-8", kNoLocale, HOST_CP_ACP, {high, u'x'}, fffd + "x"},
        {"lone surrogate, iso-8859-1", kLatin1, HOST_CP_ACP, {u'a', high, u'b'}, "a?b"},
        {"cjk in iso-8859-1", kLatin1, HOST_CP_ACP, u"a日b", "a?b"},
        {"surrogate pair in iso-8859-1 is one character", kLatin1, HOST_CP_ACP, u"a\U0001F600b", "a?b"},
        {"U+FFFD in iso-8859-1", kLatin1, HOST_CP_ACP, u"\ufffd", "?"},
        {"mapped and unmapped mixed", kLatin1, HOST_CP_ACP, u"ü日ß", "\xfc?\xdf"},
    };
    for (const InvalidWideCase& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleEnv env(c.locale);
        EXPECT_EQ(Printable(ToNarrow(c.wide, c.codePage)), Printable(c.narrow));
    }
}

// With a null buffer and size 0 the functions return the length needed without the terminator, so
// a caller has to allocate one unit more than the answer.
TEST(TextConversion, SizeQueryCountsTargetUnits) {
    LocaleEnv env(kNoLocale);
    // "a日😀": 1 + 1 + 2 UTF-16 units, 1 + 3 + 4 UTF-8 bytes.
    const std::string narrow = "a\xe6\x97\xa5\xf0\x9f\x98\x80";
    const std::vector<unsigned short> wide = HostWide(u"a日\U0001F600");
    EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrow.c_str(), nullptr, 0, HOST_CP_UTF8), 4);
    EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), nullptr, 0, HOST_CP_UTF8), 8);

    // Laid over the UTF-8 locale above, and undone before it because locals are destroyed in
    // reverse order. Code page 0 now replaces 日 and the emoji by one byte each, so the same text
    // needs 3 bytes and not 8.
    LocaleEnv latin1(kLatin1);
    EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), nullptr, 0, HOST_CP_ACP), 3);  // "a??"
}

// A null source is treated as an empty one: the result is 0, yet the buffer still gets its
// terminator, so a caller may read it without looking at the result.
TEST(TextConversion, EmptyAndNullTextGiveEmptyResult) {
    LocaleEnv env(kNoLocale);
    for (int codePage : {HOST_CP_UTF8, HOST_CP_ACP}) {
        SCOPED_TRACE(codePage);
        const unsigned short emptyWide[] = {0};
        unsigned short wide[4] = {kWideCanary, kWideCanary, kWideCanary, kWideCanary};
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar("", wide, 4, codePage), 0);
        EXPECT_EQ(wide[0], 0);
        // The canary is put back so that the next call has to write the terminator itself; the
        // zero left by the call before would hide a missing one.
        wide[0] = kWideCanary;
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(nullptr, wide, 4, codePage), 0);
        EXPECT_EQ(wide[0], 0);

        char narrow[4] = {kNarrowCanary, kNarrowCanary, kNarrowCanary, kNarrowCanary};
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(emptyWide, narrow, 4, codePage), 0);
        EXPECT_EQ(narrow[0], '\0');
        narrow[0] = kNarrowCanary;
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(nullptr, narrow, 4, codePage), 0);
        EXPECT_EQ(narrow[0], '\0');

        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar("", nullptr, 0, codePage), 0);
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(emptyWide, nullptr, 0, codePage), 0);
    }
}

// A buffer of `size` units followed by canaries: the conversion writes the first `written` units
// of the full result (ending where a character ends), a terminator only when there is room for
// it, and nothing past the buffer.
struct SmallBufferCase {
    // The room offered to the library, in units of the target text, terminator included.
    int size;
    // What the call must return, which leaves out the terminator even where one is written.
    int written;
};

TEST(TextConversion, SmallWideBufferNeverSplitsSurrogatePair) {
    const std::string narrow = "a\xf0\x9f\x98\x80" "b";  // a 😀 b
    const std::u16string full = u"a\U0001F600b";         // 4 units
    // The pair takes units 1 and 2. With size 2 only its first half would fit, so the text ends
    // after the a and the free unit holds the terminator; with size 3 the pair fits and no room is
    // left for a terminator.
    const std::vector<SmallBufferCase> cases = {{1, 1}, {2, 1}, {3, 3}, {4, 4}, {5, 4}};
    for (const SmallBufferCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        // The allocation is three units longer than the size told to the library, so that a small
        // overrun lands on canaries and is reported by the check below.
        std::vector<unsigned short> buffer(static_cast<size_t>(c.size) + 3, kWideCanary);
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrow.c_str(), buffer.data(), c.size, HOST_CP_UTF8), c.written);
        for (int i = 0; i < c.written; ++i) EXPECT_EQ(buffer[i], full[i]) << "unit " << i;
        if (c.written < c.size) {
            EXPECT_EQ(buffer[c.written], 0) << "no terminator though there is room";
        }
        // Starts at the offered size, not at the written length: what the library does with free
        // units between its terminator and the end of the buffer is left open.
        for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kWideCanary) << "written past the buffer at " << i;
    }
}

// The byte counterpart of the surrogate test. Sizes 1 and 2 cannot hold 日 and give an empty,
// terminated text; size 6 stops after 3 bytes, because the emoji needs 4 and only 3 are left.
TEST(TextConversion, SmallNarrowBufferNeverSplitsUtf8Sequence) {
    const std::vector<unsigned short> wide = HostWide(u"日\U0001F600");  // 3 + 4 bytes
    const std::string full = "\xe6\x97\xa5\xf0\x9f\x98\x80";
    const std::vector<SmallBufferCase> cases = {{1, 0}, {2, 0}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {8, 7}};
    for (const SmallBufferCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        std::vector<char> buffer(static_cast<size_t>(c.size) + 3, kNarrowCanary);
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), buffer.data(), c.size, HOST_CP_UTF8), c.written);
        EXPECT_EQ(Printable(std::string(buffer.data(), static_cast<size_t>(c.written))),
                  Printable(full.substr(0, static_cast<size_t>(c.written))));
        // Sizes 3 and 7 are filled to the last byte and return without a terminator, so the text
        // there has to be taken by its length and not as a C string.
        if (c.written < c.size) {
            EXPECT_EQ(buffer[c.written], '\0') << "no terminator though there is room";
        }
        for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kNarrowCanary) << "written past the buffer at " << i;
    }
}

// Each ASCII character is one byte, so there is no sequence to keep whole and the cut falls
// exactly at the size: 3 gives abc without a terminator, 5 gives all four letters and one.
TEST(TextConversion, SmallNarrowBufferCutsAsciiAtAnyUnit) {
    const std::vector<unsigned short> wide = HostWide(u"abcd");
    const std::vector<SmallBufferCase> cases = {{1, 1}, {3, 3}, {4, 4}, {5, 4}};
    for (const SmallBufferCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        std::vector<char> buffer(static_cast<size_t>(c.size) + 3, kNarrowCanary);
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), buffer.data(), c.size, HOST_CP_UTF8), c.written);
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.written)), std::string("abcd", static_cast<size_t>(c.written)));
        if (c.written < c.size) {
            EXPECT_EQ(buffer[c.written], '\0') << "no terminator though there is room";
        }
        for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kNarrowCanary) << "written past the buffer at " << i;
    }
}

// Two of the three result bytes fit. The question mark standing for 日 takes one byte like any
// other character, and the third byte of the array, beyond the offered size, must keep its canary.
TEST(TextConversion, SmallNarrowBufferInSingleByteCharset) {
    LocaleEnv env(kLatin1);
    const std::vector<unsigned short> wide = HostWide(u"ü日ß");  // "\xfc?\xdf"
    char buffer[4] = {kNarrowCanary, kNarrowCanary, kNarrowCanary, kNarrowCanary};
    EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), buffer, 2, HOST_CP_ACP), 2);
    EXPECT_EQ(Printable(std::string(buffer, 2)), "\\xfc?");
    EXPECT_EQ(buffer[2], kNarrowCanary);
}

TEST(TextConversion, StopsAtTerminator) {
    LocaleEnv env(kNoLocale);
    // Inputs end exactly at the end of their allocation, so that reading on is caught by the
    // address sanitizer; the units after an embedded terminator must not show in the result.
    const char narrowBytes[] = {'a', '\xc3', '\xbc', '\0', 'X', '\0'};
    // Only the first four bytes are copied, so the terminator is the very last byte of the
    // allocation.
    std::unique_ptr<char[]> narrow(new char[4]);
    std::memcpy(narrow.get(), narrowBytes, 4);
    const unsigned short wideUnits[] = {'a', 0xFC, 0};
    std::unique_ptr<unsigned short[]> wide(new unsigned short[3]);
    std::memcpy(wide.get(), wideUnits, sizeof(wideUnits));

    // Without locale variables code page 0 is UTF-8 as well, which is why one set of expectations
    // serves both code pages: 2 units one way, 3 bytes the other.
    for (int codePage : {HOST_CP_UTF8, HOST_CP_ACP}) {
        SCOPED_TRACE(codePage);
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrow.get(), nullptr, 0, codePage), 2);
        unsigned short wideOut[8];
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrow.get(), wideOut, 8, codePage), 2);
        EXPECT_EQ(FromHostWide(wideOut), u"aü");

        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.get(), nullptr, 0, codePage), 3);
        char narrowOut[8];
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.get(), narrowOut, 8, codePage), 3);
        EXPECT_STREQ(narrowOut, "a\xc3\xbc");

        // This time the source is the full array, with an X behind the first terminator. The X
        // must neither be counted nor appear in the text.
        unsigned short embeddedOut[8];
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrowBytes, embeddedOut, 8, codePage), 2);
        EXPECT_EQ(FromHostWide(embeddedOut), u"aü");
    }
}

// ---------------------------------------------------------------------------------------------
// User data directory

class UserDataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With no umask, a directory made with more than 0700 shows it.
        m_oldUmask = umask(0);
    }
    // The umask belongs to the process. Left at 0, it would loosen the mode of files that later
    // tests create.
    void TearDown() override { umask(m_oldUmask); }

    static std::u16string Wide(const std::string& utf8) { return ToWide(utf8, HOST_CP_UTF8); }

    // Asks twice as a caller does: first for the length, then with room for one unit more. The
    // second answer must repeat the first, with the terminator right behind the text. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    static std::u16string Directory() {
        const int length = CGlobalFunction::GetUserDataDirectory(nullptr, 0);
        EXPECT_GT(length, 0);
        std::vector<unsigned short> buffer(static_cast<size_t>(length) + 1, kWideCanary);
        EXPECT_EQ(CGlobalFunction::GetUserDataDirectory(buffer.data(), length + 1), length);
        EXPECT_EQ(buffer[static_cast<size_t>(length)], 0);
        return FromHostWide(buffer.data());
    }

    // A failed ASSERT leaves only this helper, so the calling test goes on to its next path.
    static void ExpectPrivateDirectory(const std::string& path) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path << " missing";
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        // The mask keeps the set-id and sticky bits besides the nine permission bits, so the mode
        // must be exactly 0700 and not merely include it.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    }

    TempDir m_dir;
    LocaleEnv m_locale{kNoLocale};
    // These three start out unset, so that a test does not choose, or create, a directory of the
    // user who runs it. A test lays its own value over them for its scope.
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", nullptr};
    ScopedEnv m_xdgData{"XDG_DATA_HOME", nullptr};
    ScopedEnv m_home{"HOME", nullptr};

private:
    mode_t m_oldUmask = 0;
};

struct DataDirCase {
    const char* name;
    const char* dataDir;  // relative to the temporary directory; null leaves the variable unset
    const char* xdgDataHome;
    const char* home;
    const char* expected;  // relative to the temporary directory
    // Lists parents too, as those made on the way must be just as private as the last one. The
    // names carry no closing slash, unlike the expected path.
    std::vector<const char*> created;  // directories that must be made, 0700
};

TEST_F(UserDataDirectoryTest, ChosenFromEnvironmentAndCreatedPrivate) {
    const std::vector<DataDirCase> cases = {
        {"NETINFO_DATA_DIR first", "own", "xdg", "home", "own/", {"own"}},
        {"NETINFO_DATA_DIR with slash", "own2/", nullptr, "home", "own2/", {"own2"}},
        {"NETINFO_DATA_DIR nested", "a/b/c", nullptr, nullptr, "a/b/c/", {"a", "a/b", "a/b/c"}},
        {"XDG_DATA_HOME next", nullptr, "xdg", "home", "xdg/netinfo/", {"xdg", "xdg/netinfo"}},
        {"XDG_DATA_HOME with slash", nullptr, "xdg2/", "home", "xdg2/netinfo/", {"xdg2/netinfo"}},
        {"HOME last", nullptr, nullptr, "home", "home/.local/share/netinfo/",
         {"home", "home/.local", "home/.local/share", "home/.local/share/netinfo"}},
        {"non-ascii path", "d\xc3\xa4t\xc3\xa4 \xe6\x97\xa5", nullptr, nullptr, "d\xc3\xa4t\xc3\xa4 \xe6\x97\xa5/",
         {"d\xc3\xa4t\xc3\xa4 \xe6\x97\xa5"}},
    };
    // The rows share one temporary directory, hence names like own and own2, or xdg and xdg2: a
    // directory left by an earlier row would prove nothing about creation.
    const std::string root = m_dir.Path().string() + "/";
    for (const DataDirCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A null name gives an empty string here, so the lines below test for null themselves: an
        // empty value would set the variable instead of leaving it unset.
        auto path = [&](const char* relative) { return relative ? root + relative : std::string(); };
        ScopedEnv dataDir("NETINFO_DATA_DIR", c.dataDir ? path(c.dataDir).c_str() : nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome ? path(c.xdgDataHome).c_str() : nullptr);
        ScopedEnv home("HOME", c.home ? path(c.home).c_str() : nullptr);

        // This call has to come before the mode checks, since asking for the directory is what
        // creates it.
        EXPECT_EQ(Printable(Directory()), Printable(Wide(path(c.expected))));
        for (const char* created : c.created) ExpectPrivateDirectory(path(created));
    }
}

// Nothing is made anew when the directory is already there: the answer is its path with the
// closing slash, and a file inside keeps its content.
TEST_F(UserDataDirectoryTest, ExistingDirectoryIsUsedAsItIs) {
    const std::string existing = m_dir.File("existing");
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
    WriteFile(existing + "/keep.txt", "kept");
    ScopedEnv dataDir("NETINFO_DATA_DIR", existing.c_str());

    EXPECT_EQ(Directory(), Wide(existing + "/"));
    EXPECT_EQ(ReadFile(existing + "/keep.txt"), "kept");
}

// Unlike the conversions, which cut the text to fit, a path is given whole or not at all, because
// a shortened path would name some other directory. Too little room gives 0 and an empty text.
TEST_F(UserDataDirectoryTest, TooSmallBufferGivesEmptyTextAndNothingPastIt) {
    ScopedEnv dataDir("NETINFO_DATA_DIR", m_dir.File("data").c_str());
    const std::u16string full = Wide(m_dir.File("data") + "/");
    // Counted in UTF-16 units, as the library counts, and with the closing slash it adds.
    const int length = static_cast<int>(full.size());
    ASSERT_EQ(CGlobalFunction::GetUserDataDirectory(nullptr, 0), length);

    for (int size : {1, 2, length - 1, length}) {  // the last lacks room for the terminator only
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<unsigned short> buffer(static_cast<size_t>(size) + 4, kWideCanary);
        EXPECT_EQ(CGlobalFunction::GetUserDataDirectory(buffer.data(), size), 0);
        EXPECT_EQ(buffer[0], 0);
        for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kWideCanary) << "written past the buffer at " << i;
    }

    // The smallest size that works is the length plus one. The second extra unit is not offered to
    // the library and must keep its canary.
    std::vector<unsigned short> exact(static_cast<size_t>(length) + 2, kWideCanary);
    EXPECT_EQ(CGlobalFunction::GetUserDataDirectory(exact.data(), length + 1), length);
    EXPECT_EQ(FromHostWide(exact.data()), full);
    EXPECT_EQ(exact[static_cast<size_t>(length) + 1], kWideCanary);
}

// ---------------------------------------------------------------------------------------------
// Settings: where the file is looked for, and what Linux can make of a file (FIFOs, links,
// permissions, the bytes read). SettingsLookupTest has the lookups on both systems.

struct SettingsPathCase {
    const char* name;
    // Whether the row sets the variable at all; when it does not, the next place in the order is
    // tried.
    bool bSettings;
    bool bXdgConfig;
    const char* expected;
};

// Three files give the same key three different values, so the value read tells which file was
// used. HOME stays set for all rows, so the other two must win by precedence and not because HOME
// is missing.
TEST_F(SettingsTest, FileChosenFromEnvironment) {
    const std::string own = m_dir.File("own.ini");
    const std::string xdg = m_dir.File("xdg");
    const std::string home = m_dir.File("home");
    std::filesystem::create_directories(xdg + "/netinfo");
    std::filesystem::create_directories(home + "/.config/netinfo");
    WriteFile(own, "[where]\nfile = own\n");
    WriteFile(xdg + "/netinfo/settings.ini", "[where]\nfile = xdg\n");
    WriteFile(home + "/.config/netinfo/settings.ini", "[where]\nfile = home\n");

    ScopedEnv homeEnv("HOME", home.c_str());
    // The last row goes back to the first file after the others were read, so the choice has to
    // follow the environment at each call.
    const std::vector<SettingsPathCase> cases = {
        {"NETINFO_SETTINGS first", true, true, "own"},
        {"XDG_CONFIG_HOME next", false, true, "xdg"},
        {"home last", false, false, "home"},
        {"back to NETINFO_SETTINGS", true, false, "own"},
    };
    for (const SettingsPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv settings("NETINFO_SETTINGS", c.bSettings ? own.c_str() : nullptr);
        ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.bXdgConfig ? xdg.c_str() : nullptr);
        EXPECT_EQ(Printable(Setting(u"where", u"file")), c.expected);
    }
}

// What the settings told the trace: level and message of each line under their tag.
std::vector<std::string> SettingsTraces() {
    std::vector<std::string> out;
    for (const TraceLine& line : TraceCapture::Lines()) {
        // Level 2 with the message "x" becomes "L2 x". Lines under other tags are passed over, so
        // unrelated traces do not disturb the comparison.
        if (line.tag == "settings") out.push_back("L" + std::to_string(line.level) + " " + line.message);
    }
    return out;
}

// "[s]\nk = v\n", comment lines up to `bytes` in all, and "last = 1\n" as its final line.
std::string SettingsOfSize(size_t bytes) {
    // Head and tail take 10 and 9 bytes, so 19 is the smallest size this can produce; a smaller
    // request still gives those 19.
    const std::string head = "[s]\nk = v\n";
    const std::string tail = "last = 1\n";
    std::string text = head;
    // Each round adds no more than the room left, so the end is met exactly. For 1 MiB there are
    // 1048557 bytes to fill: 10485 lines of 100 bytes and one of 57.
    while (text.size() + tail.size() < bytes) {
        const size_t room = bytes - tail.size() - text.size();
        const size_t length = std::min<size_t>(room, 100);  // well within what the parser takes
        // A comment line needs at least two bytes, the semicolon and the line break. With one byte
        // left a bare line break fills it, and the subtraction of 2 does not wrap around.
        text += length == 1 ? std::string("\n") : ";" + std::string(length - 2, 'c') + "\n";
    }
    return text + tail;
}

// The largest size still read: the table has one file of exactly this size that counts in full and
// one a byte longer that is ignored whole.
const size_t kMiB = 1024 * 1024;

struct SettingsFault {
    const char* name;
    // Creates the faulty object at the path, where nothing exists at that point. It is a plain
    // function pointer, so the lambdas in the table cannot capture anything.
    void (*make)(const std::string& path);
    // An expected empty value means that the key is not found, either because its line was cut or
    // because the whole file is ignored.
    std::vector<Lookup> lookups;
    std::vector<std::string> traces;  // each after "L2 " and the file's path
};

const std::vector<SettingsFault>& SettingsFaults() {
    using namespace std::string_literals;
    static const std::vector<SettingsFault> rows = {
        {"NUL inside a line",
         [](const std::string& path) {
             // The s suffix makes a std::string of the literal's full length; as a plain C string
             // the text would end at the NUL. The line is cut there, so startweekdate is still 3
             // and junk never becomes a key.
             WriteFile(path, "[uselimit]\nstartweekdate = 3\0junk = 1\n[devices]\neth1 = ignore\n"s);
         },
         {{u"uselimit", u"startweekdate", u"3"}, {u"uselimit", u"junk", u""}, {u"devices", u"eth1", u"ignore"}},
         {" line 2: NUL byte; the rest of the line is ignored"}},
        {"NUL opening a line", [](const std::string& path) { WriteFile(path, "[s]\n\0a = 1\nb = 2\n"s); },
         {{u"s", u"a", u""}, {u"s", u"b", u"2"}},
         {" line 2: NUL byte; the rest of the line is ignored"}},
        {"NUL in a section name and in a value, no final line break",
         [](const std::string& path) { WriteFile(path, "[dev\0ices]\neth1 = ignore\n\n[s]\nk = v\0w\nafter = 1"s); },
         {{u"devices", u"eth1", u""}, {u"s", u"k", u"v"}, {u"s", u"after", u"1"}},
         {" line 1: NUL byte; the rest of the line is ignored", " line 5: NUL byte; the rest of the line is ignored"}},
        {"NUL on many lines",
         [](const std::string& path) {
             std::string text = "[s]\n";
             for (int i = 0; i < 11; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + '\0' + "x\n";
             WriteFile(path, text);
         },
         {{u"s", u"k0", u"0"}, {u"s", u"k10", u"10"}},
         {" line 2: NUL byte; the rest of the line is ignored", " line 3: NUL byte; the rest of the line is ignored",
          " line 4: NUL byte; the rest of the line is ignored", " line 5: NUL byte; the rest of the line is ignored",
          " line 6: NUL byte; the rest of the line is ignored", " line 7: NUL byte; the rest of the line is ignored",
          " line 8: NUL byte; the rest of the line is ignored", " line 9: NUL byte; the rest of the line is ignored",
          ": 3 more lines with a NUL byte; the rest of each is ignored"}},
        {"exactly 1 MiB", [](const std::string& path) { WriteFile(path, SettingsOfSize(kMiB)); },
         {{u"s", u"k", u"v"}, {u"s", u"last", u"1"}},
         {}},
        {"1 MiB and one byte", [](const std::string& path) { WriteFile(path, SettingsOfSize(kMiB + 1)); },
         {{u"s", u"k", u""}, {u"s", u"last", u""}},
         {" ignored: larger than 1 MiB"}},
        {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
         {{u"s", u"k", u""}},
         {" ignored: is a directory"}},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         {{u"s", u"k", u""}},
         {" ignored: is not a regular file"}},
        // Fails to open whoever asks, root too, as an unreadable file does for anyone else.
        {"a link to itself", [](const std::string& path) { std::filesystem::create_symlink(path, path); },
         {{u"s", u"k", u""}},
         {" ignored: Too many levels of symbolic links"}},
        {"no file", [](const std::string&) {},
         {{u"s", u"k", u""}},
         {}},
    };
    return rows;
}

// Each row spoils the file one way: the whole lines still count (or the defaults hold), and the
// fault is told once at level 2 with its reason, however often the settings are asked for.
TEST_F(SettingsTest, FaultsInTheFileAreToldOnce) {
    for (const SettingsFault& row : SettingsFaults()) {
        SCOPED_TRACE(row.name);
        // Removes whatever the row before left, be it file, directory or FIFO. A symbolic link is
        // removed itself and not followed, which matters for the link to itself.
        std::filesystem::remove_all(SettingsPath());
        row.make(SettingsPath());
        // Cleared once the file is in place and before the first lookup, so that the traces
        // compared below come from this row alone.
        TraceCapture::Clear();
        // Two keys asked in three rounds make six lookups of one faulty file, and the fault must
        // still be told once. In the FIFO row the loop also shows that a lookup does not wait for
        // a writer, as a plain blocking open would.
        for (int round = 0; round < 3; ++round) {
            for (const Lookup& l : row.lookups) {
                EXPECT_EQ(Printable(Setting(l.group, l.key)), Printable(l.value)) << Printable(l.group) << "/" << Printable(l.key);
            }
        }
        std::vector<std::string> expected;
        for (const std::string& trace : row.traces) expected.push_back("L2 " + SettingsPath() + trace);
        EXPECT_EQ(SettingsTraces(), expected);
    }
}

// A file its reader has no right to read. Root reads anything, so as root the reader is a child
// turned into nobody; the result comes back through a pipe: the value, then each trace line.
TEST_F(SettingsTest, AFileThatCannotBeReadCountsAsEmptyAndIsTold) {
    WriteFile(SettingsPath(), "[s]\nk = secret\n");
    ASSERT_EQ(::chmod(SettingsPath().c_str(), 0), 0);
    // The leading line break ends the first line, which is empty because the value could not be
    // read.
    const std::string expected = "\nL2 " + SettingsPath() + " ignored: Permission denied\n";
    // Shared by both ways of running the test, in this process or in the child, so that both
    // produce the same text to compare.
    auto readAsOneWithoutTheRight = [] {
        TraceCapture::Clear();
        std::string out = Printable(Setting(u"s", u"k")) + "\n";
        for (const std::string& line : SettingsTraces()) out += line + "\n";
        return out;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(readAsOneWithoutTheRight(), expected);
        return;
    }
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);  // nobody may look in, not read the file
    // Made before the fork, so that parent and child each hold both ends and can close the one
    // they do not use.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path. Returning would let it run the rest of the
    // test program and the destructors of the fixture, which belong to the parent.
    if (child == 0) {
        ::close(ends[0]);
        const gid_t nobody = 65534;
        // The order matters: after setuid the process is no longer root and could change neither
        // its groups nor its gid. The supplementary groups go too, as they could still grant
        // access.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const std::string out = readAsOneWithoutTheRight();
        ::_exit(::write(ends[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(ends[1]);
    std::string out;
    char buffer[512];
    // Reading ends when no write end is open any more, which is why the parent closed its own copy
    // first. It also comes before waitpid, since a child blocked on a full pipe could not exit.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself; one killed by a signal is
    // caught here.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: cannot become nobody, 3: cannot report";
    EXPECT_EQ(out, expected);
}

// Once for each state of the file: asking again, or going to another file and back, tells
// nothing new; a rewrite is a new state and tells again.
TEST_F(SettingsTest, AFaultIsToldAgainOnlyOnceTheFileChanges) {
    // The length is given because the NUL would otherwise end the text: 4 bytes of heading, 5 for
    // the setting, then the NUL, the w and the line break make 12.
    const std::string spoiled = std::string("[s]\nk = v\0w\n", 12);
    const std::string told = "L2 " + SettingsPath() + " line 2: NUL byte; the rest of the line is ignored";
    WriteFile(SettingsPath(), spoiled);
    TraceCapture::Clear();
    EXPECT_EQ(Setting(u"s", u"k"), u"v");
    EXPECT_EQ(Setting(u"s", u"k"), u"v");
    EXPECT_EQ(SettingsTraces(), std::vector<std::string>{told});
    {
        // Visiting another file must not make the library forget that the first one was already
        // reported. At the end of the block the variable returns to the fixture's file.
        const std::string other = m_dir.File("other.ini");
        WriteFile(other, "[s]\nk = other\n");
        ScopedEnv elsewhere("NETINFO_SETTINGS", other.c_str());
        EXPECT_EQ(Setting(u"s", u"k"), u"other");
    }
    EXPECT_EQ(Setting(u"s", u"k"), u"v");
    EXPECT_EQ(SettingsTraces(), std::vector<std::string>{told}) << "same file, same state";

    // The bytes are the same as before, so only the file's metadata can show the rewrite. The time
    // is shifted on purpose, as two writes close together may otherwise carry the same one.
    WriteFile(SettingsPath(), spoiled);
    ShiftMtime(SettingsPath(), 2);
    EXPECT_EQ(Setting(u"s", u"k"), u"v");
    EXPECT_EQ(SettingsTraces(), (std::vector<std::string>{told, told})) << "rewritten";

    // A changed file without a fault is read afresh but adds no trace, so the list stays at two
    // lines.
    WriteFile(SettingsPath(), "[s]\nk = mended\n");
    EXPECT_EQ(Setting(u"s", u"k"), u"mended");
    EXPECT_EQ(SettingsTraces(), (std::vector<std::string>{told, told}));
}

// The bytes this process has read so far, as the kernel counts them (rchar of /proc/self/io),
// and in `*ownRead` the length of the text this read took: counted from the next call on, and
// a byte longer once the count gains a digit.
long long BytesReadSoFar(long long* ownRead) {
    // Reading this file is itself counted, but only after its text has been composed, so the
    // number returned does not include the read that fetched it. Any failure gives -1.
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512] = {0};
    // One byte of the zeroed buffer is kept back, so the text is terminated for sscanf even when
    // the read fills the rest.
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0) return -1;
    long long count = -1;
    if (std::sscanf(text, "rchar: %lld", &count) != 1) return -1;
    *ownRead = got;
    return count;
}

// A huge file is found out by reading one byte past the limit, never more; its size on disk
// plays no part (a sparse file here, 600 MB long).
TEST_F(SettingsTest, AHugeFileIsReadOnlyOneBytePastTheLimit) {
    const std::string huge = m_dir.File("huge.ini");
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file without writing data, so it reports 600,000,000 bytes while hardly
        // taking any space.
        ASSERT_EQ(::ftruncate(fd, 600LL * 1000 * 1000), 0);
        ::close(fd);
    }
    WriteFile(SettingsPath(), "[s]\nk = small\n");
    ASSERT_EQ(Setting(u"s", u"k"), u"small");  // conversion and lookup paths warmed up
    ScopedEnv settings("NETINFO_SETTINGS", huge.c_str());
    TraceCapture::Clear();

    long long ownRead = 0;
    // Nothing else may read between the two counts: any byte read by this process in that span
    // would be charged to the lookup.
    const long long start = BytesReadSoFar(&ownRead);
    ASSERT_GE(start, 0);
    EXPECT_EQ(Setting(u"s", u"k"), u"");
    // The length of the second read is not needed, because that read falls outside its own count.
    long long unused = 0;
    const long long after = BytesReadSoFar(&unused);
    // The difference still contains the first read of the counter, which is taken off. What
    // remains is the lookup's share: 1048576 bytes up to the limit and one more to tell that the
    // file is longer, 1048577 in all.
    EXPECT_EQ(after - start - ownRead, static_cast<long long>(kMiB + 1));
    EXPECT_EQ(SettingsTraces(), std::vector<std::string>{"L2 " + huge + " ignored: larger than 1 MiB"});
}

// ---------------------------------------------------------------------------------------------

TEST(OsType, IsLinuxCodeNotFive) {
    // Checked apart from the constant, because the comparison below would still pass if
    // HOST_OS_LINUX itself were 5.
    EXPECT_NE(CGlobalFunction::GetOSType(), 5);
    EXPECT_EQ(CGlobalFunction::GetOSType(), HOST_OS_LINUX);
}

}  // namespace
