#pragma once
#include <atomic>
#include <cstdint>

#include "HostConnectPlugin.h"
#include "HostDeviceMgrPlugin.h"
#include "netinfo/HostPluginBases.h"
#include "netinfo/IBasePlugin.h"

namespace netinfod {

// The plugin container handed to the module: it answers the connection plug-in, the
// device-manager plug-in and the module's own interfaces (forwarded to the module). Unknown ids:
// null. Thread-safe.
class HostPluginContainer : public PluginContainerBase {
public:
    HostPluginContainer(HostConnectPlugin* connect, HostDeviceMgrPlugin* deviceMgr) : m_pConnect(connect), m_pDeviceMgr(deviceMgr) {}

    int32_t QueryInterface(const char* pluginId, int32_t interfaceId, void** out) override;

    // The module, once loaded (null before and after).
    void SetModule(IBasePlugin* plugin) { m_pModule = plugin; }

private:
    HostConnectPlugin* m_pConnect;
    HostDeviceMgrPlugin* m_pDeviceMgr;
    std::atomic<IBasePlugin*> m_pModule{nullptr};
};

}  // namespace netinfod
