#pragma once
// A plain TCP connection for tests that must send what no well-behaved HTTP client sends (half a
// request, nothing at all) or read a stream as it comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace test_support {

class TcpClient {
public:
    TcpClient(const std::string& address, int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TcpClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& bytes) { return m_fd >= 0 && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    // Reads until what came holds `text` (true), the peer closes or `timeoutMs` pass (false).
    bool ReadUntil(const std::string& text, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_received.find(text) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }
    // Whether the peer closes the connection within `timeoutMs` (what comes before is kept).
    bool ClosedWithin(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(deadline)) {
        }
        return m_bClosed;
    }
    const std::string& Received() const { return m_received; }
    void Forget() { m_received.clear(); }

private:
    // False at the end or at the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        if (m_fd < 0 || m_bClosed) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd poll{m_fd, POLLIN, 0};
        if (::poll(&poll, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_bClosed = true;
            return false;
        }
        m_received.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_bClosed = false;
    std::string m_received;
};

}  // namespace test_support
