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

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(Directory());
        WriteFile(Settings(), "[devices]\n");
    }
    std::string Directory() const { return m_dir.File("conf"); }
    std::string Settings() const { return m_dir.File("conf/settings.ini"); }
    void Watch(const std::string& path) {
        std::string why;
        ASSERT_TRUE(m_watch.Start(path, &why)) << why;
        ASSERT_EQ(m_watch.RetryMs(), -1) << "a watch is set: no timed checks";
    }

    TempDir m_dir;
    FileWatch m_watch;
};

struct Edit {
    const char* what;
    std::function<void(const std::string& settings)> apply;
};

TEST_F(FileWatchTest, EachWayOfChangingTheFileIsSeenOnce) {
    const Edit edits[] = {
        {"rewritten in place", [](const std::string& path) { WriteFile(path, "[devices]\neth0 = wifi\n"); }},
        {"renamed over, as editors save",
         [](const std::string& path) {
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
        EXPECT_FALSE(m_watch.Changed()) << edit.what << ": nothing more since";
    }
}

TEST_F(FileWatchTest, OtherFilesInTheDirectoryAreNoChange) {
    Watch(Settings());
    const std::string other = Directory() + "/trace.log";
    WriteFile(other, "a line\n");
    WriteFile(Settings() + ".bak", "[devices]\n");
    fs::rename(Settings() + ".bak", Directory() + "/settings.ini~");
    fs::create_directory(Directory() + "/settings.d");
    ASSERT_TRUE(fs::remove(other));
    // A file kept open and appended to, as the trace is, stays silent until it is closed.
    std::ofstream log(Directory() + "/trace2.log");
    log << "more" << std::flush;
    EXPECT_FALSE(m_watch.Changed());
}

TEST_F(FileWatchTest, ADirectoryMissingAtTheStartIsFollowedDownAsItAppears) {
    const std::string settings = m_dir.File("config/netinfo/settings.ini");
    Watch(settings);
    EXPECT_FALSE(m_watch.Changed());
    WriteFile(m_dir.File("config"), "not a directory yet");
    EXPECT_FALSE(m_watch.Changed()) << "only the next directory on the path counts";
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
    if (limit <= 0 || limit > 1000000) GTEST_SKIP() << "no usable inotify queue limit";
    Watch(Settings());
    // Two names in turn: the kernel folds an event into the same one queued just before.
    for (long i = 0; i <= limit; ++i) WriteFile(Directory() + (i % 2 == 0 ? "/a" : "/b"), "");
    EXPECT_TRUE(m_watch.Changed()) << "events beyond the queue's room are lost, the settings' among them maybe";
    EXPECT_FALSE(m_watch.Changed());
}

// The link's own directory is watched: the link replaced shows, its target written does not.
TEST_F(FileWatchTest, ASymbolicLinkIsWatchedAsALink) {
    const std::string target = m_dir.File("elsewhere.ini");
    const std::string link = Directory() + "/link.ini";
    WriteFile(target, "[devices]\n");
    fs::create_symlink(target, link);
    Watch(link);
    WriteFile(target, "[devices]\neth0 = wifi\n");
    EXPECT_FALSE(m_watch.Changed());
    fs::create_symlink(Settings(), link + ".new");
    fs::rename(link + ".new", link);
    EXPECT_TRUE(m_watch.Changed());
}

TEST_F(FileWatchTest, WithoutAnyDirectoryToWatchItChecksOnATimer) {
    FileWatch nothing;
    std::string why;
    EXPECT_FALSE(nothing.Start("", &why));
    EXPECT_EQ(why, "no file to watch at \"\"");
    EXPECT_EQ(nothing.RetryMs(), FileWatch::kRetryMs);
    EXPECT_TRUE(nothing.Changed()) << "with no watch, every check is a re-read";
}

}  // namespace
