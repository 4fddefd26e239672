/*
 * Looks settings up by section and key in a parsed copy of the settings file. Each Get resolves
 * the path and compares a new stamp with the kept one. On a difference, Reload replaces the values
 * and Untold drops the faults already traced for that state.
 */
#include "SettingsStore.h"

#include "hostcommon/SettingsText.h"
#include "UserDirectories.h"
#include "hosttrace/TraceSrv.h"

namespace hostcommon {
namespace {

const char kTag[] = "settings";

}  // namespace

bool SettingsStore::FileStamp::operator==(const FileStamp& other) const {
    return error == other.error && kind == other.kind && device == other.device && inode == other.inode &&
           size == other.size && mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec &&
           ctimeSec == other.ctimeSec && ctimeNsec == other.ctimeNsec;
}

SettingsStore& SettingsStore::Instance() {
    static SettingsStore store;
    return store;
}

std::vector<std::string> SettingsStore::Reload(const std::string& path) {
    m_values.clear();
    m_strPath = path;
    // The stamp taken before reading: a change made while reading is picked up next time.
    m_stamp = Stamp(path);
    m_bLoaded = true;
    std::string bytes, why;
    // The new stamp is already stored, so an unreadable file leaves the values empty and is not
    // tried again until its stamp changes.
    if (!ReadSettingsBytes(path, &bytes, &why)) return {path + " ignored: " + why};
    SettingsText text = ParseSettings(bytes, path);
    m_values = EffectiveValues(text);
    return std::move(text.faults);
}

std::vector<std::string> SettingsStore::Untold(const std::string& path, std::vector<std::string> faults) {
    // History is kept per path: going from file A to B and back to an unchanged A parses A again
    // but repeats none of its faults.
    auto& told = m_told[path];
    if (!(told.first == m_stamp)) {
        told.first = m_stamp;
        told.second.clear();
    }
    std::vector<std::string> untold;
    for (std::string& fault : faults) {
        if (told.second.insert(fault).second) untold.push_back(std::move(fault));
    }
    return untold;
}

std::string SettingsStore::Get(const std::string& section, const std::string& key) {
    const std::string path = SettingsFilePath();
    std::vector<std::string> faults;
    std::string value;
    {
        hostcommon::MutexLock lock(m_mutex);
        // Reload runs before Untold's body, which therefore compares against the new m_stamp.
        if (!m_bLoaded || path != m_strPath || !(Stamp(path) == m_stamp)) faults = Untold(path, Reload(path));
        auto it = m_values.find(FoldedSettingName(section, key));
        if (it != m_values.end()) value = it->second;
    }
    // Outside the lock: the other callers need not wait for the trace.
    for (const std::string& fault : faults) TraceSrv_Trace(TRACE_LEVEL_FAILURE, kTag, fault.c_str());
    return value;
}

}  // namespace hostcommon
