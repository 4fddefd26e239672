/*
 * Looks up an interface by plug-in id and interface id, answering from the two host plug-ins or
 * asking the loaded module.
 */
#include "HostPluginContainer.h"

#include <cstring>

#include "netinfo/Vocabulary.h"

namespace netinfod {

int32_t HostPluginContainer::QueryInterface(const char* pluginId, int32_t interfaceId, void** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (pluginId == nullptr) return 0;
    // The cast comes before the conversion to void*, so that the caller gets the address of the
    // interface itself.
    if (std::strcmp(pluginId, NETINFO_CONNECT_PLUGIN_ID) == 0 && interfaceId == HOST_IID_CONNECT_PLUGIN) {
        *out = static_cast<IConnectPlugin*>(m_pConnect);
    } else if (std::strcmp(pluginId, NETINFO_DEVICEMGR_PLUGIN_ID) == 0 && interfaceId == HOST_IID_DEVICEMGR_PLUGIN) {
        *out = static_cast<IDeviceMgrPlugin*>(m_pDeviceMgr);
    } else if (std::strcmp(pluginId, NETINFO_PLUGIN_ID) == 0 && (interfaceId == NETINFO_IID_SERVICE || interfaceId == NETINFO_IID_RECORD)) {
        // One load, so that SetModule cannot turn the pointer null between the test and the call.
        if (IBasePlugin* module = m_pModule.load()) module->QueryInterface(interfaceId, out);
    }
    return *out != nullptr ? 1 : 0;
}

}  // namespace netinfod
