#pragma once
// The host's side of HostFramework.h with its reserved slots filled in: a host object derives
// from one of these and writes only the operations the module calls. The module never calls a
// reserved slot, and never releases the plug-ins, the container or a connection cursor (they
// stay the host's), so those do nothing. Each base only overrides: the slot order stays the
// interface's own.
#include "netinfo/HostFramework.h"

class DeviceListBase : public IDeviceList {
public:
    // Release stays to be written: the module owns the cursor and releases it once.
    void Reserved2() override {}
    void Reserved6() override {}
    void Reserved7() override {}

protected:
    ~DeviceListBase() = default;
};

class ConnectionListBase : public IConnectionList {
public:
    void Release() override {}
    void Reserved2() override {}

protected:
    ~ConnectionListBase() = default;
};

class ConnectPluginBase : public IConnectPlugin {
public:
    void Release() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}

protected:
    ~ConnectPluginBase() = default;
};

class DeviceMgrPluginBase : public IDeviceMgrPlugin {
public:
    void Release() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}

protected:
    ~DeviceMgrPluginBase() = default;
};

class PluginContainerBase : public IPluginContainer {
public:
    void Release() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}

protected:
    ~PluginContainerBase() = default;
};
