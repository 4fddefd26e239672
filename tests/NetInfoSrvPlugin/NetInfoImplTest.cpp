// The service and record objects: forwarding, the callback fan-out, and life without an engine.
#include "NetInfoImpl.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "FakeDialup.h"
#include "FakeHost.h"
#include "NetInfoPlugin.h"
#include "NetInfoRecordImpl.h"
#include "Statistic.h"
#include "TestEnv.h"
#include "TraceCapture.h"

namespace {

// Callbacks are plain functions without a context argument, so they log to this shared list. Tests
// clear it before the event they want to observe.
std::vector<std::string> s_calls;
void First(int message, void* data) {
    const auto* event = static_cast<const NetInfoEventData*>(data);
    s_calls.push_back("first " + std::to_string(message) + " " + std::to_string(event->code) + " " + std::to_string(event->devType));
}
void Second(int, void*) { s_calls.push_back("second"); }
void Throwing(int, void*) {
    // Logged before the throw, so that a call that fails still counts.
    s_calls.push_back("throwing");
    throw std::runtime_error("client failure");
}

TEST(NetInfoImpl, CallbacksInAddressOrderOncePerEvent) {
    CNetInfoImpl service(nullptr, nullptr);
    s_calls.clear();
    EXPECT_EQ(service.RegisterCallback(&Second), 1);
    EXPECT_EQ(service.RegisterCallback(&First), 1);
    EXPECT_EQ(service.RegisterCallback(&First), 1);
    EXPECT_EQ(service.RegisterCallback(nullptr), 1) << "accepted, never called";
    service.OnNetInfoEvent(NETINFO_EVENT_CONNECTED, DEVICE_TYPE_ADSL);
    // The first entry reads as message 8000, code 1 for connected and device type 4 for ADSL.
    // Calls follow the functions' addresses, not the order of registration, and the build decides
    // those addresses, so the expectation is swapped when Second lies lower. First appears once
    // although it was registered twice.
    std::vector<std::string> expected = {"first 8000 1 4", "second"};
    if (reinterpret_cast<uintptr_t>(&Second) < reinterpret_cast<uintptr_t>(&First)) std::swap(expected[0], expected[1]);
    EXPECT_EQ(s_calls, expected);
    EXPECT_EQ(service.UnRegisterCallback(&First), 1);
    EXPECT_EQ(service.UnRegisterCallback(&First), 1) << "not registered: still 1";
    s_calls.clear();
    service.OnNetInfoEvent(NETINFO_EVENT_DISCONNECTED, DEVICE_TYPE_WIFI);
    EXPECT_EQ(s_calls, std::vector<std::string>{"second"});
}

TEST(NetInfoImpl, AThrowingCallbackEndsThatEventOnly) {
    CNetInfoImpl service(nullptr, nullptr);
    service.RegisterCallback(&Throwing);
    service.RegisterCallback(&First);
    s_calls.clear();
    service.OnNetInfoEvent(NETINFO_EVENT_CONNECTED, 1);
    // If Throwing has the lower address it runs first and First is skipped, which leaves one
    // entry; otherwise First has already run and there are two.
    const bool bThrowingFirst = reinterpret_cast<uintptr_t>(&Throwing) < reinterpret_cast<uintptr_t>(&First);
    EXPECT_EQ(s_calls.size(), bThrowingFirst ? 1u : 2u) << "the callbacks after it are skipped";
    s_calls.clear();
    service.UnRegisterCallback(&Throwing);  // the lock was released
    service.OnNetInfoEvent(NETINFO_EVENT_CONNECTED, 1);
    EXPECT_EQ(s_calls, std::vector<std::string>{"first 8000 1 1"});
}

// With no engine the service still answers: calls that fill a structure leave it as it was, and
// the others return 0. The values 42 and 9 are set beforehand so that a write, even of zero, would
// be noticed.
TEST(NetInfoImpl, WithoutAnEngine) {
    CNetInfoImpl service(nullptr, nullptr);
    PeriodData period{};
    period.downloaded = 42;
    service.GetTodayData(&period, 1);
    service.GetTotalDataSince(&period, 0);
    EXPECT_EQ(period.downloaded, 42u);
    EXPECT_EQ(service.ResetData(1), 0);
    EXPECT_EQ(service.RegisterEventSink(&service), 0);
    EXPECT_EQ(service.UnRegisterEventSink(&service), 0);
    SnapShot snap;
    snap.ullDL = 9;
    service.GetCurrentSnapShot(&snap, 1);
    EXPECT_EQ(snap.ullDL, 9u);
    for (int32_t value : {0, 1, -1}) {
        EXPECT_EQ(service.ReservedOp1(value) + service.ReservedOp2(value) + service.ReservedOp3(value) + service.ReservedOp4(value) +
                      service.ReservedOp7(value) + service.ReservedOp8(value),
                  0);
    }
    EXPECT_EQ(service.ReservedOp5() + service.ReservedOp6() + service.GetLastError(), 0);
    // The record object follows the same rule: without an engine its queries return null, and
    // marking, deleting and clearing can still be called.
    CNetInfoRecordImpl records(nullptr);
    EXPECT_EQ(records.GetAllConnRecords(), nullptr);
    EXPECT_EQ(records.GetLastConnRecord(), nullptr);
    records.MarkConnRecordForDelete(0);
    records.DeleteMarkedConnRecords();
    records.ClearDeleteMarks();
    EXPECT_EQ(records.GetLastError(), 0);
}

// The engine's events reach the callbacks through the service's own subscription, which ends
// with the service.
TEST(NetInfoImpl, EngineEventsReachCallbacks) {
    // The directory and the variable are declared first, so they outlast the device manager and
    // the engine, which are destroyed at the end of the inner block.
    TempDir dir;
    ScopedEnv dataDir("NETINFO_DATA_DIR", (dir.Path().string() + "/").c_str());
    fake::Host host;
    IBasePlugin* plugin = CreatePlugin();
    plugin->SetPluginContainer(&host.container);
    // The same description is used in the device list, the dial-up row and the connection
    // messages, so that all three speak of one adapter.
    host.SetDevices({{u"eth0 (Ethernet)", DEVICE_TYPE_ADSL, u""}});
    fake_dialup::Reset();
    fake_dialup::Row row;
    row.description = "eth0 (Ethernet)";
    row.received = 100;
    row.sent = 10;
    fake_dialup::SetRows({row});
    // This state is static and survives from one test to the next, so it is reset before a new
    // device manager is made.
    CDeviceMgr::ResetFirstEvent();
    {
        // The engine keeps working with the device manager it is given, so it is declared second
        // and destroyed first. The service, which is given both, is deleted before either.
        CDeviceMgr device;
        CStatistic engine(&device, false);
        auto service = std::make_unique<CNetInfoImpl>(&device, &engine);
        service->RegisterCallback(&First);
        EXPECT_EQ(engine.RegisterEventSink(service.get()), 0) << "already subscribed by its constructor";
        host.SendConnections({{u"eth0 (Ethernet)", u"office", 1}});
        // Cleared after the connection message was sent, so the entry checked below comes from the
        // heartbeat. The test calls OnHeartBeat itself and needs no timer or waiting.
        s_calls.clear();
        engine.OnHeartBeat();
        EXPECT_EQ(s_calls, std::vector<std::string>{"first 8000 1 4"});
        service.reset();
        EXPECT_EQ(engine.UnRegisterEventSink(nullptr), 0);
        s_calls.clear();
        engine.OnHeartBeat();
        EXPECT_TRUE(s_calls.empty()) << "a deleted service is no longer called";
        // The disconnect gives the engine one more change to handle with the service already gone.
        host.SendConnections({{u"eth0 (Ethernet)", u"office", 0}});
        engine.OnHeartBeat();
    }
    // Released only after the inner block, so the plug-in object still exists while the engine and
    // the device manager are destroyed.
    ReleasePlugin();
}

}  // namespace
