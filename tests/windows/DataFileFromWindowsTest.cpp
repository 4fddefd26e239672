// A NetInfo.dat that the Windows module saved, loaded by this build's module (the loadable
// NetInfoSrvPlugin, as a host loads it) from the data directory: the file is taken as it is
// (nothing kept aside, nothing converted) and the service answers the figures the Windows side
// counted. The Windows leg of the test script names the file and the figures; without them there
// is nothing to check.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "netinfo/IBasePlugin.h"
#include "netinfo/INetInfoService.h"
#include "netinfo/PeriodData.h"

namespace {

namespace fs = std::filesystem;

TEST(DataFileFromWindows, TheModuleLoadsItWithTheFiguresCountedThere) {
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
    ScopedEnv trace("NETINFO_TRACE", dir.File("trace.log").c_str());
    void* library = dlopen(NETINFO_BUILT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<PFN_CreatePlugin>(dlsym(library, "CreatePlugin"));
    auto release = reinterpret_cast<PFN_ReleasePlugin>(dlsym(library, "ReleasePlugin"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(release, nullptr);
    IBasePlugin* plugin = create();
    ASSERT_NE(plugin, nullptr);
    plugin->SetPluginContainer(nullptr);  // no host plug-ins: nothing is measured meanwhile
    EXPECT_EQ(plugin->Initialize(), 1);
    void* object = nullptr;
    plugin->QueryInterface(NETINFO_IID_SERVICE, &object);
    auto* service = static_cast<INetInfoService*>(object);
    ASSERT_NE(service, nullptr);
    PeriodData today{};
    service->GetTodayData(&today, kind);
    PeriodData since{};
    service->GetSinceData(&since, kind);
    plugin->OnDestroy();
    release();
    dlclose(library);

    EXPECT_EQ(today.devType, kind);
    EXPECT_EQ(today.downloaded, downloaded);
    EXPECT_EQ(today.uploaded, uploaded);
    EXPECT_EQ(since.downloaded, downloaded) << "the Windows run was the file's first";
    EXPECT_EQ(since.uploaded, uploaded);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NetInfo.dat", "trace.log"})) << "a file was kept aside or left behind";
}

}  // namespace
