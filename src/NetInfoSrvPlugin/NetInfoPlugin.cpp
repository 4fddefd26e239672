#include "NetInfoPlugin.h"

#include <new>

namespace {
// Module-wide state: plain pointers, driven by the host from one thread (see CNetInfoPlugin).
CNetInfoPlugin* s_pPlugin = nullptr;
IPluginContainer* s_pPluginContainer = nullptr;
}  // namespace

IPluginContainer* GetPluginContainer() { return s_pPluginContainer; }

CNetInfoPlugin::CNetInfoPlugin() : m_lastError(0) {}

CNetInfoPlugin::~CNetInfoPlugin() { s_pPluginContainer = nullptr; }

void CNetInfoPlugin::Release() {
    // The plug-in object lives until ReleasePlugin.
}

int32_t CNetInfoPlugin::GetLastError() { return m_lastError; }

void CNetInfoPlugin::SetPluginContainer(IPluginContainer* container) { s_pPluginContainer = container; }

int32_t CNetInfoPlugin::Initialize() {
    m_lastError = 0;
    return 1;
}

int32_t CNetInfoPlugin::QueryInterface(int32_t id, void** out) {
    (void)id;
    if (out != nullptr) *out = nullptr;
    m_lastError = -1;
    return 0;
}

int32_t CNetInfoPlugin::Activate() {
    m_lastError = 0;
    return 1;
}

const char* CNetInfoPlugin::GetPluginId() {
    m_lastError = 0;
    return NETINFO_PLUGIN_ID;
}

int32_t CNetInfoPlugin::GetVersion() {
    m_lastError = 0;
    return NETINFO_PLUGIN_VERSION;
}

const char* CNetInfoPlugin::GetName() {
    m_lastError = 0;
    return NETINFO_PLUGIN_NAME;
}

int32_t CNetInfoPlugin::IsLoaded() { return 1; }

void CNetInfoPlugin::OnDestroy() {}

extern "C" IBasePlugin* CreatePlugin() {
    if (s_pPlugin != nullptr) return s_pPlugin;
    try {
        s_pPlugin = new CNetInfoPlugin();
    } catch (...) {
        s_pPlugin = nullptr;
    }
    return s_pPlugin;
}

extern "C" void ReleasePlugin() {
    if (s_pPlugin != nullptr) {
        try {
            delete s_pPlugin;
        } catch (...) {
        }
    }
    s_pPlugin = nullptr;
}
