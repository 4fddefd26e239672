/*
 * Answers both host path queries by forwarding to the hostcommon per-user lookups.
 */
#include "hostcommon/HostPaths.h"

#include "UserDirectories.h"

std::string HostDataDirectory() { return hostcommon::UserDataDirectory(); }

std::string HostSettingsFile() { return hostcommon::SettingsFilePath(); }
