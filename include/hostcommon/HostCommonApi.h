#pragma once
// Symbols of the host libraries keep default visibility even when a client (such as the module)
// builds with -fvisibility=hidden, so that a host may supply its own implementations. On Windows
// a DLL exports what it marks; its clients import through the import library, so a definition
// linked into the client itself (a test's fake) is the one its calls reach.
#if defined(_WIN32)
#if defined(HOSTCOMMON_BUILD)
#define HOSTCOMMON_API __declspec(dllexport)
#else
#define HOSTCOMMON_API
#endif
#else
#define HOSTCOMMON_API __attribute__((visibility("default")))
#endif
