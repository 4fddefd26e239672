#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "netinfo/DeviceType.h"

// The words the module, the host and the command line share: the device kinds' names, the
// module's plug-in id and its data file's name. Everything that shows or reads them takes them
// from here.

// The id the module answers GetPluginId with, and that clients name it by in QueryInterface.
#define NETINFO_PLUGIN_ID "B6CC3245-43E7-4eee-92F9-BBE69DBAA8B7"

namespace netinfo {

// The module's data file, in the host's data directory.
constexpr const char kDataFileName[] = "NetInfo.dat";
// The daemon's hourly archive (SQLite), in the same directory.
constexpr const char kArchiveFileName[] = "archive.sqlite";

struct DeviceKindWords {
    DeviceType kind;
    const char* word;      // what the command line prints and users type, e.g. "dialup"
    const char* alias;     // another word users may type for it, or nullptr
    const char* fileName;  // the data file's "type" for the kind (a stored format: never change it)
};

// Every kind with a name of its own. The data file names every other kind "unknown", the
// command line shows them by number.
constexpr DeviceKindWords kDeviceKinds[] = {
    {DEVICE_TYPE_DIALUP, "dialup", "dial-up", "Dial-up"},
    {DEVICE_TYPE_WIFI, "wifi", nullptr, "WiFi"},
    {DEVICE_TYPE_ADSL, "adsl", nullptr, "ADSL"},
    {DEVICE_TYPE_OTHER, "other", nullptr, "unknown"},
};
constexpr const char kUnknownKindFileName[] = "unknown";

// The entry of `kind`, or nullptr when it has no name of its own.
constexpr const DeviceKindWords* FindDeviceKind(DeviceType kind) {
    for (const DeviceKindWords& entry : kDeviceKinds) {
        if (entry.kind == kind) return &entry;
    }
    return nullptr;
}

// "Dial-up", "WiFi", "ADSL", or "unknown" for every other kind (7 included).
constexpr const char* DeviceKindFileName(DeviceType kind) {
    const DeviceKindWords* entry = FindDeviceKind(kind);
    return entry != nullptr ? entry->fileName : kUnknownKindFileName;
}

// "dialup", "wifi", "adsl", "other", or nullptr for a kind without a word.
constexpr const char* DeviceKindWord(DeviceType kind) {
    const DeviceKindWords* entry = FindDeviceKind(kind);
    return entry != nullptr ? entry->word : nullptr;
}

namespace detail {
constexpr bool SameWordIgnoringCase(std::string_view typed, std::string_view word) {
    if (typed.size() != word.size()) return false;
    for (size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}
}  // namespace detail

// The kind a user's word names, letter case aside ("WiFi", "dial-up"); false for any other word.
constexpr bool ParseDeviceKindWord(std::string_view typed, DeviceType* kind) {
    for (const DeviceKindWords& entry : kDeviceKinds) {
        if (detail::SameWordIgnoringCase(typed, entry.word) ||
            (entry.alias != nullptr && detail::SameWordIgnoringCase(typed, entry.alias))) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

// The words of every named kind for a help text: "dialup, wifi, adsl, other".
inline std::string DeviceKindWordList() {
    std::string list;
    for (const DeviceKindWords& entry : kDeviceKinds) {
        if (!list.empty()) list += ", ";
        list += entry.word;
    }
    return list;
}

}  // namespace netinfo
