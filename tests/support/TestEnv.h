#pragma once
// Small helpers for tests: a temporary directory removed at the end, an environment variable
// or a time zone set for the lifetime of an object, and a calendar time's fields.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <random>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <stdlib.h>
#else
#include <unistd.h>
#endif

// setenv and unsetenv where the C runtime has them, _putenv_s where it has not (an empty value
// removes the variable there).
inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

class TempDir {
public:
    TempDir() {
#if defined(_WIN32)
        // No mkdtemp: a random name, created exclusively.
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() / ("netinfo-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) m_path = candidate;
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "netinfo-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made != nullptr) m_path = made;
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The path as narrow text (a path's own text is wide on Windows).
    std::string PathText() const { return m_path.string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

class ScopedEnv {
public:
    // A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr) {
            SetEnv(name, value);
        } else {
            UnsetEnv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            SetEnv(m_name.c_str(), m_old->c_str());
        } else {
            UnsetEnv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A time zone for the lifetime of the object; localtime and mktime follow it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_env("TZ", zone) { tzset(); }

private:
    struct Reread {
        ~Reread() { tzset(); }
    };
    Reread m_reread;  // destroyed after m_env, so the restored zone is the one read
    ScopedEnv m_env;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The fields of a calendar time for mktime (the daylight flag left to it) or timegm.
inline struct tm CalendarTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}
