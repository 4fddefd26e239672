// The settings file as `netinfo config` edits it (hostcommon::SettingsFile), against the reader
// the module and the daemon use (CGlobalFunction::GetSetting): whatever a file holds, the two
// give the same answer, and an edit reads back as written.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "WideText.h"
#include "hostcommon/GlobalFunction.h"
#include "hostcommon/SettingsFile.h"

namespace {

using hostcommon::SettingsFile;
using namespace std::string_literals;

// What GetSetting answers, as UTF-8.
std::string ReaderValue(const std::string& section, const std::string& key) {
    // Each byte becomes one UTF-16 unit, which is right for ASCII names such as those in the
    // tables below. A name with multi-byte UTF-8 characters would need a real conversion here.
    const std::vector<unsigned short> group = HostWide(std::u16string(section.begin(), section.end()));
    const std::vector<unsigned short> name = HostWide(std::u16string(key.begin(), key.end()));
    // Called twice: with a null buffer of size 0 to learn the length, then with a buffer made to
    // fit. A value of any length thus arrives whole, and an absent one gives an empty string.
    const int length = CGlobalFunction::GetSetting(group.data(), name.data(), nullptr, 0);
    // The extra unit stays zero, since the second call is told of `length` units, so the text is
    // terminated whatever that call writes.
    std::vector<unsigned short> wide(static_cast<size_t>(length) + 1, 0);
    CGlobalFunction::GetSetting(group.data(), name.data(), wide.data(), length);
    // One UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for its two
    // units), so a value of 5 units gets 16 bytes: 15 for the text and one that stays zero. The
    // conversion is told of 15.
    std::vector<char> narrow(static_cast<size_t>(length) * 3 + 1, '\0');
    CGlobalFunction::WideCharToMultiByte(wide.data(), narrow.data(), static_cast<int>(narrow.size()) - 1, HOST_CP_UTF8);
    return narrow.data();
}

// One question to the file and the answer expected from both sides. An empty `value` covers a key
// that is absent as well as one that is blank; neither side tells the two apart.
struct Lookup {
    std::string section, key, value;
};

struct ReadCase {
    const char* name;
    // A std::string rather than a char pointer because one case holds NUL bytes. Its literal
    // carries the `s` suffix, without which the text would end at the first NUL.
    std::string text;
    std::vector<Lookup> lookups;
};

// The longest line the reader takes: inih's 200-byte buffer less its line break and terminator.
const size_t kLongestLine = 198;

// The prefix "k = " takes 4 of the bytes, so length 198 gives a value of 194 and length 199 one of
// 195. `length` must be at least 4, or the unsigned subtraction wraps round.
std::string LineOfLength(size_t length) { return "k = " + std::string(length - 4, 'v'); }

const std::vector<ReadCase>& ReadCases() {
    // Built once, on the first call, and handed out by reference. Where a key occurs more than
    // once in a case, the expected value is that of its last readable line, even if that line is
    // blank: "h = 1" followed by "h =" reads as "".
    static const std::vector<ReadCase> cases = {
        {"a section written twice: the later value wins",
         "[uselimit]\nstartweekdate = 1\n\n[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 3\n",
         {{"uselimit", "startweekdate", "3"}, {"devices", "eth0", "adsl"}}},
        {"a key written twice", "[s]\nk = 1\nK = 2\n", {{"s", "k", "2"}}},
        {"sections differing in case are one", "[S]\nk = 1\n[s]\nj = 2\n", {{"s", "k", "1"}, {"S", "J", "2"}}},
        {"inline comments: ';' after white space only",
         "[uselimit]\nstartweekdate = 1 ; Monday\nstartmonthdate = 2;3\na = x\t; tab\nb = x # not one\n",
         {{"uselimit", "startweekdate", "1"}, {"uselimit", "startmonthdate", "2;3"}, {"uselimit", "a", "x"},
          {"uselimit", "b", "x # not one"}}},
        {"comment lines", "[s]\n; k = 1\n# j = 2\n  ; i = 3\n", {{"s", "k", ""}, {"s", "j", ""}, {"s", "i", ""}}},
        {"indented lines, a form feed too, are lines of their own",
         "  [s]\n\tk = 1\n   j = 2\n\fi = 3\n\v h = 4\n", {{"s", "k", "1"}, {"s", "j", "2"}, {"s", "i", "3"}, {"s", "h", "4"}}},
        {"blank values", "[s]\nk =\nj = \ni = ; note\nh = 1\nh =\n",
         {{"s", "k", ""}, {"s", "j", ""}, {"s", "i", ""}, {"s", "h", ""}}},
        {"a colon for the equals sign, white space inside kept", "[s]\nk: 5\nj = a  b\n", {{"s", "k", "5"}, {"s", "j", "a  b"}}},
        {"CRLF line endings", "[s]\r\nk = 1\r\nj = a b \r\n\r\n[t]\r\nk=2\r\n",
         {{"s", "k", "1"}, {"s", "j", "a b"}, {"t", "k", "2"}}},
        {"a byte-order mark", "\xEF\xBB\xBF[s]\nk = 1\n", {{"s", "k", "1"}}},
        {"a byte-order mark before a key", "\xEF\xBB\xBFk = 1\n[s]\n", {{"", "k", "1"}}},
        {"lines the parser rejects are skipped", "[s]\njunk\n[t\nk = 1\n[u] x\nj = 2\n", {{"s", "k", "1"}, {"u", "j", "2"}}},
        {"a line of the longest length", "[s]\n" + LineOfLength(kLongestLine) + "\n",
         {{"s", "k", std::string(kLongestLine - 4, 'v')}}},
        {"a line one byte longer is ignored, not cut", "[s]\nk = 1\n" + LineOfLength(kLongestLine + 1) + "\nafter = 2\n",
         {{"s", "k", "1"}, {"s", "after", "2"}}},
        {"a long line's length counts without its indentation", "[s]\n    " + LineOfLength(kLongestLine) + "\n",
         {{"s", "k", std::string(kLongestLine - 4, 'v')}}},
        {"a NUL ends its line", "[s]\nk = v\0w\nj = 2\0\n\0i = 3\nafter = 4"s,
         {{"s", "k", "v"}, {"s", "j", "2"}, {"s", "i", ""}, {"s", "after", "4"}}},
    };
    return cases;
}

// Both sides work on one file: SettingsFile is given its path outright, while GetSetting, which
// takes no path, is led to it by NETINFO_SETTINGS. Each test writes the file first and loads it
// afterwards.
class SettingsAgreement : public ::testing::Test {
protected:
    std::string Path() const { return m_dir.File("settings.ini"); }

    SettingsFile Loaded() {
        SettingsFile file;
        std::string why;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns one. After a failure the test goes on with
        // whatever Load left in `file`.
        EXPECT_TRUE(file.Load(Path(), &why)) << why;
        return file;
    }

    TempDir m_dir;
    // Must stay below m_dir: members are initialised in the order they are declared, and Path()
    // reads m_dir.
    ScopedEnv m_settings{"NETINFO_SETTINGS", Path().c_str()};
};

// Fault: `config get` scanned lines of its own and showed "1 ; Monday", or the first of two
// [uselimit] sections, where the module read 1, or the last one.
TEST_F(SettingsAgreement, GetAnswersWhatTheReaderAnswers) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(), c.text);
        const SettingsFile file = Loaded();
        // Both sides are held to the same written value instead of to each other, so a mistake
        // they share fails too. In the first case both must answer 3 for startweekdate, although
        // an earlier section says 1.
        for (const Lookup& l : c.lookups) {
            SCOPED_TRACE("[" + l.section + "] " + l.key);
            EXPECT_EQ(Printable(ReaderValue(l.section, l.key)), Printable(l.value));
            EXPECT_EQ(Printable(file.Get(l.section, l.key)), Printable(l.value));
        }
    }
}

// `before` and `after` are the whole text of the file, so a change to any byte outside the edited
// line fails the case.
struct SetCase {
    const char* name;
    std::string before;
    std::string section, key, value;
    std::string after;
};

const std::vector<SetCase>& SetCases() {
    // A new value takes the place of the old one and nothing around it moves. For a blank value it
    // goes behind the white space that is there: "k = \t" becomes "k = \t5". Before a comment a
    // space is put in as well, so "k = ; note" becomes "k = 5 ; note"; as "5; note" the semicolon
    // would follow no white space and count as part of the value.
    static const std::vector<SetCase> cases = {
        {"the later of two sections",
         "[uselimit]\nstartweekdate = 1\n\n[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 3\n", "uselimit", "startweekdate", "6",
         "[uselimit]\nstartweekdate = 1\n\n[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 6\n"},
        {"the later of two keys", "[s]\nk = 1\nK = 2\n", "s", "k", "5", "[s]\nk = 1\nK = 5\n"},
        {"an inline comment stays", "[uselimit]\nstartweekdate = 1 ; Monday\n", "uselimit", "startweekdate", "3",
         "[uselimit]\nstartweekdate = 3 ; Monday\n"},
        {"indentation, letter case and spacing stay", "[UseLimit]\n  StartWeekDate:1\t\n", "uselimit", "startweekdate", "12",
         "[UseLimit]\n  StartWeekDate:12\t\n"},
        {"a blank value", "[s]\nk =\n", "s", "k", "5", "[s]\nk =5\n"},
        {"a blank value before white space", "[s]\nk = \t\n", "s", "k", "5", "[s]\nk = \t5\n"},
        {"a blank value before a comment", "[s]\nk = ; note\n", "s", "k", "5", "[s]\nk = 5 ; note\n"},
        {"CRLF stays", "[s]\r\nk = 1\r\n", "s", "k", "9", "[s]\r\nk = 9\r\n"},
        {"a blank value with CRLF", "[s]\r\nk = \r\n", "s", "k", "9", "[s]\r\nk = 9\r\n"},
        {"a new key in a CRLF file", "[s]\r\nk = 1\r\n", "s", "j", "2", "[s]\r\nk = 1\r\nj = 2\r\n"},
        {"a new section in a CRLF file", "[a]\r\nx = 1\r\n", "s", "k", "2", "[a]\r\nx = 1\r\n\r\n[s]\r\nk = 2\r\n"},
        {"the byte-order mark stays", "\xEF\xBB\xBF[s]\nk = 1\n", "s", "k", "2", "\xEF\xBB\xBF[s]\nk = 2\n"},
        {"a key right after the byte-order mark", "\xEF\xBB\xBFk = 1\n[s]\n", "", "k", "2", "\xEF\xBB\xBFk = 2\n[s]\n"},
        {"a new key after the last key of its section, before the comments that lead on",
         "[s]\na = 1\n\n; devices follow\n[devices]\n", "s", "b", "2", "[s]\na = 1\nb = 2\n\n; devices follow\n[devices]\n"},
        {"a new key in a section without keys", "[s]\n; nothing yet\n[t]\n", "s", "k", "1", "[s]\nk = 1\n; nothing yet\n[t]\n"},
        {"a new key in the later of two sections", "[s]\na = 1\n[t]\nx = 1\n[S]\nb = 2\n\n", "s", "c", "3",
         "[s]\na = 1\n[t]\nx = 1\n[S]\nb = 2\nc = 3\n\n"},
        {"a key only on a line too long to read", "[s]\n" + LineOfLength(kLongestLine + 1) + "\n", "s", "k", "1",
         "[s]\nk = 1\n" + LineOfLength(kLongestLine + 1) + "\n"},
        {"no line break at the end", "[s]\nk = 1", "s", "j", "2", "[s]\nk = 1\nj = 2\n"},
        {"what follows a NUL stays", "[s]\nk = v\0w\n"s, "s", "k", "x", "[s]\nk = x\0w\n"s},
        {"a line that reaches the longest length", "[s]\nk = 1\n", "s", "k", std::string(kLongestLine - 4, 'v'),
         "[s]\n" + LineOfLength(kLongestLine) + "\n"},
    };
    return cases;
}

// The line the reader takes the value from changes, and nothing else does; the saved file
// reads back with the new value.
TEST_F(SettingsAgreement, SetChangesTheLineTheReaderTakes) {
    for (const SetCase& c : SetCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(), c.before);
        SettingsFile file = Loaded();
        std::string why;
        // ASSERT, since after a failed Set or Save the comparisons below would judge the old file.
        ASSERT_TRUE(file.Set(c.section, c.key, c.value, &why)) << why;
        ASSERT_TRUE(file.Save(&why)) << why;
        // The text on disk is compared, not file.Text(), so this covers Save along with Set.
        EXPECT_EQ(Printable(ReadFile(Path())), Printable(c.after));
        EXPECT_EQ(ReaderValue(c.section, c.key), c.value);
        // Loaded() makes a new SettingsFile from the disk; asking `file` itself would show no more
        // than what Set left in memory.
        EXPECT_EQ(Loaded().Get(c.section, c.key), c.value);
    }
}

// `why` is the complete message. It quotes the rejected value and also what the reader would have
// made of the line, so a case fixes the reading as well as the refusal.
struct RefusedCase {
    const char* name;
    std::string section, key, value;
    std::string why;
};

// A value the reader would take otherwise than written is refused, and the text stays.
TEST_F(SettingsAgreement, SetRefusesWhatWouldNotReadBack) {
    // The old value is followed by a comment, so an edit that was tried and not undone would show
    // up in the text as a difference.
    const std::string before = "[s]\nk = 1 ; note\n";
    // How the readings arise: "j=x = 2" splits at its first equals sign into key j and value "x =
    // 2", so a lookup of "j=x" finds nothing. A header "[s]]" ends at its first bracket and names
    // section s, not "s]". With 195 letters the line is 199 bytes long before its comment is even
    // counted, one more than the reader takes, so it is ignored and k reads as "".
    const std::vector<RefusedCase> cases = {
        {"an inline comment", "s", "k", "2 ; 3", "\"2 ; 3\" cannot be written as the value of s.k (it would read as \"2\")"},
        {"white space around", "s", "k", " 2", "\" 2\" cannot be written as the value of s.k (it would read as \"2\")"},
        {"a line break", "s", "k", "2\n[t]", "\"2\n[t]\" cannot be written as the value of s.k (it would read as \"2\")"},
        {"an equals sign in the key", "s", "j=x", "2", "\"2\" cannot be written as the value of s.j=x (it would read as \"\")"},
        {"a bracket in the section", "s]", "k", "2", "\"2\" cannot be written as the value of s].k (it would read as \"\")"},
        {"a line too long", "s", "k", std::string(kLongestLine - 3, 'v'),
         "\"" + std::string(kLongestLine - 3, 'v') + "\" cannot be written as the value of s.k (it would read as \"\")"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(), before);
        SettingsFile file = Loaded();
        std::string why;
        EXPECT_FALSE(file.Set(c.section, c.key, c.value, &why));
        EXPECT_EQ(Printable(why), Printable(c.why));
        // Nothing was saved here, so this looks at the object in memory: a refused Set must leave
        // it as it was loaded, ready for another try.
        EXPECT_EQ(file.Text(), before);
    }
}

// A file the reader ignores is not edited: the edit would go unread.
TEST_F(SettingsAgreement, LoadRefusesAFileTheReaderIgnores) {
    // A directory under the file's name exists but cannot be read as settings. That is an error,
    // unlike a missing file, which loads as an empty one.
    std::filesystem::create_directory(Path());
    SettingsFile file;
    std::string why;
    // Load is called directly because Loaded() expects it to succeed.
    EXPECT_FALSE(file.Load(Path(), &why));
    EXPECT_EQ(why, Path() + " is ignored by netinfod: is a directory");
    // The directory has to go before a file can be written under the same name.
    std::filesystem::remove(Path());
    // The 4 bytes of "[s]\n" come on top of 1048576 semicolons, which puts the file 4 bytes over 1
    // MiB.
    WriteFile(Path(), "[s]\n" + std::string(1024 * 1024, ';'));
    EXPECT_FALSE(file.Load(Path(), &why));
    EXPECT_EQ(why, Path() + " is ignored by netinfod: larger than 1 MiB");
}

// Fault: a set that grows the file past what the reader takes would make it ignore every setting.
TEST_F(SettingsAgreement, SetRefusesToGrowTheFilePastWhatTheReaderTakes) {
    // These 10 bytes are followed by 1048565 semicolons and a line break, 1048576 bytes in all. A
    // file of exactly that size still loads, so the limit itself is allowed.
    const std::string head = "[s]\nk = 1\n";
    const std::string before = head + std::string(1024 * 1024 - head.size() - 1, ';') + "\n";  // 1 MiB exactly
    WriteFile(Path(), before);
    SettingsFile file = Loaded();
    std::string why;
    // "23" is one byte longer than the "1" it replaces, which would make 1048577 bytes.
    EXPECT_FALSE(file.Set("s", "k", "23", &why));
    EXPECT_EQ(why, "the settings file would grow larger than 1 MiB, which netinfod ignores");
    EXPECT_EQ(file.Text(), before);
    // The same object takes "2" after the refusal. One digit for another keeps the size, so the
    // check is on the resulting size and does not block every edit of a full file.
    ASSERT_TRUE(file.Set("s", "k", "2", &why)) << why;
    EXPECT_EQ(file.Text().size(), 1024u * 1024u);
}

// `key` is the dotted form the user types, section and name in one.
struct ValidateCase {
    const char* key;
    const char* value;
    bool bValid;
};

TEST(SettingKeys, KnowsEveryKeyAndItsRange) {
    // Each range is tried at its ends and one step beyond, next to text that is no plain number:
    // empty, "3x", "+5". The value of twenty nines is too large for 64 bits, so it shows that
    // overflow is refused instead of wrapping into the range. For devices, "-2147483648" and
    // "2147483648" do the same around the limits of a 32-bit int.
    const ValidateCase cases[] = {
        {"uselimit.startweekdate", "0", true},
        {"uselimit.startweekdate", "3", true},
        {"uselimit.startweekdate", "6", true},
        {"uselimit.startweekdate", "7", false},
        {"uselimit.startweekdate", "-1", false},
        {"uselimit.startweekdate", "", false},
        {"uselimit.startweekdate", "3x", false},
        {"uselimit.startweekdate", "wednesday", false},
        {"uselimit.startweekdate", "99999999999999999999", false},
        {"uselimit.startmonthdate", "0", true},
        {"uselimit.startmonthdate", "30", true},
        {"uselimit.startmonthdate", "31", false},
        {"uselimit.startmonthdate", "-1", false},
        {"store.checkpoint", "0", true},
        {"store.checkpoint", "86400", true},
        {"store.checkpoint", "86401", false},
        {"store.checkpoint", "1m", false},
        {"store.checkpoint", "+5", false},  // the module reads digits only
        {"devices.eth0", "adsl", true},
        {"devices.eth0", "WiFi", true},
        {"devices.eth0", "dialup", true},
        {"devices.eth0", "other", true},
        {"devices.eth0", "ignore", true},
        {"devices.eth0", "7", true},
        {"devices.eth0", "4", true},
        {"devices.eth0", "0", true},
        {"devices.eth0", "off", true},
        {"devices.eth0", "none", true},
        // Kinds without a name, which the daemon still reads in a hand-edited file.
        {"devices.eth0", "9", false},
        {"devices.eth0", "2", false},
        {"devices.eth0", "-2147483648", false},
        {"devices.eth0", "2147483648", false},
        {"devices.eth0", "cable", false},
        {"devices.eth0", "", false},
        {"devices.eth0.100", "adsl", true},  // a VLAN interface
        {"devices.a b", "adsl", false},
        {"devices.a=b", "adsl", false},
        {"devices.[x]", "adsl", false},
        {"devices.", "adsl", false},
        {"uselimit.startweekday", "3", false},
        {"uselimit", "3", false},
        {".startweekdate", "3", false},
        {"nosuch.key", "1", false},
    };
    for (const ValidateCase& c : cases) {
        std::string why;
        EXPECT_EQ(hostcommon::ValidateSetting(c.key, c.value, &why), c.bValid) << c.key << " = \"" << c.value << "\": " << why;
        // A refusal must come with a reason, since `why` is all a caller has to show the user.
        // What it holds after a success is not checked.
        if (!c.bValid) {
            EXPECT_FALSE(why.empty()) << c.key << " = " << c.value;
        }
    }
}

TEST(SettingKeys, NamesTheAllowedRange) {
    std::string why;
    ASSERT_FALSE(hostcommon::ValidateSetting("uselimit.startweekdate", "7", &why));
    EXPECT_NE(why.find("0"), std::string::npos) << why;
    EXPECT_NE(why.find("6"), std::string::npos) << why;
    ASSERT_FALSE(hostcommon::ValidateSetting("uselimit.startmonthdate", "31", &why));
    EXPECT_NE(why.find("0"), std::string::npos) << why;
    EXPECT_NE(why.find("30"), std::string::npos) << why;
}

// The refusal names the range and the default, composed from the table the manual shows.
TEST(SettingKeys, RefusalSaysTheRangeAndTheDefault) {
    // Messages are compared word for word, so a change of wording has to be made here too.
    // http.listen has two of them, for an address that is not numeric and for a bad port. The
    // devices and http.listen messages quote the rejected value; the one for http.token does not
    // repeat it.
    const struct {
        const char* key;
        const char* value;
        const char* why;
    } cases[] = {
        {"uselimit.startweekdate", "7", "uselimit.startweekdate must be a weekday from 0 (Sunday) to 6 (Saturday); default 0"},
        {"uselimit.startmonthdate", "31", "uselimit.startmonthdate must be from 0 to 30 (the month begins on day value + 1); default 0"},
        {"store.checkpoint", "1m", "store.checkpoint must be seconds from 0 (no checkpoints) to 86400; default 60, read when netinfod starts"},
        {"devices.eth0", "cable",
         "devices.eth0 takes dialup, wifi, adsl, other (or their numbers 0, 1, 4, 7), ignore, off or none (not \"cable\")"},
        {"http.listen", "example.org:9466",
         "http.listen \"example.org:9466\" does not name a numeric address (such as 127.0.0.1:9466 or [::1]:9466), read when netinfod starts"},
        {"http.listen", "9466x", "http.listen \"9466x\" has no port from 1 to 65535, read when netinfod starts"},
        {"http.token", "two words", "http.token holds a character other than visible ASCII (no spaces), read when netinfod starts"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(hostcommon::ValidateSetting(c.key, c.value, &why)) << c.key;
        EXPECT_EQ(why, c.why);
    }
}

// Fault this guards: a manual that gives a range or a default `config` does not hold to.
TEST(SettingKeys, DescriptionsAgreeWithValidationAndDefaults) {
    std::vector<hostcommon::SettingDescription> settings;
    std::string why;
    ASSERT_TRUE(hostcommon::DescribeSettings(&settings, &why)) << why;
    std::vector<std::string> keys;
    for (const auto& setting : settings) keys.push_back(setting.key);
    // The whole list is compared, order included, so adding, dropping or moving a setting fails
    // here until this list is brought into line.
    EXPECT_EQ(keys, (std::vector<std::string>{"uselimit.startweekdate", "uselimit.startmonthdate", "store.checkpoint", "http.listen",
                                              "http.token", "devices.<interface>",
                                              "plan.<NAME>.profile", "plan.<NAME>.kind", "plan.<NAME>.device", "plan.<NAME>.period",
                                              "plan.<NAME>.limit", "plan.<NAME>.count", "plan.<NAME>.warn"}));

    TempDir dir;
    SettingsFile empty;
    // none.ini is never written. A missing file loads as one without values, so the readings below
    // fall back to the defaults.
    ASSERT_TRUE(empty.Load(dir.File("none.ini"), &why)) << why;
    for (const auto& setting : settings) {
        EXPECT_FALSE(setting.meaning.empty()) << setting.key;
        const bool bDevice = setting.key == "devices.<interface>";
        // "plan.<NAME>." is 12 characters long, which is also where substr cuts below:
        // "plan.<NAME>.kind" becomes "plan.phone.kind". The placeholders have to be replaced by a
        // concrete name before the key can be read.
        const bool bPlan = setting.key.compare(0, 12, "plan.<NAME>.") == 0;
        const std::string key = bDevice ? "devices.eth0" : bPlan ? "plan.phone." + setting.key.substr(12) : setting.key;
        hostcommon::SettingReading reading;
        ASSERT_TRUE(hostcommon::ReadSetting(empty, key, &reading, &why)) << why;
        // Stands ahead of the `continue` branches so that it holds for every setting, the devices
        // and plans included.
        EXPECT_EQ(setting.byDefault, reading.byDefault) << setting.key;
        if (bDevice) {
            EXPECT_EQ(setting.values, "dialup, wifi, adsl, other (or their numbers 0, 1, 4, 7), ignore, off or none");
            continue;
        }
        // The plans' and the endpoint's rules are tested with their parsers (PlanSettingsTest,
        // HttpSettingsTest); `config` takes what they take.
        if (bPlan) continue;
        if (setting.key == "http.listen") {
            EXPECT_TRUE(hostcommon::ValidateSetting(key, "127.0.0.1:9466", &why)) << why;
            // The default must itself be a value `config` accepts, or a user could not write it
            // back into the file.
            EXPECT_TRUE(hostcommon::ValidateSetting(key, setting.byDefault, &why)) << why;
            continue;
        }
        if (setting.key == "http.token") {
            EXPECT_TRUE(hostcommon::ValidateSetting(key, "Zq9-token", &why)) << why;
            EXPECT_TRUE(hostcommon::ValidateSetting(key, setting.byDefault, &why)) << why;
            // Together with the line above, this means the documented default of http.token cannot
            // be an empty string.
            EXPECT_FALSE(hostcommon::ValidateSetting(key, "", &why));
            continue;
        }
        // "low to high": both ends taken, one past either refused.
        long low = 0, high = 0;
        // For "0 to 30" sscanf fills low with 0 and high with 30 and returns 2. A description in
        // any other form stops the test here, so a new setting that is not a plain range needs a
        // branch of its own above.
        ASSERT_EQ(std::sscanf(setting.values.c_str(), "%ld to %ld", &low, &high), 2) << setting.values;
        // sscanf ignores whatever follows the second number, so "0 to 30 days" would pass the line
        // before. Putting the text together again from the two numbers catches that.
        EXPECT_EQ(setting.values, std::to_string(low) + " to " + std::to_string(high));
        for (const long value : {low, high}) EXPECT_TRUE(hostcommon::ValidateSetting(key, std::to_string(value), &why)) << key << value;
        // For "0 to 30" these are -1 and 31.
        for (const long value : {low - 1, high + 1}) EXPECT_FALSE(hostcommon::ValidateSetting(key, std::to_string(value), &why)) << key << value;
    }
}

// Unlike SettingsAgreement, this fixture passes Load an empty path, so SettingsFile has to find
// the file by itself through the environment. Its helpers load anew on each call and so see what
// is on disk.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string Path() const { return m_dir.File("settings.ini"); }
    // "section.name" split at its first dot, known key or not.
    static std::pair<std::string, std::string> Split(const std::string& key) {
        // "devices.eth0.100" gives "devices" and "eth0.100". Without a dot, find returns npos,
        // substr takes the whole string as the section, and the name is empty.
        const size_t dot = key.find('.');
        return {key.substr(0, dot), dot == std::string::npos ? std::string() : key.substr(dot + 1)};
    }
    SettingsFile Loaded() {
        SettingsFile file;
        std::string why;
        EXPECT_TRUE(file.Load(std::string(), &why)) << why;
        return file;
    }
    // Does not go through ParseSettingKey, so a test can also ask for keys that are no settings,
    // such as "nosuch.key".
    std::string Get(const std::string& key) {
        const auto [section, name] = Split(key);
        return Loaded().Get(section, name);
    }
    // Loads, sets and saves; the file's text afterwards.
    std::string SetAndSave(const std::string& key, const std::string& value) {
        SettingsFile file = Loaded();
        std::string why;
        const auto [section, name] = Split(key);
        EXPECT_TRUE(file.Set(section, name, value, &why)) << why;
        EXPECT_TRUE(file.Save(&why)) << why;
        // Read back from the disk, so the result shows what Save wrote and not what Set holds in
        // memory.
        return ReadFile(Path());
    }

    TempDir m_dir;
    // Uses m_dir in its initialiser and therefore has to be declared after it.
    ScopedEnv m_settings{"NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()};
};

// Mixes what a hand-edited file may hold: comments of both kinds, a key that is commented out,
// names in other letter case, equals signs with and without spaces, and spaces at the end of a
// line. An edit that tidied up any of this would fail the whole-text comparisons.
const char* const kUserFile =
    "# written by hand\n"
    "[uselimit]\n"
    "; the week starts on Monday\n"
    "startweekdate = 1\n"
    "StartMonthDate=14\n"
    "\n"
    "[Devices]\n"
    "eth0 = adsl   \n"
    "# wlan0 = wifi\n"
    "ppp0=dialup\n";

TEST_F(SettingsFileTest, UsesTheFileTheEnvironmentNames) {
    EXPECT_EQ(Loaded().Path(), Path());
}

TEST_F(SettingsFileTest, GetsValuesByCaseInsensitiveSectionAndKey) {
    WriteFile(Path(), kUserFile);
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"uselimit.startweekdate", "1"},
        {"uselimit.startmonthdate", "14"},
        {"USELIMIT.StartWeekDate", "1"},
        {"devices.eth0", "adsl"},
        {"devices.ppp0", "dialup"},
        {"devices.wlan0", ""},           // commented out
        {"devices.startweekdate", ""},   // a key of another section
        {"uselimit.eth0", ""},
        {"nosuch.key", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Get(c.key), c.value) << c.key;
}

TEST_F(SettingsFileTest, AMissingFileHasNoValues) {
    EXPECT_EQ(Get("uselimit.startweekdate"), "");
    EXPECT_FALSE(std::filesystem::exists(Path())) << "reading does not create the file";
}

TEST_F(SettingsFileTest, SetKeepsCommentsAndOtherKeysAndChangesOnlyItsLine) {
    WriteFile(Path(), kUserFile);
    const std::string expected =
        "# written by hand\n"
        "[uselimit]\n"
        "; the week starts on Monday\n"
        "startweekdate = 3\n"
        "StartMonthDate=14\n"
        "\n"
        "[Devices]\n"
        "eth0 = adsl   \n"
        "# wlan0 = wifi\n"
        "ppp0=dialup\n";
    EXPECT_EQ(SetAndSave("uselimit.startweekdate", "3"), expected);
    EXPECT_EQ(Get("uselimit.startweekdate"), "3");
    EXPECT_EQ(Get("uselimit.startmonthdate"), "14");
}

TEST_F(SettingsFileTest, ANewKeyGoesIntoItsSectionBeforeTheNextOne) {
    WriteFile(Path(), "[uselimit]\nstartweekdate = 1\n[devices]\neth0 = adsl\n");
    EXPECT_EQ(SetAndSave("uselimit.startmonthdate", "5"), "[uselimit]\nstartweekdate = 1\nstartmonthdate = 5\n[devices]\neth0 = adsl\n");
    // Works on the file the line above has saved, so startmonthdate has to survive this second
    // edit.
    EXPECT_EQ(SetAndSave("devices.wlan0", "wifi"),
              "[uselimit]\nstartweekdate = 1\nstartmonthdate = 5\n[devices]\neth0 = adsl\nwlan0 = wifi\n");
    EXPECT_EQ(Get("uselimit.startmonthdate"), "5");
    EXPECT_EQ(Get("devices.wlan0"), "wifi");
    // Keys belong to their section: startmonthdate was added above [devices] and must not be found
    // in it.
    EXPECT_EQ(Get("devices.startmonthdate"), "");
}

TEST_F(SettingsFileTest, ANewSectionIsAppended) {
    // A blank line sets the new section off from what is there. If the file already ends with one,
    // no second is added; an empty file gets none; and a last line without a line break is ended
    // first.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"[devices]\neth0 = adsl\n", "[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 3\n"},
        {"[devices]\neth0 = adsl\n\n", "[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 3\n"},
        {"# only a comment", "# only a comment\n\n[uselimit]\nstartweekdate = 3\n"},
        {"", "[uselimit]\nstartweekdate = 3\n"},
    };
    for (const auto& c : cases) {
        WriteFile(Path(), c.before);
        EXPECT_EQ(SetAndSave("uselimit.startweekdate", "3"), c.after) << c.before;
    }
}

TEST_F(SettingsFileTest, SavingCreatesAMissingFileAndItsDirectory) {
    TempDir home;
    ScopedEnv noOverride("NETINFO_SETTINGS", nullptr);
    // With the fixture's override out of the way, the path comes from XDG_CONFIG_HOME, the usual
    // base directory for a user's configuration. The test makes neither "config" nor "netinfo"
    // below it, so Save has to create both.
    ScopedEnv config("XDG_CONFIG_HOME", home.File("config").c_str());
    SettingsFile file;
    std::string why;
    ASSERT_TRUE(file.Load(std::string(), &why)) << why;
    EXPECT_EQ(file.Path(), home.File("config") + "/netinfo/settings.ini");
    ASSERT_TRUE(file.Set("devices", "eth0", "adsl", &why)) << why;
    ASSERT_TRUE(file.Save(&why)) << why;
    EXPECT_EQ(ReadFile(file.Path()), "[devices]\neth0 = adsl\n");
}

TEST_F(SettingsFileTest, SavingReplacesTheFileWhole) {
    WriteFile(Path(), kUserFile);
    // A reader that opened the file before the save goes on reading the old text whole.
    std::ifstream reader(Path(), std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    struct stat before {};
    // The inode number identifies the file itself, not its name, which stays the same across the
    // save.
    ASSERT_EQ(stat(Path().c_str(), &before), 0);

    SetAndSave("uselimit.startweekdate", "5");

    std::stringstream old;
    // Nothing has been read from `reader` until now. Its open descriptor stays with the old file
    // after the name has passed to the new one; a save that truncated the file in place would give
    // it the new text or part of it.
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), kUserFile);
    struct stat after {};
    ASSERT_EQ(stat(Path().c_str(), &after), 0);
    // `reader` still holds the old file open, so its inode number cannot have been given to the
    // new file, and differing numbers are proof of a replacement.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
    EXPECT_EQ(Get("uselimit.startweekdate"), "5");
    // The file the new text was first written to must be gone under its temporary name, which
    // leaves settings.ini as the sole entry.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "settings.ini") << "left behind";
    }
}

TEST_F(SettingsFileTest, AFailedSaveLeavesTheFileAsItWas) {
    WriteFile(Path(), kUserFile);
    // The file beside it that the new text would be written to cannot be made.
    std::filesystem::create_directory(Path() + ".tmp");
    // The entry inside makes the directory non-empty, so neither a rename over it nor a plain
    // remove can clear it out of the way.
    std::filesystem::create_directory(Path() + ".tmp/x");
    SettingsFile file = Loaded();
    std::string why;
    // Set works in memory and still succeeds; the obstacle is met at Save.
    ASSERT_TRUE(file.Set("uselimit", "startweekdate", "5", &why));
    EXPECT_FALSE(file.Save(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ReadFile(Path()), kUserFile);
}

// Fault: the replacement file is created with the default mode, so a settings file the user
// made private (0600) becomes readable by everyone (0644 under the usual umask) after a save.
// The modes are kept exactly, whatever the umask; a new file is the user's alone.
TEST_F(SettingsFileTest, SavingKeepsTheFileMode) {
    // This mask strips the group and other bits from files as they are created, so a replacement
    // made for 0644 would end up 0600 unless its mode is set explicitly. The mask belongs to the
    // whole process, so the former one is kept and put back at the end.
    const mode_t umaskBefore = ::umask(077);
    // 0400 shows that a save needs no write permission on the old file, since it replaces it. It
    // comes last, so no later round has to write over a read-only file.
    for (const mode_t mode : {0600u, 0644u, 0640u, 0400u}) {
        WriteFile(Path(), kUserFile);
        ASSERT_EQ(chmod(Path().c_str(), mode), 0);
        SetAndSave("uselimit.startweekdate", "2");
        struct stat st {};
        ASSERT_EQ(stat(Path().c_str(), &st), 0);
        // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type
        // that st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // With the file gone there is no mode to carry over. The mask is then cleared, so that 0600
    // below must come from the save itself and not from the umask.
    std::filesystem::remove(Path());
    ::umask(0);
    SetAndSave("uselimit.startweekdate", "2");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::umask(umaskBefore);
}

TEST(SettingKeys, KeysNeedASection) {
    std::string section, name, why;
    EXPECT_FALSE(hostcommon::ParseSettingKey("startweekdate", &section, &name, &why));
    EXPECT_EQ(why, "\"startweekdate\" is not a setting (use uselimit.startweekdate, uselimit.startmonthdate, store.checkpoint, "
                   "http.listen, http.token, devices.<interface> or plan.<NAME>.<key>)");
    // The split is at the first dot, so the rest, further dots included, is the interface name.
    ASSERT_TRUE(hostcommon::ParseSettingKey("devices.eth0.100", &section, &name, &why));
    EXPECT_EQ(section, "devices");
    EXPECT_EQ(name, "eth0.100");
}
}  // namespace
