#include "SdBus.h"

#include <dlfcn.h>

namespace netinfod {

namespace {

const char kLibrary[] = "libsystemd.so.0";

struct Loaded {
    SdBus calls;
    std::string why;  // empty when every call was found
};

Loaded Load() {
    Loaded loaded;
    // Never closed: sd-bus keeps state of its own (the default buses, its thread-local caches).
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        loaded.why = std::string("cannot load ") + kLibrary + ": " + (error != nullptr ? error : "unknown error");
        return loaded;
    }
#define NETINFO_SD_BUS_RESOLVE(name)                                                           \
    loaded.calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));          \
    if (loaded.calls.name == nullptr && loaded.why.empty()) loaded.why = std::string(kLibrary) + " has no " #name;
    NETINFO_SD_BUS_CALLS(NETINFO_SD_BUS_RESOLVE)
#undef NETINFO_SD_BUS_RESOLVE
    return loaded;
}

}  // namespace

const SdBus* LoadSdBus(std::string* why) {
    static const Loaded loaded = Load();
    if (!loaded.why.empty()) {
        if (why) *why = loaded.why;
        return nullptr;
    }
    return &loaded.calls;
}

}  // namespace netinfod
