/*
 * Creates the plug-in's single object, hands out three interfaces by id and tears everything down
 * again. The calls build on one another in this order: CreatePlugin, SetPluginContainer,
 * Initialize, QueryInterface, OnDestroy, ReleasePlugin. The device manager and the engine are
 * members, while the interface objects and the container sit in file-level pointers. Exceptions
 * from creating or deleting these objects end here as a null pointer, a failure result or nothing
 * at all.
 */
#include "NetInfoPlugin.h"

#include <new>

#include "DeviceMgr.h"
#include "NetInfoDevicesImpl.h"
#include "NetInfoImpl.h"
#include "NetInfoRecordImpl.h"
#include "Statistic.h"

namespace {
// Module-wide state: plain pointers, driven by the host from one thread (see CNetInfoPlugin).
CNetInfoPlugin* s_pPlugin = nullptr;
IPluginContainer* s_pPluginContainer = nullptr;
CNetInfoImpl* s_pNetInfoImpl = nullptr;
CNetInfoRecordImpl* s_pRecordImpl = nullptr;
CNetInfoDevicesImpl* s_pDevicesImpl = nullptr;
}  // namespace

IPluginContainer* GetPluginContainer() { return s_pPluginContainer; }

CNetInfoPlugin::CNetInfoPlugin() : m_lastError(0), m_pDeviceMgr(nullptr), m_pStatistic(nullptr) {}

CNetInfoPlugin::~CNetInfoPlugin() { s_pPluginContainer = nullptr; }

void CNetInfoPlugin::Release() {
    // The plug-in object lives until ReleasePlugin.
}

int32_t CNetInfoPlugin::GetLastError() { return m_lastError; }

void CNetInfoPlugin::SetPluginContainer(IPluginContainer* container) { s_pPluginContainer = container; }

int32_t CNetInfoPlugin::Initialize() {
    try {
        m_pDeviceMgr = new CDeviceMgr();
        // The engine's constructor registers for device events through GetPluginContainer, so
        // SetPluginContainer must have run by now; without a container it only logs and stays
        // unregistered.
        m_pStatistic = new CStatistic(m_pDeviceMgr);
    } catch (...) {
        // The object whose construction failed was freed by new; its member stays null.
    }
    m_lastError = 0;
    return 1;
}

int32_t CNetInfoPlugin::QueryInterface(int32_t id, void** out) {
    try {
        void* object = nullptr;
        if (id == NETINFO_IID_SERVICE) {
            if (s_pNetInfoImpl == nullptr) s_pNetInfoImpl = new CNetInfoImpl(m_pDeviceMgr, m_pStatistic);
            // The cast to the interface comes before the conversion to void*, because a client
            // receives a bare address and must cast it back to exactly that type.
            object = static_cast<INetInfoService*>(s_pNetInfoImpl);
        } else if (id == NETINFO_IID_RECORD) {
            // The record object keeps this engine pointer for life, so one made before Initialize
            // would go on answering null afterwards.
            if (s_pRecordImpl == nullptr) s_pRecordImpl = new CNetInfoRecordImpl(m_pStatistic);
            object = static_cast<INetInfoRecord*>(s_pRecordImpl);
        } else if (id == NETINFO_IID_DEVICES) {
            if (s_pDevicesImpl == nullptr) s_pDevicesImpl = new CNetInfoDevicesImpl(m_pStatistic);
            object = static_cast<INetInfoDevices*>(s_pDevicesImpl);
        }
        if (out != nullptr) *out = object;
        // An unknown id leaves object null: the caller finds null in out, gets 0 back and reads -1
        // from GetLastError.
        m_lastError = object != nullptr ? 0 : -1;
        return object != nullptr ? 1 : 0;
    } catch (...) {
        if (out != nullptr) *out = nullptr;
        m_lastError = -1;
        return 0;
    }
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

void CNetInfoPlugin::OnDestroy() {
    // Each object goes before what it uses: the service, record and devices objects use the engine, the
    // engine uses the device manager.
    try {
        if (s_pNetInfoImpl != nullptr) {
            delete s_pNetInfoImpl;
            s_pNetInfoImpl = nullptr;
        }
        if (s_pRecordImpl != nullptr) {
            delete s_pRecordImpl;
            s_pRecordImpl = nullptr;
        }
        if (s_pDevicesImpl != nullptr) {
            delete s_pDevicesImpl;
            s_pDevicesImpl = nullptr;
        }
    } catch (...) {
    }
    try {
        // The engine's destructor unregisters through GetPluginContainer, so this has to happen
        // while the container pointer is still set, that is, before ReleasePlugin.
        if (m_pStatistic != nullptr) {
            delete m_pStatistic;
            m_pStatistic = nullptr;
        }
    } catch (...) {
    }
    try {
        if (m_pDeviceMgr != nullptr) {
            delete m_pDeviceMgr;
            m_pDeviceMgr = nullptr;
        }
    } catch (...) {
    }
}

extern "C" IBasePlugin* CreatePlugin() {
    if (s_pPlugin != nullptr) return s_pPlugin;
    try {
        s_pPlugin = new CNetInfoPlugin();
    } catch (...) {
        s_pPlugin = nullptr;
    }
    return s_pPlugin;
}

// Calls are not counted: one ReleasePlugin ends the object however often CreatePlugin returned it.
extern "C" void ReleasePlugin() {
    if (s_pPlugin != nullptr) {
        try {
            delete s_pPlugin;
        } catch (...) {
        }
    }
    s_pPlugin = nullptr;
}
