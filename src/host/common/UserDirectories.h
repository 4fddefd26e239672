#pragma once
#include <string>

namespace hostcommon {

// Where the host keeps the user's files. Paths are narrow, as the file system takes them.

// $NETINFO_DATA_DIR, else $XDG_DATA_HOME/netinfo/, else ~/.local/share/netinfo/; created with
// mode 0700 when missing; always ends with '/'. Empty when no home directory can be found.
std::string UserDataDirectory();

// $NETINFO_SETTINGS, else $XDG_CONFIG_HOME/netinfo/settings.ini, else ~/.config/netinfo/settings.ini.
std::string SettingsFilePath();

// Like mkdir -p; missing directories get mode 0700.
void MakeDirectories(const std::string& path);

}  // namespace hostcommon
