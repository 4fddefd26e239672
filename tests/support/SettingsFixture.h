#pragma once
// The host's settings through CGlobalFunction::GetSetting, in a settings file of the test's own
// (NETINFO_SETTINGS), with the locale variables unset: the file is UTF-8 whatever they say.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "WideText.h"
#include "hostcommon/GlobalFunction.h"

// A setting and the text it is looked up as.
struct Lookup {
    std::u16string group, key, value;
};

class SettingsTest : public ::testing::Test {
protected:
    std::string SettingsPath() const { return m_dir.File("settings.ini"); }

    // The caller's convention: size query, then length + 1 zero-filled units and size = length.
    static std::u16string Setting(const std::u16string& group, const std::u16string& key) {
        const std::vector<unsigned short> g = HostWide(group);
        const std::vector<unsigned short> k = HostWide(key);
        const int length = CGlobalFunction::GetSetting(g.data(), k.data(), nullptr, 0);
        EXPECT_GE(length, 0);
        std::vector<unsigned short> buffer(static_cast<size_t>(length) + 1, 0);
        EXPECT_EQ(CGlobalFunction::GetSetting(g.data(), k.data(), buffer.data(), length), length);
        return FromHostWide(buffer.data());
    }

    static void ExpectLookups(const std::vector<Lookup>& lookups) {
        for (const Lookup& l : lookups) {
            SCOPED_TRACE(Printable(l.group) + "/" + Printable(l.key));
            EXPECT_EQ(Printable(Setting(l.group, l.key)), Printable(l.value));
        }
    }

    // Gives `path` the modification time of `reference`, so that only the other properties
    // of the file tell of a change.
    static void CopyMtime(const std::string& reference, const std::string& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(reference));
    }

    static void ShiftMtime(const std::string& path, long seconds) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(seconds));
    }

    TempDir m_dir;
    ScopedEnv m_settings{"NETINFO_SETTINGS", SettingsPath().c_str()};
    ScopedEnv m_lcAll{"LC_ALL", nullptr}, m_lcCtype{"LC_CTYPE", nullptr}, m_lang{"LANG", nullptr};
};
