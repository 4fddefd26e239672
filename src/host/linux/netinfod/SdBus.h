#pragma once
#include <systemd/sd-bus.h>

#include <string>

namespace netinfod {

// The sd-bus calls the daemon makes, in the order of NETINFO_SD_BUS_CALLS.
#define NETINFO_SD_BUS_CALLS(X)                                                                                   \
    X(sd_bus_call_async) X(sd_bus_call_method) X(sd_bus_call_method_async) X(sd_bus_close_unref)                 \
    X(sd_bus_error_free) X(sd_bus_error_is_set) X(sd_bus_get_events) X(sd_bus_get_fd) X(sd_bus_get_timeout)      \
    X(sd_bus_is_open) X(sd_bus_match_signal) X(sd_bus_message_append) X(sd_bus_message_get_error)               \
    X(sd_bus_message_has_signature) X(sd_bus_message_new_method_call) X(sd_bus_message_read)                     \
    X(sd_bus_message_unref) X(sd_bus_new) X(sd_bus_open_system) X(sd_bus_process)                             \
    X(sd_bus_set_address) X(sd_bus_set_bus_client) X(sd_bus_slot_unref) X(sd_bus_start) X(sd_bus_wait)

// libsystemd's sd-bus, resolved from libsystemd.so.0 when first wanted rather than linked: the
// library and what it pulls in (compression, crypto) are over a MiB of resident text that a
// daemon without a bus never needs. The headers still give the types.
struct SdBus {
#define NETINFO_SD_BUS_MEMBER(name) decltype(&::name) name = nullptr;
    NETINFO_SD_BUS_CALLS(NETINFO_SD_BUS_MEMBER)
#undef NETINFO_SD_BUS_MEMBER
};

// The calls, loaded on the first call and kept for the process's life; nullptr, with `*why`
// set to the same short reason each time, when the library or one of the calls is missing.
// Thread-safe.
const SdBus* LoadSdBus(std::string* why);

}  // namespace netinfod
