#pragma once
// One connection to netinfod's control socket for the end-to-end tests: a JSON request per line,
// an answer per line, and the event lines of a subscription.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

class ControlSocketClient {
public:
    explicit ControlSocketClient(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        timeval timeout{10, 0};
        if (m_fd >= 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~ControlSocketClient() {
        if (m_fd >= 0) close(m_fd);
    }
    ControlSocketClient(const ControlSocketClient&) = delete;
    ControlSocketClient& operator=(const ControlSocketClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    // The answer; null when the daemon is gone, discarded when it is not JSON.
    nlohmann::json Ask(const nlohmann::json& request) {
        const std::string line = request.dump() + "\n";
        if (m_fd < 0 || write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nlohmann::json();
        return ReadLine();
    }
    // The next line (signals that interrupt the read are not an end).
    nlohmann::json ReadLine() {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return nlohmann::json::parse(line, nullptr, false);
            }
            char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return nlohmann::json();
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

}  // namespace test_support
