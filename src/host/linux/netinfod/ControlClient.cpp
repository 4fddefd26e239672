/*
 * Chooses the socket of a running daemon and exchanges JSON objects with it, one per line. The
 * constructor makes its only attempt to connect and sorts the outcome by errno into a
 * ControlConnect, which ClientSocketPath uses to choose between the user's daemon and the
 * system's. Ask sends a line and takes the next one from ReadLine, which keeps what it read beyond
 * that line in m_buffer for the following call.
 */
#include "ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "RetryEintr.h"
#include "hostcommon/HostPaths.h"

namespace netinfod {

std::string DefaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/netinfo/netinfod.sock";
    return HostDataDirectory() + "netinfod.sock";
}

std::string SystemSocketPath() {
    const char* path = std::getenv("NETINFO_SYSTEM_SOCKET");
    return path != nullptr && path[0] != '\0' ? std::string(path) : std::string("/run/netinfo/netinfod.sock");
}

std::string ClientSocketPath() {
    const std::string own = DefaultSocketPath();
    // Each probe is a temporary client whose connection closes at the end of the condition.
    if (ControlClient(own).State() != ControlConnect::kNotRunning) return own;
    const std::string system = SystemSocketPath();
    if (ControlClient(system).State() != ControlConnect::kNotRunning) return system;
    return own;
}

ControlClient::ControlClient(const std::string& path) {
    sockaddr_un address{};
    // The terminating null must fit as well, hence >=: with Linux's 108-byte sun_path the longest
    // path is 107 bytes. The state stays kFailed.
    if (path.size() >= sizeof(address.sun_path)) {
        m_problem = "the socket path is longer than " + std::to_string(sizeof(address.sun_path) - 1) + " bytes";
        return;
    }
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_problem = std::strerror(errno);
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        m_state = ControlConnect::kConnected;
        return;
    }
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    m_problem = std::strerror(error);
    switch (error) {
        case ENOENT:        // no socket
        case ECONNREFUSED:  // a socket nobody listens on
        case ENOTDIR:
            m_state = ControlConnect::kNotRunning;
            break;
        // Kept apart from kNotRunning, so that ClientSocketPath settles on a socket that refuses
        // this user instead of passing over it.
        case EACCES:
        case EPERM:
            m_state = ControlConnect::kDenied;
            break;
        default:
            m_state = ControlConnect::kFailed;
    }
}

ControlClient::~ControlClient() {
    if (m_fd >= 0) ::close(m_fd);
}

nlohmann::json ControlClient::Ask(const nlohmann::json& request, int timeoutMs) {
    if (m_fd < 0) throw std::runtime_error("not connected to the daemon");
    // The dump escapes newlines inside strings, so the one added here is the only one and ends the
    // request.
    const std::string line = request.dump() + "\n";
    size_t written = 0;
    while (written < line.size()) {
        // With MSG_NOSIGNAL a closed connection makes send fail instead of raising SIGPIPE, which
        // would end the program by default. A partial send is carried on by the loop.
        const ssize_t n = hostcommon::RetryEintr([&] { return ::send(m_fd, line.data() + written, line.size() - written, MSG_NOSIGNAL); });
        if (n <= 0) throw std::runtime_error("the daemon closed the connection");
        written += static_cast<size_t>(n);
    }
    nlohmann::json answer = ReadLine(timeoutMs);
    // Null can only mean a timeout or the end of the connection here, since ReadLine throws for a
    // line that is not an object.
    if (answer.is_null()) throw std::runtime_error("the daemon did not answer");
    return answer;
}

nlohmann::json ControlClient::ReadLine(int timeoutMs) {
    if (m_fd < 0) return nlohmann::json();
    for (;;) {
        const size_t end = m_buffer.find('\n');
        // Looked for before polling: one read may have brought several lines, and waiting on the
        // socket while a whole line is buffered could block for nothing.
        if (end != std::string::npos) {
            const std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            if (value.is_discarded() || !value.is_object()) throw std::runtime_error("the daemon's answer is not JSON");
            return value;
        }
        pollfd fd{m_fd, POLLIN, 0};
        const int ready = hostcommon::RetryEintr([&] { return ::poll(&fd, 1, timeoutMs); });
        if (ready <= 0) return nlohmann::json();
        char chunk[4096];
        const ssize_t n = hostcommon::RetryEintr([&] { return ::read(m_fd, chunk, sizeof(chunk)); });
        if (n <= 0) return nlohmann::json();
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace netinfod
