/*
 * Loads a plug-in module with dlopen, looks up its two entry points and works out where libraries
 * lie relative to the running program. Create gives an object only after a successful Load, and
 * the destructor releases that object before unloading the code it runs in.
 */
#include "PluginModule.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

#ifndef NETINFO_MODULE_DIR_FROM_BIN
#define NETINFO_MODULE_DIR_FROM_BIN "../lib"
#endif

namespace netinfod {

PluginModule::~PluginModule() {
    Release();
    if (m_handle != nullptr) ::dlclose(m_handle);
}

bool PluginModule::Load(const std::string& path, std::string* why) {
    // RTLD_NOW makes an unresolved symbol fail here, where a reason can be given, rather than at
    // some later call.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        if (why) *why = std::string("cannot load the module: ") + ::dlerror();
        return false;
    }
    m_create = reinterpret_cast<PFN_CreatePlugin>(::dlsym(m_handle, "CreatePlugin"));
    m_release = reinterpret_cast<PFN_ReleasePlugin>(::dlsym(m_handle, "ReleasePlugin"));
    if (m_create == nullptr || m_release == nullptr) {
        if (why) *why = path + " is not a NetInfo module (no CreatePlugin/ReleasePlugin)";
        ::dlclose(m_handle);
        // Cleared so the destructor does not close the same handle again.
        m_handle = nullptr;
        return false;
    }
    return true;
}

IBasePlugin* PluginModule::Create() {
    if (m_create == nullptr) return nullptr;
    IBasePlugin* plugin = m_create();
    // Remembered so that Release calls into the module only when there is an object to give back.
    m_bCreated = plugin != nullptr;
    return plugin;
}

void PluginModule::Release() {
    if (m_bCreated && m_release != nullptr) m_release();
    m_bCreated = false;
}

std::string ProgramLibraryPath(const std::string& file) {
    char self[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the count it returns.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return file;
    std::string directory(self, static_cast<size_t>(n));
    directory = directory.substr(0, directory.rfind('/'));
    // Installed, the libraries live in the programs' library directory; in the build tree, in lib/.
    const std::string installed = directory + "/" NETINFO_MODULE_DIR_FROM_BIN "/" + file;
    if (::access(installed.c_str(), F_OK) == 0) return installed;
    return directory + "/../lib/" + file;
}

std::string DefaultModulePath() { return ProgramLibraryPath("NetInfoSrvPlugin.so"); }

}  // namespace netinfod
