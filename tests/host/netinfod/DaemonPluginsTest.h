#pragma once
// A fixture with the daemon's plug-in objects wired as the daemon wires them, for the module the
// test creates, on a data directory and a settings file of the test's.
#include <string>

#include <gtest/gtest.h>

#include "HostConnectPlugin.h"
#include "TestEnv.h"
#include "netinfo/IBasePlugin.h"

class DaemonPluginsTest : public ::testing::Test {
protected:
    TempDir m_dir;
    ScopedEnv m_dataDir{"NETINFO_DATA_DIR", (m_dir.Path().string() + "/").c_str()};
    ScopedEnv m_settings{"NETINFO_SETTINGS", m_dir.File("settings.ini").c_str()};
    netinfod::HostConnectPlugin m_connect;
    netinfod::HostDeviceMgrPlugin m_deviceMgr;
    netinfod::HostPluginContainer m_container{&m_connect, &m_deviceMgr};
    IBasePlugin* m_plugin = nullptr;
};
