// Pins the slot number of every operation of the interfaces shared with hosts and other
// plug-ins. Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the
// byte offset of its entry in the table, which gives the slot without calling anything.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "NetInfoImpl.h"
#include "Statistic.h"
#include "netinfo/HostFramework.h"
#include "netinfo/IBasePlugin.h"
#include "netinfo/IConnRecord.h"
#include "netinfo/INetInfoDevices.h"
#include "netinfo/INetInfoRecord.h"
#include "netinfo/INetInfoService.h"

namespace {

// Returns the slot counted from 1. With 8-byte pointers the third entry lies at offset 16, the
// stored value is 17, and (17 - 1) / 8 + 1 gives 3. Only the member pointer is examined, so no
// object is needed and abstract interfaces work too.
template <typename MemberFunction>
int SlotOf(MemberFunction function) {
    // Mirrors the two words of a member function pointer: the entry's offset plus one, then the
    // adjustment to apply to the object pointer. Only the first is used.
    struct Representation {
        uintptr_t ptr;
        ptrdiff_t adjustment;
    } representation;
    // Stops the build where member function pointers have another size, since the copy below would
    // then read the wrong bytes.
    static_assert(sizeof(function) == sizeof(representation), "Itanium member function pointer");
    // The bytes are copied because the language offers no cast from a member function pointer to a
    // plain structure.
    std::memcpy(&representation, &function, sizeof(representation));
    // For a non-virtual function this word is the function's address, which has no slot to report.
    // The check is non-fatal because a fatal one cannot be used in a function that returns a
    // value.
    EXPECT_EQ(representation.ptr % sizeof(void*), 1u) << "not a virtual function";
    return static_cast<int>((representation.ptr - 1) / sizeof(void*)) + 1;
}

// A virtual destructor takes two entries and no pointer to it can be formed, so its place shows
// only as a gap: GetLastError is 2 and the next operation is 5. Moving the destructor's
// declaration would shift the operations it passes.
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
    // The same operation name has slot 13 in one table and slot 1 in the other, so a caller must
    // hold a pointer of the matching interface type.
    EXPECT_EQ(SlotOf(&IDestroyEvent::OnDestroy), 1);
}

TEST(InterfaceSlots, DevicesObject) {
    EXPECT_EQ(SlotOf(&INetInfoDevices::Release), 1);
    EXPECT_EQ(SlotOf(&INetInfoDevices::GetLastError), 2);
    EXPECT_EQ(SlotOf(&INetInfoDevices::GetDeviceCount), 3);
    EXPECT_EQ(SlotOf(&INetInfoDevices::GetDevices), 4);
}

// Not every entry is named here, but a later slot also fixes how many entries come before it: 11
// for QueryInterface requires ten ahead of it, so adding or removing one there fails the test.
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

// The host calls these objects through the table, so their order matters as much as that of the
// interfaces the plug-in calls.
TEST(InterfaceSlots, SinksHandedToTheHost) {
    EXPECT_EQ(SlotOf(&IDeviceMgrEvent::OnDeviceMgrEvent), 1);
    EXPECT_EQ(SlotOf(&INetConnectEvent::OnNetConnectEvent), 1);
    EXPECT_EQ(SlotOf(&INetConnectEvent::OnNetConnectNotify), 2);
    // slots 3 and 4 of INetConnectEvent: destructor, deleting destructor
}

// Reserved operations hold their places in the table. Dropping one would pull ResetData and
// everything after it forward, and a caller built with the old numbers would reach a different
// function.
TEST(InterfaceSlots, ServiceRecordObjectAndRecordSets) {
    EXPECT_EQ(SlotOf(&INetInfoService::Release), 1);
    EXPECT_EQ(SlotOf(&INetInfoService::GetLastError), 2);
    EXPECT_EQ(SlotOf(&INetInfoService::GetTodayData), 3);
    EXPECT_EQ(SlotOf(&INetInfoService::GetSinceData), 4);
    EXPECT_EQ(SlotOf(&INetInfoService::GetWeekData), 5);
    EXPECT_EQ(SlotOf(&INetInfoService::GetMonthData), 6);
    EXPECT_EQ(SlotOf(&INetInfoService::GetYearData), 7);
    EXPECT_EQ(SlotOf(&INetInfoService::GetTotalDataSince), 8);
    EXPECT_EQ(SlotOf(&INetInfoService::ReservedOp1), 9);
    // With ReservedOp1 at 9, this leaves exactly two entries in between.
    EXPECT_EQ(SlotOf(&INetInfoService::ReservedOp4), 12);
    EXPECT_EQ(SlotOf(&INetInfoService::ResetData), 13);
    EXPECT_EQ(SlotOf(&INetInfoService::ReservedOp5), 14);
    EXPECT_EQ(SlotOf(&INetInfoService::ReservedOp6), 15);
    EXPECT_EQ(SlotOf(&INetInfoService::ReservedOp7), 16);
    EXPECT_EQ(SlotOf(&INetInfoService::ReservedOp8), 17);
    EXPECT_EQ(SlotOf(&INetInfoService::GetCurrentSnapShot), 18);
    EXPECT_EQ(SlotOf(&INetInfoService::RegisterEventSink), 19);
    EXPECT_EQ(SlotOf(&INetInfoService::UnRegisterEventSink), 20);
    EXPECT_EQ(SlotOf(&INetInfoService::RegisterCallback), 21);
    EXPECT_EQ(SlotOf(&INetInfoService::UnRegisterCallback), 22);
    // slots 23 and 24: destructor, deleting destructor; the service's own event operation next
    EXPECT_EQ(SlotOf(&CNetInfoImpl::OnNetInfoEvent), 25);
    // The same event operation seen through its own small interface. CNetInfoImpl also has an
    // entry for it in its main table, after the 24 of the service interface, which is why the line
    // above expects 25.
    EXPECT_EQ(SlotOf(&INetInfoEvent::OnNetInfoEvent), 1);

    EXPECT_EQ(SlotOf(&INetInfoRecord::Release), 1);
    EXPECT_EQ(SlotOf(&INetInfoRecord::GetLastError), 2);
    EXPECT_EQ(SlotOf(&INetInfoRecord::GetAllConnRecords), 3);
    EXPECT_EQ(SlotOf(&INetInfoRecord::GetLastConnRecord), 4);
    EXPECT_EQ(SlotOf(&INetInfoRecord::ClearDeleteMarks), 5);
    EXPECT_EQ(SlotOf(&INetInfoRecord::MarkConnRecordForDelete), 6);
    EXPECT_EQ(SlotOf(&INetInfoRecord::DeleteMarkedConnRecords), 7);

    // GetDevice comes after the destructor pair, so its slot is 14 + 2 + 1 = 17.
    EXPECT_EQ(SlotOf(&IConnRecord::Release), 1);
    EXPECT_EQ(SlotOf(&IConnRecord::GetLastError), 2);
    EXPECT_EQ(SlotOf(&IConnRecord::MoveFirst), 3);
    EXPECT_EQ(SlotOf(&IConnRecord::MoveNext), 4);
    EXPECT_EQ(SlotOf(&IConnRecord::GetApn), 5);
    EXPECT_EQ(SlotOf(&IConnRecord::GetStartTime), 6);
    EXPECT_EQ(SlotOf(&IConnRecord::GetEndTime), 7);
    EXPECT_EQ(SlotOf(&IConnRecord::GetTime), 8);
    EXPECT_EQ(SlotOf(&IConnRecord::GetUploaded), 9);
    EXPECT_EQ(SlotOf(&IConnRecord::GetDownloaded), 10);
    EXPECT_EQ(SlotOf(&IConnRecord::GetUnitPrice), 11);
    EXPECT_EQ(SlotOf(&IConnRecord::GetFee), 12);
    EXPECT_EQ(SlotOf(&IConnRecord::GetCount), 13);
    EXPECT_EQ(SlotOf(&IConnRecord::GetType), 14);
    // slots 15 and 16: destructor, deleting destructor
    EXPECT_EQ(SlotOf(&IConnRecord::GetDevice), 17);
}

// The heartbeat operation comes first both in CStatistic's main table and in IHeartBeatNotify.
// OnDeviceMgrEvent is entry 4 here but entry 1 in IDeviceMgrEvent, because each table is counted
// from its own start.
TEST(InterfaceSlots, EngineTables) {
    EXPECT_EQ(SlotOf(&CStatistic::OnHeartBeat), 1);
    // slots 2 and 3: destructor, deleting destructor
    EXPECT_EQ(SlotOf(&CStatistic::OnDeviceMgrEvent), 4);
    EXPECT_EQ(SlotOf(&IHeartBeatNotify::OnHeartBeat), 1);
}

}  // namespace
