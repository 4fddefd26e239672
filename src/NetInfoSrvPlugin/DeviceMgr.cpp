// The device manager's list: kept from the connection plug-in's events and the device-manager
// plug-in's notifications, and searched by the snapshots.
#include "DeviceMgr.h"

#include <atomic>

#include "AutoLock.h"
#include "NetInfoPlugin.h"
#include "hostcommon/QelmApi.h"
#include "hosttrace/TraceSrv.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\DeviceMgr";
const WString s_qosScheduler = MakeWide(L"QoS Packet Scheduler");

// The first connection event of the process applies only the connected entries.
std::atomic<bool> s_bFirstEvent{true};

std::string Narrow(const WString& text) { return WideToMultiByte(text, CP_ANSI); }

// Name, MAC and kind stay, so the entry can still be found and marked again by a later connection
// event.
void Disconnect(DeviceInfo& device) {
    device.profile.clear();
    device.bConnected = false;
    device.bSelected = false;
}

template <typename Plugin>
Plugin* QueryPlugin(IPluginContainer* container, const char* id, int32_t interfaceId) {
    // Stays null when the query writes nothing, which is why the callers test the result before
    // using it.
    void* out = nullptr;
    container->QueryInterface(id, interfaceId, &out);
    return static_cast<Plugin*>(out);
}

}  // namespace

MYCONN::MYCONN() {
    if (!QELM_memset(name, sizeof(name), 0, sizeof(name))) NETINFO_STEP_FAILED(kSource, "MYCONN", STEP_MEMSET_FAIL);
}

void CDeviceMgr::ResetFirstEvent() { s_bFirstEvent = true; }

CDeviceMgr::CDeviceMgr() {
    // The lock must be ready before registration, because events may arrive on host threads as
    // soon as the sinks are known and they take this lock.
    m_listLock.Init();
    RegisterNetConnectEvent();
}

CDeviceMgr::~CDeviceMgr() {
    // An exception leaving a destructor would end the process, so it is dropped here.
    try {
        DeregisterNetConnectEvent();
    } catch (...) {
    }
}

// The two plug-ins are looked up independently, so a missing one does not keep the other from
// being registered. The container is remembered, and DeregisterNetConnectEvent looks the plug-ins
// up in that same one.
void CDeviceMgr::RegisterNetConnectEvent() {
    try {
        m_pContainer = GetPluginContainer();
        if (m_pContainer == nullptr) return;
        if (auto* connect = QueryPlugin<IConnectPlugin>(m_pContainer, NETINFO_CONNECT_PLUGIN_ID, HOST_IID_CONNECT_PLUGIN)) {
            connect->AddNetConnectSink(this);
        }
        if (auto* deviceMgr = QueryPlugin<IDeviceMgrPlugin>(m_pContainer, NETINFO_DEVICEMGR_PLUGIN_ID, HOST_IID_DEVICEMGR_PLUGIN)) {
            deviceMgr->RegisterDeviceCallback(this);
        }
    } catch (...) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::RegisterNetConnectEvent exception!");
    }
}

void CDeviceMgr::DeregisterNetConnectEvent() {
    if (m_pContainer == nullptr) return;
    try {
        if (auto* connect = QueryPlugin<IConnectPlugin>(m_pContainer, NETINFO_CONNECT_PLUGIN_ID, HOST_IID_CONNECT_PLUGIN)) {
            connect->RemoveNetConnectSink(this);
        }
        if (auto* deviceMgr = QueryPlugin<IDeviceMgrPlugin>(m_pContainer, NETINFO_DEVICEMGR_PLUGIN_ID, HOST_IID_DEVICEMGR_PLUGIN)) {
            deviceMgr->UnRegisterDeviceCallback(this);
        }
    } catch (...) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::DeregisterNetConnectEvent exception!");
    }
}

// Walks the host's list twice: first without the lock, to see whether any entry matters, then
// under the lock, to refresh the device list and apply each entry to the device of the same name.
// An event dropped by the first walk does not use up the first-event flag.
void CDeviceMgr::OnNetConnectEvent(IConnectionList* list) {
    if (list == nullptr) return;
    try {
        // Only an event that reports some device connected or disconnected is acted on.
        bool bRelevant = false;
        for (bool b = list->MoveFirst(); b && !bRelevant; b = list->MoveNext()) {
            const int32_t state = list->GetState();
            bRelevant = state == 1 || state == 0;
        }
        if (!bRelevant) return;
    } catch (...) {
        return;
    }

    bool bMore = false;
    try {
        // The first walk has moved the cursor, so it is rewound before the entries are applied.
        bMore = list->MoveFirst();
    } catch (...) {
        return;
    }
    CAutoLock lock(m_listLock);
    try {
        // Refreshed before the entries are applied, so that a device that has just appeared
        // already has an entry to mark. Known devices keep their flags and profile through the
        // refresh.
        GetAvailableDevices(m_deviceList);
        // Read and cleared in one atomic step, so two events arriving together cannot both count
        // as the first. The flag belongs to the process, not to this object.
        const bool bFirst = s_bFirstEvent.exchange(false);
        for (; bMore; bMore = list->MoveNext()) {
            const int32_t state = list->GetState();
            if (bFirst && state != 1) continue;
            const unsigned short* deviceName = list->GetDeviceName();
            if (deviceName == nullptr) {
                TraceInfo(TRACE_LEVEL_FAILURE, "pszDeviceName == 0");
                continue;
            }
            const WString name = WideFromHost(deviceName);
            auto found = m_deviceList.begin();
            while (found != m_deviceList.end() && found->name != name) ++found;

            if (bFirst) {
                if (found == m_deviceList.end()) {
                    TraceInfo(TRACE_LEVEL_STATE, ("EqualToDeviceName() Failed! Device Name: " + Narrow(name)).c_str());
                    continue;
                }
                found->profile = WideFromHost(list->GetProfile());
                found->bConnected = true;
                found->bSelected = true;
                TraceInfo(TRACE_LEVEL_STATE, ("Device Name 11: " + Narrow(name) + " -> Connected").c_str());
                continue;
            }

            std::string message = "Device Name 22: " + Narrow(name) + " -> ";
            if (found == m_deviceList.end()) {
                message += "not in available device list";
                TraceInfo(TRACE_LEVEL_FAILURE, message.c_str());
            }
            if (state == 1) {
                if (found != m_deviceList.end()) {
                    found->profile = WideFromHost(list->GetProfile());
                    found->bConnected = true;
                    found->bSelected = true;
                }
                message += "Connected";
            } else {
                // Starts at the first match and goes on to the end, so repeated entries of one
                // name are all disconnected, whereas connecting marks just the first. With no
                // match the loop does not run.
                for (auto it = found; it != m_deviceList.end(); ++it) {
                    if (it->name != name) continue;
                    Disconnect(*it);
                    message += "Disconnected";
                }
            }
            TraceInfo(TRACE_LEVEL_STATE, message.c_str());
        }
    } catch (...) {
        // The rest of the list is skipped; the devices are still logged.
    }
    PrintAvailableDevicesLog(m_deviceList);
}

void CDeviceMgr::OnNetConnectNotify(int32_t /*value*/) {}

// Rebuilds the list in the plug-in's order. A device already known, by name or by MAC, carries its
// connection over; one the plug-in no longer reports is dropped with the old list. The caller
// holds m_listLock.
void CDeviceMgr::GetAvailableDevices(std::list<DeviceInfo>& list) {
    IPluginContainer* container = GetPluginContainer();
    if (container == nullptr) return;
    IDeviceList* cursor = nullptr;
    try {
        auto* connect = QueryPlugin<IConnectPlugin>(container, NETINFO_CONNECT_PLUGIN_ID, HOST_IID_CONNECT_PLUGIN);
        // Leaving before the swap keeps the present list as it is when the plug-in cannot be
        // reached.
        if (connect == nullptr) return;
        std::list<DeviceInfo> old;
        // From here the list starts empty, and the old entries serve only as the source of
        // connection state. A null or empty cursor therefore leaves no devices.
        old.swap(list);
        cursor = connect->GetDeviceList();
        if (cursor != nullptr && cursor->MoveFirst()) {
            do {
                const unsigned short* deviceName = cursor->GetName();
                const unsigned short* mac = cursor->GetMac();
                // In a do-while loop, continue jumps to the condition, so MoveNext still runs and
                // the walk goes on with the next device.
                if (deviceName == nullptr) continue;
                const WString name = WideFromHost(deviceName);
                const WString macText = WideFromHost(mac);
                // A MAC counts as a match only when there is one; otherwise two devices without a
                // MAC would be taken for each other. With it, a device renamed from "LAN 1" to
                // "LAN 2" with an unchanged MAC keeps its profile and flags.
                const bool bHasMac = mac != nullptr && QELM_wcslen(mac) > 0;
                auto kept = old.begin();
                while (kept != old.end() && !(kept->name == name || (bHasMac && kept->mac == macText))) ++kept;
                if (kept != old.end()) {
                    // The entry keeps its connection (profile, flags) but is known as the host
                    // knows it now: rows and connection events carry the new name, and a kind
                    // set anew must take effect.
                    DeviceInfo device = *kept;
                    device.name = name;
                    device.mac = macText;
                    device.devType = cursor->GetType();
                    list.push_back(device);
                } else {
                    DeviceInfo device;
                    device.name = name;
                    device.mac = macText;
                    device.devType = cursor->GetType();
                    list.push_back(device);
                }
            } while (cursor->MoveNext());
        }
    } catch (...) {
        TraceInfo(TRACE_LEVEL_FAILURE, "CDeviceMgr::GetAvailableDevices exception!");
    }
    // Placed after the try block, so the cursor is also released when the walk was cut short by an
    // exception.
    if (cursor != nullptr) {
        try {
            cursor->Release();
        } catch (...) {
        }
    }
}

void CDeviceMgr::PrintAvailableDevicesLog(const std::list<DeviceInfo>& list) {
    for (const DeviceInfo& device : list) {
        char line[300];
        if (!QELM_memset(line, sizeof(line), 0, sizeof(line))) {
            NETINFO_STEP_FAILED(kSource, "PrintAvailableDevicesLog", STEP_MEMSET_FAIL);
        }
        // The temporary strings from Narrow live until the whole call expression ends, so their
        // c_str() pointers are valid while the line is formatted.
        if (SnprintfS(line, sizeof(line), sizeof(line), "device name:%s,profile:%s,MAC:%s,devType:%d,bConnected:%d,bSelected:%d\n",
                      Narrow(device.name).c_str(), Narrow(device.profile).c_str(), Narrow(device.mac).c_str(), device.devType,
                      device.bConnected ? 1 : 0, device.bSelected ? 1 : 0) == -1) {
            NETINFO_STEP_FAILED(kSource, "PrintAvailableDevicesLog", STEP_SNPRINTF_FAIL);
        }
        TraceInfo(TRACE_LEVEL_STATE, line);
    }
}

// Returns 0 only for a power event without data. Unknown codes, and events whose handling threw,
// return 1 like the handled ones.
int32_t CDeviceMgr::OnDeviceMgrEvent(uint32_t code, void* data) {
    try {
        if (code == EVENT_DEVICE_REJECT) {
            TraceInfo(TRACE_LEVEL_STATE, "Get Device Reject Event , Disconnect all 3G Connection");
            CAutoLock lock(m_listLock);
            for (DeviceInfo& device : m_deviceList) {
                // Entries of kind DEVICE_TYPE_DIALUP_OTHER keep their connection here.
                if (device.devType == DEVICE_TYPE_DIALUP) Disconnect(device);
            }
        } else if (code == EVENT_DEVICE_POWER_MANAGEMENT) {
            TraceInfo(TRACE_LEVEL_STATE, "Get EVENT_DEVICE_POWER_MANAGEMENT form DeviceMgr");
            if (data == nullptr) return 0;  // nothing to act on
            const int32_t state = *static_cast<const int32_t*>(data);
            // State 0 disconnects devices of every kind. State 1 is only traced: the devices stay
            // disconnected until a connection event reports them connected again.
            if (state == 0) {
                TraceInfo(TRACE_LEVEL_STATE, "Statistic on HIBERNATION Set All the Device to Disconnect Status");
                CAutoLock lock(m_listLock);
                for (DeviceInfo& device : m_deviceList) Disconnect(device);
            } else if (state == 1) {
                TraceInfo(TRACE_LEVEL_STATE, "Statistic Come Into System Wake up");
            }
        }
    } catch (...) {
    }
    return 1;
}

bool CDeviceMgr::HasConnectedDevice() {
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) {
        if (device.bConnected) return true;
    }
    return false;
}

// The outputs are written only on a match, so after false the caller still has the values it
// passed in.
bool CDeviceMgr::GetSelectedModemDevice(int* devType, WString* name, WString* profile) {
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) {
        if (!device.bSelected || (device.devType != DEVICE_TYPE_DIALUP && device.devType != DEVICE_TYPE_DIALUP_OTHER)) continue;
        if (device.name.find(s_qosScheduler) != WString::npos) continue;
        if (devType != nullptr) *devType = device.devType;
        if (name != nullptr) *name = device.name;
        if (profile != nullptr) *profile = device.profile;
        return true;
    }
    return false;
}

// The device's name is looked for inside the text, not the other way round: device "Modem" is
// found in "Modem #2", but device "Modem #2" is not found in "Modem". When several names fit, list
// order decides.
bool CDeviceMgr::FindSelectedDeviceInText(const WString& text, int* devType, WString* name) {
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) {
        if (!device.bSelected || text.find(device.name) == WString::npos) continue;
        if (devType != nullptr) *devType = device.devType;
        if (name != nullptr) *name = device.name;
        return true;
    }
    return false;
}

// Takes no lock itself, since the wide overload does. A null text is searched as an empty one.
bool CDeviceMgr::FindSelectedDeviceInText(const char* ansiText, int* devType, WString* name) {
    return FindSelectedDeviceInText(MultiByteToWide(ansiText != nullptr ? ansiText : "", CP_ANSI), devType, name);
}

bool CDeviceMgr::FindSelectedDeviceByMac(const WString* mac, int* devType, WString* name) {
    if (mac == nullptr) return false;
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) {
        // An exact comparison, so the caller's MAC must have the same letter case and separators
        // as the plug-in's.
        if (!device.bSelected || device.mac != *mac) continue;
        if (devType != nullptr) *devType = device.devType;
        if (name != nullptr) *name = device.name;
        return true;
    }
    return false;
}

// Unlike the FindSelected searches, this also considers devices that are not selected. The first
// match ends the search even if its profile is empty, as it is after Disconnect.
WString CDeviceMgr::GetProfile(const WString& text) {
    if (text.empty()) {
        TraceInfo(TRACE_LEVEL_FAILURE, "device name is empty for GetProfile.");
        return WString();
    }
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) {
        if (text.find(device.name) != WString::npos) return device.profile;
    }
    return WString();
}

WString CDeviceMgr::GetProfileByMac(const WString& mac) {
    // Devices without a MAC hold an empty text, so an empty argument would match the first of them
    // and return an unrelated profile.
    if (mac.empty()) return WString();
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) {
        if (device.mac == mac) return device.profile;
    }
    return WString();
}

std::list<DeviceInfo> CDeviceMgr::Devices() {
    CAutoLock lock(m_listLock);
    // The copy is complete before the lock is released, so the caller can walk it while events
    // change the list.
    return m_deviceList;
}

// The context is handed through untouched, which lets a static function such as
// CDeviceFigureTable::TakeDevice get back to its object.
void CDeviceMgr::VisitDevices(void (*visit)(void* context, const DeviceInfo& device), void* context) {
    CAutoLock lock(m_listLock);
    for (const DeviceInfo& device : m_deviceList) visit(context, device);
}
