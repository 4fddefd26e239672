#pragma once
// Symbols of the host libraries keep default visibility even when a client (such as the module)
// builds with -fvisibility=hidden, so that a host may supply its own implementations.
#define HOSTCOMMON_API __attribute__((visibility("default")))
