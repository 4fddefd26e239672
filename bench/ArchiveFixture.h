#pragma once
// The hourly archive of two years of hours for 10 devices (175,200 rows), made once per process
// for the benchmarks that read it, and the peak resident memory a benchmark adds.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Archive.h"
#include "TestEnv.h"

namespace bench_archive {

constexpr int kDevices = 10;
constexpr int kHours = 2 * 365 * 24;
const int64_t kFirstHour = 1704067200;  // 2024-01-01 00:00 UTC

inline long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// The peak resident memory from here on, above what is resident now.
class PeakAdded {
public:
    PeakAdded() {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_base = StatusKiB("VmRSS:");
    }
    double KiB() const { return static_cast<double>(StatusKiB("VmHWM:") - m_base); }

private:
    long m_base = 0;
};

inline std::string Device(int d) { return "wlp" + std::to_string(d) + "s0"; }

// The archive of two years, made once: the file by Archive, its rows in one transaction of a
// connection of its own (a vector of all rows would count in the memory figures).
struct TwoYears {
    TempDir dir;
    std::string path = dir.File("archive.sqlite");
    double seconds = 0;
    double peakKiB = 0;

    TwoYears() {
        const PeakAdded peak;
        const auto start = std::chrono::steady_clock::now();
        {
            netinfod::Archive archive;
            std::string why, note;
            if (!archive.Open(path, &why, &note)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                std::abort();
            }
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO hours VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &insert, nullptr);
        for (int h = 0; h < kHours; ++h) {
            for (int d = 0; d < kDevices; ++d) {
                const std::string device = Device(d);
                const std::string profile = "network " + std::to_string(d % 3);
                sqlite3_bind_int64(insert, 1, kFirstHour + h * 3600LL);
                sqlite3_bind_text(insert, 2, device.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 3, d % 4);
                sqlite3_bind_text(insert, 4, profile.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(insert, 5, 1000000 + h * 7 + d);
                sqlite3_bind_int64(insert, 6, 200000 + h + d);
                sqlite3_bind_int64(insert, 7, 3600);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peakKiB = peak.KiB();
    }
};

inline const TwoYears& Fixture() {
    static const TwoYears fixture;
    return fixture;
}

}  // namespace bench_archive
