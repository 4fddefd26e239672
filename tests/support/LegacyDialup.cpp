// The dial-up library of a host older than the 64-bit interface rows, as far as the module can
// tell: it defines neither OS_DIALUP_GetIfTable2 nor OS_DIALUP_ReleaseIfTable2. The host that
// loads it supplies the other dial-up functions itself (on Windows through this library).
namespace {
[[maybe_unused]] const char kWhat[] = "legacy dial-up library";
}  // namespace

#if defined(_WIN32)
// A DLL's imports are bound to the DLL that names them, never to the program: here the module
// imports the other six from this library, which hands each call to the program's own export
// of the same name, looked up when it is made (1, the calls' failure, when the program has none).
#include <windows.h>

#include <cstdint>

namespace {

template <typename Function, typename... Args>
int ToHost(const char* name, Args... args) {
    const auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name)));
    return function != nullptr ? function(args...) : 1;
}

}  // namespace

struct OS_DIALUP_IFTABLE;

extern "C" {

__declspec(dllexport) int OS_DIALUP_GetIfTable(OS_DIALUP_IFTABLE** table, uint32_t* error) {
    return ToHost<int (*)(OS_DIALUP_IFTABLE**, uint32_t*)>("OS_DIALUP_GetIfTable", table, error);
}
__declspec(dllexport) int OS_DIALUP_ReleaseIfTable(OS_DIALUP_IFTABLE* table, uint32_t* error) {
    return ToHost<int (*)(OS_DIALUP_IFTABLE*, uint32_t*)>("OS_DIALUP_ReleaseIfTable", table, error);
}
__declspec(dllexport) int OS_DIALUP_EnumConnections(int32_t** list, uint32_t* error) {
    return ToHost<int (*)(int32_t**, uint32_t*)>("OS_DIALUP_EnumConnections", list, error);
}
__declspec(dllexport) int OS_DIALUP_GetConnectionState(uint32_t handle, void* state, uint32_t* error) {
    return ToHost<int (*)(uint32_t, void*, uint32_t*)>("OS_DIALUP_GetConnectionState", handle, state, error);
}
__declspec(dllexport) int OS_DIALUP_GetNetworkStatistics(uint32_t handle, void* statistics, uint32_t* error) {
    return ToHost<int (*)(uint32_t, void*, uint32_t*)>("OS_DIALUP_GetNetworkStatistics", handle, statistics, error);
}
__declspec(dllexport) int OS_DIALUP_ReleaseConnections(int32_t* list, uint32_t* error) {
    return ToHost<int (*)(int32_t*, uint32_t*)>("OS_DIALUP_ReleaseConnections", list, error);
}

}
#endif
