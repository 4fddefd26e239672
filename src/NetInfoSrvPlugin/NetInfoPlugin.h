#pragma once
#include <cstdint>

#include "netinfo/HostFramework.h"
#include "netinfo/IBasePlugin.h"
#include "netinfo/Vocabulary.h"

class CDeviceMgr;
class CStatistic;

#define NETINFO_PLUGIN_NAME "NetInfoSrvPlugin"
enum { NETINFO_PLUGIN_VERSION = 257 };  // 0x0101

// The plug-in object: a thin shell that remembers the host's container and owns the module's
// objects: the device manager and the engine (from Initialize), the service, the record and the
// devices object (from the first QueryInterface for each). CreatePlugin, QueryInterface, OnDestroy and ReleasePlugin must not run concurrently
// with one another (the host drives them from one thread); no operation lets an exception out.
class CNetInfoPlugin : public IBasePlugin {
public:
    CNetInfoPlugin();
    // Clears the module's container pointer; the owned objects are gone by then (OnDestroy).
    ~CNetInfoPlugin() override;
    CNetInfoPlugin(const CNetInfoPlugin&) = delete;
    CNetInfoPlugin& operator=(const CNetInfoPlugin&) = delete;

    // IBaseInterface
    void Release() override;
    int32_t GetLastError() override;

    // IBasePlugin
    void SetPluginContainer(IPluginContainer* container) override;
    int32_t Initialize() override;
    int32_t QueryInterface(int32_t id, void** out) override;
    int32_t Activate() override;
    const char* GetPluginId() override;
    int32_t GetVersion() override;
    const char* GetName() override;
    int32_t IsLoaded() override;

    // IDestroyEvent
    void OnDestroy() override;

private:
    int32_t m_lastError;
    CDeviceMgr* m_pDeviceMgr;  // owned; null until Initialize
    CStatistic* m_pStatistic;  // owned; null until Initialize
};

// The host's plugin container as SetPluginContainer stored it; null before that and after the
// plug-in object is destroyed.
IPluginContainer* GetPluginContainer();

// The module's two entry points, undecorated (extern "C", the default calling convention).
#if defined(_WIN32)
#define NETINFO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define NETINFO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
extern "C" {
NETINFO_PLUGIN_EXPORT IBasePlugin* CreatePlugin();
NETINFO_PLUGIN_EXPORT void ReleasePlugin();
}
