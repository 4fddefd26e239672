// The host's common library on Win32 (hostcommon.dll), through its public contracts: text in the
// system's code pages, the user's directories under %APPDATA%, settings from an INI file, the
// system's version and durable file replacement. The lock and thread classes have their own
// tests, JMutexTest and JThreadTest, which run here too.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SettingsFixture.h"
#include "Conversions.h"
#include "TestEnv.h"
#include "WideText.h"
#include "hostcommon/GlobalFunction.h"
#include "hostcommon/QelmApi.h"

namespace {

namespace fs = std::filesystem;

const unsigned short kWideCanary = 0xA5A5;
const char kNarrowCanary = '#';

// A path as the wide API takes it; `ascii` holds no other character.
std::wstring WidePath(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
std::u16string Utf16(const std::wstring& wide) { return std::u16string(wide.begin(), wide.end()); }

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---------------------------------------------------------------------------------------------
// Code pages: 65001 is UTF-8, 0 the system's ANSI code page, which is 1252 here.

TEST(CodePages, SystemAnsiCodePageIsWindows1252) {
    // The code-page-0 rows below hold bytes of 1252.
    ASSERT_EQ(GetACP(), 1252u);
}

struct ConversionCase {
    const char* name;
    int codePage;
    std::string narrow;
    std::u16string wide;
};

const std::vector<ConversionCase>& ConversionCases() {
    static const std::vector<ConversionCase> cases = {
        {"utf-8 ascii", HOST_CP_UTF8, "uselimit", u"uselimit"},
        {"utf-8 two-byte", HOST_CP_UTF8, "Gr\xc3\xbc\xc3\x9f" "e", u"Grüße"},
        {"utf-8 three-byte", HOST_CP_UTF8, "\xe6\x97\xa5\xe6\x9c\xac", u"日本"},
        {"utf-8 four-byte is a surrogate pair", HOST_CP_UTF8, "a\xf0\x9f\x98\x80z", u"a\U0001F600z"},
        {"utf-8 first past ascii", HOST_CP_UTF8, "\xc2\x80", u"\u0080"},
        {"utf-8 last of the plane", HOST_CP_UTF8, "\xef\xbf\xbf", u"\uffff"},
        {"utf-8 empty", HOST_CP_UTF8, "", u""},
        {"ansi ascii", HOST_CP_ACP, "limit", u"limit"},
        {"ansi e acute", HOST_CP_ACP, "caf\xe9", u"café"},
        {"ansi latin letters", HOST_CP_ACP, "Gr\xfc\xdf" "e", u"Grüße"},
        // Where 1252 differs from ISO-8859-1.
        {"ansi euro sign", HOST_CP_ACP, "\x80", u"€"},
        {"ansi oe ligature", HOST_CP_ACP, "\x9c", u"\u0153"},
        {"ansi last byte", HOST_CP_ACP, "\xff", u"\u00ff"},
        {"ansi empty", HOST_CP_ACP, "", u""},
    };
    return cases;
}

TEST(CodePages, ConvertBothWays) {
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printable(ToWide(c.narrow, c.codePage)), Printable(c.wide));
        EXPECT_EQ(Printable(ToNarrow(c.wide, c.codePage)), Printable(c.narrow));
    }
}

TEST(CodePages, InvalidUtf8BecomesReplacementCharacter) {
    const std::vector<ConversionCase> cases = {
        {"bad byte between letters", HOST_CP_UTF8, "a\xff" "b", u"a\ufffdb"},
        {"lone continuation byte", HOST_CP_UTF8, "\x80", u"\ufffd"},
        {"bad byte before a valid sequence", HOST_CP_UTF8, "\xfe\xe6\x97\xa5", u"\ufffd日"},
        {"sequence cut by the end", HOST_CP_UTF8, "a\xe6\x97", u"a\ufffd"},
        {"sequence cut by an ascii letter", HOST_CP_UTF8, "\xe6\x97z", u"\ufffdz"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printable(ToWide(c.narrow, c.codePage)), Printable(c.wide));
    }
}

TEST(CodePages, UnpairedSurrogatesAndCharactersTheCodePageLacksAreReplaced) {
    const char16_t high = 0xD83D;
    const char16_t low = 0xDE00;
    const std::string fffd = "\xef\xbf\xbd";
    const std::vector<ConversionCase> cases = {
        {"lone high surrogate", HOST_CP_UTF8, "a" + fffd + "b", {u'a', high, u'b'}},
        {"lone low surrogate", HOST_CP_UTF8, "a" + fffd + "b", {u'a', low, u'b'}},
        {"high surrogate at the end", HOST_CP_UTF8, "a" + fffd, {u'a', high}},
        {"pair in reverse order", HOST_CP_UTF8, fffd + fffd, {low, high}},
        {"cjk in 1252", HOST_CP_ACP, "a?b", u"a日b"},
        {"lone surrogate in 1252", HOST_CP_ACP, "a?b", {u'a', high, u'b'}},
        {"surrogate pair in 1252 is one character", HOST_CP_ACP, "a?b", u"a\U0001F600b"},
        {"U+FFFD in 1252", HOST_CP_ACP, "?", u"\ufffd"},
        {"mapped and unmapped mixed", HOST_CP_ACP, "\xfc?\xdf", u"ü日ß"},
        // Letters 1252 lacks stay unmapped, never swapped for a look-alike it has.
        {"A with macron", HOST_CP_ACP, "?", u"\u0100"},
        {"infinity", HOST_CP_ACP, "?", u"\u221e"},
        {"fullwidth A", HOST_CP_ACP, "?", u"\uff21"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printable(ToNarrow(c.wide, c.codePage)), Printable(c.narrow));
    }
}

TEST(CodePages, SizeQueryGivesTheLengthWithoutTerminator) {
    // "a日😀": 1 + 1 + 2 UTF-16 units, 1 + 3 + 4 UTF-8 bytes, "a??" in 1252.
    const std::string narrow = "a\xe6\x97\xa5\xf0\x9f\x98\x80";
    const std::vector<unsigned short> wide = HostWide(u"a日\U0001F600");
    struct Case {
        const char* name;
        bool bNullBuffer;
    };
    for (const Case& c : {Case{"null buffer", true}, Case{"size 0", false}}) {
        SCOPED_TRACE(c.name);
        unsigned short wideOut[2] = {kWideCanary, kWideCanary};
        char narrowOut[2] = {kNarrowCanary, kNarrowCanary};
        unsigned short* wideBuffer = c.bNullBuffer ? nullptr : wideOut;
        char* narrowBuffer = c.bNullBuffer ? nullptr : narrowOut;
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrow.c_str(), wideBuffer, 0, HOST_CP_UTF8), 4);
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar("caf\xe9", wideBuffer, 0, HOST_CP_ACP), 4);
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), narrowBuffer, 0, HOST_CP_UTF8), 8);
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), narrowBuffer, 0, HOST_CP_ACP), 3);
        EXPECT_EQ(wideOut[0], kWideCanary) << "a size query wrote to the buffer";
        EXPECT_EQ(narrowOut[0], kNarrowCanary) << "a size query wrote to the buffer";
    }
}

// A buffer of `size` units followed by canaries: the conversion writes the first `written` units
// of the full result (ending where a character ends), a terminator only when there is room for
// it, and nothing past the buffer.
struct SmallBufferCase {
    int size;
    int written;
};

TEST(CodePages, SmallWideBufferNeverSplitsSurrogatePair) {
    const std::string narrow = "a\xf0\x9f\x98\x80" "b";  // a 😀 b
    const std::u16string full = u"a\U0001F600b";         // 4 units
    const std::vector<SmallBufferCase> cases = {{1, 1}, {2, 1}, {3, 3}, {4, 4}, {5, 4}};
    for (const SmallBufferCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        std::vector<unsigned short> buffer(static_cast<size_t>(c.size) + 3, kWideCanary);
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(narrow.c_str(), buffer.data(), c.size, HOST_CP_UTF8), c.written);
        EXPECT_EQ(Printable(std::u16string(buffer.begin(), buffer.begin() + c.written)), Printable(full.substr(0, c.written)));
        if (c.written < c.size) {
            EXPECT_EQ(buffer[c.written], 0) << "no terminator though there is room";
        }
        for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kWideCanary) << "written past the buffer at " << i;
    }
}

struct SmallNarrowCase {
    const char* name;
    int codePage;
    std::u16string wide;
    std::string full;
    std::vector<SmallBufferCase> sizes;
};

TEST(CodePages, SmallNarrowBufferNeverSplitsACharacter) {
    const std::vector<SmallNarrowCase> cases = {
        {"utf-8 three and four bytes", HOST_CP_UTF8, u"日\U0001F600", "\xe6\x97\xa5\xf0\x9f\x98\x80",
         {{1, 0}, {2, 0}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {8, 7}}},
        {"utf-8 two bytes", HOST_CP_UTF8, u"aé", "a\xc3\xa9", {{1, 1}, {2, 1}, {3, 3}, {4, 3}}},
        {"utf-8 replacement of a lone surrogate", HOST_CP_UTF8, {u'a', char16_t(0xD800)}, "a\xef\xbf\xbd",
         {{3, 1}, {4, 4}}},
        {"1252 one byte each", HOST_CP_ACP, u"é日ß", "\xe9?\xdf", {{1, 1}, {2, 2}, {3, 3}, {4, 3}}},
    };
    for (const SmallNarrowCase& c : cases) {
        for (const SmallBufferCase& s : c.sizes) {
            SCOPED_TRACE(std::string(c.name) + ", size " + std::to_string(s.size));
            const std::vector<unsigned short> wide = HostWide(c.wide);
            std::vector<char> buffer(static_cast<size_t>(s.size) + 3, kNarrowCanary);
            EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), buffer.data(), s.size, c.codePage), s.written);
            EXPECT_EQ(Printable(std::string(buffer.data(), static_cast<size_t>(s.written))),
                      Printable(c.full.substr(0, static_cast<size_t>(s.written))));
            if (s.written < s.size) {
                EXPECT_EQ(buffer[s.written], '\0') << "no terminator though there is room";
            }
            for (size_t i = s.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kNarrowCanary) << "written past the buffer at " << i;
        }
    }
}

TEST(CodePages, EmptyAndNullTextGiveEmptyTerminatedResult) {
    for (int codePage : {HOST_CP_UTF8, HOST_CP_ACP}) {
        SCOPED_TRACE(codePage);
        const unsigned short emptyWide[] = {0};
        unsigned short wide[2] = {kWideCanary, kWideCanary};
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar("", wide, 2, codePage), 0);
        EXPECT_EQ(wide[0], 0);
        wide[0] = kWideCanary;
        EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(nullptr, wide, 2, codePage), 0);
        EXPECT_EQ(wide[0], 0);
        char narrow[2] = {kNarrowCanary, kNarrowCanary};
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(emptyWide, narrow, 2, codePage), 0);
        EXPECT_EQ(narrow[0], '\0');
        narrow[0] = kNarrowCanary;
        EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(nullptr, narrow, 2, codePage), 0);
        EXPECT_EQ(narrow[0], '\0');
    }
}

// ---------------------------------------------------------------------------------------------
// User data directory

class UserDataDirectoryTest : public ::testing::Test {
protected:
    static std::u16string Directory() {
        const int length = CGlobalFunction::GetUserDataDirectory(nullptr, 0);
        EXPECT_GT(length, 0);
        std::vector<unsigned short> buffer(static_cast<size_t>(length) + 2, kWideCanary);
        EXPECT_EQ(CGlobalFunction::GetUserDataDirectory(buffer.data(), length + 1), length);
        EXPECT_EQ(buffer[static_cast<size_t>(length)], 0);
        EXPECT_EQ(buffer[static_cast<size_t>(length) + 1], kWideCanary);
        return FromHostWide(buffer.data());
    }

    TempDir m_dir;
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", nullptr};
};

struct DataDirCase {
    const char* name;
    std::string dataDir;               // in 1252, relative to the temporary directory
    std::u16string expected;           // relative to the temporary directory
    std::vector<std::u16string> made;  // directories that must exist afterwards
};

TEST_F(UserDataDirectoryTest, NamedByTheEnvironmentGetsASeparatorAndIsCreated) {
    const std::vector<DataDirCase> cases = {
        {"plain", "own", u"own\\", {u"own"}},
        {"with separator", "own2\\", u"own2\\", {u"own2"}},
        {"with forward slash", "own3/", u"own3/", {u"own3"}},
        {"nested", "a\\b\\c", u"a\\b\\c\\", {u"a", u"a\\b", u"a\\b\\c"}},
        {"nested with forward slashes", "x/y", u"x/y\\", {u"x", u"x\\y"}},
        {"non-ascii in the ansi code page", "d\xe4t\xe4", u"dätä\\", {u"dätä"}},
    };
    const std::string root = m_dir.PathText() + "\\";
    const std::u16string wideRoot = Utf16(WidePath(root));
    for (const DataDirCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv dataDir("NETINFO_DATA_DIR", (root + c.dataDir).c_str());
        EXPECT_EQ(Printable(Directory()), Printable(wideRoot + c.expected));
        for (const std::u16string& made : c.made) {
            const std::u16string path = wideRoot + made;
            EXPECT_TRUE(IsDirectory(std::wstring(path.begin(), path.end()))) << Printable(path) << " missing";
        }
    }
}

TEST_F(UserDataDirectoryTest, ExistingDirectoryIsUsedAsItIs) {
    const std::string existing = m_dir.File("existing");
    ASSERT_TRUE(CreateDirectoryA(existing.c_str(), nullptr));
    WriteFile(existing + "\\keep.txt", "kept");
    ScopedEnv dataDir("NETINFO_DATA_DIR", existing.c_str());
    EXPECT_EQ(Printable(Directory()), Printable(Utf16(WidePath(existing + "\\"))));
    EXPECT_EQ(ReadFile(existing + "\\keep.txt"), "kept");
}

TEST_F(UserDataDirectoryTest, UnsetIsNetInfoUnderTheApplicationDataFolder) {
    wchar_t appData[MAX_PATH] = {0};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    const std::wstring expected = std::wstring(appData) + L"\\NetInfo\\";
    const bool bExisted = IsDirectory(expected);

    EXPECT_EQ(Printable(Directory()), Printable(Utf16(expected)));
    EXPECT_TRUE(IsDirectory(expected));
    if (!bExisted) RemoveDirectoryW(expected.c_str());
}

TEST_F(UserDataDirectoryTest, TooSmallBufferGivesEmptyTextAndNothingPastIt) {
    ScopedEnv dataDir("NETINFO_DATA_DIR", m_dir.File("data").c_str());
    const std::u16string full = Utf16(WidePath(m_dir.File("data") + "\\"));
    const int length = static_cast<int>(full.size());
    ASSERT_EQ(CGlobalFunction::GetUserDataDirectory(nullptr, 0), length);

    for (int size : {1, 2, length - 1, length}) {  // the last lacks room for the terminator only
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<unsigned short> buffer(static_cast<size_t>(size) + 4, kWideCanary);
        EXPECT_EQ(CGlobalFunction::GetUserDataDirectory(buffer.data(), size), 0);
        EXPECT_EQ(buffer[0], 0);
        for (size_t i = 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kWideCanary) << "written at " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Settings: a file named in the ANSI code page (SettingsLookupTest has the lookups themselves)

TEST_F(SettingsTest, FileNamedInTheAnsiCodePage) {
    // Joined as text: a path object would read the narrow name as UTF-8.
    const std::string named = m_dir.PathText() + "\\einstellungen-\xe4.ini";
    WriteFile(named, "[s]\nk = found\n");
    ASSERT_TRUE(IsDirectory(WidePath(m_dir.PathText())));
    ASSERT_NE(GetFileAttributesW((WidePath(m_dir.PathText()) + L"\\einstellungen-\u00e4.ini").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the test's own file is not where 1252 names it";
    ScopedEnv settings("NETINFO_SETTINGS", named.c_str());
    EXPECT_EQ(Setting(u"s", u"k"), u"found");
}

// ---------------------------------------------------------------------------------------------

TEST(OsType, IsTheMajorVersionTheSystemReports) {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(CGlobalFunction::GetOSType(), static_cast<int>(info.dwMajorVersion));
    EXPECT_NE(CGlobalFunction::GetOSType(), HOST_OS_LINUX);
}

// ---------------------------------------------------------------------------------------------
// Durable file replacement

QELM_WriteOutcome LastWrite() {
    QELM_WriteOutcome outcome{};
    QELM_GetLastWrite(&outcome);
    return outcome;
}

// `reason` begins with `prefix` and goes on with the system's message.
void ExpectReason(const char* reason, const std::string& prefix) {
    const std::string text(reason);
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    EXPECT_GT(text.size(), prefix.size()) << "no system message after the prefix";
}

// Bytes a text-mode write would alter: line breaks, a Ctrl-Z, a NUL and high bytes.
const std::string kBinary = std::string("line\r\nnext\nend\x1a\0\xff\xfe", 18);

TEST(CommitFile, ReplacesTheTargetWithTheWrittenFile) {
    TempDir dir;
    WriteFile(dir.File("NetInfo.dat"), "old content, longer than the new");
    WriteFile(dir.File("NetInfo.dat.new"), kBinary);
    ASSERT_EQ(QELM_CommitFile(dir.File("NetInfo.dat.new").c_str(), dir.File("NetInfo.dat").c_str()), 0);
    EXPECT_EQ(Printable(ReadFile(dir.File("NetInfo.dat"))), Printable(kBinary));
    EXPECT_FALSE(Exists(dir.File("NetInfo.dat.new")));

    WriteFile(dir.File("fresh.new"), "first");
    ASSERT_EQ(QELM_CommitFile(dir.File("fresh.new").c_str(), dir.File("fresh").c_str()), 0) << "no target yet";
    EXPECT_EQ(ReadFile(dir.File("fresh")), "first");
}

TEST(CommitFile, AFailureLeavesBothFilesAsTheyWere) {
    TempDir dir;
    WriteFile(dir.File("NetInfo.dat.new"), "new");
    EXPECT_EQ(QELM_CommitFile(dir.File("NetInfo.dat.new").c_str(), dir.File("missing\\NetInfo.dat").c_str()), -1);
    EXPECT_EQ(ReadFile(dir.File("NetInfo.dat.new")), "new");
    EXPECT_FALSE(Exists(dir.File("missing")));

    WriteFile(dir.File("NetInfo.dat"), "old");
    EXPECT_EQ(QELM_CommitFile(dir.File("absent.new").c_str(), dir.File("NetInfo.dat").c_str()), -1);
    EXPECT_EQ(ReadFile(dir.File("NetInfo.dat")), "old");
}

TEST(WriteFileDurably, ReplacesTheTargetWithTheExactBytesAndRecordsIt) {
    struct Case {
        const char* name;
        const char* before;  // the target's content beforehand; null: no target
        const char* staleTemporary;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"new target", nullptr, nullptr, "<xml/>"},
        {"existing target", "old content, longer than the new", nullptr, kBinary},
        {"stale temporary of an earlier crash", "old", "stale bytes, longer than the new ones", "new"},
        {"empty data", "old", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("NetInfo.dat");
        if (c.before) WriteFile(target, c.before);
        if (c.staleTemporary) WriteFile(target + ".tmp", c.staleTemporary);
        const long long before = static_cast<long long>(std::time(nullptr));
        ASSERT_EQ(QELM_WriteFileDurably(target.c_str(), c.data.data(), c.data.size()), 0);
        const long long after = static_cast<long long>(std::time(nullptr));
        EXPECT_EQ(Printable(ReadFile(target)), Printable(c.data));
        EXPECT_FALSE(Exists(target + ".tmp"));
        const QELM_WriteOutcome outcome = LastWrite();
        EXPECT_EQ(outcome.ok, 1);
        EXPECT_STREQ(outcome.path, target.c_str());
        EXPECT_STREQ(outcome.reason, "");
        EXPECT_GE(outcome.time, before);
        EXPECT_LE(outcome.time, after);
    }
}

// A temporary left read-only (by a copy tool, a restore, a user) is still removed first.
TEST(WriteFileDurably, AReadOnlyStaleTemporaryIsReplaced) {
    TempDir dir;
    const std::string target = dir.File("NetInfo.dat");
    WriteFile(target, "old");
    WriteFile(target + ".tmp", "stale");
    ASSERT_TRUE(SetFileAttributesA((target + ".tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(QELM_WriteFileDurably(target.c_str(), "new", 3), 0) << LastWrite().reason;
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(Exists(target + ".tmp"));
    EXPECT_EQ(QELM_CopyFileDurably(target.c_str(), dir.File("copy").c_str()), 0) << "no stale temporary";
    WriteFile(dir.File("copy.tmp"), "stale");
    ASSERT_TRUE(SetFileAttributesA(dir.File("copy.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(QELM_CopyFileDurably(target.c_str(), dir.File("copy").c_str()), 0) << LastWrite().reason;
    EXPECT_EQ(ReadFile(dir.File("copy")), "new");
    EXPECT_FALSE(Exists(dir.File("copy.tmp")));
}

TEST(WriteFileDurably, AFailureIsRecordedAndLeavesNothingBehind) {
    TempDir dir;
    const std::string missing = dir.File("missing\\NetInfo.dat");
    EXPECT_EQ(QELM_WriteFileDurably(missing.c_str(), "new", 3), -1);
    QELM_WriteOutcome outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 0);
    EXPECT_STREQ(outcome.path, missing.c_str());
    ExpectReason(outcome.reason, "cannot write NetInfo.dat.tmp: ");
    EXPECT_FALSE(Exists(dir.File("missing")));

    // The temporary is written, but the target is a directory that a move cannot replace.
    const std::string target = dir.File("NetInfo.dat");
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    WriteFile(target + "\\keep", "x");
    EXPECT_EQ(QELM_WriteFileDurably(target.c_str(), "new", 3), -1);
    outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 0);
    EXPECT_STREQ(outcome.path, target.c_str());
    ExpectReason(outcome.reason, "cannot replace NetInfo.dat: ");
    EXPECT_FALSE(Exists(target + ".tmp"));
    EXPECT_EQ(ReadFile(target + "\\keep"), "x");

    // A success afterwards clears the reason.
    ASSERT_EQ(QELM_WriteFileDurably(dir.File("other.dat").c_str(), "ok", 2), 0);
    outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_STREQ(outcome.reason, "");
}

TEST(WriteFileDurably, AnOverlongPathIsRecordedCutAndTerminated) {
    TempDir dir;
    const std::string target = dir.PathText() + "\\" + std::string(600, 'n');
    EXPECT_EQ(QELM_WriteFileDurably(target.c_str(), "x", 1), -1);
    const QELM_WriteOutcome outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 0);
    EXPECT_EQ(std::string(outcome.path), target.substr(0, sizeof(outcome.path) - 1));
    const std::string prefix = "cannot write " + std::string(600, 'n') + ".tmp: ";
    EXPECT_EQ(std::string(outcome.reason), prefix.substr(0, sizeof(outcome.reason) - 1));
}

TEST(CopyFileDurably, CopiesTheWholeFileAndRecordsFailures) {
    TempDir dir;
    std::string big(200 * 1024 + 17, 'a');
    for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>(i % 251);
    WriteFile(dir.File("source"), big);
    WriteFile(dir.File("copy"), "old");
    ASSERT_EQ(QELM_CopyFileDurably(dir.File("source").c_str(), dir.File("copy").c_str()), 0);
    EXPECT_TRUE(ReadFile(dir.File("copy")) == big) << "the copy differs from its source";
    EXPECT_FALSE(Exists(dir.File("copy.tmp")));
    EXPECT_EQ(LastWrite().ok, 1);

    EXPECT_EQ(QELM_CopyFileDurably(dir.File("absent").c_str(), dir.File("copy").c_str()), -1);
    const QELM_WriteOutcome outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 0);
    EXPECT_STREQ(outcome.path, dir.File("copy").c_str());
    ExpectReason(outcome.reason, "cannot write copy.tmp: ");
    EXPECT_TRUE(ReadFile(dir.File("copy")) == big) << "a failed copy changed the target";
    EXPECT_FALSE(Exists(dir.File("copy.tmp")));
}

}  // namespace
