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

// Looks at the path itself and not at what it points to, so a link whose target is gone still
// counts as a link, and a missing path gives false.
bool IsLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

TEST(CommitFile, ReplacesTheTargetInOneStep) {
    TempDir dir;
    WriteFile(dir.File("data"), "old");
    WriteFile(dir.File("data.tmp"), "new");
    ASSERT_EQ(QELM_CommitFile(dir.File("data.tmp").c_str(), dir.File("data").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.File("data")), "new");
    // A rename moves the temporary away, where a copy would leave it lying beside the target.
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
        // A relative link is resolved from the directory that holds it, not from the working
        // directory of the test, so both spellings lead to the same file.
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
    // This file lies outside the TempDir, so the test removes it by hand at the end; the process
    // id keeps runs going on side by side apart.
    const std::string other = "/dev/shm/netinfo-commit-" + std::to_string(getpid());
    struct stat here {}, there {};
    // A rename cannot cross file systems, so the case means something only where the two device
    // numbers differ. The skip comes before anything is written to /dev/shm.
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    WriteFile(other, "old");
    fs::create_symlink(other, dir.File("NetInfo.dat"));
    WriteFile(dir.File("NetInfo.dat.tmp"), "new");
    // EXPECT and not ASSERT, so that a failure here still reaches the removal of the file in
    // /dev/shm.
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
    // Here the directory of the link's target is missing as well, unlike the link to a file not
    // there yet above, so the target cannot be created.
    fs::create_symlink("nowhere/data", dir.File("link"));
    EXPECT_EQ(QELM_CommitFile(dir.File("data.tmp").c_str(), dir.File("link").c_str()), -1);
    EXPECT_EQ(ReadFile(dir.File("data.tmp")), "new");
    EXPECT_TRUE(IsLink(dir.File("link")));
}

}  // namespace

namespace {

QELM_WriteOutcome LastWrite() {
    QELM_WriteOutcome outcome{};
    QELM_GetLastWrite(&outcome);
    return outcome;
}

TEST(WriteFileDurably, WritesThroughAFreshTemporaryAndRecordsTheOutcome) {
    TempDir dir;
    WriteFile(dir.File("data"), "old");
    // These 31 bytes are longer than the new text, so a temporary reused without being emptied
    // would leave a tail behind "new".
    WriteFile(dir.File("data.tmp"), "stale bytes of an earlier crash");
    ASSERT_EQ(QELM_WriteFileDurably(dir.File("data").c_str(), "new", 3), 0);
    EXPECT_EQ(ReadFile(dir.File("data")), "new");
    EXPECT_FALSE(fs::exists(dir.File("data.tmp")));
    const QELM_WriteOutcome outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_STREQ(outcome.path, dir.File("data").c_str());
    EXPECT_STREQ(outcome.reason, "");
    EXPECT_GT(outcome.time, 0);
}

TEST(WriteFileDurably, NeverWritesThroughALinkPlantedAsTheTemporary) {
    TempDir dir;
    WriteFile(dir.File("victim"), "someone else's file");
    fs::create_symlink(dir.File("victim"), dir.File("data.tmp"));
    ASSERT_EQ(QELM_WriteFileDurably(dir.File("data").c_str(), "<xml/>", 6), 0);
    EXPECT_EQ(ReadFile(dir.File("victim")), "someone else's file");
    EXPECT_EQ(ReadFile(dir.File("data")), "<xml/>");
}

TEST(WriteFileDurably, AFailureIsRecordedWithItsReasonAndLeavesTheTargetAsItWas) {
    TempDir dir;
    // The recorded path is the full target, while the reason names the temporary without its
    // directory.
    EXPECT_EQ(QELM_WriteFileDurably(dir.File("missing/data").c_str(), "new", 3), -1);
    QELM_WriteOutcome outcome = LastWrite();
    EXPECT_EQ(outcome.ok, 0);
    EXPECT_STREQ(outcome.path, dir.File("missing/data").c_str());
    EXPECT_STREQ(outcome.reason, "cannot write data.tmp: No such file or directory");

    // The temporary is written, but the target is a directory that a rename cannot replace.
    fs::create_directory(dir.File("data"));
    // Keeps the directory from being empty, and shows afterwards that the failed replacement took
    // nothing out of it.
    WriteFile(dir.File("data/keep"), "x");
    EXPECT_EQ(QELM_WriteFileDurably(dir.File("data").c_str(), "new", 3), -1);
    outcome = LastWrite();
    EXPECT_STREQ(outcome.reason, "cannot replace data: Is a directory");
    EXPECT_FALSE(fs::exists(dir.File("data.tmp")));
    EXPECT_EQ(ReadFile(dir.File("data/keep")), "x");
}

TEST(CopyFileDurably, CopiesTheWholeFileInPieces) {
    TempDir dir;
    std::string big(200 * 1024, 'a');
    // Marks every 4097th byte with a digit: '0' at 0, '7' at 4097, '4' at 8194. The step is one
    // more than 4096, so the marks drift against pieces of 4 KiB, and a piece lost, repeated or
    // swapped shows in the comparison.
    for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>('0' + i % 10);
    WriteFile(dir.File("source"), big);
    ASSERT_EQ(QELM_CopyFileDurably(dir.File("source").c_str(), dir.File("copy").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.File("copy")), big);
    EXPECT_EQ(QELM_CopyFileDurably(dir.File("absent").c_str(), dir.File("copy2").c_str()), -1);
    // The reason names the temporary of the copy, also when it is the source that is absent.
    EXPECT_STREQ(LastWrite().reason, "cannot write copy2.tmp: No such file or directory");
    EXPECT_FALSE(fs::exists(dir.File("copy2")));
}

}  // namespace
