#include "UserDirectories.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostcommon {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDirectory() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_dir) {
        return found->pw_dir;
    }
    return std::string();
}

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

}  // namespace

void MakeDirectories(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string prefix = path.substr(0, pos);
            if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

std::string UserDataDirectory() {
    std::string dir = Env("NETINFO_DATA_DIR");
    if (dir.empty()) {
        const std::string xdg = Env("XDG_DATA_HOME");
        if (!xdg.empty() && xdg[0] == '/') {
            dir = WithSlash(xdg) + "netinfo";
        } else {
            const std::string home = HomeDirectory();
            if (home.empty()) return std::string();
            dir = WithSlash(home) + ".local/share/netinfo";
        }
    }
    dir = WithSlash(dir);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) MakeDirectories(dir);
    return dir;
}

std::string SettingsFilePath() {
    std::string path = Env("NETINFO_SETTINGS");
    if (!path.empty()) return path;
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return WithSlash(xdg) + "netinfo/settings.ini";
    const std::string home = HomeDirectory();
    if (home.empty()) return std::string();
    return WithSlash(home) + ".config/netinfo/settings.ini";
}

}  // namespace hostcommon
