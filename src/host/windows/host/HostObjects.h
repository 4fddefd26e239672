#pragma once
// The plug-in framework netinfo-host offers the module: the shared plug-ins and container
// (HostPlugins.h), the connection plug-in over the machine's adapters. The module calls them
// from its own threads.
#include "AdapterList.h"
#include "HostPlugins.h"

namespace netinfo_host {

using HostConnectPlugin = hostplugins::ConnectPlugin<AdapterDevice>;
// This host has no modem of its own and no power events to pass on.
using HostDeviceMgrPlugin = hostplugins::DeviceMgrPlugin;
using HostPluginContainer = hostplugins::PluginContainer;

}  // namespace netinfo_host
