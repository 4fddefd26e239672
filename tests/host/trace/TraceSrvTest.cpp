#include "hosttrace/TraceSrv.h"

// GCC 12 warns of an uninitialised std::function inside <regex> when optimising with the
// sanitizers; it is a false report about the library's own code, so it is silenced for its text only
// (clang has no such warning). <regex> comes first so that the headers concerned are first read here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

namespace {

// Must stay free of colons, because kLine ends the tag at the first one and then expects a space.
const char kTag[] = "NetInfoPlugin";

// "2026-12-22T13:40:10.123 L2 NetInfoPlugin: message"
const std::regex kLine(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})\.\d{3} L(-?\d+) ([^:]*): (.*)$)");

// A final newline adds no empty element, so "a\nb\n" and "a\nb" both give two lines, while a blank
// line in the middle counts as one. The tests' line counts rely on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives the same 19 characters as the first group of kLine, without the milliseconds. The result
// depends on the zone in force, so call it while the zone under test is still set.
std::string LocalTimeText(std::time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Member order matters: m_trace is initialised from LogPath(), which needs m_dir to exist already,
// and destruction in reverse order ends the environment settings before m_dir goes.
class TraceTest : public ::testing::Test {
protected:
    std::string LogPath() const { return m_dir.File("trace.txt"); }

    // Going through another destination first makes sure the next call builds its sink anew.
    void UseDefaultDestination(const std::string& dataDir) {
        {
            // Level 1000 is over the default limit of 4, so the text is dropped although the
            // destination has changed. The inner block must end before m_trace is replaced, or its
            // end would put the old destination back over the unset one.
            ScopedEnv elsewhere("NETINFO_TRACE", "-");
            TraceSrv_Trace(1000, kTag, "never written");
        }
        m_dataDir.emplace("NETINFO_DATA_DIR", dataDir.c_str());
        m_trace.emplace("NETINFO_TRACE", nullptr);
    }

    TempDir m_dir;
    // Held in an optional so that UseDefaultDestination can end this setting and put an unset
    // variable in its place.
    std::optional<ScopedEnv> m_trace{std::in_place, "NETINFO_TRACE", LogPath().c_str()};
    std::optional<ScopedEnv> m_dataDir;
    // Unset for each test, so a level set in the developer's own shell cannot change which lines
    // are written.
    ScopedEnv m_level{"NETINFO_TRACE_LEVEL", nullptr};
};

TEST_F(TraceTest, WritesOneFormattedLinePerCall) {
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "message");
    // The colon inside the message shows that only the first one after the tag separates: the tag
    // group gives "Other" and the rest stays whole.
    TraceSrv_Trace(TRACE_LEVEL_STATE, "Other", "second: with colon");

    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLine)) << lines[0];
    EXPECT_EQ(match[2], "2");
    EXPECT_EQ(match[3], kTag);
    EXPECT_EQ(match[4], "message");
    ASSERT_TRUE(std::regex_match(lines[1], match, kLine)) << lines[1];
    EXPECT_EQ(match[2], "4");
    EXPECT_EQ(match[3], "Other");
    EXPECT_EQ(match[4], "second: with colon");
}

TEST_F(TraceTest, TrailingNewlineIsNotDoubled) {
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "ends with newline\n");
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "next");
    const std::string text = ReadFile(LogPath());
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(" L2 NetInfoPlugin: ends with newline$"))) << lines[0];
    // The fatal size check above has already returned if the text is empty, so back() has a
    // character to read.
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(TraceTest, LineBreaksInsideAMessageKeepItOneLine) {
    // Each break character inside the message becomes one space, so "\r\n" leaves two before
    // "third", and the newline at the end is dropped instead of becoming a space.
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "first\nsecond\r\nthird\n");
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(" L2 NetInfoPlugin: first second  third$"))) << lines[0];
}

TEST_F(TraceTest, TimestampIsLocalTime) {
    std::string earliest, latest;
    {
        // A zone five hours east of UTC, so that a UTC timestamp cannot pass for local time.
        ScopedEnv zone("TZ", "XXT-5");
        tzset();
        // The bracket reads the clock the trace stamps with: time() reads a coarser one, which can
        // still show the last second for a few milliseconds after the trace's clock has passed it.
        const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "when");
        const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        earliest = LocalTimeText(before);
        latest = LocalTimeText(after);
    }
    tzset();  // back to the process's own zone

    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLine)) << lines[0];
    // Same-length fixed-format texts order like the times they show.
    EXPECT_GE(match[1].str(), earliest);
    EXPECT_LE(match[1].str(), latest);
}

TEST_F(TraceTest, FileIsAppendedTo) {
    WriteFile(LogPath(), "earlier line\n");
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "appended");
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(std::regex_match(lines[1], kLine)) << lines[1];
}

TEST_F(TraceTest, DashMeansStandardError) {
    // Covers the fixture's file setting for this test, so the file at LogPath() must not appear.
    ScopedEnv toStderr("NETINFO_TRACE", "-");
    ::testing::internal::CaptureStderr();
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "to stderr");
    const std::string captured = ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = Lines(captured);
    ASSERT_EQ(lines.size(), 1u) << captured;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLine)) << lines[0];
    EXPECT_EQ(match[4], "to stderr");
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    // A dash taken as a file name would leave a file called "-" in the working directory.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

struct LevelCase {
    const char* setting;  // $NETINFO_TRACE_LEVEL; null: unset
    int level;
    bool bWritten;
};

// The limit is inclusive: a level equal to it is written and the next higher one is dropped.
TEST_F(TraceTest, LevelAboveLimitIsDropped) {
    const std::vector<LevelCase> cases = {
        {nullptr, 2, true}, {nullptr, 4, true}, {nullptr, 5, false},  // default 4
        {"2", 1, true},     {"2", 2, true},     {"2", 3, false},      {"2", 4, false},
        {"6", 6, true},     {"6", 7, false},    {"0", 0, true},       {"0", 1, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const LevelCase& c = cases[i];
        SCOPED_TRACE(std::string("limit ") + (c.setting ? c.setting : "unset") + ", level " + std::to_string(c.level));
        ScopedEnv level("NETINFO_TRACE_LEVEL", c.setting);
        // All cases append to one file, so each message carries its index. The newline in the
        // search below keeps "case 1" from being found in "case 10".
        const std::string message = "case " + std::to_string(i);
        TraceSrv_Trace(c.level, kTag, message.c_str());
        const bool bFound = ReadFile(LogPath()).find(": " + message + "\n") != std::string::npos;
        EXPECT_EQ(bFound, c.bWritten);
    }
}

// Switches from one file to another and back without any reset call, so each call has to honour
// the settings of that moment. Coming back to the first file must add to it, hence "one" and
// "three" together.
TEST_F(TraceTest, FollowsEnvironmentBetweenCalls) {
    const std::string first = m_dir.File("first.log");
    const std::string second = m_dir.File("second.log");
    {
        ScopedEnv trace("NETINFO_TRACE", first.c_str());
        TraceSrv_Trace(TRACE_LEVEL_STATE, kTag, "one");
    }
    {
        ScopedEnv trace("NETINFO_TRACE", second.c_str());
        TraceSrv_Trace(TRACE_LEVEL_STATE, kTag, "two");
        // Only the level changes here while the destination stays, which shows that a new limit
        // takes effect without a new file.
        ScopedEnv level("NETINFO_TRACE_LEVEL", "2");
        TraceSrv_Trace(TRACE_LEVEL_STATE, kTag, "dropped");
    }
    {
        ScopedEnv trace("NETINFO_TRACE", first.c_str());
        TraceSrv_Trace(TRACE_LEVEL_STATE, kTag, "three");
    }
    auto messages = [](const std::string& path) {
        std::vector<std::string> out;
        std::smatch match;
        for (const std::string& line : Lines(ReadFile(path))) {
            if (std::regex_match(line, match, kLine)) out.push_back(match[4]);
        }
        return out;
    };
    EXPECT_EQ(messages(first), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(messages(second), (std::vector<std::string>{"two"}));
}

TEST_F(TraceTest, NullTagAndMessageAreWritten) {
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, nullptr, "no tag");
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, nullptr);
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, nullptr, nullptr);
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 3u);
    // Only the prefix up to the level is matched, because the text that stands in for a null tag
    // or message is left open.
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3} L2 )"))) << line;
    }
    EXPECT_NE(lines[0].find("no tag"), std::string::npos);
    EXPECT_NE(lines[1].find(kTag), std::string::npos);
}

TEST_F(TraceTest, UnusableDestinationIsHarmless) {
    {
        ScopedEnv trace("NETINFO_TRACE", m_dir.PathText().c_str());  // a directory
        TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "nowhere");
    }
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "somewhere");
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("somewhere"), std::string::npos);
}

TEST_F(TraceTest, DefaultDestinationIsTraceLogInDataDirectory) {
    const std::string dataDir = m_dir.File("data");
    UseDefaultDestination(dataDir);
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "by default");

    const std::vector<std::string> lines = Lines(ReadFile(dataDir + "/trace.log"));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLine)) << lines[0];
    EXPECT_EQ(match[4], "by default");
}

// With $NETINFO_TRACE unset, lines follow the data directory in force at each call.
TEST_F(TraceTest, DefaultDestinationFollowsDataDirectory) {
    const std::string first = m_dir.File("first");
    const std::string second = m_dir.File("second");
    UseDefaultDestination(first);
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "one");
    {
        ScopedEnv dataDir("NETINFO_DATA_DIR", second.c_str());
        TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, "two");
    }
    EXPECT_EQ(Lines(ReadFile(first + "/trace.log")).size(), 1u);
    EXPECT_EQ(Lines(ReadFile(second + "/trace.log")).size(), 1u);
}

// Writes numbered messages until the log has rotated several times, then walks from the newest
// file to the oldest to show that the numbers run on without a gap.
TEST_F(TraceTest, DefaultDestinationRotatesKeepingThreeOldFiles) {
    const std::string dataDir = m_dir.File("data");
    UseDefaultDestination(dataDir);
    const size_t limit = 1024 * 1024;
    const std::string padding(1000, 'p');
    // Index 0 is the file being written; higher indexes are older files.
    auto file = [&](int index) {
        return dataDir + (index == 0 ? std::string("/trace.log") : "/trace." + std::to_string(index) + ".log");
    };

    size_t written = 0;
    int sequence = 0;
    // The argument is a running total since the start of the test, not an amount to add. A message
    // has 8 + 1 + 1000 = 1009 characters and counts as 1049 bytes.
    auto writeUntil = [&](size_t bytes) {
        char message[1100];
        while (written < bytes) {
            std::snprintf(message, sizeof(message), "%08d %s", sequence++, padding.c_str());
            TraceSrv_Trace(TRACE_LEVEL_STATE, kTag, message);
            written += std::strlen(message) + 40;  // about the line with its prefix
        }
    };

    writeUntil(limit / 2);
    EXPECT_FALSE(std::filesystem::exists(file(1))) << "rotated before 1 MiB";
    writeUntil(limit + limit / 4);
    EXPECT_TRUE(std::filesystem::exists(file(1)));
    EXPECT_FALSE(std::filesystem::exists(file(2)));
    // Six times the limit is more than four files can hold, so the oldest lines must have been
    // discarded.
    writeUntil(6 * limit);

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"trace.log", "trace.1.log", "trace.2.log", "trace.3.log"}));

    // Whole lines only, each file near but not over the limit, and older files hold older lines.
    int newestOfNewer = sequence;
    // newestOfNewer is one past the number this file must end with. It starts as the next unused
    // sequence number and then becomes the first number of the file just read.
    for (int index = 0; index <= 3; ++index) {
        SCOPED_TRACE(file(index));
        const std::string text = ReadFile(file(index));
        EXPECT_LE(text.size(), limit);
        // The current file may have been started only a moment ago, so just the rotated ones must
        // be nearly full, with room for about two lines.
        if (index > 0) {
            EXPECT_GT(text.size(), limit - 2 * 1100) << "rotated well before the limit";
        }
        const std::vector<std::string> lines = Lines(text);
        ASSERT_FALSE(lines.empty());
        // -1 means no line read yet: the first line may carry any number, since earlier ones may
        // be in an older file or gone.
        int previous = -1;
        std::smatch match;
        for (const std::string& line : lines) {
            ASSERT_TRUE(std::regex_match(line, match, kLine)) << line.substr(0, 80);
            const int number = std::stoi(match[4].str().substr(0, 8));
            ASSERT_EQ(number, previous < 0 ? number : previous + 1) << "lines lost or out of order";
            previous = number;
        }
        EXPECT_EQ(previous + 1, newestOfNewer) << "a gap between this file and the next newer one";
        // If this file begins with 5000, the next older one must end with 4999. The first ": "
        // follows the tag, as the colons in the timestamp have digits after them.
        newestOfNewer = std::stoi(lines.front().substr(lines.front().find(": ") + 2, 8));
    }
}

TEST_F(TraceTest, ConcurrentWritersProduceWholeLines) {
    const int threads = 8;
    const int perThread = 400;
    const std::string padding(150, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop changes it; padding can be shared by reference because the
        // threads are joined before it goes out of scope.
        writers.emplace_back([t, &padding] {
            char message[256];
            for (int i = 0; i < perThread; ++i) {
                std::snprintf(message, sizeof(message), "t%d n%d %s end", t, i, padding.c_str());
                TraceSrv_Trace(TRACE_LEVEL_STATE, kTag, message);
            }
        });
    }
    for (std::thread& writer : writers) writer.join();

    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    // Exactly 150 padding characters and the closing word are required, so a line cut short or
    // mixed with another thread's text does not match.
    const std::regex body("^t(\\d+) n(\\d+) x{150} end$");
    std::map<int, int> nextOf;  // per thread: the number its next line must carry
    std::smatch match, parts;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
        // Copied to a named string because parts keeps iterators into the text it matched.
        const std::string message = match[4];
        ASSERT_TRUE(std::regex_match(message, parts, body)) << line;
        const int thread = std::stoi(parts[1]);
        const int number = std::stoi(parts[2]);
        // Order is checked within each thread only, as threads may interleave freely. A thread
        // seen for the first time starts at 0, the map's default.
        EXPECT_EQ(number, nextOf[thread]) << "thread " << thread;
        nextOf[thread] = number + 1;
    }
    // Catches lines missing at the end of a thread's run, which the order check cannot see.
    for (int t = 0; t < threads; ++t) EXPECT_EQ(nextOf[t], perThread) << "thread " << t;
}

}  // namespace
