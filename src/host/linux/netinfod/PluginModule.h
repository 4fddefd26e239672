#pragma once
#include <string>

#include "netinfo/IBasePlugin.h"

namespace netinfod {

// The module, loaded by file name; its plug-in object is reached only through CreatePlugin
// and called by slot.
class PluginModule {
public:
    PluginModule() = default;
    // Releases the plug-in object (if created) and unloads the module.
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    bool Load(const std::string& path, std::string* why);
    // The plug-in object (CreatePlugin); null when the module gave none.
    IBasePlugin* Create();
    // ReleasePlugin; the object is gone afterwards.
    void Release();

private:
    void* m_handle = nullptr;
    PFN_CreatePlugin m_create = nullptr;
    PFN_ReleasePlugin m_release = nullptr;
    bool m_bCreated = false;
};

// The path of the library `file` that comes with the running program: in the installed library
// directory relative to it (lib/netinfo/ beside bin/), else in ../lib/ beside it as in the build
// tree.
std::string ProgramLibraryPath(const std::string& file);
// The default module path: NetInfoSrvPlugin.so there.
std::string DefaultModulePath();

}  // namespace netinfod
