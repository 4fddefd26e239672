// The daemon's one-per-directory lock: taken on a plain file, refused while held, and never
// taken through a symbolic link or on anything but a regular file, which are left as they are.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "InstanceLock.h"
#include "TestEnv.h"

namespace {

using netinfod::InstanceLock;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }
    std::string Directory() const { return m_dir.Path().string() + "/"; }
    std::string LockPath() const { return m_dir.File("netinfod.lock"); }

    TempDir m_dir;
};

TEST_F(InstanceLockTest, TakesAPlainFileAndWritesThePid) {
    WriteFile(LockPath(), "99999\nleft by a crash\n");
    InstanceLock lock;
    std::string why;
    ASSERT_TRUE(lock.Acquire(Directory(), &why)) << why;
    EXPECT_EQ(ReadFile(LockPath()), std::to_string(::getpid()) + "\n");
}

TEST_F(InstanceLockTest, ASecondHolderIsToldWhoHasIt) {
    InstanceLock first;
    std::string why;
    ASSERT_TRUE(first.Acquire(Directory(), &why)) << why;
    InstanceLock second;  // flock is per open file: a second open is turned away like another process
    bool bHeld = false;
    EXPECT_FALSE(second.Acquire(Directory(), &why, &bHeld));
    EXPECT_TRUE(bHeld) << "what tells a second program that a daemon runs";
    EXPECT_EQ(why, "another netinfod (pid " + std::to_string(::getpid()) + ") already uses " + Directory());
}

// Each row plants something other than a regular file as netinfod.lock; the lock is refused with
// the reason, and neither the thing itself nor what a link points to is touched.
TEST_F(InstanceLockTest, RefusesWhatIsNotARegularFile) {
    const std::string target = m_dir.File("precious");
    WriteFile(target, "not the daemon's\n");
    const struct {
        const char* what;
        void (*plant)(const std::string& lockPath, const std::string& target);
        const char* reason;
    } rows[] = {
        {"link to a file", [](const std::string& lock, const std::string& to) { std::filesystem::create_symlink(to, lock); },
         "it is a symbolic link"},
        {"link to nothing", [](const std::string& lock, const std::string& to) { std::filesystem::create_symlink(to + ".missing", lock); },
         "it is a symbolic link"},
        {"link to a directory", [](const std::string& lock, const std::string& to) {
             std::filesystem::create_symlink(std::filesystem::path(to).parent_path(), lock);
         },
         "it is a symbolic link"},
        {"FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(LockPath());
        row.plant(LockPath(), target);
        struct stat before;
        ASSERT_EQ(::lstat(LockPath().c_str(), &before), 0);
        InstanceLock lock;
        std::string why;
        bool bHeld = true;
        EXPECT_FALSE(lock.Acquire(Directory(), &why, &bHeld));
        EXPECT_FALSE(bHeld) << "no daemon holds it";
        EXPECT_EQ(why, "cannot lock " + LockPath() + ": " + row.reason);
        struct stat after;
        ASSERT_EQ(::lstat(LockPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(ReadFile(target), "not the daemon's\n");
        EXPECT_FALSE(std::filesystem::exists(target + ".missing"));
    }
}

}  // namespace
