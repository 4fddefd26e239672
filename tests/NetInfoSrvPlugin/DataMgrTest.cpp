// The usage store's data file: creation, conversion, loading within limits, saving.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <cstring>
#include <regex>

#include "StoreFixture.h"
#include "XmlLibraryPrint.h"
#include "hostcommon/QelmApi.h"

// The host's commit, replaced for this executable so a test can make it fail, or die part-way
// as a crash or power loss would. By default it is the host library's own.
namespace {
// Runs the store against a real file in a test directory and checks the bytes, the directory
// listing and the trace lines it leaves. Most tests write a file, open the store, feed it beats or
// connections, save or close, and then read everything back. Closing saves too, so a test that
// needs the bytes from before a save must read them before Close. The commit function and the
// tests share one fault setting, which has to be set before the step that commits, be it a
// conversion in Open or a save.
enum class CommitFault { kNone, kFail, kDie };
// One setting for the whole process, so it would leak into the next test if the fixture did not
// reset it.
std::atomic<CommitFault> s_commitFault{CommitFault::kNone};
}  // namespace

// Has the library function's exact name and C linkage, so that calls to the commit land here
// first.
extern "C" int QELM_CommitFile(const char* writtenPath, const char* targetPath) {
    switch (s_commitFault.load()) {
        case CommitFault::kFail:
            // Returns before the real commit runs: the target is untouched and the written copy
            // still lies beside it, for the caller to remove.
            return -1;
        case CommitFault::kDie:
            // Ends the process at once, without destructors or exit handlers, so nothing gets a
            // chance to tidy up. The death test waits for exactly this status, 3.
            _exit(3);
        case CommitFault::kNone:
            break;
    }
    using Commit = int (*)(const char*, const char*);
#if defined(_WIN32)
    // Asks the library's module for its own function, since a call by name would come back to this
    // one. The static keeps the address after the first lookup.
    static Commit real = reinterpret_cast<Commit>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"hostcommon.dll"), "QELM_CommitFile")));
#else
    // RTLD_NEXT searches only the objects loaded after this one, so it finds the library's
    // function; the default search could find this definition and recurse without end.
    static Commit real = reinterpret_cast<Commit>(dlsym(RTLD_NEXT, "QELM_CommitFile"));
#endif
    return real(writtenPath, targetPath);
}

namespace {

using namespace store_test;
namespace fs = std::filesystem;

// Adds to the store fixture a listing of the data directory, which shows leftover copies, and
// searches over the captured trace.
class DataFileTest : public StoreTest {
protected:
    void TearDown() override {
        // Reset before the base class tears down, so that any commit made during that step is a
        // real one.
        s_commitFault = CommitFault::kNone;
        StoreTest::TearDown();
    }
    std::vector<std::string> FilesInDataDir() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path())) names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, and the tests compare with fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    int Count(const std::string& message) { return TraceCapture::Count(message); }
    int Matching(const std::string& pattern) {
        int n = 0;
        // Searches within each line, so a pattern matches anywhere unless it is anchored with ^ or
        // $. It counts lines, not matches within a line.
        for (const TraceLine& line : TraceCapture::Lines()) n += std::regex_search(line.message, std::regex(pattern)) ? 1 : 0;
        return n;
    }
    bool Traced(const std::string& pattern) { return Matching(pattern) > 0; }
};

TEST_F(DataFileTest, FreshFileHasTheSkeletonThenTheFirstSaveWritesEveryKind) {
    Open();
    EXPECT_EQ(DataFile(), std::string(kHeader) + "<xml>\r\n</xml>\r\n");  // construction does not save
    Close();
    // The test sets no clock of its own, so this is the time the fixture starts with: noon on 18
    // June 2025. Only the since element carries a time in the first save.
    const std::string since = std::to_string(LocalTime(2025, 6, 18, 12));
    std::string expected = std::string(kBom) + "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<xml>\n";
    // The kinds must appear in this order, because the comparison is of the whole file.
    for (const char* kind : {"Dial-up", "WiFi", "ADSL", "unknown"}) {
        expected += std::string("    <transfer type=\"") + kind + "\">\n"
                    "        <today uploaded=\"0\" downloaded=\"0\" todaytime=\"0\" />\n"
                    "        <since time=\"" + since + "\" uploaded=\"0\" downloaded=\"0\" />\n"
                    "        <this_week uploaded=\"0\" downloaded=\"0\" weektime=\"0\" />\n"
                    "        <this_month uploaded=\"0\" downloaded=\"0\" monthtime=\"0\" />\n"
                    "        <this_year uploaded=\"0\" downloaded=\"0\" />\n"
                    "    </transfer>\n";
    }
    // The total element comes after all kinds and closes itself while the history is empty. Saved
    // lines end in LF, unlike the CR LF of the skeleton above.
    expected += "    <total />\n</xml>\n";
    EXPECT_EQ(DataFile(), expected);
    EXPECT_EQ(FilesInDataDir(), std::vector<std::string>{"NetInfo.dat"}) << "no temporary file is left";
}

TEST_F(DataFileTest, Utf8FileIsNotTouchedAtStartUp) {
    // The single quotes, the blank-free closing and the trailing comment would not all survive a
    // parse and a print, so equal bytes show that the file was not rewritten.
    const std::string original = std::string(kHeader) + "<xml><total><item device='x' type=\"9\"/></total>\n<!-- kept -->\n</xml>";
    WriteDataFile(original);
    Open();
    EXPECT_EQ(DataFile(), original);
}

TEST_F(DataFileTest, AnsiFileIsConvertedOnceWithItsNamesInUtf8) {
    // LC_ALL outranks LANG, so it has to be out of the way before LANG can choose the code page.
    ScopedEnv lcAll("LC_ALL", nullptr);
    ScopedEnv lang("LANG", "de_DE.ISO-8859-1");
    // The literal is split after \xdf because a hex escape takes every hex digit that follows, and
    // the e of the name is one.
    const std::string ansi = "<xml><total><item device=\"Gr\xfc\xdf" "e\" apn=\"Caf\xe9\" type=\"0\" endtime=\"1750000000\" /></total></xml>";
    WriteDataFile(ansi);
    Open();
    // Only the characters beyond ASCII change: byte FC becomes C3 BC, DF becomes C3 9F and E9
    // becomes C3 A9. The markup stays as it was, so this is a conversion of the text and not a new
    // print of the tree.
    const std::string converted = std::string(kHeader) +
        "<xml><total><item device=\"Gr\xc3\xbc\xc3\x9f" "e\" apn=\"Caf\xc3\xa9\" type=\"0\" endtime=\"1750000000\" /></total></xml>";
    EXPECT_EQ(DataFile(), converted);
    IConnRecord* records = Store().GetAllConnRecords();
    ASSERT_NE(records, nullptr);
    EXPECT_STREQ(records->GetApn(), "Caf\xc3\xa9");
    records->Release();
    EXPECT_EQ(FilesInDataDir(), std::vector<std::string>{"NetInfo.dat"});
}

TEST_F(DataFileTest, AnsiFileWithADeclarationOfItsOwnGetsOnlyTheUtf8One) {
    ScopedEnv lcAll("LC_ALL", nullptr);
    ScopedEnv lang("LANG", "de_DE.ISO-8859-1");
    // The old declaration must go together with its line end. Left behind the new one, it would
    // count as markup after the declaration, which the store reports as damage.
    WriteDataFile("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<xml><total><item device=\"caf\xe9\" /></total></xml>");
    Open();
    EXPECT_EQ(DataFile(), std::string(kHeader) + "<xml><total><item device=\"caf\xc3\xa9\" /></total></xml>");
    EXPECT_FALSE(Traced("damaged"));
}

TEST_F(DataFileTest, EmptyFileBecomesTheHeaderAndGainsItsRootInMemory) {
    WriteDataFile("");
    Open();
    // The file gets the header and nothing else; the root and the kinds exist only in memory until
    // a save.
    EXPECT_EQ(DataFile(), kHeader);
    EXPECT_EQ(PeriodAttribute("WiFi", "today", "downloaded"), "0");
    EXPECT_FALSE(Traced("could not")) << "an empty file is no damage to keep";
}

TEST_F(DataFileTest, FailedConversionKeepsTheOldFile) {
    const std::string ansi = "<xml><total><item device=\"caf\xe9\" /></total></xml>";
    WriteDataFile(ansi);
    // Set before Open, because the conversion happens while the store opens.
    s_commitFault = CommitFault::kFail;
    Open();
    EXPECT_EQ(DataFile(), ansi) << "the old file must stay until the converted one replaces it";
    EXPECT_TRUE(Traced(R"(^\d+ : .* : NetInfoSrvPlugin\\DataMgr : NetinfoFiletoUTF8 : rename fail!$)"));
    Close();  // the save fails too: the old file is still all there is
    EXPECT_EQ(DataFile(), ansi);

    s_commitFault = CommitFault::kNone;
    Open();
    // The file still held its old bytes, so this start sees an unconverted file again. The first
    // three bytes are the UTF-8 mark.
    EXPECT_EQ(DataFile().compare(0, 3, kBom), 0) << "the next start converts it";
}

TEST_F(DataFileTest, ConvertedFileLeftAloneIsTakenBack) {
    const std::string converted = std::string(kHeader) + "<xml><total><item device=\"left\" endtime=\"1750000000\" /></total></xml>";
    // The state after a conversion that wrote its copy but never moved it into place: the copy is
    // there and NetInfo.dat is not.
    WriteFile(DataPath() + ".utf8", converted);
    Open();
    EXPECT_EQ(DataFile(), converted);
    EXPECT_EQ(FilesInDataDir(), std::vector<std::string>{"NetInfo.dat"});
}

TEST_F(DataFileTest, ElementsAndAttributesInAnyOrderReadTheSame) {
    // WiFi stands second among the transfers and appears twice, so the store has to find it by its
    // type attribute and stop at the first match. The attributes are shuffled too, and one is
    // unknown to the period queries made here.
    WriteUtf8DataFile(
        "<xml>\n"
        "  <total><item endtime=\"1\" type=\"1\" /></total>\n"
        "  <transfer type=\"Dial-up\" />\n"
        "  <transfer type=\"WiFi\">\n"
        "    <this_year downloaded=\"70\" uploaded=\"7\" time=\"1750000000\" yeartime=\"77\" />\n"
        "    <today Lastcntime=\"5\" todaytime=\"55\" downloaded=\"50\" time=\"1750240000\" uploaded=\"5\" />\n"
        "  </transfer>\n"
        "  <transfer type=\"WiFi\"><today downloaded=\"999\" /></transfer>\n"
        "</xml>\n");
    Open();
    const PeriodData today = Today(DEVICE_TYPE_WIFI);
    EXPECT_EQ(today.downloaded, 50u) << "the first transfer of a kind counts";
    EXPECT_EQ(today.uploaded, 5u);
    EXPECT_EQ(today.connectedTime, 55u);
    EXPECT_EQ(today.time, 1750240000);
    const PeriodData year = Year(DEVICE_TYPE_WIFI);
    EXPECT_EQ(year.downloaded, 70u);
    EXPECT_EQ(year.connectedTime, 77u);
    // Existing attributes keep their places; missing elements are appended last.
    auto doc = Saved();
    // The first transfer is Dial-up; its next sibling is the WiFi element that counts, not the
    // repeated one after it.
    TiXmlElement* wifi = doc->FirstChildElement("xml")->FirstChildElement("transfer")->NextSiblingElement("transfer");
    TiXmlPrinter printer;
    wifi->FirstChildElement("today")->Accept(&printer);
    EXPECT_EQ(printer.Str(), "<today Lastcntime=\"5\" todaytime=\"55\" downloaded=\"50\" time=\"1750240000\" uploaded=\"5\" />\n");
    std::vector<std::string> order;
    for (TiXmlElement* e = wifi->FirstChildElement(); e; e = e->NextSiblingElement()) order.push_back(e->Value());
    // this_year and today keep the places they had in the file, and the three missing elements
    // follow in the store's own order.
    EXPECT_EQ(order, (std::vector<std::string>{"this_year", "today", "since", "this_week", "this_month"}));
}

TEST_F(DataFileTest, InvalidNumbersCountAsZeroAndAreWrittenBackAsZero) {
    // Several of these would pass a lenient C parser: strtoull skips the blank of " 7", takes a
    // sign, and reads "12a" as 12. The last value is 2 to the power of 64, one more than 64 bits
    // hold.
    const std::vector<std::string> values = {"abc", "", "-5", "12a", " 7", "+7", "0x10", "99999999999999999999999", "18446744073709551616"};
    for (const std::string& value : values) {
        // The time is 8 o'clock of the clock's own day, so the figures belong to today and a zero
        // comes from the bad number, not from a new day.
        WriteUtf8DataFile("<xml><transfer type=\"ADSL\"><today time=\"" + std::to_string(LocalTime(2025, 6, 18, 8)) +
                          "\" uploaded=\"" + value + "\" downloaded=\"" + value + "\" todaytime=\"" + value + "\" /></transfer></xml>");
        Open();
        const PeriodData today = Today(DEVICE_TYPE_ADSL);
        EXPECT_EQ(today.uploaded, 0u) << value;
        EXPECT_EQ(today.connectedTime, 0u) << value;
        EXPECT_EQ(PeriodAttribute("ADSL", "today", "todaytime"), "0") << value;
        EXPECT_EQ(PeriodAttribute("ADSL", "today", "uploaded"), "0") << value;
        // Each value gets a store of its own; left open, the store could save over the file
        // written for the next value.
        Close();
    }
    // The largest 64-bit value is still a number.
    WriteUtf8DataFile("<xml><transfer type=\"ADSL\"><since time=\"5\" uploaded=\"18446744073709551615\" /></transfer></xml>");
    Open();
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).uploaded, UINT64_MAX);
}

TEST_F(DataFileTest, FailedSaveLeavesThePreviousFileWhole) {
    // One open and close first, so that the file to be preserved is a complete save and not the
    // bare skeleton.
    Open();
    Close();
    const std::string before = DataFile();
    Open();
    Beat({Increment(DEVICE_TYPE_WIFI, 1000, 10)});
    s_commitFault = CommitFault::kFail;
    // Drops the lines from opening, so that the failure found below comes from this save.
    TraceCapture::Clear();
    Store().SaveFile();
    EXPECT_EQ(DataFile(), before);
    EXPECT_TRUE(Traced(R"(^\d+ : .* : NetInfoSrvPlugin\\DataMgr : SaveFile : SaveFile  fail$)"));
    EXPECT_EQ(FilesInDataDir(), std::vector<std::string>{"NetInfo.dat"}) << "the unfinished copy is removed";
    s_commitFault = CommitFault::kNone;
    Store().SaveFile();  // the next save tries again
    // The failed save lost nothing in memory, so the 1000 bytes downloaded reach the file now.
    EXPECT_NE(DataFile(), before);
}

// Saves print the finished history a part at a time and splice it into the rest: the bytes are
// those TinyXML prints for the whole document, whatever the items hold, and those its own save to
// a file writes, byte-order mark included.
TEST_F(DataFileTest, ASaveIsTheLibrarysPrintOfTheWholeDocument) {
    std::string body = "<xml><!-- a note --><transfer type=\"WiFi\"><today uploaded=\"1\" downloaded=\"2\" /></transfer><total>";
    for (int i = 0; i < 2500; ++i) {
        // Three kinds of text by i modulo 3: one with a double quote, which makes TinyXML delimit
        // the value with single quotes, one with multi-byte characters and escapes, and a plain
        // one.
        const char* apn = i % 3 == 0 ? "a&amp;b&quot;c" : i % 3 == 1 ? "caf\xC3\xA9 &lt;\xE4\xB8\xAD&gt; it&apos;s" : "plain";
        body += "<item device=\"d" + std::to_string(i) + "\" apn=\"" + apn + "\" endtime=\"1750000000\" type=\"" + std::to_string(i % 5) + "\"";
        // Items 3, 703, 1403 and 2103 hold a child element, so they print over several lines
        // instead of closing themselves.
        body += i % 700 == 3 ? "><child x=\"1\" /></item>" : " />";
        // Comments after items 0, 900 and 1800 make sure that children other than items keep their
        // places in the history.
        if (i % 900 == 0) body += "<!-- between -->";
    }
    body += "</total></xml><!-- after -->";
    WriteUtf8DataFile(body);
    Open();
    const SnapShot connection = Connection(DEVICE_TYPE_ADSL, u"eth0", u"office", Now().load());
    // A running connection has an item that still changes, so this save has to join finished
    // history with a live item.
    Store().AddConnRecord(&connection);
    Beat({Increment(DEVICE_TYPE_ADSL, 10, 1)});
    Store().SaveFile();
    const std::string saved = DataFile();
    TiXmlDocument reread;
    // The saved text is read back and printed by the library itself; equal bytes mean that the
    // joins between the parts left no trace.
    reread.Parse(saved.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    ASSERT_FALSE(reread.Error()) << reread.ErrorDesc();
    EXPECT_EQ(saved, kBom + LibraryPrinter(reread));
    EXPECT_EQ(saved, LibrarySaveFile(reread));
    // Item 2499 leaves remainder 0 by 3 and 4 by 5, hence the quoted name in single quotes and
    // type 4. Item 2497 leaves 1 and 2, hence the multi-byte name and type 2.
    EXPECT_NE(saved.find("\n        <item device=\"d2499\" apn='a&amp;b&quot;c' endtime=\"1750000000\" type=\"4\" />\n"), std::string::npos);
    EXPECT_NE(saved.find("\n        <item device=\"d2497\" apn=\"caf\xC3\xA9 &lt;\xE4\xB8\xAD&gt; it&apos;s\" endtime=\"1750000000\" type=\"2\" />\n"),
              std::string::npos);
    EXPECT_NE(saved.find("<item device=\"eth0\" apn=\"office\""), std::string::npos);
}

// Only a program of the same user can plant a link in the data directory, but it must not make
// the store overwrite another file with XML.
TEST_F(DataFileTest, ALinkPlantedAsTheTemporaryFileIsNotWrittenThrough) {
    Open();
    WriteFile(m_dir.File("victim"), "another file");
    // Sits at the name the save uses for its copy. Opening that name for writing in the ordinary
    // way would follow the link and empty the victim.
    fs::create_symlink(m_dir.File("victim"), DataPath() + ".tmp");
    Beat({Increment(DEVICE_TYPE_WIFI, 1234, 5)});
    Store().SaveFile();
    EXPECT_EQ(ReadFile(m_dir.File("victim")), "another file");
    EXPECT_NE(DataFile().find("downloaded=\"1234\""), std::string::npos);
    // The link is gone as well: the save put a file of its own at that name and then moved it into
    // place.
    EXPECT_EQ(FilesInDataDir(), (std::vector<std::string>{"NetInfo.dat", "victim"}));
}

// A disk that stays full must not write a trace line at every checkpoint: the change from saving
// to failing is traced once with its reason, and the change back once.
TEST_F(DataFileTest, SaveFailuresAreTracedWhenTheyBeginAndEnd) {
    Open();
    s_commitFault = CommitFault::kFail;
    for (int i = 0; i < 3; ++i) Store().SaveFile();
    // Three failed saves in a row, but only the first is a change of state.
    EXPECT_EQ(Matching("SaveFile  fail$"), 1);
    EXPECT_TRUE(Traced("^NetInfo.dat cannot be saved: cannot replace NetInfo.dat: .*; the next saves try again$"));
    s_commitFault = CommitFault::kNone;
    Store().SaveFile();
    Store().SaveFile();
    EXPECT_EQ(Count("NetInfo.dat is saved again"), 1);
    s_commitFault = CommitFault::kFail;
    Store().SaveFile();
    // The good saves in between ended the first failure, so this one is a new beginning and adds a
    // second line.
    EXPECT_EQ(Matching("SaveFile  fail$"), 2);
}

TEST_F(DataFileTest, SaveThatCannotWriteItsCopyLeavesThePreviousFileWhole) {
    Open();
    Close();
    const std::string before = DataFile();
    Open();
    Beat({Increment(DEVICE_TYPE_WIFI, 1000, 10)});
    // A directory at the copy's name makes the save fail before it reaches the commit, a different
    // path from the commit fault used above.
    fs::create_directory(DataPath() + ".tmp");  // the copy cannot be created
    TraceCapture::Clear();
    Store().SaveFile();
    EXPECT_EQ(DataFile(), before);
    EXPECT_TRUE(Traced("SaveFile  fail$"));
    // Frees the name again for the save made when the store closes.
    fs::remove(DataPath() + ".tmp");
}

using DataFileDeathTest = DataFileTest;

TEST_F(DataFileDeathTest, CrashBetweenWritingAndReplacingLeavesThePreviousFile) {
    // This style starts the program anew for the child and runs the test again up to the
    // statement, rather than continuing in a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Open();
    Beat({Increment(DEVICE_TYPE_ADSL, 111, 1)});
    Close();
    const std::string before = DataFile();
    // The child dies inside the commit, when the copy is written and the replacement has not
    // begun. Status 3 comes from nowhere else in this test, and a SaveFile that returned would
    // fail the expectation.
    EXPECT_EXIT(
        {
            Open();
            Beat({Increment(DEVICE_TYPE_ADSL, 222, 2)});
            s_commitFault = CommitFault::kDie;
            Store().SaveFile();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(DataFile(), before);
    Open();
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, 111u) << "the store starts from the previous file";
}

TEST_F(DataFileTest, UnreadableFileIsKeptBesideTheNewOne) {
    // Cut off in the middle of a start tag, so the XML library itself reports an error.
    const std::string damaged = std::string(kHeader) + "<xml><transfer type=\"WiFi\"><today downloaded=\"5\" ";
    WriteDataFile(damaged);
    // The kept copy's name carries the local time, so the clock is set to have a known suffix,
    // 090807.
    SetNow(LocalTime(2025, 6, 18, 9, 8, 7));
    Open();
    // Row 2 (the declaration's line ends first), column 49: the blank after downloaded="5".
    EXPECT_EQ(Count("NetInfo.dat could not be parsed: Error reading Attributes. (row 2, column 49)"), 1);
    EXPECT_EQ(DataFile(), damaged) << "nothing is written before the first save";
    // Closing makes the first save, the moment at which the damaged bytes would be lost if they
    // were not kept aside.
    Close();
    const std::string backup = DataPath() + ".corrupt-20250618-090807";
    EXPECT_EQ(ReadFile(backup), damaged);
    EXPECT_TRUE(Traced("kept as .*NetInfo.dat.corrupt-20250618-090807$"));
    EXPECT_NE(DataFile(), damaged);
    EXPECT_EQ(DataFile().compare(0, 3, kBom), 0);
    // Later saves leave the kept copy alone.
    Reopen();
    Close();
    EXPECT_EQ(ReadFile(backup), damaged);
    // The new file and one kept copy: the reopened store found a good file and kept no second
    // copy.
    EXPECT_EQ(FilesInDataDir().size(), 2u);
}

// Damage the XML library reads without an error is damage all the same: the file is kept aside,
// the store goes on with the root element where one is left, and what it saves loads cleanly.
TEST_F(DataFileTest, DamageThatParsesIsKeptAsideAndNeverSavedAgain) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // The large download figure tells whether this root was read or replaced by an empty one.
    const std::string root =
        "<xml><transfer type=\"ADSL\"><since time=\"1\" uploaded=\"7\" downloaded=\"999999999\" sincetime=\"5\" /></transfer>"
        "<total><item device=\"eth0\" endtime=\"1750000000\" type=\"4\" /></total></xml>";
    struct Case {
        std::string name;
        std::string file;
        std::string damage;
        // 999999999 where the root survives the damage, and 0 where the tree holds no usable root
        // and the store starts with fresh elements.
        uint64_t sinceDownloaded;  // what the store goes on with
    };
    // The case with the NUL gives its length, 5, because the byte would otherwise end the literal
    // at once. The substr(5) calls cut off the leading <xml> so that a different beginning can
    // stand in front of the rest.
    const std::vector<Case> cases = {
        {"the declaration lost its '>'", kBom + std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?\r\n") + root,
         "an element <transfer> beside the root element", 0},
        {"a quote of the declaration changed", kBom + std::string("<?xml version='1.0\" encoding=\"UTF-8\"?>\r\n") + root,
         "its XML declaration is damaged", 0},
        {"text after the root", kBom + declaration + root + "\r\ncut<xml/>", "text outside the elements, where the XML library stops reading",
         999999999},
        {"text before the root", kBom + declaration + "x" + root, "text outside the elements, where the XML library stops reading", 0},
        {"a NUL byte after the root", kBom + declaration + root + std::string("\0<a/>", 5),
         "text outside the elements, where the XML library stops reading", 999999999},
        {"a second root", kBom + declaration + root + "<xml />", "more than one root element", 999999999},
        {"a second declaration", kBom + declaration + "<?xml version=\"1.0\" encoding=\"GBK\"?>" + root,
         "markup other than the root element and comments after the declaration", 999999999},
        {"a document type", kBom + declaration + "<!DOCTYPE xml>" + root,
         "markup other than the root element and comments after the declaration", 999999999},
        {"no declaration", kBom + root, "it does not begin with the XML declaration", 999999999},
        {"a value that is not UTF-8", kBom + declaration + "<xml><total><item device=\"\xFF\xC3(\" type=\"4\" /></total>" + root.substr(5),
         "values that are not UTF-8 text, or a declaration inside an element", 999999999},
        {"a declaration inside an element", kBom + declaration + "<xml><?xml encoding=\"<a>\"?>" + root.substr(5),
         "values that are not UTF-8 text, or a declaration inside an element", 999999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture::Clear();
        WriteDataFile(c.file);
        SetNow(LocalTime(2025, 6, 18, 9, 8, 7));
        Open();
        EXPECT_EQ(TraceCapture::Count("NetInfo.dat is damaged: " + c.damage), 1);
        EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, c.sinceDownloaded);
        Close();
        // Compared with the bytes as written, so the copy must not be a print of what the parser
        // made of them.
        EXPECT_EQ(ReadFile(DataPath() + ".corrupt-20250618-090807"), c.file);
        const std::string saved = DataFile();
        // A reverse search from position 0 can match only at the very start, so this is a test for
        // a prefix.
        EXPECT_EQ(saved.rfind(kBom + std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<xml>"), 0), 0u) << saved.substr(0, 60);
        TiXmlDocument reread;
        reread.Parse(saved.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
        bool bReadToTheEnd = false;
        // Has to run before the shape check, because it fills in the flag which that check takes.
        EXPECT_EQ(CheckLoadLimits(saved, saved.size(), kMaxDataFileBytes, &bReadToTheEnd), "");
        EXPECT_EQ(CheckDocumentShape(reread, bReadToTheEnd), "");
        // The next start finds nothing to complain of.
        TraceCapture::Clear();
        Open();
        EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, c.sinceDownloaded);
        EXPECT_FALSE(Traced("damaged|could not be parsed"));
        Close();
        // The second start and its save added no further copy, although the clock still gives the
        // same name.
        EXPECT_EQ(FilesInDataDir(), (std::vector<std::string>{"NetInfo.dat", "NetInfo.dat.corrupt-20250618-090807"}));
        // Every case uses the same clock and so the same copy name; a leftover would mix with the
        // next case's listing.
        fs::remove(DataPath() + ".corrupt-20250618-090807");
    }
}

// Damaged or hostile files: none may crash or hang the store; those beyond the limits are kept
// aside like files that fail to parse.
TEST_F(DataFileTest, HostileFilesAreRefusedOrReadSafely) {
    struct Case {
        std::string name;
        std::string body;
        // The expectation differs by case because strange values alone are no reason to refuse a
        // file, as long as it parses within the limits.
        bool bKept;  // refused and kept beside the new file
    };
    std::string deep;
    // Far beyond the 32 levels allowed, and never closed, so the file must be refused before the
    // library recurses through it.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    std::string deepWithQuotes = "<xml b=x\"";  // a quote inside an unquoted value opens nothing
    for (int i = 0; i < 100000; ++i) deepWithQuotes += "<a>";
    // Four MiB stays below the 64 MiB limit on the file, so the value is read and merely is no
    // number.
    const std::string longValue(4 * 1024 * 1024, 'v');
    std::string binary;
    // Starts at 1, as a zero byte would end the text. The run includes quotes, angle brackets and
    // bytes that are not UTF-8.
    for (int i = 1; i < 256; ++i) binary += static_cast<char>(i);
    const std::vector<Case> cases = {
        {"deep nesting", "<xml>" + deep, true},
        {"deep nesting behind an unquoted quote", deepWithQuotes, true},
        {"a very long attribute value", "<xml><transfer type=\"WiFi\"><today downloaded=\"" + longValue + "\" /></transfer></xml>", false},
        {"bytes of every value", "<xml><total><item apn=\"" + binary + "\" type=\"1\" /></total></xml>", true},
        {"negative and far-future times",
         "<xml><transfer type=\"WiFi\"><today time=\"-1\" /><this_week time=\"99999999999\" /><this_month time=\"4294967295\" />"
         "<this_year time=\"18446744073709551615\" /></transfer><total><item endtime=\"99999999999\" starttime=\"-7\" type=\"1\" />"
         "</total></xml>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture::Clear();
        WriteUtf8DataFile(c.body);
        Open();
        // A beat makes the store work with the loaded times, such as -1 and the largest 64-bit
        // number, when it decides which periods have ended.
        Beat({Increment(DEVICE_TYPE_WIFI, 10, 1)});
        EXPECT_EQ(Today(DEVICE_TYPE_WIFI).devType, DEVICE_TYPE_WIFI);
        Close();
        bool bKept = false;
        for (const std::string& name : FilesInDataDir()) bKept = bKept || name.find(".corrupt-") != std::string::npos;
        EXPECT_EQ(bKept, c.bKept);
        for (const std::string& name : FilesInDataDir()) {
            // Removes the kept copy, which would otherwise make the next case look refused.
            if (name != "NetInfo.dat") fs::remove(m_dir.Path() / name);
        }
    }
}

TEST_F(DataFileTest, FileLargerThanTheLimitIsKeptAsideUnread) {
    std::string body = "<xml><total>";
    // Items are added until the body passes 65 MiB, one more than the limit, and every one is well
    // formed, so size is the only reason to refuse it.
    const std::string item = "<item device=\"eth0\" endtime=\"1750000000\" uploaded=\"1\" downloaded=\"2\" type=\"4\" />\n";
    while (body.size() < 65u * 1024 * 1024) body += item;
    body += "</total></xml>";
    WriteUtf8DataFile(body);
    Open();
    EXPECT_TRUE(Traced("not loaded: larger than"));
    IConnRecord* records = Store().GetAllConnRecords();
    ASSERT_NE(records, nullptr);
    // An empty set and not a null one: the store runs on with an empty history.
    EXPECT_EQ(records->GetCount(), 0u);
    records->Release();
    Close();
    EXPECT_EQ(DataFile().compare(0, 3, kBom), 0) << "still written as UTF-8";
    // The kept copy has every byte, including the header that was written in front of the body.
    // With the fixture's clock at noon its name ends in 20250618-120000.
    EXPECT_EQ(fs::file_size(DataPath() + ".corrupt-" + FormatLocalTime("%Y%m%d-%H%M%S", LocalTime(2025, 6, 18, 12))),
              body.size() + std::strlen(kHeader));
}

// What the store saves, it loads again: a history too large for the limit loses its oldest
// items, never the totals or the running connection's item.
TEST_F(DataFileTest, ASaveNeverWritesAFileTooLargeToLoad) {
    // A limit of 16 KiB instead of the usual 64 MiB lets 300 items overflow it.
    const size_t kLimit = 16 * 1024;
    SetNow(LocalTime(2025, 6, 18, 12));
    Open(kLimit);
    const int kItems = 300;
    for (int i = 0; i < kItems; ++i) {
        // Each connection starts one second after the one before, so an item's start time tells
        // its number.
        SetNow(LocalTime(2025, 6, 18, 12) + i);
        const SnapShot connection = Connection(DEVICE_TYPE_ADSL, u"eth0 (e1000e)", u"office", Now().load());
        Store().AddConnRecord(&connection);
        Beat({Increment(DEVICE_TYPE_ADSL, 1000, 100)});
    }
    const PeriodData since = Since(DEVICE_TYPE_ADSL);
    // Leaves only the lines of this save, which must be exactly one.
    TraceCapture::Clear();
    Store().SaveFile();

    EXPECT_LT(fs::file_size(DataPath()), kLimit);
    const std::vector<TraceLine> lines = TraceCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch dropped;
    // The whole message has to match; the group captures how many items were dropped.
    ASSERT_TRUE(std::regex_match(lines[0].message, dropped, std::regex("NetInfo.dat would reach 16384 bytes: dropped the ([0-9]+) oldest history items")))
        << lines[0].message;
    IConnRecord* records = Store().GetAllConnRecords();
    ASSERT_NE(records, nullptr);
    const uint32_t kept = records->GetCount();
    // Every item is either kept or reported as dropped, so the two numbers add up to 300.
    EXPECT_EQ(kept + std::stoul(dropped[1]), static_cast<uint32_t>(kItems));
    EXPECT_GT(kept, 0u);
    ASSERT_TRUE(records->MoveFirst());
    // Item n starts n seconds after noon. If 60 were kept, the first of them would be item 240, so
    // dropping from the wrong end would show here.
    EXPECT_EQ(std::string(records->GetStartTime()), std::to_string(LocalTime(2025, 6, 18, 12) + kItems - kept)) << "the newest are kept";
    records->Release();

    Reopen();
    EXPECT_FALSE(Traced("not loaded")) << "the saved file loads again";
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, since.downloaded);
    // 300 beats of 1000 bytes make 300000; the total does not depend on the history items that
    // were dropped.
    EXPECT_EQ(Since(DEVICE_TYPE_ADSL).downloaded, static_cast<uint64_t>(kItems) * 1000) << "every total kept";
}

// A daemon that runs for months prunes its history each day, not only at start-up.
TEST_F(DataFileTest, OldHistoryIsPrunedWhenTheDayRollsOver) {
    // Ends at 11:00 on 18 March, between the midnights that begin 18 and 19 March, the two
    // cut-offs this test compares.
    const std::string item = "<item device=\"eth0\" apn=\"a\" starttime=\"" + std::to_string(LocalTime(2025, 3, 18, 10)) +
                             "\" endtime=\"" + std::to_string(LocalTime(2025, 3, 18, 11)) +
                             "\" time=\"3600\" uploaded=\"1\" downloaded=\"2\" unitprice=\"0\" fee=\"0\" type=\"4\" />";
    WriteUtf8DataFile("<xml><total>" + item + "</total></xml>");
    SetNow(LocalTime(2025, 6, 18, 12));  // three months back is 18 March 00:00: the item stays
    Open();
    // Asks for a fresh record set each time, since a set is a copy and would not show later
    // pruning. A null set counts as no items.
    const auto count = [&] {
        IConnRecord* records = Store().GetAllConnRecords();
        const uint32_t n = records != nullptr ? records->GetCount() : 0;
        if (records != nullptr) records->Release();
        return n;
    };
    ASSERT_EQ(count(), 1u);
    // The last second of the day: the cut-off has not moved yet, so the beat must leave the item
    // alone.
    SetNow(LocalTime(2025, 6, 18, 23, 59, 59));
    Beat({Increment(DEVICE_TYPE_ADSL, 1, 1)});
    EXPECT_EQ(count(), 1u) << "the same day";
    SetNow(LocalTime(2025, 6, 19, 0, 0, 1));
    Beat({Increment(DEVICE_TYPE_ADSL, 1, 1)});
    // Three months before 19 June is 19 March 00:00, which is later than the item's end.
    EXPECT_EQ(count(), 0u) << "pruned at the first beat of the next day";
}

// A data file kept elsewhere through a symbolic link stays there: saves write through the link.
TEST_F(DataFileTest, ADataFileThatIsALinkIsSavedWhereItPoints) {
    fs::create_directory(m_dir.File("synced"));
    const std::string real = m_dir.File("synced/NetInfo.dat");
    WriteFile(real, std::string(kHeader) + "<xml><transfer type=\"WiFi\"><since time=\"1\" uploaded=\"5\" downloaded=\"50\" sincetime=\"0\" /></transfer></xml>");
    fs::create_symlink(real, DataPath());
    Open();
    EXPECT_EQ(Since(DEVICE_TYPE_WIFI).downloaded, 50u);
    Beat({Increment(DEVICE_TYPE_WIFI, 7, 1)});
    Close();
    // symlink_status looks at the link itself and does not follow it. A rename onto the link's own
    // path would have put a plain file there.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(DataPath()))) << "the link was replaced by a file";
    Open();
    EXPECT_EQ(Since(DEVICE_TYPE_WIFI).downloaded, 57u);
    // 50 from the file and 7 from the beat, read through the real path to show that the target was
    // written.
    EXPECT_NE(ReadFile(real).find("downloaded=\"57\""), std::string::npos);
}

TEST_F(DataFileTest, UnusableDataDirectoryStartsEmptyAndEverySaveFails) {
    // The directory's name belongs to a plain file, so no data file can be created below it,
    // whatever the user's rights.
    ScopedEnv dataDir("NETINFO_DATA_DIR", (m_dir.File("not-a-dir") + "/").c_str());
    WriteFile(m_dir.File("not-a-dir"), "a file where the directory should be");
    Open();
    EXPECT_EQ(Today(DEVICE_TYPE_WIFI).devType, DEVICE_TYPE_WIFI) << "the elements are built in memory";
    TraceCapture::Clear();
    Store().SaveFile();
    EXPECT_TRUE(Traced("SaveFile  fail$"));
}

TEST_F(DataFileTest, DataFilePathIsTheDataDirectoryAndTheName) {
    Open();
    EXPECT_EQ(Store().GetDataFilePathName(), (m_dir.Path() / "NetInfo.dat").string());
    // Changed while the store is open, and the next call already answers differently, so the path
    // is built from the variable on each call and not remembered from Open.
    ScopedEnv tooLong("NETINFO_DATA_DIR", ("/" + std::string(300, 'd') + "/").c_str());
    EXPECT_EQ(Store().GetDataFilePathName(), "") << "a directory that does not fit is unusable, never the current one";
}

}  // namespace
