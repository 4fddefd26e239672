#pragma once
#include "DeviceCatalog.h"
#include "HostPlugins.h"

namespace netinfod {

// The plug-ins and the container netinfod offers the module: the shared ones (HostPlugins.h),
// the connection plug-in over netinfod's devices.
using HostConnectPlugin = hostplugins::ConnectPlugin<Device>;
using HostDeviceMgrPlugin = hostplugins::DeviceMgrPlugin;
using HostPluginContainer = hostplugins::PluginContainer;

}  // namespace netinfod
