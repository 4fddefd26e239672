#pragma once
#include <cstddef>
#include <cstdint>

// What the module relies on of the host's plugin framework. Host objects are called by slot
// position, counted from 1; slot 1 of each is Release. Slots the module never calls are declared
// as placeholders so that the named operations sit at their numbers.

// Ids and interface numbers of the host's plug-ins.
#define NETINFO_CONNECT_PLUGIN_ID "84CC0B43-5AEB-4de3-9FA1-98B97D73E13E"
#define NETINFO_DEVICEMGR_PLUGIN_ID "5D31EE0B-DA93-4641-BD21-7DCE3DB15D15"
enum HostInterfaceId {
    HOST_IID_CONNECT_PLUGIN = 16385,
    HOST_IID_DEVICEMGR_PLUGIN = 1,
};

// Notification codes of the device-manager plug-in.
enum DeviceMgrEventCode : uint32_t {
    EVENT_DEVICE_REJECT = 6601,            // no data
    EVENT_DEVICE_POWER_MANAGEMENT = 6616,  // data: int32_t*, 0 entering hibernation, 1 woken up
    EVENT_DIALUP_REPORT = 20201,           // data: DialupTrafficReport*
    EVENT_DIALUP_REPORT_END = 20202,       // no data
};

// Sink of the device-manager plug-in's notifications. Slot 1 only.
class IDeviceMgrEvent {
public:
    virtual int32_t OnDeviceMgrEvent(uint32_t code, void* data) = 0;  // slot 1
protected:
    ~IDeviceMgrEvent() = default;
};

// A cursor over the host's connections, handed to INetConnectEvent; it stays the caller's.
class IConnectionList {
public:
    virtual void Release() = 0;                          // slot 1
    virtual void Reserved2() = 0;                        // slot 2
    virtual bool MoveFirst() = 0;                        // slot 3: false when empty
    virtual bool MoveNext() = 0;                         // slot 4: false past the last row
    virtual const unsigned short* GetProfile() = 0;      // slot 5
    virtual const unsigned short* GetDeviceName() = 0;   // slot 6: may be null
    virtual int32_t GetState() = 0;                      // slot 7: 1 connected, 0 disconnected
protected:
    ~IConnectionList() = default;
};

// Sink of the connection plug-in. Slots 1-2, then the virtual destructor (slots 3-4).
class INetConnectEvent {
public:
    virtual void OnNetConnectEvent(IConnectionList* list) = 0;   // slot 1
    virtual void OnNetConnectNotify(int32_t value) = 0;          // slot 2 (ignored by the module)
    virtual ~INetConnectEvent() = default;                       // slots 3, 4
};

// A cursor over the host's available devices; the receiver releases it once done, also when empty.
class IDeviceList {
public:
    virtual void Release() = 0;                          // slot 1
    virtual void Reserved2() = 0;                        // slot 2
    virtual bool MoveFirst() = 0;                        // slot 3: false when empty
    virtual bool MoveNext() = 0;                         // slot 4: false past the last row
    virtual const unsigned short* GetName() = 0;         // slot 5: may be null
    virtual void Reserved6() = 0;                        // slot 6
    virtual void Reserved7() = 0;                        // slot 7
    virtual int32_t GetType() = 0;                       // slot 8: DeviceType
    virtual const unsigned short* GetMac() = 0;          // slot 9: may be null or empty
protected:
    ~IDeviceList() = default;
};

// The connection plug-in, interface HOST_IID_CONNECT_PLUGIN.
class IConnectPlugin {
public:
    virtual void Release() = 0;                                  // slot 1
    virtual void Reserved2() = 0;                                // slot 2
    virtual void Reserved3() = 0;                                // slot 3
    virtual void Reserved4() = 0;                                // slot 4
    virtual void Reserved5() = 0;                                // slot 5
    virtual void Reserved6() = 0;                                // slot 6
    virtual IDeviceList* GetDeviceList() = 0;                    // slot 7: null when unavailable
    virtual int32_t AddNetConnectSink(INetConnectEvent* sink) = 0;     // slot 8: result ignored
    virtual int32_t RemoveNetConnectSink(INetConnectEvent* sink) = 0;  // slot 9: result ignored
protected:
    ~IConnectPlugin() = default;
};

// The device-manager plug-in, interface HOST_IID_DEVICEMGR_PLUGIN.
class IDeviceMgrPlugin {
public:
    virtual void Release() = 0;      // slot 1
    virtual void Reserved2() = 0;    // slot 2
    virtual void Reserved3() = 0;    // slot 3
    virtual void Reserved4() = 0;    // slot 4
    virtual void Reserved5() = 0;    // slot 5
    virtual void Reserved6() = 0;    // slot 6
    virtual void Reserved7() = 0;    // slot 7
    virtual void Reserved8() = 0;    // slot 8
    virtual void Reserved9() = 0;    // slot 9
    virtual void Reserved10() = 0;   // slot 10
    virtual void Reserved11() = 0;   // slot 11
    virtual void Reserved12() = 0;   // slot 12
    virtual void Reserved13() = 0;   // slot 13
    virtual void Reserved14() = 0;   // slot 14
    virtual int32_t RegisterDeviceCallback(IDeviceMgrEvent* sink) = 0;    // slot 15: result ignored
    virtual int32_t UnRegisterDeviceCallback(IDeviceMgrEvent* sink) = 0;  // slot 16: result ignored
protected:
    ~IDeviceMgrPlugin() = default;
};

// The host's plugin container, handed to IBasePlugin::SetPluginContainer.
class IPluginContainer {
public:
    virtual void Release() = 0;      // slot 1
    virtual void Reserved2() = 0;    // slot 2
    virtual void Reserved3() = 0;    // slot 3
    virtual void Reserved4() = 0;    // slot 4
    virtual void Reserved5() = 0;    // slot 5
    virtual void Reserved6() = 0;    // slot 6
    virtual void Reserved7() = 0;    // slot 7
    virtual void Reserved8() = 0;    // slot 8
    virtual void Reserved9() = 0;    // slot 9
    virtual void Reserved10() = 0;   // slot 10
    // slot 11: the caller presets *out to null and treats null as absent; the result is ignored.
    virtual int32_t QueryInterface(const char* pluginId, int32_t interfaceId, void** out) = 0;
protected:
    ~IPluginContainer() = default;
};

// Data of EVENT_DIALUP_REPORT, little-endian. Byte counts are cumulative.
struct DialupTrafficReport {
    uint32_t ulDuration;       // 0: connected seconds
    uint32_t ulULSpeed;        // 4: upload speed, bytes/s
    uint32_t ulDLSpeed;        // 8: download speed, bytes/s
    uint32_t ulReserved;       // 12: not read
    uint64_t ullUL;            // 16: bytes uploaded
    uint64_t ullDL;            // 24: bytes downloaded
    uint32_t ulULPeakSpeed;    // 32: upload peak speed
    uint32_t ulDLPeakSpeed;    // 36: download peak speed
};
static_assert(offsetof(DialupTrafficReport, ulDuration) == 0, "report layout");
static_assert(offsetof(DialupTrafficReport, ulULSpeed) == 4, "report layout");
static_assert(offsetof(DialupTrafficReport, ulDLSpeed) == 8, "report layout");
static_assert(offsetof(DialupTrafficReport, ullUL) == 16, "report layout");
static_assert(offsetof(DialupTrafficReport, ullDL) == 24, "report layout");
static_assert(offsetof(DialupTrafficReport, ulULPeakSpeed) == 32, "report layout");
static_assert(offsetof(DialupTrafficReport, ulDLPeakSpeed) == 36, "report layout");
static_assert(sizeof(DialupTrafficReport) == 40, "report layout");
