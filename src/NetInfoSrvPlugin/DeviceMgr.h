#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "CounterReading.h"
#include "MyFunction.h"
#include "hostcommon/JMutex.h"
#include "netinfo/DeviceType.h"
#include "netinfo/HostFramework.h"
#include "netinfo/SnapShot.h"

// One entry of the available-device list.
struct DeviceInfo {
    WString name;     // the key: the device's name as the connection plug-in reports it
    WString profile;  // the connection profile; empty when not connected
    WString mac;      // as the connection plug-in reports it; may be empty
    DeviceType devType = DEVICE_TYPE_BLANK;
    bool bConnected = false;
    bool bSelected = false;  // set and cleared together with bConnected
};

// One active dial-up connection.
struct MYCONN {
    MYCONN();
    uint32_t handle = 0;
    unsigned short name[129];  // 128 units and a terminator; longer names are cut
};

// The plug-in's view of the host's devices: the available-device list kept from the connection
// plug-in's events, marked connected and selected, and the traffic samples of the selected
// devices read through the host's dial-up library.
//
// Thread-safe: m_listLock guards the list; every query holds it for its whole search, and no
// operation calls another lock-taking one while holding it. Events arrive on host threads, the
// sampling runs on the heartbeat thread. The list lock is taken after the engine's locks.
class CDeviceMgr : public INetConnectEvent, public IDeviceMgrEvent {
public:
    // Registers with the host's connection and device-manager plug-ins (when there is a
    // container).
    CDeviceMgr();
    ~CDeviceMgr() override;
    CDeviceMgr(const CDeviceMgr&) = delete;
    CDeviceMgr& operator=(const CDeviceMgr&) = delete;

    // INetConnectEvent
    void OnNetConnectEvent(IConnectionList* list) override;
    void OnNetConnectNotify(int32_t value) override;

    // IDeviceMgrEvent
    int32_t OnDeviceMgrEvent(uint32_t code, void* data) override;

    bool HasConnectedDevice();
    // The first selected dial-up (kind 0 or 2) device not named like "QoS Packet Scheduler".
    // Null outputs are not written.
    bool GetSelectedModemDevice(int* devType, WString* name, WString* profile);
    // The first selected device whose name occurs in `text`.
    bool FindSelectedDeviceInText(const WString& text, int* devType, WString* name);
    bool FindSelectedDeviceInText(const char* ansiText, int* devType, WString* name);
    // The first selected device whose MAC equals `mac`; a null MAC gives false.
    bool FindSelectedDeviceByMac(const WString* mac, int* devType, WString* name);
    // The profile of the first device whose name occurs in `text` / whose MAC equals `mac`.
    WString GetProfile(const WString& text);
    WString GetProfileByMac(const WString& mac);

    // Samples: one per device kind (GetSnapShot), or per interface row and dial-up connection of
    // a selected device. Each appends to `out` and tells whether it appended anything.
    bool GetSnapShot(std::vector<SnapShot>& out);
    bool GetIpHelperSnapShot(std::vector<SnapShot>& out, bool bVendorFallback);
    bool GetRASSnapShot(std::vector<SnapShot>& out);
    // The readings GetSnapShot adds up, one per interface row and dial-up connection, each with
    // the counter it comes from. The interface table is read with 64-bit rows where the host's
    // dial-up library offers them.
    bool GetCounterReadings(std::vector<CounterReading>& out);
    // The connections whose state can be read; *list stays allocated for the caller to release.
    void RasEnumConnections(std::vector<MYCONN>& out, int32_t** list);

    // Twelve upper-case hexadecimal digits of a six-byte address; empty for null.
    static WString GetMac(const unsigned char* address);

    // A copy of the list.
    std::list<DeviceInfo> Devices();
    // `visit(context, device)` for each entry of the list, in order, under the list lock (so
    // `visit` must not call back into the device manager); copies nothing.
    void VisitDevices(void (*visit)(void* context, const DeviceInfo& device), void* context);
    // The next connection event is handled as the process's first one again.
    static void ResetFirstEvent();

private:
    void RegisterNetConnectEvent();
    void DeregisterNetConnectEvent();
    void GetAvailableDevices(std::list<DeviceInfo>& list) REQUIRES(m_listLock);
    void PrintAvailableDevicesLog(const std::list<DeviceInfo>& list);
    bool ReadInterfaceTable(std::vector<CounterReading>& out, bool bVendorFallback);
    bool ReadDialupConnections(std::vector<CounterReading>& out);
    static void MergeSample(std::vector<SnapShot>& out, const SnapShot& sample);

    std::list<DeviceInfo> m_deviceList GUARDED_BY(m_listLock);
    JMutex m_listLock;
    IPluginContainer* m_pContainer = nullptr;
};
