// Which changes of the settings file wake the daemon's link monitor, and which do not: inotify
// queues its events before the call that caused them returns, so each case asks at once.
#include "FileWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;
using netinfod::FileWatch;

// Gives each test a fresh temporary directory holding conf/settings.ini, written before any watch
// exists so that set-up itself never counts as a change. A test starts the watch, edits files and
// then asks Changed(), which answers for what happened since the previous call and uses it up. The
// calls to Changed() are therefore part of each scenario: leaving one out would let an earlier
// edit answer for a later one.
class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(Directory());
        WriteFile(Settings(), "[devices]\n");
    }
    std::string Directory() const { return m_dir.File("conf"); }
    std::string Settings() const { return m_dir.File("conf/settings.ini"); }
    // An ASSERT that fails in here leaves only this helper, not the test that called it, so the
    // test's own checks still run and fail after it.
    void Watch(const std::string& path) {
        std::string why;
        ASSERT_TRUE(m_watch.Start(path, &why)) << why;
        ASSERT_EQ(m_watch.RetryMs(), -1) << "a watch is set: no timed checks";
    }

    // Members are destroyed in reverse order, so the watch goes before the directory it looks at.
    TempDir m_dir;
    FileWatch m_watch;
};

struct Edit {
    const char* what;
    std::function<void(const std::string& settings)> apply;
};

TEST_F(FileWatchTest, EachWayOfChangingTheFileIsSeenOnce) {
    // The rows run in order on one watch and build on each other: "created again" needs the
    // deletion before it, and "renamed back" needs the .old file. A new row must leave the file as
    // the next one expects it.
    const Edit edits[] = {
        {"rewritten in place", [](const std::string& path) { WriteFile(path, "[devices]\neth0 = wifi\n"); }},
        {"renamed over, as editors save",
         [](const std::string& path) {
             // Changed() is not asked between the two steps, so writing the temporary file and
             // renaming it count together as one change.
             WriteFile(path + ".tmp", "[devices]\neth0 = adsl\n");
             ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
         }},
        {"deleted", [](const std::string& path) { ASSERT_TRUE(fs::remove(path)); }},
        {"created again", [](const std::string& path) { WriteFile(path, "[devices]\n"); }},
        {"made unreadable", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); }},
        {"renamed away", [](const std::string& path) { fs::rename(path, path + ".old"); }},
        {"renamed back", [](const std::string& path) { fs::rename(path + ".old", path); }},
    };
    Watch(Settings());
    for (const Edit& edit : edits) {
        edit.apply(Settings());
        EXPECT_TRUE(m_watch.Changed()) << edit.what;
        // One edit can queue several events, as a rewrite does by truncating, writing and closing.
        // The second call shows that the first took them all.
        EXPECT_FALSE(m_watch.Changed()) << edit.what << ": nothing more since";
    }
}

TEST_F(FileWatchTest, OtherFilesInTheDirectoryAreNoChange) {
    Watch(Settings());
    const std::string other = Directory() + "/trace.log";
    WriteFile(other, "a line\n");
    // Both backup names begin with the settings file's whole name, so a match on the prefix alone
    // would fail here.
    WriteFile(Settings() + ".bak", "[devices]\n");
    fs::rename(Settings() + ".bak", Directory() + "/settings.ini~");
    fs::create_directory(Directory() + "/settings.d");
    ASSERT_TRUE(fs::remove(other));
    // A file kept open and appended to, as the trace is, stays silent until it is closed.
    std::ofstream log(Directory() + "/trace2.log");
    // Without the flush the text would stay in the stream's buffer and no write would reach the
    // file.
    log << "more" << std::flush;
    EXPECT_FALSE(m_watch.Changed());
}

TEST_F(FileWatchTest, ADirectoryMissingAtTheStartIsFollowedDownAsItAppears) {
    // This is config, not the fixture's conf: neither it nor netinfo exists yet, so the watch has
    // to begin at the temporary directory.
    const std::string settings = m_dir.File("config/netinfo/settings.ini");
    Watch(settings);
    EXPECT_FALSE(m_watch.Changed());
    WriteFile(m_dir.File("config"), "not a directory yet");
    EXPECT_FALSE(m_watch.Changed()) << "only the next directory on the path counts";
    // The plain file has to go first, because a directory cannot be made under a name already
    // taken.
    ASSERT_TRUE(fs::remove(m_dir.File("config")));
    fs::create_directory(m_dir.File("config"));
    EXPECT_TRUE(m_watch.Changed()) << "the watch moves down: a re-read covers what came meanwhile";
    fs::create_directory(m_dir.File("config/netinfo"));
    EXPECT_TRUE(m_watch.Changed());
    WriteFile(m_dir.File("config/netinfo/other.ini"), "");
    EXPECT_FALSE(m_watch.Changed()) << "now in the file's own directory";
    WriteFile(settings, "[devices]\n");
    EXPECT_TRUE(m_watch.Changed());
}

TEST_F(FileWatchTest, TheDirectoryRemovedAndMadeAgainIsWatchedAgain) {
    Watch(Settings());
    fs::remove_all(Directory());
    // The watch on a removed directory goes with it. This call has to leave a watch higher up, or
    // the directory made next would go unnoticed.
    EXPECT_TRUE(m_watch.Changed());
    fs::create_directory(Directory());
    EXPECT_TRUE(m_watch.Changed());
    WriteFile(Settings(), "[devices]\n");
    EXPECT_TRUE(m_watch.Changed());
    EXPECT_FALSE(m_watch.Changed());
}

TEST_F(FileWatchTest, ALostEventQueueCountsAsAChange) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limitFile >> limit;
    // A failed read leaves the limit at zero or below; a very large one would make the loop below
    // write too many files.
    if (limit <= 0 || limit > 1000000) GTEST_SKIP() << "no usable inotify queue limit";
    Watch(Settings());
    // Two names in turn: the kernel folds an event into the same one queued just before.
    for (long i = 0; i <= limit; ++i) WriteFile(Directory() + (i % 2 == 0 ? "/a" : "/b"), "");
    EXPECT_TRUE(m_watch.Changed()) << "events beyond the queue's room are lost, the settings' among them maybe";
    EXPECT_FALSE(m_watch.Changed());
}

// Settings kept elsewhere and linked in, as dotfile managers do: both ends are watched.
TEST_F(FileWatchTest, ASymbolicLinkIsFollowedToItsTarget) {
    fs::create_directory(m_dir.File("dotfiles"));
    const std::string first = m_dir.File("dotfiles/first.ini");
    const std::string second = m_dir.File("dotfiles/second.ini");
    WriteFile(first, "[devices]\n");
    WriteFile(second, "[devices]\n");
    ASSERT_TRUE(fs::remove(Settings()));
    fs::create_symlink(first, Settings());
    Watch(Settings());

    WriteFile(first, "[devices]\neth0 = wifi\n");
    EXPECT_TRUE(m_watch.Changed()) << "the target written in place";
    WriteFile(first + ".tmp", "[devices]\neth0 = adsl\n");
    fs::rename(first + ".tmp", first);
    EXPECT_TRUE(m_watch.Changed()) << "the target renamed over";
    WriteFile(m_dir.File("dotfiles/other.ini"), "");
    EXPECT_FALSE(m_watch.Changed()) << "another file beside the target";

    fs::create_symlink(second, Settings() + ".new");
    fs::rename(Settings() + ".new", Settings());
    EXPECT_TRUE(m_watch.Changed()) << "the link replaced";
    // Both targets lie in dotfiles, which stays watched for second.ini, so the silence has to come
    // from comparing names.
    WriteFile(first, "[devices]\n");
    EXPECT_FALSE(m_watch.Changed()) << "the old target is no longer the settings";
    WriteFile(second, "[devices]\neth0 = other\n");
    EXPECT_TRUE(m_watch.Changed()) << "the new target";
}

// A link to a file beside it: one directory, one watch, two names.
TEST_F(FileWatchTest, ALinkToAFileInTheSameDirectory) {
    const std::string real = Directory() + "/real.ini";
    WriteFile(real, "[devices]\n");
    ASSERT_TRUE(fs::remove(Settings()));
    // A relative target is resolved from the link's own directory, not from the test's working
    // directory.
    fs::create_symlink("real.ini", Settings());
    Watch(Settings());
    WriteFile(real, "[devices]\neth0 = wifi\n");
    EXPECT_TRUE(m_watch.Changed());
    WriteFile(Settings() + ".tmp", "[devices]\n");
    // Renaming replaces the link itself and leaves real.ini in place, so the next write to
    // real.ini tests a name that is no longer followed.
    fs::rename(Settings() + ".tmp", Settings());
    EXPECT_TRUE(m_watch.Changed()) << "the link replaced by a file";
    WriteFile(real, "[devices]\n");
    EXPECT_FALSE(m_watch.Changed()) << "no longer linked";
    WriteFile(Settings(), "[devices]\neth0 = adsl\n");
    EXPECT_TRUE(m_watch.Changed());
}

TEST_F(FileWatchTest, WithoutAnyDirectoryToWatchItChecksOnATimer) {
    // A separate object is used because an empty path offers no directory to start from, not even
    // a parent to wait in.
    FileWatch nothing;
    std::string why;
    EXPECT_FALSE(nothing.Start("", &why));
    EXPECT_EQ(why, "no file to watch at \"\"");
    EXPECT_EQ(nothing.RetryMs(), FileWatch::kRetryMs);
    EXPECT_TRUE(nothing.Changed()) << "with no watch, every check is a re-read";
}

}  // namespace
