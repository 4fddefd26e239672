// Loads the module the way a host written elsewhere would: by file name, through the system's
// loader (dlopen and dlsym; LoadLibrary and GetProcAddress on Windows), calling every object
// purely by slot number through its table of functions, and handing the module host objects that
// are nothing but tables of functions. No header of the project is included: the slot numbers
// and record offsets here are the contract itself.
// The executable also exports its own dial-up library functions, which the module then uses
// in place of the host library's, so the test decides what the counters read. They are the
// 32-bit ones only: this host's dial-up library has no 64-bit rows. On Linux it is loaded before
// the module and the executable's definitions win; on Windows it lies beside a copy of the module
// and forwards each call to the executable.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// --- Calling by slot --------------------------------------------------------------------

// The object is the hidden first argument of each slot; on 32-bit Windows it travels in a
// register (thiscall), so the host's own table functions are declared the same way.
#if defined(_WIN32) && defined(__i386__)
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif

template <typename R, typename... Args>
R CallSlot(void* object, int slot, Args... args) {
    void** table = *static_cast<void***>(object);
    using Fn = R(SLOT_CALL*)(void*, Args...);
    return reinterpret_cast<Fn>(table[slot - 1])(object, args...);
}

// Slots of the plug-in object.
enum { kRelease = 1, kGetLastError = 2, kSetPluginContainer = 5, kInitialize = 6, kQueryInterface = 7, kActivate = 8,
       kGetPluginId = 9, kGetVersion = 10, kGetName = 11, kIsLoaded = 12, kOnDestroy = 13 };
// Slots of the service (interface 1).
enum { kSvcGetTodayData = 3, kSvcGetSinceData = 4, kSvcGetWeekData = 5, kSvcGetMonthData = 6, kSvcGetYearData = 7,
       kSvcGetTotalDataSince = 8, kSvcResetData = 13, kSvcGetCurrentSnapShot = 18, kSvcRegisterEventSink = 19,
       kSvcUnRegisterEventSink = 20, kSvcRegisterCallback = 21, kSvcUnRegisterCallback = 22, kSvcOnNetInfoEvent = 25 };
// Slots of the record object (interface 4) and of record sets.
enum { kRecGetAll = 3, kRecGetLast = 4, kRecClearMarks = 5, kRecMark = 6, kRecDeleteMarked = 7 };
enum { kSetMoveFirst = 3, kSetMoveNext = 4, kSetGetApn = 5, kSetGetStartTime = 6, kSetGetEndTime = 7, kSetGetTime = 8,
       kSetGetUploaded = 9, kSetGetDownloaded = 10, kSetGetUnitPrice = 11, kSetGetFee = 12, kSetGetCount = 13, kSetGetType = 14,
       kSetGetDevice = 17 /* past the destructor's two slots */ };

// Records by offset. PeriodData: 40 bytes on either width. SnapShot holds the standard
// library's strings, so its size follows the word: 152 bytes with numbers from offset 104 on
// 64-bit hosts, 128 bytes with numbers from 80 on 32-bit ones.
struct Period {
    // Kept as raw bytes so that the offsets are stated here and do not depend on how a compiler
    // lays out a struct. The accessors copy with memcpy, since a byte array promises no alignment
    // for wider types.
    unsigned char bytes[40];
    int32_t I32(size_t at) const { int32_t v; std::memcpy(&v, bytes + at, 4); return v; }
    uint64_t U64(size_t at) const { uint64_t v; std::memcpy(&v, bytes + at, 8); return v; }
    int32_t devType() const { return I32(0); }
    uint64_t downloaded() const { return U64(8); }
    uint64_t uploaded() const { return U64(16); }
    uint64_t connectedTime() const { return U64(24); }
    int32_t time() const { return I32(32); }
};
const size_t kSnapShotSize = sizeof(void*) == 8 ? 152 : 128;
const size_t kSnapNumbers = sizeof(void*) == 8 ? 104 : 80;  // ullDL, ullUL, then the seven 32-bit fields

// Slots of the devices object (interface 6) and its record, DeviceFigures: 1184 bytes, the same
// offsets on either width.
enum { kDevGetDeviceCount = 3, kDevGetDevices = 4 };
struct Figures {
    unsigned char bytes[1184];
    int32_t I32(size_t at) const { int32_t v; std::memcpy(&v, bytes + at, 4); return v; }
    uint32_t U32(size_t at) const { uint32_t v; std::memcpy(&v, bytes + at, 4); return v; }
    uint64_t U64(size_t at) const { uint64_t v; std::memcpy(&v, bytes + at, 8); return v; }
    int32_t devType() const { return I32(0); }
    int32_t connected() const { return I32(4); }
    // Units are read low byte first and reading stops at a zero unit or after `units` of them.
    // Text(8, 256) therefore looks at bytes 8 to 519 at most. A unit above 255 would lose its high
    // byte.
    std::string Text(size_t at, size_t units) const {  // ASCII of a UTF-16 array
        std::string text;
        for (size_t i = 0; i < units; ++i) {
            const unsigned unit = bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8;
            if (unit == 0) break;
            text += static_cast<char>(unit);
        }
        return text;
    }
    std::string name() const { return Text(8, 256); }
    std::string profile() const { return Text(648, 256); }
    uint64_t received() const { return U64(1160); }
    uint64_t sent() const { return U64(1168); }
    uint32_t downSpeed() const { return U32(1176); }
};

// --- A host made of tables ---------------------------------------------------------------

std::vector<unsigned short> Wide(const std::string& ascii) {
    std::vector<unsigned short> units(ascii.begin(), ascii.end());
    units.push_back(0);
    return units;
}

void SLOT_CALL Noop(void*) {}
// A client's event sink: slot 1, OnNetInfoEvent(code, devType).
void SLOT_CALL IgnoreNetInfoEvent(void*, uint8_t, uint32_t) {}

// Device list: slots 1 Release, 3 MoveFirst, 4 MoveNext, 5 GetName, 8 GetType, 9 GetMac.
struct DeviceCursor {
    // Must stay the first member: callers find the functions through the object's first word.
    void** table;
    std::vector<std::vector<unsigned short>> names, macs;
    std::vector<int32_t> types;
    size_t at = 0;
};
void SLOT_CALL CursorRelease(void* self) { delete static_cast<DeviceCursor*>(self); }
bool SLOT_CALL CursorFirst(void* self) { auto* c = static_cast<DeviceCursor*>(self); c->at = 0; return !c->names.empty(); }
bool SLOT_CALL CursorNext(void* self) { auto* c = static_cast<DeviceCursor*>(self); return ++c->at < c->names.size(); }
const unsigned short* SLOT_CALL CursorName(void* self) { auto* c = static_cast<DeviceCursor*>(self); return c->names[c->at].data(); }
int32_t SLOT_CALL CursorType(void* self) { auto* c = static_cast<DeviceCursor*>(self); return c->types[c->at]; }
const unsigned short* SLOT_CALL CursorMac(void* self) { auto* c = static_cast<DeviceCursor*>(self); return c->macs[c->at].data(); }
void* s_deviceCursorTable[9] = {reinterpret_cast<void*>(&CursorRelease), reinterpret_cast<void*>(&Noop),
                                reinterpret_cast<void*>(&CursorFirst), reinterpret_cast<void*>(&CursorNext),
                                reinterpret_cast<void*>(&CursorName), reinterpret_cast<void*>(&Noop),
                                reinterpret_cast<void*>(&Noop), reinterpret_cast<void*>(&CursorType),
                                reinterpret_cast<void*>(&CursorMac)};

// Connection list: slots 3 MoveFirst, 4 MoveNext, 5 GetProfile, 6 GetDeviceName, 7 GetState.
struct ConnectionCursor {
    // First member for the same reason as in DeviceCursor. Slot 1 does nothing in this table,
    // because the list lives on the stack of SendConnection and must not be deleted.
    void** table;
    std::vector<std::vector<unsigned short>> names, profiles;
    std::vector<int32_t> states;
    size_t at = 0;
};
bool SLOT_CALL ConnFirst(void* self) { auto* c = static_cast<ConnectionCursor*>(self); c->at = 0; return !c->names.empty(); }
bool SLOT_CALL ConnNext(void* self) { auto* c = static_cast<ConnectionCursor*>(self); return ++c->at < c->names.size(); }
const unsigned short* SLOT_CALL ConnProfile(void* self) { auto* c = static_cast<ConnectionCursor*>(self); return c->profiles[c->at].data(); }
const unsigned short* SLOT_CALL ConnName(void* self) { auto* c = static_cast<ConnectionCursor*>(self); return c->names[c->at].data(); }
int32_t SLOT_CALL ConnState(void* self) { auto* c = static_cast<ConnectionCursor*>(self); return c->states[c->at]; }
void* s_connectionCursorTable[7] = {reinterpret_cast<void*>(&Noop), reinterpret_cast<void*>(&Noop),
                                    reinterpret_cast<void*>(&ConnFirst), reinterpret_cast<void*>(&ConnNext),
                                    reinterpret_cast<void*>(&ConnProfile), reinterpret_cast<void*>(&ConnName),
                                    reinterpret_cast<void*>(&ConnState)};

// Connection plug-in: slots 7 GetDeviceList, 8 AddNetConnectSink, 9 RemoveNetConnectSink.
struct ConnectPlugin {
    void** table;
    std::vector<std::string> devices;
    // The sink registered last; another registration replaces it.
    std::atomic<void*> sink{nullptr};
    // Goes up when the module removes the very sink it registered, so a test can tell both a
    // missing and a repeated removal from a correct one.
    std::atomic<int> removed{0};
};
void* SLOT_CALL ConnectDeviceList(void* self) {
    auto* plugin = static_cast<ConnectPlugin*>(self);
    auto* cursor = new DeviceCursor{s_deviceCursorTable, {}, {}, {}, 0};
    for (const std::string& name : plugin->devices) {
        cursor->names.push_back(Wide(name));
        cursor->macs.push_back(Wide("0A1B2C3D4E5F"));
        cursor->types.push_back(4);  // ADSL
    }
    return cursor;
}
int32_t SLOT_CALL ConnectAddSink(void* self, void* sink) { static_cast<ConnectPlugin*>(self)->sink = sink; return 1; }
int32_t SLOT_CALL ConnectRemoveSink(void* self, void* sink) {
    auto* plugin = static_cast<ConnectPlugin*>(self);
    if (plugin->sink == sink) ++plugin->removed;
    return 1;
}
void* s_connectTable[9] = {reinterpret_cast<void*>(&Noop), reinterpret_cast<void*>(&Noop), reinterpret_cast<void*>(&Noop),
                           reinterpret_cast<void*>(&Noop), reinterpret_cast<void*>(&Noop), reinterpret_cast<void*>(&Noop),
                           reinterpret_cast<void*>(&ConnectDeviceList), reinterpret_cast<void*>(&ConnectAddSink),
                           reinterpret_cast<void*>(&ConnectRemoveSink)};

// Device-manager plug-in: slots 15 RegisterDeviceCallback, 16 UnRegisterDeviceCallback.
struct DeviceMgrPlugin {
    void** table;
    // Guards `sinks`. Tests that inspect the list must let go of it before calling the module
    // again, because registering and unregistering take it too.
    std::mutex mutex;
    std::vector<void*> sinks;
};
int32_t SLOT_CALL DeviceMgrRegister(void* self, void* sink) {
    auto* plugin = static_cast<DeviceMgrPlugin*>(self);
    std::lock_guard<std::mutex> lock(plugin->mutex);
    plugin->sinks.push_back(sink);
    return 1;
}
int32_t SLOT_CALL DeviceMgrUnregister(void* self, void* sink) {
    auto* plugin = static_cast<DeviceMgrPlugin*>(self);
    std::lock_guard<std::mutex> lock(plugin->mutex);
    for (auto it = plugin->sinks.begin(); it != plugin->sinks.end(); ++it) {
        if (*it == sink) {
            plugin->sinks.erase(it);
            break;
        }
    }
    return 1;
}
void* s_deviceMgrTable[16];

// Container: slot 11 QueryInterface.
struct Container {
    void** table;
    ConnectPlugin* connect;
    DeviceMgrPlugin* deviceMgr;
    // Counts every query, including those that find nothing, so zero proves that the container was
    // not asked.
    std::atomic<int> queries{0};
};
int32_t SLOT_CALL ContainerQuery(void* self, const char* id, int32_t interfaceId, void** out) {
    auto* container = static_cast<Container*>(self);
    ++container->queries;
    *out = nullptr;
    if (std::strcmp(id, "84CC0B43-5AEB-4de3-9FA1-98B97D73E13E") == 0 && interfaceId == 16385) *out = container->connect;
    if (std::strcmp(id, "5D31EE0B-DA93-4641-BD21-7DCE3DB15D15") == 0 && interfaceId == 1) *out = container->deviceMgr;
    return *out != nullptr ? 1 : 0;
}
void* s_containerTable[11];

// Table indexes are slot numbers less one: slot 15 lands in [14], slot 11 in [10]. Each SetUp runs
// this again, which writes the same pointers as before.
void BuildTables() {
    for (void*& slot : s_deviceMgrTable) slot = reinterpret_cast<void*>(&Noop);
    s_deviceMgrTable[14] = reinterpret_cast<void*>(&DeviceMgrRegister);
    s_deviceMgrTable[15] = reinterpret_cast<void*>(&DeviceMgrUnregister);
    for (void*& slot : s_containerTable) slot = reinterpret_cast<void*>(&Noop);
    s_containerTable[10] = reinterpret_cast<void*>(&ContainerQuery);
}

// Callbacks receive (8000, NetInfoEventData*): code at offset 0 (8 bits), devType at 4.
std::mutex s_eventMutex;
// Shared by the whole process because the callback receives no context pointer; SetUp empties it
// for each test.
std::vector<std::pair<int, uint32_t>> s_events;  // (code, devType)
// Counted here and checked later by a test, instead of asserting inside a call made by the module.
std::atomic<int> s_wrongMessage{0};
void EventCallback(int message, void* data) {
    if (message != 8000) ++s_wrongMessage;
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t devType;
    // Copied out during the call, so nothing points into the event record after the callback
    // returns.
    std::memcpy(&devType, bytes + 4, 4);
    std::lock_guard<std::mutex> lock(s_eventMutex);
    s_events.emplace_back(bytes[0], devType);
}

}  // namespace

// --- The dial-up library, as this host provides it ----------------------------------------
// One interface row for "eth0 (Ethernet)" whose counters the test moves.
namespace {
std::atomic<uint32_t> s_received{1000};
std::atomic<uint32_t> s_sent{500};
}  // namespace

#if defined(_WIN32)
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

// The rows are one block of 296 bytes per row, allocated apart from the table itself.
struct OsTable {
    int32_t count;
    unsigned char* rows;
};

extern "C" HOST_EXPORT int OS_DIALUP_GetIfTable(OsTable** table, uint32_t*) {
    auto* t = new OsTable{1, new unsigned char[296]()};
    const unsigned char mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    std::memcpy(t->rows, mac, 6);
    const uint32_t received = s_received, sent = s_sent;
    std::memcpy(t->rows + 32, &received, 4);
    std::memcpy(t->rows + 36, &sent, 4);
    std::strcpy(reinterpret_cast<char*>(t->rows + 40), "eth0 (Ethernet)");
    *table = t;
    return 0;
}
extern "C" HOST_EXPORT int OS_DIALUP_ReleaseIfTable(OsTable* table, uint32_t*) {
    delete[] table->rows;
    delete table;
    return 0;
}
extern "C" HOST_EXPORT int OS_DIALUP_EnumConnections(int32_t** list, uint32_t*) {
    *list = nullptr;
    return 0;
}
extern "C" HOST_EXPORT int OS_DIALUP_GetConnectionState(uint32_t, void*, uint32_t*) { return 1; }
extern "C" HOST_EXPORT int OS_DIALUP_GetNetworkStatistics(uint32_t, void*, uint32_t*) { return 1; }
extern "C" HOST_EXPORT int OS_DIALUP_ReleaseConnections(int32_t* list, uint32_t*) {
    delete[] list;
    return 0;
}

namespace {

// --- The system's loader, a temporary directory, the environment ----------------------------

#if defined(_WIN32)
using Library = HMODULE;
// The module's own directory comes first for what it imports: this host's dial-up library lies
// there. The flag wants a full path with the system's separators.
Library OpenLibrary(const char* path) {
    std::filesystem::path full = std::filesystem::absolute(path);
    return LoadLibraryExW(full.make_preferred().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
void* Symbol(Library library, const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); }
void CloseLibrary(Library library) { FreeLibrary(library); }
std::string LoaderError() { return "system error " + std::to_string(GetLastError()); }
void SetVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
#else
using Library = void*;
Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(Library library, const char* name) { return dlsym(library, name); }
void CloseLibrary(Library library) { dlclose(library); }
std::string LoaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}
void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
#endif

// Waits this long in real time.
void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A new directory under the system's temporary one; empty when none could be made.
std::string MakeTempDir() {
#if defined(_WIN32)
    // No mkdtemp: a random name, created exclusively.
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("netinfo-foreign-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) return candidate.string();
    }
    return "";
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "netinfo-foreign-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made != nullptr ? made : "";
#endif
}

class ForeignHost : public ::testing::Test {
protected:
    void SetUp() override {
        BuildTables();
        m_dir = MakeTempDir();
        ASSERT_FALSE(m_dir.empty());
        SetVariable("NETINFO_DATA_DIR", m_dir + "/");
        SetVariable("NETINFO_SETTINGS", m_dir + "/settings.ini");
        // $NETINFO_PLUGIN names another module to check; by default the one just built (on
        // Windows, a copy beside this host's dial-up library; another module needs it beside it).
        const char* path = std::getenv("NETINFO_PLUGIN");
        if (path == nullptr) path = NETINFO_BUILT_PLUGIN;
#if !defined(_WIN32)
        m_dialup = OpenLibrary(LEGACY_DIALUP_LIBRARY);
        ASSERT_NE(m_dialup, nullptr) << LoaderError();
#endif
        m_module = OpenLibrary(path);
        ASSERT_NE(m_module, nullptr) << path << ": " << LoaderError();
#if defined(_WIN32)
        // The dial-up library the module imported: this host's, without the 64-bit rows.
        const HMODULE dialup = GetModuleHandleW(L"hostdialup.dll");
        ASSERT_NE(dialup, nullptr);
        ASSERT_NE(Symbol(dialup, "OS_DIALUP_GetIfTable"), nullptr);
        ASSERT_EQ(Symbol(dialup, "OS_DIALUP_GetIfTable2"), nullptr) << "the module imported another dial-up library";
#endif
        m_create = reinterpret_cast<void* (*)()>(Symbol(m_module, "CreatePlugin"));
        m_release = reinterpret_cast<void (*)()>(Symbol(m_module, "ReleasePlugin"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_release, nullptr);
        std::lock_guard<std::mutex> lock(s_eventMutex);
        s_events.clear();
    }
    void TearDown() override {
        if (m_plugin != nullptr) CallSlot<void>(m_plugin, kOnDestroy);
        if (m_release != nullptr) m_release();
        if (m_module != nullptr) CloseLibrary(m_module);
        if (m_dialup != nullptr) CloseLibrary(m_dialup);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // A plug-in attached to this host's container and initialised (heartbeat running).
    void* Running() {
        m_plugin = m_create();
        CallSlot<void>(m_plugin, kSetPluginContainer, static_cast<void*>(&m_container));
        EXPECT_EQ(CallSlot<int32_t>(m_plugin, kInitialize), 1);
        return m_plugin;
    }
    void* Query(int32_t id) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CallSlot<int32_t>(m_plugin, kQueryInterface, id, &out), 1);
        return out;
    }
    void SendConnection(const std::string& device, const std::string& profile, int32_t state) {
        ConnectionCursor list{s_connectionCursorTable, {Wide(device)}, {Wide(profile)}, {state}, 0};
        void* sink = m_connect.sink.load();
        ASSERT_NE(sink, nullptr) << "the module did not subscribe to connection events";
        CallSlot<void>(sink, 1, static_cast<void*>(&list));
    }
    std::vector<std::pair<int, uint32_t>> Events() {
        std::lock_guard<std::mutex> lock(s_eventMutex);
        return s_events;
    }
    bool WaitFor(int code, uint32_t devType, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            for (const auto& event : Events()) {
                if (event.first == code && event.second == devType) return true;
            }
            Pause(20);
        }
        return false;
    }

    std::string m_dir;
    Library m_dialup = nullptr;  // loaded first on Linux only
    Library m_module = nullptr;
    void* (*m_create)() = nullptr;
    void (*m_release)() = nullptr;
    // Set by the tests that want kOnDestroy called at the end, and reset to null by one that has
    // called it already.
    void* m_plugin = nullptr;
    ConnectPlugin m_connect{s_connectTable, {"eth0 (Ethernet)"}, {nullptr}, {0}};
    DeviceMgrPlugin m_deviceMgr{s_deviceMgrTable, {}, {}};
    // Holds the addresses of the two members above. They remain valid while the module runs,
    // because TearDown closes the module before the fixture's members are destroyed.
    Container m_container{s_containerTable, &m_connect, &m_deviceMgr, {0}};
};

// CreatePlugin hands out one object until ReleasePlugin ends it. The object made afterwards is not
// compared with the first, as the allocator may reuse the address.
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

// Runs without a container or kInitialize: identity, loading state and activation must answer on a
// bare plug-in object.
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
    // None of these is an interface the other tests obtain (1, 4 and 6).
    for (int32_t id : {0, 2, 3, 5, -1}) {
        // Starts as a non-null value, so reading null afterwards proves that the module cleared it
        // on failure.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(CallSlot<int32_t>(plugin, kQueryInterface, id, &out), 0) << id;
        EXPECT_EQ(out, nullptr) << id;
        EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), -1) << id;
    }
    CallSlot<int32_t>(plugin, kIsLoaded);  // leaves the error as it is
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), -1);
    // Without a place for the result the query has to answer 0 and must not write through the null
    // pointer.
    EXPECT_EQ(CallSlot<int32_t>(plugin, kQueryInterface, int32_t{7}, static_cast<void**>(nullptr)), 0);
    // Unlike kIsLoaded above, this call resets the error, which the next line checks.
    CallSlot<const char*>(plugin, kGetPluginId);
    EXPECT_EQ(CallSlot<int32_t>(plugin, kGetLastError), 0);
}

TEST_F(ForeignHost, SharedServiceAndRecordObjectsEvenWithoutInitialize) {
    // Stored in m_plugin for Query and for the shutdown in TearDown, although kInitialize is
    // deliberately left out.
    m_plugin = m_create();
    void* service = Query(1);
    void* records = Query(4);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(Query(1), service);
    EXPECT_EQ(Query(4), records);
    // Without an engine: outputs untouched, zero results, callbacks accepted.
    Period period;
    // A marker pattern tells "untouched" from "zeroed": the first field reads 0x5A5A5A5A if
    // nothing was written and would read 0 after a clear.
    std::memset(period.bytes, 0x5A, sizeof(period.bytes));
    CallSlot<void>(service, kSvcGetTodayData, static_cast<void*>(period.bytes), int32_t{1});
    EXPECT_EQ(period.devType(), 0x5A5A5A5A);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcResetData, int32_t{1}), 0);
    // Any non-null pointer does here, because the registration is expected to be refused; the
    // record is no real sink and could not be called as one.
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterEventSink, static_cast<void*>(&period)), 0);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterCallback, reinterpret_cast<void*>(&EventCallback)), 1);
    // Null means that there is no engine. With an engine and no records, the answer is an empty
    // set instead, as the connection test shows.
    EXPECT_EQ(CallSlot<void*>(records, kRecGetAll), nullptr);
    EXPECT_EQ(CallSlot<void*>(records, kRecGetLast), nullptr);
    CallSlot<void>(records, kRecMark, int32_t{0});
    CallSlot<void>(records, kRecDeleteMarked);
    // Clients' Release of the shared objects leaves them to the plug-in.
    CallSlot<void>(service, kRelease);
    CallSlot<void>(records, kRelease);
    EXPECT_EQ(CallSlot<int32_t>(service, kGetLastError), 0);
    EXPECT_EQ(CallSlot<int32_t>(records, kGetLastError), 0);
    // The devices object: shared too, and without an engine it has no devices.
    void* devices = Query(6);
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(Query(6), devices);
    EXPECT_EQ(CallSlot<int32_t>(devices, kDevGetDeviceCount), 0);
    Figures figures;
    std::memset(figures.bytes, 0x5A, sizeof(figures.bytes));
    // There is room for one record, yet 0 are written, and the marker checked next shows that the
    // buffer was left alone.
    EXPECT_EQ(CallSlot<int32_t>(devices, kDevGetDevices, static_cast<void*>(figures.bytes), int32_t{1}), 0);
    EXPECT_EQ(figures.devType(), 0x5A5A5A5A);
    CallSlot<void>(devices, kRelease);
    EXPECT_EQ(CallSlot<int32_t>(devices, kGetLastError), 0);
    EXPECT_EQ(Query(6), devices) << "a client's Release leaves it alive";
}

TEST_F(ForeignHost, ServiceSlotsAnswerAsTheirContractSays) {
    Running();
    void* service = Query(1);
    for (int slot : {9, 10, 11, 12, 16, 17}) EXPECT_EQ(CallSlot<int32_t>(service, slot, int32_t{77}), 0) << slot;
    for (int slot : {14, 15}) EXPECT_EQ(CallSlot<int32_t>(service, slot), 0) << slot;
    // A sink: one slot, OnNetInfoEvent.
    struct Sink {
        void** table;
    };
    static void* sinkTable[1] = {reinterpret_cast<void*>(&IgnoreNetInfoEvent)};
    Sink sink{sinkTable};
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterEventSink, static_cast<void*>(&sink)), 1);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterEventSink, static_cast<void*>(&sink)), 0);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcUnRegisterEventSink, static_cast<void*>(&sink)), 1);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcUnRegisterEventSink, static_cast<void*>(&sink)), 0);
    // Slot 25, and the service's own event table behind the main one, reach the callbacks.
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterCallback, reinterpret_cast<void*>(&EventCallback)), 1);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterCallback, reinterpret_cast<void*>(&EventCallback)), 1);
    CallSlot<void>(service, kSvcOnNetInfoEvent, uint8_t{1}, uint32_t{4});
    CallSlot<void>(static_cast<char*>(service) + sizeof(void*), 1, uint8_t{0}, uint32_t{1});
    EXPECT_EQ(Events(), (std::vector<std::pair<int, uint32_t>>{{1, 4}, {0, 1}})) << "registered twice, called once";
    EXPECT_EQ(s_wrongMessage.load(), 0);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcUnRegisterCallback, reinterpret_cast<void*>(&EventCallback)), 1);
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcUnRegisterCallback, reinterpret_cast<void*>(&EventCallback)), 1);
    CallSlot<void>(service, kSvcOnNetInfoEvent, uint8_t{1}, uint32_t{4});
    EXPECT_EQ(Events().size(), 2u);
    // The current sample of a kind without a connection: the kind and zeros; texts untouched.
    unsigned char snap[kSnapShotSize];
    std::memset(snap, 0x77, sizeof(snap));
    CallSlot<void>(service, kSvcGetCurrentSnapShot, static_cast<void*>(snap), int32_t{1});
    int32_t devType;
    std::memcpy(&devType, snap, 4);
    EXPECT_EQ(devType, 1);
    for (size_t i = 4; i < kSnapNumbers; ++i) EXPECT_EQ(snap[i], 0x77) << "text byte " << i << " touched";
    for (size_t i = kSnapNumbers; i < kSnapShotSize - 4; ++i) EXPECT_EQ(snap[i], 0) << "number byte " << i;
}

// A whole connection driven by this host: device list, connection event, counters moving,
// beats through the module's own heartbeat, events to a callback, totals by slot, history by
// slot, and the disconnection.
TEST_F(ForeignHost, MeasuresAConnectionOfThisHost) {
    Running();
    EXPECT_GE(m_container.queries.load(), 2);
    {
        std::lock_guard<std::mutex> lock(m_deviceMgr.mutex);
        EXPECT_EQ(m_deviceMgr.sinks.size(), 2u) << "the device manager and the engine subscribe";
    }
    void* service = Query(1);
    void* records = Query(4);
    CallSlot<int32_t>(service, kSvcRegisterCallback, reinterpret_cast<void*>(&EventCallback));

    SendConnection("eth0 (Ethernet)", "office", 1);
    ASSERT_TRUE(WaitFor(1, 4, 4000)) << "no connected event for ADSL";
    s_received += 3000;
    s_sent += 700;
    Pause(2300);  // two more beats

    Period today;
    std::memset(today.bytes, 0, sizeof(today.bytes));
    CallSlot<void>(service, kSvcGetTodayData, static_cast<void*>(today.bytes), int32_t{4});
    EXPECT_EQ(today.devType(), 4);
    EXPECT_EQ(today.downloaded(), 3000u) << "only what moved after the connection began";
    EXPECT_EQ(today.uploaded(), 700u);
    for (int slot : {kSvcGetSinceData, kSvcGetWeekData, kSvcGetMonthData, kSvcGetYearData}) {
        Period p;
        std::memset(p.bytes, 0, sizeof(p.bytes));
        CallSlot<void>(service, slot, static_cast<void*>(p.bytes), int32_t{4});
        EXPECT_EQ(p.downloaded(), 3000u) << slot;
    }
    unsigned char snap[kSnapShotSize] = {0};
    CallSlot<void>(service, kSvcGetCurrentSnapShot, static_cast<void*>(snap), int32_t{4});
    uint64_t currentDL;
    std::memcpy(&currentDL, snap + kSnapNumbers, 8);
    EXPECT_EQ(currentDL, 3000u) << "the connection's bytes so far";

    void* set = CallSlot<void*>(records, kRecGetAll);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(CallSlot<uint32_t>(set, kSetGetCount), 1u);
    EXPECT_TRUE(CallSlot<bool>(set, kSetMoveFirst));
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetApn), "office");
    EXPECT_EQ(CallSlot<int32_t>(set, kSetGetType), 4);
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetDownloaded), "3000");
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetUnitPrice), "0");
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetFee), "0");
    EXPECT_NE(CallSlot<const char*>(set, kSetGetStartTime)[0], '\0');
    EXPECT_NE(CallSlot<const char*>(set, kSetGetEndTime)[0], '\0');
    EXPECT_NE(CallSlot<const char*>(set, kSetGetTime)[0], '\0');
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetUploaded), "700");
    EXPECT_STREQ(CallSlot<const char*>(set, kSetGetDevice), "eth0 (Ethernet)") << "the device the host announced";
    EXPECT_FALSE(CallSlot<bool>(set, kSetMoveNext));
    CallSlot<void>(set, kRelease);

    // The same bytes from the device's own figures, by slot.
    void* devices = Query(6);
    EXPECT_EQ(CallSlot<int32_t>(devices, kDevGetDeviceCount), 1);
    Figures eth0[2];
    std::memset(eth0, 0, sizeof(eth0));
    EXPECT_EQ(CallSlot<int32_t>(devices, kDevGetDevices, static_cast<void*>(eth0), int32_t{2}), 1);
    EXPECT_EQ(CallSlot<int32_t>(devices, kGetLastError), 0);
    EXPECT_EQ(eth0[0].name(), "eth0 (Ethernet)");
    EXPECT_EQ(eth0[0].profile(), "office");
    EXPECT_EQ(eth0[0].devType(), 4);
    EXPECT_EQ(eth0[0].connected(), 1);
    EXPECT_EQ(eth0[0].received(), 3000u);
    EXPECT_EQ(eth0[0].sent(), 700u);
    EXPECT_EQ(eth0[1].devType(), 0) << "one device, one record written";
    EXPECT_EQ(CallSlot<int32_t>(devices, kDevGetDevices, static_cast<void*>(nullptr), int32_t{2}), 0);

    Period since;
    std::memset(since.bytes, 0, sizeof(since.bytes));
    CallSlot<void>(service, kSvcGetTotalDataSince, static_cast<void*>(since.bytes), int64_t{0});
    EXPECT_EQ(since.downloaded(), 3000u) << "today's item counts";

    SendConnection("eth0 (Ethernet)", "office", 0);
    ASSERT_TRUE(WaitFor(0, 4, 4000)) << "no disconnected event";
    EXPECT_TRUE(WaitFor(0, 0, 2000) && WaitFor(0, 1, 100)) << "the last connection's end names every kind";
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/NetInfo.dat")) << "saved when the connection ended";
    Pause(1200);  // an idle beat takes the state
    EXPECT_EQ(CallSlot<int32_t>(devices, kDevGetDevices, static_cast<void*>(eth0), int32_t{1}), 1);
    EXPECT_EQ(eth0[0].connected(), 0);
    EXPECT_EQ(eth0[0].received(), 3000u) << "a device keeps its totals after its connection";
    EXPECT_EQ(eth0[0].downSpeed(), 0u);

    CallSlot<void>(records, kRecClearMarks);
    CallSlot<void>(records, kRecMark, int32_t{0});
    CallSlot<void>(records, kRecDeleteMarked);
    void* after = CallSlot<void*>(records, kRecGetLast);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(CallSlot<uint32_t>(after, kSetGetCount), 0u);
    CallSlot<void>(after, kRelease);

    CallSlot<void>(m_plugin, kOnDestroy);
    EXPECT_EQ(m_connect.removed.load(), 1) << "the device manager unsubscribes";
    {
        std::lock_guard<std::mutex> lock(m_deviceMgr.mutex);
        EXPECT_TRUE(m_deviceMgr.sinks.empty());
    }
    CallSlot<void>(m_plugin, kOnDestroy);  // nothing left to delete
    m_plugin = nullptr;
}

TEST_F(ForeignHost, DestroyEventTableHasOneSlotThatReachesTheWholeObject) {
    Running();
    Query(1);
    // As with the service, a second table pointer follows the first, and its address serves as an
    // object with a single slot.
    void* destroyEvent = static_cast<char*>(m_plugin) + sizeof(void*);
    CallSlot<void>(destroyEvent, 1);
    // The repeated call must do nothing more: the removal count below stays at 1, and the plug-in
    // object still answers with its name.
    CallSlot<void>(destroyEvent, 1);
    EXPECT_STREQ(CallSlot<const char*>(m_plugin, kGetName), "NetInfoSrvPlugin");
    EXPECT_EQ(m_connect.removed.load(), 1);
}

TEST_F(ForeignHost, InitializeWithoutAContainerStillSucceeds) {
    m_plugin = m_create();
    EXPECT_EQ(CallSlot<int32_t>(m_plugin, kInitialize), 1);
    EXPECT_EQ(CallSlot<int32_t>(m_plugin, kGetLastError), 0);
    void* service = Query(1);
    struct Sink {
        void** table;
    };
    static void* sinkTable[1] = {reinterpret_cast<void*>(&IgnoreNetInfoEvent)};
    Sink sink{sinkTable};
    EXPECT_EQ(CallSlot<int32_t>(service, kSvcRegisterEventSink, static_cast<void*>(&sink)), 1) << "the engine exists";
    EXPECT_EQ(m_container.queries.load(), 0);
}

// The release slot leaves the plug-in alive however often a client calls it; ending its life is up
// to ReleasePlugin, which TearDown calls.
TEST_F(ForeignHost, ReleaseSlotDoesNotDestroyThePlugin) {
    void* plugin = m_create();
    CallSlot<void>(plugin, kRelease);
    CallSlot<void>(plugin, kRelease);
    EXPECT_EQ(m_create(), plugin);
    EXPECT_STREQ(CallSlot<const char*>(plugin, kGetName), "NetInfoSrvPlugin");
}

}  // namespace
