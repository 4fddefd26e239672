#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace netinfo_cli {

// One connection to netinfod's control socket: a JSON request per line, an answer per line.
// Not thread-safe.
class ControlClient {
public:
    // Connects; Connected() tells whether a daemon answered at `path`.
    explicit ControlClient(const std::string& path);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    // The answer to one request; throws std::runtime_error when the daemon closes the connection
    // or answers something that is not JSON.
    nlohmann::json Ask(const nlohmann::json& request);
    // The next line the daemon sends (events after a subscription); null at the end.
    nlohmann::json ReadLine(int timeoutMs = -1);

private:
    int m_fd = -1;
    std::string m_buffer;
};

}  // namespace netinfo_cli
