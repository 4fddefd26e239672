#pragma once
#include <cstddef>
#include <cstdint>

// Event codes raised to INetInfoEvent sinks and callbacks.
enum : uint8_t {
    NETINFO_EVENT_DISCONNECTED = 0,
    NETINFO_EVENT_CONNECTED = 1,
};

// The message number passed to every NetInfoCallback.
enum { NETINFO_MSG_EVENT = 8000 };

// What a callback's data pointer points to; valid only during the call.
struct NetInfoEventData {
    uint8_t code;
    uint32_t devType;
};
static_assert(offsetof(NetInfoEventData, code) == 0, "NetInfoEventData layout");
static_assert(offsetof(NetInfoEventData, devType) == 4, "NetInfoEventData layout");
static_assert(sizeof(NetInfoEventData) == 8, "NetInfoEventData layout");

// A plain function receiving (NETINFO_MSG_EVENT, NetInfoEventData*); its result is ignored.
typedef void (*NetInfoCallback)(int message, void* data);

// A subscriber of the engine's events. One slot.
class INetInfoEvent {
public:
    virtual void OnNetInfoEvent(uint8_t code, uint32_t devType) = 0;  // slot 1
protected:
    ~INetInfoEvent() = default;
};
