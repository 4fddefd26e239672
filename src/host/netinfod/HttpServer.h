#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ControlBackend.h"
#include "HttpSettings.h"

namespace httplib {
class Server;
}

namespace netinfod {

// Serves GET /metrics (MetricsText.h) over HTTP on one address, with two worker threads (the
// backend answers two callers at a time). A request whose Host is neither the listen address nor
// localhost gets 421, which keeps pages of other sites a browser runs (DNS rebinding) from
// reading it. Start and Stop from one thread; the backend must outlive Stop.
class MetricsServer {
public:
    // Request bodies are refused beyond this: nothing it serves takes one.
    static constexpr size_t kMaxRequestBytes = 1024;

    MetricsServer();
    ~MetricsServer();  // stops
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds `listen` (port 0: one the kernel picks) and serves from a thread of its own. False
    // with one sentence in *why when the address cannot be bound.
    bool Start(const HttpListen& listen, IControlBackend* backend, std::string* why) noexcept;
    void Stop() noexcept;
    // The bound port; 0 while not started.
    int Port() const { return m_port; }

private:
    bool HostAllowed(const std::string& host) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_bDone{true};  // the serving thread is through (or none was started)
    std::string m_host;
    int m_port = 0;
};

}  // namespace netinfod
