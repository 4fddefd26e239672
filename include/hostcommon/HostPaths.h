#pragma once
#include <string>

#include "hostcommon/HostCommonApi.h"

// Where the host keeps the user's files, as narrow paths, for the host's own programs.
// $NETINFO_DATA_DIR, else $XDG_DATA_HOME/netinfo/, else ~/.local/share/netinfo/ (created 0700,
// ending with '/'); empty when there is no home directory.
HOSTCOMMON_API std::string HostDataDirectory();
// $NETINFO_SETTINGS, else $XDG_CONFIG_HOME/netinfo/settings.ini, else ~/.config/netinfo/settings.ini.
HOSTCOMMON_API std::string HostSettingsFile();
