// Committing a written file over its target: in one rename, and through symbolic links to the
// file they point to.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "hostcommon/QelmApi.h"

namespace {

namespace fs = std::filesystem;

bool IsLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

TEST(CommitFile, ReplacesTheTargetInOneStep) {
    TempDir dir;
    WriteFile(dir.File("data"), "old");
    WriteFile(dir.File("data.tmp"), "new");
    ASSERT_EQ(QELM_CommitFile(dir.File("data.tmp").c_str(), dir.File("data").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.File("data")), "new");
    EXPECT_FALSE(fs::exists(dir.File("data.tmp")));
}

TEST(CommitFile, FollowsASymbolicLinkAndKeepsIt) {
    struct Case {
        const char* what;
        bool bAbsolute;
        bool bTargetExists;
    };
    for (const Case& c : {Case{"absolute link", true, true}, Case{"relative link", false, true},
                          Case{"link to a file not there yet", false, false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir.File("elsewhere"));
        if (c.bTargetExists) WriteFile(dir.File("elsewhere/NetInfo.dat"), "old");
        fs::create_symlink(c.bAbsolute ? dir.File("elsewhere/NetInfo.dat") : "elsewhere/NetInfo.dat", dir.File("NetInfo.dat"));
        WriteFile(dir.File("NetInfo.dat.tmp"), "new");
        ASSERT_EQ(QELM_CommitFile(dir.File("NetInfo.dat.tmp").c_str(), dir.File("NetInfo.dat").c_str()), 0);
        EXPECT_TRUE(IsLink(dir.File("NetInfo.dat"))) << "the link was replaced by a file";
        EXPECT_EQ(ReadFile(dir.File("elsewhere/NetInfo.dat")), "new");
        EXPECT_FALSE(fs::exists(dir.File("NetInfo.dat.tmp")));
    }
}

TEST(CommitFile, FollowsALinkToAnotherFileSystem) {
    TempDir dir;
    const std::string other = "/dev/shm/netinfo-commit-" + std::to_string(getpid());
    struct stat here {}, there {};
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    WriteFile(other, "old");
    fs::create_symlink(other, dir.File("NetInfo.dat"));
    WriteFile(dir.File("NetInfo.dat.tmp"), "new");
    EXPECT_EQ(QELM_CommitFile(dir.File("NetInfo.dat.tmp").c_str(), dir.File("NetInfo.dat").c_str()), 0);
    EXPECT_EQ(ReadFile(other), "new");
    EXPECT_TRUE(IsLink(dir.File("NetInfo.dat")));
    EXPECT_FALSE(fs::exists(dir.File("NetInfo.dat.tmp")));
    EXPECT_FALSE(fs::exists(other + ".tmp"));
    fs::remove(other);
}

TEST(CommitFile, AFailureLeavesBothFilesAsTheyWere) {
    TempDir dir;
    WriteFile(dir.File("data.tmp"), "new");
    EXPECT_EQ(QELM_CommitFile(dir.File("data.tmp").c_str(), dir.File("missing/data").c_str()), -1);
    EXPECT_EQ(ReadFile(dir.File("data.tmp")), "new");
    fs::create_symlink("nowhere/data", dir.File("link"));
    EXPECT_EQ(QELM_CommitFile(dir.File("data.tmp").c_str(), dir.File("link").c_str()), -1);
    EXPECT_EQ(ReadFile(dir.File("data.tmp")), "new");
    EXPECT_TRUE(IsLink(dir.File("link")));
}

}  // namespace
