/*
 * Serves the metrics text over HTTP from a background thread that runs the httplib accept loop,
 * with requests handled on a small pool. Start configures and binds the server on the caller's
 * thread, so a bind failure is reported directly, and only then starts the thread. The handler
 * checks the Host header against the bound address before asking the backend. Stop and the serving
 * thread meet through an atomic flag.
 */
#include "MetricsServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <exception>

#include "MetricsText.h"

namespace netinfod {

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer() { Stop(); }

// An IPv6 address is bracketed as in a URL: host ::1 on port 9100 accepts [::1], [::1]:9100,
// localhost and localhost:9100. The comparison is exact, and a request without a Host header is
// refused.
bool MetricsServer::HostAllowed(const std::string& host) const {
    const std::string port = ":" + std::to_string(m_port);
    const std::string address = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    for (const std::string& name : {address, std::string("localhost")}) {
        if (host == name || host == name + port) return true;
    }
    return false;
}

bool MetricsServer::Start(const HttpListen& listen, IControlBackend* backend, std::string* why) noexcept {
    try {
        Stop();
        auto server = std::make_unique<httplib::Server>();
        server->new_task_queue = [] { return new httplib::ThreadPool(2); };
        // cpp-httplib's default sets SO_REUSEPORT, which would let a second process (another
        // netinfod, or any program of the same user) bind the port too and take connections.
        server->set_socket_options([](int sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server->set_payload_max_length(kMaxRequestBytes);
        // With two workers, a stalled client would otherwise hold half the pool for as long as it
        // liked.
        server->set_read_timeout(5, 0);
        server->set_write_timeout(5, 0);
        server->Get("/metrics", [this, backend](const httplib::Request& request, httplib::Response& response) {
            if (!HostAllowed(request.get_header_value("Host"))) {
                response.status = 421;
                response.set_content("this server answers to its own address or localhost only\n", "text/plain; charset=utf-8");
                return;
            }
            // Turns a backend failure into a 500 carrying its message; the server goes on serving.
            try {
                response.set_content(MetricsText(*backend), "text/plain; version=0.0.4; charset=utf-8");
            } catch (const std::exception& e) {
                response.status = 500;
                response.set_content(std::string(e.what()) + "\n", "text/plain; charset=utf-8");
            }
        });
        m_host = listen.host;
        // Both ways of binding give a port above 0 or -1, so one test covers them. On failure the
        // local server is destroyed and m_server stays null.
        const int port = listen.port == 0 ? server->bind_to_any_port(listen.host) : (server->bind_to_port(listen.host, listen.port) ? listen.port : -1);
        if (port <= 0) {
            *why = "cannot listen on " + listen.host + ":" + std::to_string(listen.port);
            return false;
        }
        m_port = port;
        m_server = std::move(server);
        // Must precede the thread: set afterwards, it could overwrite the thread's own true and
        // leave Stop looping forever.
        m_bDone = false;
        m_thread = std::thread([this, server = m_server.get()] {
            server->listen_after_bind();
            m_bDone = true;
        });
        return true;
    } catch (const std::exception& e) {
        *why = std::string("cannot start the HTTP endpoint: ") + e.what();
        m_server.reset();
        m_port = 0;
        return false;
    }
}

void MetricsServer::Stop() noexcept {
    if (m_server == nullptr) return;
    // stop() does nothing before the thread has entered its accept loop, which would then run
    // on: ask again until the thread is through.
    while (!m_bDone) {
        m_server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joined before the reset, because the thread uses the server through a raw pointer.
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_port = 0;
}

}  // namespace netinfod
