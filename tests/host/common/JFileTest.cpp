/*
 * Runs JFile against real files under a temporary directory. In these tests a JFile is given a
 * name, then opened, and open() accepts just "rb" and "ab+". Refusals come back as false from
 * open(), exists() and remove(), and as a count of 0 from read() and write(). Where the state of
 * the disk matters, the tests look at it with ReadFile or std::filesystem, so a wrong answer from
 * JFile cannot hide a wrong file.
 */
#include "hostcommon/JFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each test has an m_dir of its own.
class JFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name = "data.bin") const { return m_dir.File(name); }

    // Reads the whole file through JFile in small pieces, as callers do.
    static std::string ReadAll(JFile& file) {
        std::string content;
        char chunk[5];
        // A return of 0 ends the loop, and append() takes n explicitly so that NUL bytes survive.
        // The 12 bytes of kBinary do not fit one chunk of 5, so at least three reads are joined.
        for (size_t n; (n = file.read(chunk, sizeof(chunk))) > 0;) content.append(chunk, n);
        return content;
    }

    TempDir m_dir;
};

// Bytes that text-mode handling or string functions would damage.
const std::string kBinary = std::string("a\0b\r\nc\n\xff\x80", 9) + "end";

TEST_F(JFileTest, MissingFile) {
    JFile file;
    file.setFileName(Path().c_str());
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(file.open("rb"));
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_FALSE(file.remove());
    EXPECT_FALSE(std::filesystem::exists(Path())) << "a refused operation created the file";
}

TEST_F(JFileTest, NoFileName) {
    JFile file;
    EXPECT_FALSE(file.exists());
    // "ab+" is the mode that may create a file, so it is the one to refuse when there is no name.
    EXPECT_FALSE(file.open("ab+"));
    EXPECT_FALSE(file.remove());
}

TEST_F(JFileTest, AppendModeCreatesFileAndWrites) {
    JFile file;
    file.setFileName(Path().c_str());
    ASSERT_TRUE(file.open("ab+"));
    EXPECT_EQ(file.write(kBinary.data(), kBinary.size()), kBinary.size());
    file.close();
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(ReadFile(Path()), kBinary);
}

TEST_F(JFileTest, AppendModeKeepsExistingContent) {
    WriteFile(Path(), "first;");
    JFile file;
    file.setFileName(Path().c_str());
    ASSERT_TRUE(file.open("ab+"));
    EXPECT_EQ(file.write("second", 6), 6u);
    file.close();
    ASSERT_TRUE(file.open("ab+"));
    EXPECT_EQ(file.write(";third", 6), 6u);
    file.close();
    EXPECT_EQ(ReadFile(Path()), "first;second;third");
}

TEST_F(JFileTest, ReadModeReadsBytesThenZeroAtEnd) {
    WriteFile(Path(), kBinary);
    JFile file;
    file.setFileName(Path().c_str());
    ASSERT_TRUE(file.exists());
    ASSERT_TRUE(file.open("rb"));
    EXPECT_EQ(ReadAll(file), kBinary);
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.read(&byte, 1), 0u);
}

TEST_F(JFileTest, ReadModeDoesNotWrite) {
    WriteFile(Path(), "keep");
    JFile file;
    file.setFileName(Path().c_str());
    ASSERT_TRUE(file.open("rb"));
    EXPECT_EQ(file.write("xx", 2), 0u);
    file.close();
    EXPECT_EQ(ReadFile(Path()), "keep");
}

TEST_F(JFileTest, OtherModesRefusedAndFileUntouched) {
    // Near misses of the two accepted modes: "rb+" and "ab+x" would pass a comparison of prefixes,
    // "RB" one that ignores case.
    const std::vector<const char*> modes = {"r", "w", "wb", "w+", "a", "ab", "a+", "rb+", "r+b", "wb+", "", "RB", "ab+x"};
    WriteFile(Path(), "keep");
    for (const char* mode : modes) {
        SCOPED_TRACE(std::string("mode \"") + mode + "\"");
        JFile file;
        file.setFileName(Path().c_str());
        EXPECT_FALSE(file.open(mode));
        EXPECT_EQ(file.write("xx", 2), 0u);
        file.close();
        EXPECT_EQ(ReadFile(Path()), "keep");  // a "w" slipping through would have truncated it

        // The same mode on a name that does not exist, since the "w" and "a" families would create
        // the file.
        JFile missing;
        missing.setFileName(Path("missing.bin").c_str());
        EXPECT_FALSE(missing.open(mode));
        EXPECT_FALSE(std::filesystem::exists(Path("missing.bin")));
    }
    JFile file;
    file.setFileName(Path().c_str());
    // Null stays out of the loop because the trace message there builds a std::string from the
    // mode.
    EXPECT_FALSE(file.open(nullptr));
}

TEST_F(JFileTest, RemoveDeletesFileEvenWhileOpen) {
    WriteFile(Path(), "x");
    JFile file;
    file.setFileName(Path().c_str());
    ASSERT_TRUE(file.open("ab+"));
    EXPECT_TRUE(file.remove());
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(std::filesystem::exists(Path()));
    // POSIX lets an open descriptor write to an unlinked file, so the 0 shows that remove() also
    // ended the open state.
    EXPECT_EQ(file.write("y", 1), 0u) << "still writing to the removed file";
    EXPECT_FALSE(file.remove());
}

TEST_F(JFileTest, UnclosedWritesReachDiskWhenRenamedOrDestroyed) {
    {
        JFile file;
        file.setFileName(Path("a.bin").c_str());
        ASSERT_TRUE(file.open("ab+"));
        ASSERT_EQ(file.write("to a", 4), 4u);
        file.setFileName(Path("b.bin").c_str());  // closes a.bin
        EXPECT_EQ(ReadFile(Path("a.bin")), "to a");
        EXPECT_EQ(file.write("lost", 4), 0u) << "renaming must not leave the old file open";
        ASSERT_TRUE(file.open("ab+"));
        ASSERT_EQ(file.write("to b", 4), 4u);
    }
    // The closing brace above destroyed the JFile without a close(), so "to b" got to disk through
    // the destructor.
    EXPECT_EQ(ReadFile(Path("a.bin")), "to a");
    EXPECT_EQ(ReadFile(Path("b.bin")), "to b");
}

TEST_F(JFileTest, NonAsciiNarrowPath) {
    // The literal is split before "e" because a hex escape takes every hex digit that follows, and
    // \x9fe would be one escape.
    const std::string path = Path("gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5.bin");  // "grüße 日.bin" in UTF-8
    JFile file;
    file.setFileName(path.c_str());
    ASSERT_TRUE(file.open("ab+"));
    ASSERT_EQ(file.write("ok", 2), 2u);
    file.close();
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(ReadFile(path), "ok");
    ASSERT_TRUE(file.open("rb"));
    EXPECT_EQ(ReadAll(file), "ok");
    EXPECT_TRUE(file.remove());
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
