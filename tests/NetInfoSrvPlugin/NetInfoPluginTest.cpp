/*
 * Checks how long the global container pointer lasts: SetPluginContainer sets it, OnDestroy leaves
 * it, and ReleasePlugin clears it. Each test ends with ReleasePlugin, since the first one expects
 * to start without a container.
 */
#include "NetInfoPlugin.h"

#include <gtest/gtest.h>

namespace {

IPluginContainer* FakeContainer() {
    static int storage;  // never called: the plug-in only stores the pointer
    return reinterpret_cast<IPluginContainer*>(&storage);
}

TEST(NetInfoPlugin, ContainerLivesAsLongAsThePluginObject) {
    EXPECT_EQ(GetPluginContainer(), nullptr);
    IBasePlugin* plugin = CreatePlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(GetPluginContainer(), nullptr);
    plugin->SetPluginContainer(FakeContainer());
    EXPECT_EQ(GetPluginContainer(), FakeContainer());
    plugin->OnDestroy();
    EXPECT_EQ(GetPluginContainer(), FakeContainer());  // only the object's destruction clears it
    ReleasePlugin();
    EXPECT_EQ(GetPluginContainer(), nullptr);
}

TEST(NetInfoPlugin, DestroyEventInterfaceRunsTheSameTearDown) {
    IBasePlugin* plugin = CreatePlugin();
    // The plug-in interface derives from IDestroyEvent, so the same object is reached here through
    // its base.
    IDestroyEvent* destroyEvent = plugin;
    destroyEvent->OnDestroy();
    EXPECT_EQ(plugin->GetLastError(), 0);
    ReleasePlugin();
}

}  // namespace
