#pragma once
#include <string>

#include <nlohmann/json.hpp>

// The client side of the control socket (ControlProtocol.h is the server's): what netinfo and
// the tests use to talk to a running netinfod.

namespace netinfod {

// Where netinfod serves by default: $XDG_RUNTIME_DIR/netinfo/netinfod.sock, else netinfod.sock
// in the data directory.
std::string DefaultSocketPath();
// The same in words, for the help texts and the manual.
constexpr char kDefaultSocketText[] = "$XDG_RUNTIME_DIR/netinfo/netinfod.sock, else netinfod.sock in the data directory";

// Where the system service's netinfod serves for the whole machine: /run/netinfo/netinfod.sock
// ($NETINFO_SYSTEM_SOCKET instead, for tests).
std::string SystemSocketPath();

// The socket a client asks when it is given none: the user's own daemon's (DefaultSocketPath)
// unless nothing serves there (no socket, or nobody listening); then the system daemon's when
// that one is there (serving, or refusing this user, which is what the client should hear);
// else the user's own again, the one to start.
std::string ClientSocketPath();

// How connecting went, told from the socket's own answer, never from a message's text.
enum class ControlConnect {
    kConnected,
    kNotRunning,  // nothing serves there: no socket, or one left by a daemon that has ended
    kDenied,      // this user may not open the socket or its directory
    kFailed,      // anything else; Problem() says what
};

// One connection to a control socket: a JSON request per line, an answer per line. Not
// thread-safe.
class ControlClient {
public:
    explicit ControlClient(const std::string& path);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    ControlConnect State() const { return m_state; }
    bool Connected() const { return m_state == ControlConnect::kConnected; }
    // Why it is not connected, as the system said it ("Permission denied"); empty when it is.
    const std::string& Problem() const { return m_problem; }
    // The answer to one request; throws std::runtime_error when the daemon closes the connection,
    // does not answer within `timeoutMs`, or answers something that is not a JSON object.
    nlohmann::json Ask(const nlohmann::json& request, int timeoutMs = 30000);
    // The next line the daemon sends (events after a subscription); null at the end of the
    // connection or when none comes within `timeoutMs` (-1: no limit). Throws like Ask for a
    // line that is not a JSON object.
    nlohmann::json ReadLine(int timeoutMs = -1);

private:
    int m_fd = -1;
    ControlConnect m_state = ControlConnect::kFailed;
    std::string m_problem;
    std::string m_buffer;
};

}  // namespace netinfod
