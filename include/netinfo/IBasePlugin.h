#pragma once
#include <cstdint>

class IPluginContainer;

// Interfaces of the plug-in object. Hosts call them by slot position, counted from 1; the slot
// numbers are part of the contract and are pinned by a test that calls the module purely by slot.

// Root of every object the module hands out. Slots: 1 Release, 2 GetLastError.
class IBaseInterface {
public:
    virtual void Release() = 0;                // slot 1
    virtual int32_t GetLastError() = 0;        // slot 2: 0 success, -1 failure of the last operation
protected:
    ~IBaseInterface() = default;
};

// The host announces the plug-in's destruction. Its own table has the single slot OnDestroy.
class IDestroyEvent {
public:
    virtual void OnDestroy() = 0;              // slot 1
protected:
    ~IDestroyEvent() = default;
};

// The plug-in object. Main table, slots 1-13.
class IBasePlugin : public IBaseInterface, public IDestroyEvent {
public:
    // slot 1 Release, slot 2 GetLastError (IBaseInterface)
    virtual ~IBasePlugin() = default;                                // slots 3 (destructor), 4 (deleting destructor)
    virtual void SetPluginContainer(IPluginContainer* container) = 0;  // slot 5
    virtual int32_t Initialize() = 0;                                // slot 6
    virtual int32_t QueryInterface(int32_t id, void** out) = 0;      // slot 7
    virtual int32_t Activate() = 0;                                  // slot 8
    virtual const char* GetPluginId() = 0;                           // slot 9
    virtual int32_t GetVersion() = 0;                                // slot 10
    virtual const char* GetName() = 0;                               // slot 11
    virtual int32_t IsLoaded() = 0;                                  // slot 12
    void OnDestroy() override = 0;                                   // slot 13 (also slot 1 of IDestroyEvent)
};

// Interface numbers answered by the plug-in's QueryInterface.
enum NetInfoInterfaceId {
    NETINFO_IID_SERVICE = 1,  // INetInfoService
    NETINFO_IID_RECORD = 4,   // INetInfoRecord
    NETINFO_IID_DEVICES = 6,  // INetInfoDevices
};

extern "C" {
// Exported by the module: the single plug-in object (created on first call), and its release.
typedef IBasePlugin* (*PFN_CreatePlugin)();
typedef void (*PFN_ReleasePlugin)();
}
