// Loads the module the way a host written elsewhere would: by file name, through dlopen and
// dlsym, calling every object purely by slot number through its table of functions. No
// header of the project is included, so the slot numbers here are the contract itself.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Slot numbers of the plug-in object's main table, counted from 1.
enum PluginSlot {
    kRelease = 1,
    kGetLastError = 2,
    kSetPluginContainer = 5,
    kInitialize = 6,
    kQueryInterface = 7,
    kActivate = 8,
    kGetPluginId = 9,
    kGetVersion = 10,
    kGetName = 11,
    kIsLoaded = 12,
    kOnDestroy = 13,
};

template <typename R, typename... Args>
R CallSlot(void* object, int slot, Args... args) {
    void** table = *static_cast<void***>(object);
    using Fn = R (*)(void*, Args...);
    return reinterpret_cast<Fn>(table[slot - 1])(object, args...);
}

// A container as a foreign host builds it: a table of 11 slots, QueryInterface at 11.
struct ForeignContainer {
    void** table;
    int queries = 0;
};
void ContainerNoop(void*) {}
int32_t ContainerQuery(void* self, const char*, int32_t, void** out) {
    ++static_cast<ForeignContainer*>(self)->queries;
    if (out != nullptr) *out = nullptr;
    return 0;
}
void* s_containerTable[11] = {
    reinterpret_cast<void*>(&ContainerNoop), reinterpret_cast<void*>(&ContainerNoop),
    reinterpret_cast<void*>(&ContainerNoop), reinterpret_cast<void*>(&ContainerNoop),
    reinterpret_cast<void*>(&ContainerNoop), reinterpret_cast<void*>(&ContainerNoop),
    reinterpret_cast<void*>(&ContainerNoop), reinterpret_cast<void*>(&ContainerNoop),
    reinterpret_cast<void*>(&ContainerNoop), reinterpret_cast<void*>(&ContainerNoop),
    reinterpret_cast<void*>(&ContainerQuery)};

class ForeignHost : public ::testing::Test {
protected:
    void SetUp() override {
        // $NETINFO_PLUGIN names another module to check; by default the one just built.
        const char* path = std::getenv("NETINFO_PLUGIN");
        if (path == nullptr) path = NETINFO_BUILT_PLUGIN;
        m_module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        m_create = reinterpret_cast<void* (*)()>(dlsym(m_module, "CreatePlugin"));
        m_release = reinterpret_cast<void (*)()>(dlsym(m_module, "ReleasePlugin"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_release, nullptr);
    }
    void TearDown() override {
        if (m_release != nullptr) m_release();
        if (m_module != nullptr) dlclose(m_module);
    }

    void* m_module = nullptr;
    void* (*m_create)() = nullptr;
    void (*m_release)() = nullptr;
};

TEST_F(ForeignHost, OnePluginObjectPerModule) {
    void* plugin = m_create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(m_create(), plugin);
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), 0);

    m_release();
    m_release();  // no instance: nothing else happens
    void* again = m_create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CallSlot<int32_t>(again, kGetLastError), 0);
}

TEST_F(ForeignHost, IdentityBySlot) {
    void* plugin = m_create();
    EXPECT_STREQ(CallSlot<const char*>(plugin, kGetPluginId), "B6CC3245-43E7-4eee-92F9-BBE69DBAA8B7");
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetVersion), 257);
    EXPECT_STREQ(CallSlot<const char*>(plugin, kGetName), "NetInfoSrvPlugin");
    EXPECT_EQ(CallSlot<int32_t>(plugin, kIsLoaded), 1);
    EXPECT_EQ(CallSlot<int32_t>(plugin, kActivate), 1);
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), 0);
}

TEST_F(ForeignHost, UnknownInterfacesFailAndTheNextCallClearsTheError) {
    void* plugin = m_create();
    for (int32_t id : {0, 2, 3, 5, -1}) {
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(CallSlot<int32_t>(plugin, kQueryInterface, id, &out), 0) << id;
        EXPECT_EQ(out, nullptr) << id;
        EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), -1) << id;
    }
    // Slots that leave the last error as it is.
    CallSlot<int32_t>(plugin, kIsLoaded);
    ForeignContainer container{s_containerTable};
    CallSlot<void>(plugin, kSetPluginContainer, static_cast<void*>(&container));
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), -1);
    // A null out pointer is not written through.
    EXPECT_EQ(CallSlot<int32_t>(plugin, kQueryInterface, int32_t{7}, static_cast<void**>(nullptr)), 0);

    CallSlot<const char*>(plugin, kGetPluginId);
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), 0);
}

TEST_F(ForeignHost, LifecycleWithAndWithoutAContainer) {
    void* plugin = m_create();
    EXPECT_EQ(CallSlot<int32_t>(plugin, kInitialize), 1);  // no container: still succeeds
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), 0);
    CallSlot<void>(plugin, kOnDestroy);
    CallSlot<void>(plugin, kOnDestroy);  // nothing left to delete

    ForeignContainer container{s_containerTable};
    CallSlot<void>(plugin, kSetPluginContainer, static_cast<void*>(&container));
    EXPECT_EQ(CallSlot<int32_t>(plugin, kInitialize), 1);
    CallSlot<void>(plugin, kOnDestroy);
}

TEST_F(ForeignHost, DestroyEventTableHasOneSlotThatReachesTheWholeObject) {
    void* plugin = m_create();
    CallSlot<int32_t>(plugin, kInitialize);
    // The second table follows the main one in the object.
    void* destroyEvent = static_cast<char*>(plugin) + sizeof(void*);
    CallSlot<void>(destroyEvent, 1);
    CallSlot<void>(destroyEvent, 1);
    EXPECT_STREQ(CallSlot<const char*>(plugin, kGetName), "NetInfoSrvPlugin");
}

TEST_F(ForeignHost, ReleaseSlotDoesNotDestroyThePlugin) {
    void* plugin = m_create();
    CallSlot<void>(plugin, kRelease);
    CallSlot<void>(plugin, kRelease);
    EXPECT_EQ(m_create(), plugin);
    EXPECT_STREQ(CallSlot<const char*>(plugin, kGetName), "NetInfoSrvPlugin");  // still alive
}

}  // namespace
