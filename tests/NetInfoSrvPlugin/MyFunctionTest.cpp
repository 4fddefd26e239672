/*
 * Checks the text and buffer helpers: bounded fills and copies, decimal printing, conversion
 * between UTF-16 and narrow text, and the trace line for a failed step. Most tests walk a table of
 * cases, and those that write to a buffer fill it with a marker first, so that a write past the
 * limit shows. The conversion tests set the locale variables before converting, since the result
 * for CP_ANSI depends on them. The trace tests clear the shared capture first, because they count
 * the lines in it.
 */
#include "MyFunction.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "TraceCapture.h"

namespace {

// The fill is cut to the destination's size, and the result tells whether the whole count fitted.
// Size 4 with count 8 writes four bytes and still returns false, so false does not mean that
// nothing was written. A count of 0 into a valid buffer succeeds.
TEST(MyFunction, MemsetFillsOnlyWhatTheDestinationHolds) {
    struct Case {
        bool bNull;
        int32_t size;
        uint32_t count;
        bool bResult;
        size_t filled;
    };
    const Case cases[] = {
        {true, 8, 8, false, 0},    // null destination
        {false, -1, 4, false, 0},  // negative size
        {false, 0, 5, false, 0},
        {false, 8, 8, true, 8},
        {false, 4, 8, false, 4},
        {false, 8, 0, true, 0},
        {false, 12, 8, true, 8},
    };
    for (const Case& c : cases) {
        unsigned char buffer[16];
        // The marker differs from the fill value 0x11, so each of the 16 bytes shows whether it
        // was written: for size 12 and count 8, bytes 0 to 7 change and 8 to 15 keep 0xAA.
        std::memset(buffer, 0xAA, sizeof(buffer));
        EXPECT_EQ(QELM_memset(c.bNull ? nullptr : buffer, c.size, 0x11, c.count), c.bResult)
            << "size " << c.size << " count " << c.count;
        for (size_t i = 0; i < sizeof(buffer); ++i) {
            EXPECT_EQ(buffer[i], i < c.filled ? 0x11 : 0xAA) << "byte " << i << " size " << c.size << " count " << c.count;
        }
    }
}

TEST(MyFunction, NumbersPrintAsPlainDecimal) {
    // 4294967296 is one more than 32 bits can hold, and the last value is the largest of 64 bits,
    // so a narrowing or a signed conversion on the way would show.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {1000, "1000"},
        {4294967296ULL, "4294967296"},
        {18446744073709551615ULL, "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConverUllToString(c.first), c.second);
}

TEST(MyFunction, TimeValuesAreSignExtendedBeforePrinting) {
    // A negative time is widened with its sign and then printed as unsigned: -1 becomes 2^64 - 1,
    // and the smallest 32-bit value becomes 2^64 - 2^31. That value is written as a subtraction
    // because 2147483648 does not fit an int.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"},
        {1766410810, "1766410810"},
        {2147483647, "2147483647"},
        {-1, "18446744073709551615"},
        {-2147483647 - 1, "18446744071562067968"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeToString(c.first), c.second);
}

// The size includes the terminator, so size 4 keeps three characters of "unknown" and size 1
// leaves an empty string.
TEST(MyFunction, SafeStrCopyCutsAndTerminates) {
    struct Case {
        const char* source;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown", 4, "unk"},
        {"unknown", 8, "unknown"},  // exact fit with terminator
        {"unknown", 32, "unknown"},
        {"WiFi", 1, ""},
        {"", 8, ""},
    };
    for (const Case& c : cases) {
        // Larger than the biggest size in the table (32), so the byte just past the size can be
        // checked inside the array.
        char buffer[40];
        std::memset(buffer, 'x', sizeof(buffer));
        SafeStrCopy(buffer, c.source, c.size);
        EXPECT_STREQ(buffer, c.expected);
        // The whole rest of the size is zeroed, not just one terminator: "unknown" into 32 bytes
        // leaves zeros from 7 to 31.
        for (size_t i = std::strlen(c.expected); i < c.size; ++i) EXPECT_EQ(buffer[i], '\0') << i;  // cleared
        EXPECT_EQ(buffer[c.size], 'x') << "written past the buffer";
    }
    // A null source, a zero size or a null destination makes the call do nothing; a null source
    // does not even empty the destination. The array has no terminator, hence the explicit length
    // in the comparison.
    char untouched[4] = {'a', 'b', 'c', 'd'};
    SafeStrCopy(untouched, nullptr, 4);
    SafeStrCopy(untouched, "zz", 0);
    SafeStrCopy(nullptr, "zz", 4);
    EXPECT_EQ(std::string(untouched, 4), "abcd");
}

TEST(MyFunction, SnprintfSReportsCutTextAsFailure) {
    char buffer[8];
    EXPECT_EQ(SnprintfS(buffer, sizeof(buffer), 7, "%d", 1234), 4);
    EXPECT_STREQ(buffer, "1234");
    // The cut text stays in the buffer, seven characters and a terminator, although the result is
    // -1. A caller must look at the result to know that text was lost.
    EXPECT_EQ(SnprintfS(buffer, sizeof(buffer), 7, "%s", "too long text"), -1);
    EXPECT_STREQ(buffer, "too lon");
    EXPECT_EQ(SnprintfS(buffer, sizeof(buffer), 3, "%s", "abcd"), -1);  // count below the size
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(SnprintfS(nullptr, 8, 7, "x"), -1);
}

TEST(MyFunction, MakeWideCopiesUnitForUnit) {
    EXPECT_EQ(MakeWide(L"QoS Packet Scheduler"), u"QoS Packet Scheduler");
    EXPECT_EQ(MakeWide(nullptr), u"");
    EXPECT_EQ(MakeWide(L"\u00e9\U0001F600"), u"\u00e9\U0001F600");  // beyond U+FFFF: a surrogate pair
}

TEST(MyFunction, ConversionsInBothCodePages) {
    // LC_ALL and LC_CTYPE take precedence over LANG, so both are unset to let each case choose its
    // locale through LANG alone.
    ScopedEnv lcAll("LC_ALL", nullptr);
    ScopedEnv lcCtype("LC_CTYPE", nullptr);
    struct Case {
        const char* lang;
        int codePage;
        std::u16string wide;
        std::string narrow;
    };
    // The narrow literals are split before "e" because a hex escape takes in every hex digit that
    // follows: "\x9fe" would be read as one escape.
    const Case cases[] = {
        {"C", CP_UTF8_TEXT, u"", ""},
        {"C", CP_ANSI, u"", ""},
        {"C", CP_UTF8_TEXT, u"Gr\u00fc\u00dfe \u65e5\u672c", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac"},
        {"C", CP_ANSI, u"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},  // the C locale is taken as UTF-8
        {"de_DE.ISO-8859-1", CP_ANSI, u"Gr\u00fc\u00dfe", "Gr\xfc\xdf" "e"},
        {"de_DE.ISO-8859-1", CP_UTF8_TEXT, u"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},
    };
    for (const Case& c : cases) {
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(WideToMultiByte(c.wide, c.codePage), c.narrow) << c.lang << " " << c.codePage;
        EXPECT_EQ(MultiByteToWide(c.narrow, c.codePage), c.wide) << c.lang << " " << c.codePage;
    }
}

// Texts around the length that fits one conversion come back whole, a pair across it too.
TEST(MyFunction, LongTextsConvertWhole) {
    ScopedEnv lcAll("LC_ALL", nullptr);
    ScopedEnv lcCtype("LC_CTYPE", nullptr);
    ScopedEnv lang("LANG", "C");
    const std::string pairUtf8 = "\xf0\x9f\x98\x80";
    const std::u16string pair = u"\U0001F600";
    // With 127 letters the pair takes units 127 and 128, counted from zero, and its UTF-8 form
    // takes bytes 127 to 130, so both lie across a boundary at 128.
    for (size_t length : {125u, 126u, 127u, 128u, 300u}) {
        SCOPED_TRACE(length);
        for (int codePage : {CP_UTF8_TEXT, CP_ANSI}) {
            EXPECT_EQ(MultiByteToWide(std::string(length, 'x'), codePage), std::u16string(length, u'x'));
            EXPECT_EQ(MultiByteToWide(std::string(length, 'x') + pairUtf8 + "y", codePage),
                      std::u16string(length, u'x') + pair + u"y");
            EXPECT_EQ(MultiByteToWide(std::string(length, 'x') + "\xc3\xbc", codePage),
                      std::u16string(length, u'x') + u"\u00fc");
        }
    }
}

// The size counts UTF-16 units with the terminator. When only the first half of a pair would fit,
// the copy stops before the pair and gives up that unit.
TEST(MyFunction, SafeWideCopyNeverOverrunsOrSplitsAPair) {
    struct Case {
        std::u16string source;
        size_t size;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"eth0", 8, u"eth0"},
        {u"abcdefgh", 5, u"abcd"},
        {u"ab\U0001F600", 4, u"ab"},  // the pair would need units 3 and 4 of 3 available
        {u"ab\U0001F600", 5, u"ab\U0001F600"},
        {u"abc", 1, u""},
    };
    for (const Case& c : cases) {
        // One unit more than the size passed on, as a guard that must keep 0x7777.
        std::vector<unsigned short> buffer(c.size + 1, 0x7777);
        SafeWideCopy(buffer.data(), c.size, c.source);
        EXPECT_EQ(WideFromHost(buffer.data()), c.expected);
        EXPECT_EQ(buffer[c.size], 0x7777) << "written past the buffer";
    }
}

TEST(MyFunction, StepFailureLineHasTheCommonFormat) {
    TraceCapture::Clear();
    NETINFO_STEP_FAILED("NetInfoSrvPlugin\\TimeMgr", "GetTimeString", STEP_MEMSET_FAIL);
    NETINFO_STEP_FAILED("NetInfoSrvPlugin\\DataMgr", "Convert", STEP_RENAME_FAIL);
    const std::vector<TraceLine> lines = TraceCapture::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    // The tag is the same for both sources; the source given to the macro appears only in the
    // message.
    EXPECT_EQ(lines[0].tag, "DataMgr");
    // The first line is matched as a whole: a number, date, time, source, function and step text,
    // joined by " : ". The day may be padded with a space. For the second line only the end is
    // checked.
    EXPECT_TRUE(std::regex_match(lines[0].message,
                                 std::regex(R"(\d+ : \w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d : NetInfoSrvPlugin\\TimeMgr : GetTimeString : QELM_memset  fail)")))
        << lines[0].message;
    EXPECT_TRUE(std::regex_search(lines[1].message, std::regex(R"( : Convert : rename fail!$)"))) << lines[1].message;
}

TEST(MyFunction, StepFailureLineIsCutAt255Characters) {
    TraceCapture::Clear();
    // The name alone is longer than the limit, so the cut falls inside it and the step text after
    // it is lost.
    const std::string longName(400, 'f');
    NETINFO_STEP_FAILED("src", longName.c_str(), STEP_SAVEFILE_FAIL);
    const std::vector<TraceLine> lines = TraceCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message.size(), 255u);
}

}  // namespace
