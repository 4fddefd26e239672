#include "hosttrace/TraceSrv.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "UserDirectories.h"
#include "hostcommon/Mutex.h"

namespace {

const size_t kRotateBytes = 1024 * 1024;
// Rotated files kept beside the live one, so the default trace takes about 4 MB in total.
const size_t kRotateFiles = 3;
const int kDefaultLevel = 4;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string DefaultTracePath() {
    const std::string directory = hostcommon::UserDataDirectory();
    return directory.empty() ? std::string() : directory + "trace.log";
}

// One writer for the process. The destination and level follow the environment, which tests
// and hosts may change while running; the sink is rebuilt when they do.
class TraceWriter {
public:
    void Write(int level, const char* tag, const char* message) {
        hostcommon::MutexLock lock(m_mutex);
        const std::string destination = Env("NETINFO_TRACE");
        // A comparison key, not a level to parse: level 6 with mirroring reads "6+stderr", so
        // switching the mirror alone also causes a rebuild.
        const std::string levelText = Env("NETINFO_TRACE_LEVEL") + (Env("NETINFO_TRACE_STDERR") == "1" ? "+stderr" : "");
        // The default destination lies in the data directory, which follows these too.
        const std::string dataDirKey =
            destination.empty() ? Env("NETINFO_DATA_DIR") + '\n' + Env("XDG_DATA_HOME") + '\n' + Env("HOME") : std::string();
        if (!m_pLogger || destination != m_strDestination || levelText != m_strLevel || dataDirKey != m_strDataDirKey) {
            m_strDataDirKey = dataDirKey;
            Configure(destination, levelText);
        }
        // Higher numbers are more detailed: with the default of 4, level 4 is written and level 5
        // dropped.
        if (level > m_maxLevel || !m_pLogger) return;

        std::string line = "L" + std::to_string(level) + " " + (tag ? tag : "") + ": " + (message ? message : "");
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // One line per call: line breaks inside the message become blanks.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        // Passed as a string view, not as a format, so braces in a message are written as they
        // stand. The level was checked above, hence the fixed info.
        m_pLogger->log(spdlog::level::info, spdlog::string_view_t(line));
    }

private:
    void Configure(const std::string& destination, const std::string& levelText) REQUIRES(m_mutex) {
        m_strDestination = destination;
        m_strLevel = levelText;
        m_maxLevel = kDefaultLevel;
        const bool bMirror = Env("NETINFO_TRACE_STDERR") == "1";
        const std::string levelOnly = Env("NETINFO_TRACE_LEVEL");
        if (!levelOnly.empty()) {
            char* end = nullptr;
            const long value = std::strtol(levelOnly.c_str(), &end, 10);
            if (end != levelOnly.c_str() && *end == '\0') m_maxLevel = static_cast<int>(value);
        }
        m_pLogger.reset();
        spdlog::sink_ptr sink;
        try {
            if (destination == "-") {
                sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            } else {
                const std::string path = destination.empty() ? DefaultTracePath() : destination;
                if (path.empty()) return;
                if (destination.empty()) {
                    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kRotateBytes, kRotateFiles);
                } else {
                    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);  // appended, as named
                }
            }
            std::vector<spdlog::sink_ptr> sinks{sink};
            // A daemon run with --verbose also shows its trace on standard error.
            if (bMirror && destination != "-") sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
            auto logger = std::make_shared<spdlog::logger>("netinfo", sinks.begin(), sinks.end());
            // Lines end in "\n" on every system, so the trace reads alike wherever it was written.
            logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%e %v",
                                                                              spdlog::pattern_time_type::local, "\n"));
            logger->set_level(spdlog::level::trace);
            logger->flush_on(spdlog::level::trace);
            logger->set_error_handler([](const std::string&) {});  // a full disk must not reach the caller
            m_pLogger = std::move(logger);
        } catch (...) {
            m_pLogger.reset();
        }
    }

    hostcommon::Mutex m_mutex;
    std::string m_strDestination GUARDED_BY(m_mutex);
    std::string m_strLevel GUARDED_BY(m_mutex);
    // Empty while a destination is named, since the data directory does not matter then.
    std::string m_strDataDirKey GUARDED_BY(m_mutex);
    int m_maxLevel GUARDED_BY(m_mutex) = kDefaultLevel;
    std::shared_ptr<spdlog::logger> m_pLogger GUARDED_BY(m_mutex);
};

TraceWriter& Writer() {
    // Never destroyed: threads may still log while the process exits.
    static TraceWriter* writer = new TraceWriter;
    return *writer;
}

}  // namespace

// Exceptions stop here because the caller may be C code, which cannot unwind them.
extern "C" void TraceSrv_Trace(int level, const char* tag, const char* message) {
    try {
        Writer().Write(level, tag, message);
    } catch (...) {
    }
}
