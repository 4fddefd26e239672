// A NetInfo.dat that the Windows module saved, loaded by this (Linux) build's store as the module
// loads it at start: the file is taken as it is (nothing kept aside, nothing converted) and its
// figures are the ones the Windows side counted. The Windows leg of the test script names the
// file and the figures; without them there is nothing to check.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataMgr.h"
#include "TestEnv.h"
#include "TraceCapture.h"

namespace {

namespace fs = std::filesystem;

TEST(DataFileFromWindows, LoadsWithTheFiguresCountedThere) {
    const char* file = std::getenv("NETINFO_WINDOWS_DATA_FILE");
    const char* expected = std::getenv("NETINFO_WINDOWS_TODAY");  // "KIND DOWNLOADED UPLOADED"
    if (file == nullptr || expected == nullptr) GTEST_SKIP() << "no data file from the Windows leg";
    int kind = -1;
    uint64_t downloaded = 0, uploaded = 0;
    std::istringstream(expected) >> kind >> downloaded >> uploaded;
    ASSERT_GE(kind, 0) << expected;

    TempDir dir;
    fs::copy_file(file, dir.File("NetInfo.dat"));
    ScopedEnv dataDir("NETINFO_DATA_DIR", (dir.PathText() + "/").c_str());
    ScopedEnv settings("NETINFO_SETTINGS", dir.File("settings.ini").c_str());
    TraceCapture::Clear();
    {
        CDataMgr store;
        PeriodData today{};
        store.GetTodayData(&today, kind);
        EXPECT_EQ(today.devType, kind);
        EXPECT_EQ(today.downloaded, downloaded);
        EXPECT_EQ(today.uploaded, uploaded);
        PeriodData since{};
        store.GetSinceData(&since, kind);
        EXPECT_EQ(since.downloaded, downloaded) << "the Windows run was the file's first";
        EXPECT_EQ(since.uploaded, uploaded);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NetInfo.dat"})) << "a file was kept aside or left behind";
    for (const TraceLine& line : TraceCapture::Lines()) EXPECT_EQ(line.level, 4) << line.message;
}

}  // namespace
