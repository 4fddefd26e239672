#pragma once
// The host's side of HostFramework.h with its reserved slots filled in: a host object derives
// from one of these and writes only the operations the module calls. The module never calls a
// reserved slot, and never releases the plug-ins, the container or a connection cursor (they
// stay the host's), so those do nothing. The bases only override: the slot order stays the
// interface's own.
#include "netinfo/HostFramework.h"

namespace host_slots {

// Release and the reserved slots 2 to 6 of `Interface`, which declares them.
template <typename Interface>
class UpToSix : public Interface {
public:
    void Release() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}

protected:
    ~UpToSix() = default;
};

// The same up to slot 10.
template <typename Interface>
class UpToTen : public UpToSix<Interface> {
public:
    void Reserved7() override {}
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}

protected:
    ~UpToTen() = default;
};

}  // namespace host_slots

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

using ConnectPluginBase = host_slots::UpToSix<IConnectPlugin>;
using PluginContainerBase = host_slots::UpToTen<IPluginContainer>;

class DeviceMgrPluginBase : public host_slots::UpToTen<IDeviceMgrPlugin> {
public:
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}

protected:
    ~DeviceMgrPluginBase() = default;
};
