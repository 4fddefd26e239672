// Pins the slot number of every operation of the interfaces shared with hosts and other
// plug-ins. Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the
// byte offset of its entry in the table, which gives the slot without calling anything.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "netinfo/HostFramework.h"
#include "netinfo/IBasePlugin.h"

namespace {

template <typename MemberFunction>
int SlotOf(MemberFunction function) {
    struct Representation {
        uintptr_t ptr;
        ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(function) == sizeof(representation), "Itanium member function pointer");
    std::memcpy(&representation, &function, sizeof(representation));
    EXPECT_EQ(representation.ptr % sizeof(void*), 1u) << "not a virtual function";
    return static_cast<int>((representation.ptr - 1) / sizeof(void*)) + 1;
}

TEST(InterfaceSlots, PluginObject) {
    EXPECT_EQ(SlotOf(&IBasePlugin::Release), 1);
    EXPECT_EQ(SlotOf(&IBasePlugin::GetLastError), 2);
    // slots 3 and 4: destructor, deleting destructor
    EXPECT_EQ(SlotOf(&IBasePlugin::SetPluginContainer), 5);
    EXPECT_EQ(SlotOf(&IBasePlugin::Initialize), 6);
    EXPECT_EQ(SlotOf(&IBasePlugin::QueryInterface), 7);
    EXPECT_EQ(SlotOf(&IBasePlugin::Activate), 8);
    EXPECT_EQ(SlotOf(&IBasePlugin::GetPluginId), 9);
    EXPECT_EQ(SlotOf(&IBasePlugin::GetVersion), 10);
    EXPECT_EQ(SlotOf(&IBasePlugin::GetName), 11);
    EXPECT_EQ(SlotOf(&IBasePlugin::IsLoaded), 12);
    EXPECT_EQ(SlotOf(&IBasePlugin::OnDestroy), 13);
    EXPECT_EQ(SlotOf(&IDestroyEvent::OnDestroy), 1);
}

TEST(InterfaceSlots, HostObjects) {
    EXPECT_EQ(SlotOf(&IPluginContainer::Release), 1);
    EXPECT_EQ(SlotOf(&IPluginContainer::QueryInterface), 11);

    EXPECT_EQ(SlotOf(&IDeviceMgrPlugin::Release), 1);
    EXPECT_EQ(SlotOf(&IDeviceMgrPlugin::RegisterDeviceCallback), 15);
    EXPECT_EQ(SlotOf(&IDeviceMgrPlugin::UnRegisterDeviceCallback), 16);

    EXPECT_EQ(SlotOf(&IConnectPlugin::Release), 1);
    EXPECT_EQ(SlotOf(&IConnectPlugin::GetDeviceList), 7);
    EXPECT_EQ(SlotOf(&IConnectPlugin::AddNetConnectSink), 8);
    EXPECT_EQ(SlotOf(&IConnectPlugin::RemoveNetConnectSink), 9);

    EXPECT_EQ(SlotOf(&IDeviceList::Release), 1);
    EXPECT_EQ(SlotOf(&IDeviceList::MoveFirst), 3);
    EXPECT_EQ(SlotOf(&IDeviceList::MoveNext), 4);
    EXPECT_EQ(SlotOf(&IDeviceList::GetName), 5);
    EXPECT_EQ(SlotOf(&IDeviceList::GetType), 8);
    EXPECT_EQ(SlotOf(&IDeviceList::GetMac), 9);

    EXPECT_EQ(SlotOf(&IConnectionList::Release), 1);
    EXPECT_EQ(SlotOf(&IConnectionList::MoveFirst), 3);
    EXPECT_EQ(SlotOf(&IConnectionList::MoveNext), 4);
    EXPECT_EQ(SlotOf(&IConnectionList::GetProfile), 5);
    EXPECT_EQ(SlotOf(&IConnectionList::GetDeviceName), 6);
    EXPECT_EQ(SlotOf(&IConnectionList::GetState), 7);
}

TEST(InterfaceSlots, SinksHandedToTheHost) {
    EXPECT_EQ(SlotOf(&IDeviceMgrEvent::OnDeviceMgrEvent), 1);
    EXPECT_EQ(SlotOf(&INetConnectEvent::OnNetConnectEvent), 1);
    EXPECT_EQ(SlotOf(&INetConnectEvent::OnNetConnectNotify), 2);
    // slots 3 and 4 of INetConnectEvent: destructor, deleting destructor
}

}  // namespace
