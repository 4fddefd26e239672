// The command line's own parts: unit formatting, argument parsing and the settings file editor.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "SettingsFile.h"
#include "TestEnv.h"
#include "Units.h"

namespace {

using netinfo_cli::FormatBytes;
using netinfo_cli::FormatDuration;
using netinfo_cli::FormatSpeed;
using netinfo_cli::FormatTime;
using netinfo_cli::ParseKinds;
using netinfo_cli::ParseLocalDate;
using netinfo_cli::SettingsFile;

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024, kPiB = kTiB * 1024,
                   kEiB = kPiB * 1024;

// A time zone for the lifetime of the object; localtime and mktime follow it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_env("TZ", zone) { tzset(); }

private:
    struct Reread {
        ~Reread() { tzset(); }
    };
    Reread m_reread;  // destroyed after m_env, so the restored zone is the one read
    ScopedEnv m_env;
};

struct BytesCase {
    uint64_t bytes;
    const char* text;
};

TEST(FormatBytes, PicksTheLargestIecUnitWithTwoDecimals) {
    const BytesCase cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {10 * kKiB + 5, "10.00 KiB"},
        {2 * kMiB, "2.00 MiB"},
        {8 * kMiB + 300 * kKiB, "8.29 MiB"},
        {3 * kGiB + kGiB / 10 + 1, "3.10 GiB"},
        {kTiB, "1.00 TiB"},
        {kPiB * 5 / 2, "2.50 PiB"},
        {kEiB, "1.00 EiB"},
        {std::numeric_limits<uint64_t>::max(), "16.00 EiB"},
    };
    for (const BytesCase& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// Fault: a count just under a unit boundary is rounded up to "1024.00" of the smaller unit
// (1048575 B shows as "1024.00 KiB"), a figure no IEC display should show.
TEST(FormatBytes, NeverShows1024OfAUnit) {
    for (uint64_t unit : {kKiB, kMiB, kGiB, kTiB}) {
        const std::string text = FormatBytes(unit * 1024 - 1);
        EXPECT_EQ(text.find("1024.00"), std::string::npos) << text;
    }
}

TEST(FormatSpeed, IsTheByteCountPerSecond) {
    const BytesCase cases[] = {{0, "0 B/s"}, {999, "999 B/s"}, {1536, "1.50 KiB/s"}, {2 * kMiB, "2.00 MiB/s"}, {5 * kGiB, "5.00 GiB/s"}};
    for (const BytesCase& c : cases) EXPECT_EQ(FormatSpeed(c.bytes), c.text) << c.bytes;
}

struct DurationCase {
    uint64_t seconds;
    const char* text;
};

TEST(FormatDuration, ShowsTheTwoOrThreeLargestUnits) {
    const DurationCase cases[] = {
        {0, "0s"},
        {6, "6s"},
        {59, "59s"},
        {60, "1m 00s"},
        {245, "4m 05s"},
        {3599, "59m 59s"},
        {3600, "1h 00m 00s"},
        {3723, "1h 02m 03s"},
        {86399, "23h 59m 59s"},
        {86400, "1d 00h 00m"},
        {2 * 86400 + 3 * 3600 + 4 * 60 + 5, "2d 03h 04m"},
        {400 * 86400 + 23 * 3600 + 59 * 60 + 59, "400d 23h 59m"},
        {std::numeric_limits<uint64_t>::max(), "213503982334601d 07h 00m"},
    };
    for (const DurationCase& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(FormatTime, IsLocalMinutesAndADashForNone) {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(FormatTime(0), "-");
    EXPECT_EQ(FormatTime(1797943210), "2026-12-22 12:40");
    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(FormatTime(1797943210), "2026-12-22 13:40");
}

TEST(FormatSaveFailure, SaysWhyAndWhenInOneLineAndNothingWhileSavesWork) {
    ScopedTimeZone zone("UTC");
    const struct {
        bool bOk;
        int64_t time;
        const char* reason;
        const char* line;
    } cases[] = {
        {true, 0, "", ""},
        {true, 1797943210, "", ""},
        {true, 1797943210, "cannot write NetInfo.dat.tmp: No space left on device", ""},
        {false, 1797943402, "cannot write NetInfo.dat.tmp: No space left on device",
         "Saving fails: cannot write NetInfo.dat.tmp: No space left on device (last try 12:43:22)"},
        {false, 1797943402, "cannot replace NetInfo.dat: Is a directory", "Saving fails: cannot replace NetInfo.dat: Is a directory (last try 12:43:22)"},
        {false, 0, "cannot replace NetInfo.dat: Is a directory", "Saving fails: cannot replace NetInfo.dat: Is a directory"},
        {false, 1797943402, "", "Saving fails: no reason given (last try 12:43:22)"},
    };
    for (const auto& c : cases) EXPECT_EQ(netinfo_cli::FormatSaveFailure(c.bOk, c.time, c.reason), c.line) << c.reason;
    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(netinfo_cli::FormatSaveFailure(false, 1797943402, "x"), "Saving fails: x (last try 13:43:22)") << "local time";
}

struct KindsCase {
    const char* word;
    bool bKnown;
    std::vector<int32_t> kinds;
};

TEST(ParseKinds, NamesTheModuleKinds) {
    const KindsCase cases[] = {
        {"dialup", true, {0}},
        {"wifi", true, {1}},
        {"adsl", true, {4}},
        {"other", true, {7}},
        {"all", true, {0, 1, 4, 7}},
        {"", false, {}},
        {"nonsense", false, {}},
        {"adsl ", false, {}},
        {"4", false, {}},
        {"dialup,wifi", false, {}},
    };
    for (const KindsCase& c : cases) {
        std::vector<int32_t> kinds = {99};
        EXPECT_EQ(ParseKinds(c.word, &kinds), c.bKnown) << '"' << c.word << '"';
        if (c.bKnown) {
            EXPECT_EQ(kinds, c.kinds) << c.word;
        }
    }
}

struct DateCase {
    const char* text;
    int64_t seconds;  // in UTC
};

TEST(ParseLocalDate, TakesDatesAndDateTimes) {
    ScopedTimeZone zone("UTC");
    const DateCase cases[] = {
        {"2026-01-01", 1767225600},
        {"2000-01-01", 946684800},
        {"2024-02-29", 1709164800},
        {"2026-01-01T10:20", 1767262800},
        {"2026-01-01 10:20", 1767262800},
        {"2026-01-01T10:20:30", 1767262830},
        {"2026-01-01 10:20:30", 1767262830},
        {"2026-01-01T00:00", 1767225600},
        {"2026-01-01T23:59:59", 1767225600 + 86399},
    };
    for (const DateCase& c : cases) {
        int64_t seconds = -1;
        EXPECT_TRUE(ParseLocalDate(c.text, &seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(ParseLocalDate, ReadsTheDateInTheLocalZone) {
    ScopedTimeZone zone("Europe/Berlin");
    int64_t winter = 0, summer = 0;
    ASSERT_TRUE(ParseLocalDate("2026-01-01", &winter));
    ASSERT_TRUE(ParseLocalDate("2026-07-01", &summer));
    EXPECT_EQ(winter, 1767225600 - 3600);
    EXPECT_EQ(summer, 1782864000 - 7200) << "summer time is UTC+2";
}

TEST(ParseLocalDate, RefusesWhatIsNoDate) {
    ScopedTimeZone zone("UTC");
    for (const char* text : {"", "yesterday", "2026", "2026-01", "2026-1-1", "2026-1-1x", "2026-01-1", "2026-01-01x", "2026/01/01",
                             "2026-02-31", "2025-02-29", "2026-04-31", "2026-13-01", "2026-00-10", "2026-01-00", "2026-01-32",
                             "2026-01-01T", "2026-01-01T10", "2026-01-01X10:00", "2026-01-01T24:00", "2026-01-01T10:60",
                             "2026-01-01T10:00:61", "2026-01-01T-1:00", "2026-01-01T10:00:00x", "20260-01-01"}) {
        int64_t seconds = 12345;
        EXPECT_FALSE(ParseLocalDate(text, &seconds)) << '"' << text << "\" taken as " << seconds;
        EXPECT_EQ(seconds, 12345) << text;
    }
}

// Fault: anything after "HH:MM" that does not begin with ':' is ignored, and the fields take
// signs, so these are taken as dates.
TEST(ParseLocalDate, RefusesTrailingTextAndSigns) {
    ScopedTimeZone zone("UTC");
    for (const char* text : {"2026-01-01T10:00x", "2026-01-01 10:00 tomorrow", "2026-+1-+1"}) {
        int64_t seconds = 0;
        EXPECT_FALSE(ParseLocalDate(text, &seconds)) << '"' << text << "\" taken as " << seconds;
    }
}

struct ValidateCase {
    const char* key;
    const char* value;
    bool bValid;
};

TEST(SettingsFileValidate, KnowsEveryKeyAndItsRange) {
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
        {"devices.eth0", "adsl", true},
        {"devices.eth0", "WiFi", true},
        {"devices.eth0", "dialup", true},
        {"devices.eth0", "other", true},
        {"devices.eth0", "ignore", true},
        {"devices.eth0", "7", true},
        {"devices.eth0", "-2147483648", true},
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
        EXPECT_EQ(SettingsFile::Validate(c.key, c.value, &why), c.bValid) << c.key << " = \"" << c.value << "\": " << why;
        if (!c.bValid) {
            EXPECT_FALSE(why.empty()) << c.key << " = " << c.value;
        }
    }
}

TEST(SettingsFileValidate, NamesTheAllowedRange) {
    std::string why;
    ASSERT_FALSE(SettingsFile::Validate("uselimit.startweekdate", "7", &why));
    EXPECT_NE(why.find("0"), std::string::npos) << why;
    EXPECT_NE(why.find("6"), std::string::npos) << why;
    ASSERT_FALSE(SettingsFile::Validate("uselimit.startmonthdate", "31", &why));
    EXPECT_NE(why.find("0"), std::string::npos) << why;
    EXPECT_NE(why.find("30"), std::string::npos) << why;
}

class SettingsFileTest : public ::testing::Test {
protected:
    std::string Path() const { return m_dir.File("settings.ini"); }
    SettingsFile Loaded() {
        SettingsFile file;
        std::string why;
        EXPECT_TRUE(file.Load(&why)) << why;
        return file;
    }
    std::string Get(const std::string& key) {
        std::string value, why;
        EXPECT_TRUE(Loaded().Get(key, &value, &why)) << why;
        return value;
    }
    // Loads, sets and saves; the file's text afterwards.
    std::string SetAndSave(const std::string& key, const std::string& value) {
        SettingsFile file = Loaded();
        std::string why;
        EXPECT_TRUE(file.Set(key, value, &why)) << why;
        EXPECT_TRUE(file.Save(&why)) << why;
        return ReadFile(Path());
    }

    TempDir m_dir;
    ScopedEnv m_settings{"NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()};
};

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
    EXPECT_EQ(SetAndSave("devices.wlan0", "wifi"),
              "[uselimit]\nstartweekdate = 1\nstartmonthdate = 5\n[devices]\neth0 = adsl\nwlan0 = wifi\n");
    EXPECT_EQ(Get("uselimit.startmonthdate"), "5");
    EXPECT_EQ(Get("devices.wlan0"), "wifi");
    EXPECT_EQ(Get("devices.startmonthdate"), "");
}

TEST_F(SettingsFileTest, ANewSectionIsAppended) {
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
    ScopedEnv config("XDG_CONFIG_HOME", home.File("config").c_str());
    SettingsFile file;
    std::string why;
    ASSERT_TRUE(file.Load(&why)) << why;
    EXPECT_EQ(file.Path(), home.File("config") + "/netinfo/settings.ini");
    ASSERT_TRUE(file.Set("devices.eth0", "adsl", &why)) << why;
    ASSERT_TRUE(file.Save(&why)) << why;
    EXPECT_EQ(ReadFile(file.Path()), "[devices]\neth0 = adsl\n");
}

TEST_F(SettingsFileTest, SavingReplacesTheFileWhole) {
    WriteFile(Path(), kUserFile);
    // A reader that opened the file before the save goes on reading the old text whole.
    std::ifstream reader(Path(), std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    struct stat before {};
    ASSERT_EQ(stat(Path().c_str(), &before), 0);

    SetAndSave("uselimit.startweekdate", "5");

    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), kUserFile);
    struct stat after {};
    ASSERT_EQ(stat(Path().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
    EXPECT_EQ(Get("uselimit.startweekdate"), "5");
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "settings.ini") << "left behind";
    }
}

TEST_F(SettingsFileTest, AFailedSaveLeavesTheFileAsItWas) {
    WriteFile(Path(), kUserFile);
    // The file beside it that the new text would be written to cannot be made.
    std::filesystem::create_directory(Path() + ".tmp");
    std::filesystem::create_directory(Path() + ".tmp/x");
    SettingsFile file = Loaded();
    std::string why;
    ASSERT_TRUE(file.Set("uselimit.startweekdate", "5", &why));
    EXPECT_FALSE(file.Save(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ReadFile(Path()), kUserFile);
}

// Fault: the replacement file is created with the default mode, so a settings file the user
// made private (0600) becomes readable by everyone (0644 under the usual umask) after a save.
TEST_F(SettingsFileTest, SavingKeepsTheFileMode) {
    WriteFile(Path(), kUserFile);
    ASSERT_EQ(chmod(Path().c_str(), 0600), 0);
    SetAndSave("uselimit.startweekdate", "2");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SettingsFileTest, KeysNeedASection) {
    SettingsFile file = Loaded();
    std::string value, why;
    EXPECT_FALSE(file.Get("startweekdate", &value, &why));
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_FALSE(file.Set("startweekdate", "3", &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
