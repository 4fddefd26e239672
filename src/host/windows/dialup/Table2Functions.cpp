#include <windows.h>

#include <initializer_list>

#include "hostdialup/OsDialupTable2.h"

// A DLL cannot refer weakly to another's functions: the calls are looked up where they are loaded,
// first in the host program (as a definition of its own wins on other systems), then in the
// dial-up library the caller was linked to.
namespace {

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

OsDialupTable2Functions FindOsDialupTable2() {
    OsDialupTable2Functions found;
    for (HMODULE module : {GetModuleHandleW(nullptr), GetModuleHandleW(L"hostdialup.dll")}) {
        found.get = Lookup<decltype(found.get)>(module, "OS_DIALUP_GetIfTable2");
        found.release = Lookup<decltype(found.release)>(module, "OS_DIALUP_ReleaseIfTable2");
        if (found.get != nullptr && found.release != nullptr) return found;
    }
    return OsDialupTable2Functions();
}
