#include "UserDirectories.h"

#include <windows.h>

#include <cstdlib>
#include <shlobj.h>
#include <string>
#include <vector>

// The user's files live under %APPDATA%\NetInfo\. Narrow paths are in the ANSI code page, as the
// C runtime's narrow file functions take them.
namespace hostcommon {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The path in the ANSI code page; empty when the code page cannot hold it: a character replaced
// (or swapped for a look-alike) would name another folder.
std::string Narrow(const wchar_t* wide) {
    const UINT codePage = GetACP();
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL bDefaulted = FALSE;
    BOOL* defaulted = codePage == CP_UTF8 ? nullptr : &bDefaulted;
    const int needed = WideCharToMultiByte(codePage, flags, wide, -1, nullptr, 0, nullptr, defaulted);
    if (needed <= 1 || bDefaulted) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(codePage, flags, wide, -1, &out[0], needed, nullptr, nullptr);
    out.resize(static_cast<size_t>(needed - 1));
    return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string WithSeparator(std::string path) {
    if (!path.empty() && !IsSeparator(path.back())) path += '\\';
    return path;
}

// The roaming application data folder; empty when the system has none for this user.
std::string AppData() {
    wchar_t path[MAX_PATH] = {0};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return Narrow(path);
    return Env("APPDATA");
}

}  // namespace

void MakeDirectories(const std::string& path) {
    // From the first separator after a drive or share prefix: "C:\" itself is never created.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || IsSeparator(path[pos])) {
            const std::string prefix = path.substr(0, pos);
            if (prefix.empty() || prefix.back() == ':' || IsSeparator(prefix.back())) continue;
            if (!CreateDirectoryA(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;
        }
    }
}

std::string UserDataDirectory() {
    std::string dir = Env("NETINFO_DATA_DIR");
    if (dir.empty()) {
        const std::string appData = AppData();
        if (appData.empty()) return std::string();
        dir = WithSeparator(appData) + "NetInfo";
    }
    dir = WithSeparator(dir);
    if (GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES) MakeDirectories(dir);
    return dir;
}

std::string SettingsFilePath() {
    const std::string path = Env("NETINFO_SETTINGS");
    if (!path.empty()) return path;
    const std::string appData = AppData();
    if (appData.empty()) return std::string();
    return WithSeparator(appData) + "NetInfo\\settings.ini";
}

}  // namespace hostcommon
